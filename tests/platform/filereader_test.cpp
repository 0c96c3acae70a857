// The focus of this file is opening and reading plain files through their
// descriptor: what is refused (without ever blocking), and what the open file
// reports and yields.
#include "FileReader.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

TEST(FileReader, OpensOnlyPlainFiles)
{
    TempDir dir;
    TempDir::WriteFile(dir / "plain", "hello");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);   // no writer: a blocking open would hang
    ASSERT_EQ(symlink((dir / "plain").c_str(), (dir / "link").c_str()), 0);
    struct Case
    {
        std::string path;
        bool opens;
    } cases[] = {
        {dir / "plain", true}, {dir / "link", true},  {dir / "fifo", false}, {dir.Path().string(), false},
        {"/dev/null", false},  {dir / "missing", false}, {"", false},
    };
    for (const Case& c : cases)
    {
        FileReader reader;
        EXPECT_EQ(reader.Open(c.path.c_str()), c.opens) << c.path;
        EXPECT_EQ(reader.IsOpen(), c.opens) << c.path;
    }
    FileReader reader;
    EXPECT_FALSE(reader.Open(nullptr));
}

TEST(FileReader, StatusOfTheOpenFileAndItsBytes)
{
    TempDir dir;
    std::string content(70000, 'a');
    content += "end";
    TempDir::WriteFile(dir / "f", content);
    FileReader reader;
    ASSERT_TRUE(reader.Open((dir / "f").c_str()));
    EXPECT_EQ(reader.GetStatus().size, static_cast<long long>(content.size()));
    EXPECT_TRUE(reader.GetStatus().isRegular);

    // The status stays that of the file as opened, whatever the path names later.
    TempDir::WriteFile(dir / "f", "replaced");
    EXPECT_EQ(reader.GetStatus().size, static_cast<long long>(content.size()));

    std::string read;
    char block[4096];
    long long n;
    while ((n = reader.Read(block, sizeof(block))) > 0)
        read.append(block, static_cast<size_t>(n));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(read, "replaced") << "the same file, truncated and rewritten in place";

    int fd = reader.Release();
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_EQ(reader.Read(block, 1), -1);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    close(fd);
}
