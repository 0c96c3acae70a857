// Peak memory of the gallery's upload road: four uploads of the largest
// picture the gallery takes (24 million pixels, progressive, no chroma
// subsampling: the decoder's costliest kind), posted at once over loopback to
// a real server with the administration handler. The figure is the process's
// peak resident memory (VmHWM), which must stay under 1 GB.
#include "AdminGallery.h"
#include "CConfig.h"
#include "CHttpResource.h"
#include "CHttpServer.h"
#include "CLogFile.h"
#include "GalleryDb.h"
#include "GalleryPages.h"
#include "TcpSocket.h"
#include "Thread.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace
{

// The server and its clients run in this one process, so the peak covers both sides: the clients'
// copies of the request as well as the decoding. The benchmark builds a throwaway home, log and
// database directory, makes the picture, starts the server and posts from UPLOADS threads at once.
// Success is recognised by a marker word that a page template written here puts into the answer.
// The global configuration is swapped for the run and put back once the server is gone.
const int UPLOADS = 4;

// The peak resident memory of this process so far, in MiB.
double PeakMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The line gives the figure in kB after the label; stod skips the blanks before the number and
    // stops at the unit, so 123904 kB becomes 121.
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return -1;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A smooth progressive JPEG with every component at full resolution.
std::string LargestPicture(const std::filesystem::path& path)
{
    const int width = 6000;
    // With 24 million pixels this is 24000000 / 6000 = 4000 rows.
    const int height = static_cast<int>(GalleryUpload::MAX_PIXELS / width);
    FILE* file = fopen(path.string().c_str(), "wb");
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the colour space set above and overwrite other settings, so quality,
    // sampling and progression come after them.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 75, TRUE);
    // The defaults halve the chroma both ways; factors of 1 throughout keep it at full size.
    for (int c = 0; c < info.num_components; c++)
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; y++)
    {
        for (int x = 0; x < width; x++)
        {
            row[x * 3] = static_cast<unsigned char>(x * 255 / width);
            row[x * 3 + 1] = static_cast<unsigned char>(y * 255 / height);
            // At 4000 rows this reaches at most (5999 + 3999) / 64 = 156, so it fits a byte
            // without wrapping.
            row[x * 3 + 2] = static_cast<unsigned char>((x + y) / 64);
        }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&info, &p, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The file must be closed before it is read back, or bytes still buffered would be missing.
    fclose(file);
    return ReadFile(path);
}

// Posts the add form with the picture; true when the new picture's page came back.
bool PostUpload(int port, const std::string& picture)
{
    const std::string boundary = "zarnbenchboundary";
    std::string body;
    // Appends one form part: boundary line, headers, blank line, value. A null fileName makes a
    // plain field, any other a file part.
    auto field = [&](const char* name, const std::string& value, const char* fileName) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
        if (fileName)
            body += std::string("; filename=\"") + fileName + "\"\r\nContent-Type: image/jpeg";
        body += "\r\n\r\n" + value + "\r\n";
    };
    field("mode", "add", nullptr);
    field("title", "largest", nullptr);
    field("group", "Generic", nullptr);
    field("pictfile", picture, "largest.jpg");
    body += "--" + boundary + "--\r\n";
    // Content-Length counts the body alone. Connection: close asks the server to hang up after its
    // answer, which ends the reading loop below without waiting for its timeout.
    std::string request = "POST /admin/gallery.ebd HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                          "boundary=" + boundary + "\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body;
    TcpSocket socket;
    if (!socket.Connect(TcpSocket::LoopbackAddress(), static_cast<uint16_t>(port), 10000))
        return false;
    if (socket.SendAll(request.data(), static_cast<int>(request.size()), 60000) != static_cast<int>(request.size()))
        return false;
    std::string answer;
    char buffer[4096];
    while (socket.WaitReadable(120000) == TcpSocket::WaitReady)
    {
        int n = socket.Receive(buffer, sizeof(buffer));
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    // The status alone is not enough: of the templates written for this run, only galprev.htm
    // holds ADDED, while both error pages begin with ERROR.
    return answer.compare(0, 15, "HTTP/1.1 200 OK") == 0 && answer.find("ADDED") != std::string::npos;
}

void BM_FourLargestUploadsAtOnce(benchmark::State& state)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zarn-bench-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(dir / "home" / "admin");
    std::filesystem::create_directories(dir / "logs");
    std::filesystem::create_directories(dir / "db");
    WriteFile(dir / "home" / "admin" / "galprev.htm", "ADDED %PICTID%");
    WriteFile(dir / "home" / "admin" / "error.htm", "ERROR %PROMPT%: %MESSAGE%");
    WriteFile(dir / "home" / "error.htm", "ERROR %PROMPT%: %MESSAGE%");
    const std::string picture = LargestPicture(dir / "largest.jpg");

    CConfig config;
    config.m_strHomeDir = (dir / "home").string().c_str();
    CConfig* saved = g_Config;
    g_Config = &config;
    {
        CHttpServer server;
        server.m_pLog->m_Directory = (dir / "logs").string().c_str();
        server.m_pLog->m_Prefix = "znrx";
        server.m_pLog->Open();
        server.SetHomeDirectory(server.m_HomeDirectory, config.m_strHomeDir);
        server.SetMaxPostSize(static_cast<int>(picture.size()) + 4096);
        server.AddHandler("/admin/gallery.ebd", AdminGalleryHandler, CHttpResource::ENABLED);
        CStr failure;
        if (!OpenGalleryDatabase((dir / "db").string().c_str(), server.m_pLog, failure))
            state.SkipWithError(failure.Str());
        server.m_nPort = 0;
        if (!server.Listen() || !server.StartThread())
            state.SkipWithError("cannot listen");
        const int port = server.GetListeningPort();
        // The peak never falls, so this is what making the picture and starting the server had
        // already reached; equal figures before and after mean the uploads stayed within it.
        const double before = PeakMiB();
        int stored = 0;
        for (auto _ : state)
        {
            std::vector<Thread> uploads(UPLOADS);
            // Elements of char rather than bool, because a vector of bool packs them into shared
            // bytes and the threads write theirs at the same time.
            std::vector<char> ok(UPLOADS, 0);
            for (int i = 0; i < UPLOADS; i++)
                uploads[i].Start([&, i] { ok[i] = PostUpload(port, picture) ? 1 : 0; });
            for (Thread& t : uploads)
                t.Join();
            for (char c : ok)
                stored += c;
        }
        state.counters["upload_KiB"] = static_cast<double>(picture.size()) / 1024.0;
        state.counters["peak_MiB_before"] = before;
        state.counters["peak_MiB"] = PeakMiB();
        state.counters["stored"] = stored;
        if (stored != UPLOADS * static_cast<int>(state.iterations()))
            state.SkipWithError("an upload was not stored");
        server.Stop();
        g_GalleryDb.Close();
    }
    // config is a local, so the global pointer must leave it before the function returns.
    g_Config = saved;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}
// One round only: the peak is not reset between rounds, so a later one could not show its own
// figure.
BENCHMARK(BM_FourLargestUploadsAtOnce)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}   // namespace
