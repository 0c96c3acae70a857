// The focus of this file is that no file the service opens reaches a program
// it starts: a child started while the file is open holds no descriptor of it,
// even when started by a plain posix_spawn that closes nothing on its own.
// Whole-file loads and picture loads open through FileReader, whose own test
// checks the flag; here are the openers that keep a file open for a while.
#include "CBuffer.h"
#include "CDatabase.h"
#include "CFileStream.h"
#include "CGzipBuffer.h"
#include "CImg.h"
#include "CStr.h"
#include "XmlParser.h"

#include "ParamName.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <future>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{

// Far more than a pipe holds, so a writer into a FIFO stays blocked, with its
// file open, until the test drains it.
const size_t PAYLOAD = 1u << 20;
// A bound on waiting for the other side, never reached when things work.
const int WAIT_MS = 20000;

// The descriptor list, with targets, of a program started now.
std::string DescriptorsOfAChild()
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return "no pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char program[] = "ls", option[] = "-l", folder[] = "/proc/self/fd/";
    char* argv[] = {program, option, folder, nullptr};
    pid_t pid = 0;
    int started = posix_spawnp(&pid, "ls", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string listing;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        listing.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    if (started != 0)
        return "ls did not start";
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || listing.find("->") == std::string::npos)
        return "ls failed: " + listing;
    return listing;
}

std::string Noise(size_t size)
{
    std::string bytes(size, '\0');
    uint32_t x = 2463534242u;
    for (char& c : bytes)
    {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

struct Writer
{
    const char* name;
    // Writes at least PAYLOAD bytes to the path; true when all went well.
    std::function<bool(const std::string& path)> write;
};

const Writer WRITERS[] = {
    {"CStr::SaveFile", [](const std::string& path) {
         CStr text;
         text.AssignRepeat('s', static_cast<int>(PAYLOAD));
         return text.SaveFile(path.c_str());
     }},
    {"CBuffer::SaveFile", [](const std::string& path) {
         std::string bytes = Noise(PAYLOAD);
         return CBuffer(bytes.data(), bytes.size()).SaveFile(path.c_str());
     }},
    {"CGzipBuffer::SaveFile", [](const std::string& path) {
         std::string bytes = Noise(PAYLOAD);
         CGzipBuffer gz(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
         gz.Compress();
         gz.SaveFile(path.c_str());
         return true;
     }},
    {"CImg::Save", [](const std::string& path) {
         CImg image;
         image.Init(1024, 512);
         return image.Save(path.c_str(), CImg::SAVE_RAW);
     }},
    {"CFileStream::Write", [](const std::string& path) {
         std::string bytes = Noise(PAYLOAD);
         CFileStream stream;
         stream.Open(path.c_str(), StreamMode::WRITE | StreamMode::BINARY);
         stream.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
         return true;
     }},
};

void PrintTo(const Writer& writer, std::ostream* out)
{
    *out << writer.name;
}

class WriterOpens : public ::testing::TestWithParam<Writer>
{
};

} // namespace

TEST_P(WriterOpens, ItsFileIsNotInherited)
{
    const Writer& writer = GetParam();
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened first and without blocking, so the writer's open never waits.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    bool written = false;
    std::thread thread([&] {
        try
        {
            written = writer.write(fifo);
        }
        catch (...)
        {
        }
    });
    // A first byte shows the writer holds the file open; it then waits on a full pipe.
    pollfd ready = {reader, POLLIN, 0};
    bool arrived = poll(&ready, 1, WAIT_MS) == 1;
    std::string listing = arrived ? DescriptorsOfAChild() : "";

    fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
    size_t drained = 0;
    char buffer[65536];
    for (ssize_t n; arrived && (n = read(reader, buffer, sizeof buffer)) > 0;)
        drained += static_cast<size_t>(n);
    close(reader);
    thread.join();

    ASSERT_TRUE(arrived) << writer.name << " wrote nothing";
    EXPECT_TRUE(written) << writer.name;
    EXPECT_GE(drained, PAYLOAD) << writer.name;
    EXPECT_EQ(listing.find(dir.Path().string()), std::string::npos)
        << writer.name << "'s file reaches a started program:\n"
        << listing;
}

INSTANTIATE_TEST_SUITE_P(Openers, WriterOpens, ::testing::ValuesIn(WRITERS),
                         [](const ::testing::TestParamInfo<Writer>& info) {
                             return ParamName(info.index, info.param.name);
                         });

TEST(FileOpens, AnXmlFileBeingParsedIsNotInherited)
{
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Read and write: opening a FIFO so never waits, and the parser's open finds a writer.
    int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);

    std::promise<void> started;
    bool parsed = false;
    std::thread thread([&] {
        XmlParser parser;
        parser.SetUserData(&started);
        parser.SetStartElementHandler([](void* user, const char*, const char**) {
            static_cast<std::promise<void>*>(user)->set_value();
            return 0;
        });
        parsed = parser.ParseFile(fifo.c_str());
    });
    // The parser reads in blocks of 8 KiB: a full block delivers the start tag.
    const std::string head = "<a>" + std::string(16384, ' ');
    bool sent = write(writer, head.data(), head.size()) == static_cast<ssize_t>(head.size());
    bool inside = sent && started.get_future().wait_for(std::chrono::milliseconds(WAIT_MS)) == std::future_status::ready;
    std::string listing = inside ? DescriptorsOfAChild() : "";
    sent = write(writer, "</a>", 4) == 4 && sent;
    close(writer);   // the last writer gone: the parser's read ends
    thread.join();

    ASSERT_TRUE(sent);
    ASSERT_TRUE(inside);
    EXPECT_TRUE(parsed);
    EXPECT_EQ(listing.find(dir.Path().string()), std::string::npos) << listing;
}

TEST(FileOpens, FilesHeldOpenAreNotInherited)
{
    TempDir dir;
    TempDir::WriteFile(dir / "stream", "stream data");

    CFileStream reading;
    reading.Open((dir / "stream").c_str(), StreamMode::READ | StreamMode::WRITE | StreamMode::BINARY);
    CFileStream appending;
    appending.Open((dir / "appended").c_str(), StreamMode::APPEND | StreamMode::BINARY);
    CDatabase database;
    database.Open((dir / "gallery.db").c_str());
    database.Exec("CREATE TABLE t (x)");

    std::string listing = DescriptorsOfAChild();
    EXPECT_EQ(listing.find(dir.Path().string()), std::string::npos) << listing;
}
