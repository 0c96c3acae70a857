// The gallery's upload pipeline on a 4000 x 3000 JPEG: decode, resize to
// 800 x 600 and 128 x 96 with the cubic B-spline, encode both at quality 90;
// beside ImageMagick's convert doing the same in the same run, one thread.
// Then the same picture beside vipsthumbnail (one thread), the two taking
// turns within one benchmark so that both see the same machine: the 800 x 600
// picture alone, and the whole pipeline against two vipsthumbnail runs (the
// picture, then the thumbnail from it, as the gallery makes it). Each prints
// the medians and the ratio ours / vipsthumbnail.
// Then the peak memory of the upload road: four uploads of the largest
// picture the gallery takes (24 million pixels, progressive, no chroma
// subsampling: the decoder's costliest kind), posted at once over loopback to
// a real server with the administration handler. That figure is the
// process's peak resident memory (VmHWM), which must stay under 1 GB.
#include "AdminGallery.h"
#include "CConfig.h"
#include "CHttpResource.h"
#include "CHttpServer.h"
#include "CImg.h"
#include "CLogFile.h"
#include "ChildProcess.h"
#include "GalleryDb.h"
#include "GalleryPages.h"
#include "TcpSocket.h"
#include "Thread.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace
{

const char* const IMAGEMAGICK = "/usr/bin/convert";
const char* const VIPSTHUMBNAIL = "/usr/bin/vipsthumbnail";

// The shape of a picture's file.
enum class Coding
{
    Baseline,                  // quality 90, chroma halved both ways
    ProgressiveFullChroma,     // quality 75, every component at full resolution
};

// A photo-like picture: smooth colour gradients with fine noise.
class Picture
{
public:
    explicit Picture(int width = 4000, int height = 3000, Coding coding = Coding::Baseline)
    {
        m_Dir = std::filesystem::temp_directory_path() / ("zarn-bench-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(m_Dir);
        m_Source = (m_Dir / "upload.jpg").string();
        Make(width, height, coding);
    }
    ~Picture()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_Dir, ignored);
    }
    std::string Path(const char* name) const { return (m_Dir / name).string(); }
    const std::string& Source() const { return m_Source; }
    const std::filesystem::path& Dir() const { return m_Dir; }

private:
    void Make(int width, int height, Coding coding)
    {
        FILE* file = fopen(m_Source.c_str(), "wb");
        jpeg_compress_struct info;
        jpeg_error_mgr error;
        info.err = jpeg_std_error(&error);
        jpeg_create_compress(&info);
        jpeg_stdio_dest(&info, file);
        info.image_width = width;
        info.image_height = height;
        info.input_components = 3;
        info.in_color_space = JCS_RGB;
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, coding == Coding::Baseline ? 90 : 75, TRUE);
        if (coding == Coding::ProgressiveFullChroma)
        {
            for (int c = 0; c < info.num_components; c++)
                info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
            jpeg_simple_progression(&info);
        }
        jpeg_start_compress(&info, TRUE);
        std::mt19937 random(1);
        std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
        for (int y = 0; y < height; y++)
        {
            for (int x = 0; x < width; x++)
            {
                int noise = static_cast<int>(random() % 16);
                row[x * 3] = static_cast<unsigned char>((x * 255 / width + noise) & 0xFF);
                row[x * 3 + 1] = static_cast<unsigned char>((y * 255 / height + noise) & 0xFF);
                row[x * 3 + 2] = static_cast<unsigned char>(((x + y) % 256 + noise) & 0xFF);
            }
            JSAMPROW p = row.data();
            jpeg_write_scanlines(&info, &p, 1);
        }
        jpeg_finish_compress(&info);
        jpeg_destroy_compress(&info);
        fclose(file);
    }

    std::filesystem::path m_Dir;
    std::string m_Source;
};

Picture& SharedPicture()
{
    static Picture picture;
    return picture;
}

// Runs a command line as a child to its end; false when it does not exit 0.
bool RunChild(const std::string& command)
{
    ChildProcess child;
    ChildProcess::Options options;
    options.commandLine = command.c_str();
    options.input = ChildProcess::Stream::Null();
    return child.Start(options) == ChildProcess::StartResult::Started &&
           child.Wait(-1) == ChildProcess::WaitResult::Exited && child.ExitCode() == 0;
}

// Our steps on the shared picture: the 800 x 600 picture, and with thumbnail
// the 128 x 96 thumbnail made from it, each saved at quality 90.
void OurPictures(bool withThumbnail)
{
    Picture& picture = SharedPicture();
    static const std::string big = picture.Path("big.jpg");
    static const std::string thumb = picture.Path("thumb.jpg");
    CImg image;
    image.Load(picture.Source().c_str());
    image.Resize(800, 600, CImg::RESIZE_BICUBIC);
    image.SetQuality(90);
    image.Save(big.c_str(), CImg::SAVE_JPEG);
    if (!withThumbnail)
        return;
    image.Resize(128, 96, CImg::RESIZE_BICUBIC);
    image.SetQuality(90);
    image.Save(thumb.c_str(), CImg::SAVE_JPEG);
}

void BM_UploadPipeline(benchmark::State& state)
{
    for (auto _ : state)
        OurPictures(true);
}
BENCHMARK(BM_UploadPipeline)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_ImageMagickConvert(benchmark::State& state)
{
    Picture& picture = SharedPicture();
    if (!std::filesystem::exists(IMAGEMAGICK))
    {
        state.SkipWithError("ImageMagick's convert is not installed");
        return;
    }
    std::string command = std::string(IMAGEMAGICK) + " -limit thread 1 \"" + picture.Source() +
                          "\" -resize 800x600! -quality 90 -write \"" + picture.Path("im-big.jpg") +
                          "\" -resize 128x96! -quality 90 \"" + picture.Path("im-thumb.jpg") + "\"";
    for (auto _ : state)
    {
        if (!RunChild(command))
        {
            state.SkipWithError("convert failed");
            return;
        }
    }
}
BENCHMARK(BM_ImageMagickConvert)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

double Milliseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The processor time of the children reaped so far, in milliseconds.
double ChildrenCpuMs()
{
    rusage usage = {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// vipsthumbnail to an exact size at quality 90.
std::string VipsCommand(const std::string& from, const std::string& to, const char* size)
{
    return std::string(VIPSTHUMBNAIL) + " \"" + from + "\" --size " + size + " -o \"" + to + "[Q=90]\"";
}

// Ours and the peer take turns; the reported time is ours, the counters the
// medians of both and their ratio.
template <typename Ours>
void BesideVipsthumbnail(benchmark::State& state, Ours ours, const std::vector<std::string>& peer)
{
    if (!std::filesystem::exists(VIPSTHUMBNAIL))
    {
        state.SkipWithError("vipsthumbnail is not installed (Debian package libvips-tools)");
        return;
    }
    // One thread for the peer too.
    setenv("VIPS_CONCURRENCY", "1", 1);
    std::vector<double> oursMs;
    std::vector<double> peerMs;
    double peerCpuMs = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        ours();
        const auto between = std::chrono::steady_clock::now();
        const double cpuBefore = ChildrenCpuMs();
        for (const std::string& command : peer)
            if (!RunChild(command))
            {
                state.SkipWithError("vipsthumbnail failed");
                return;
            }
        const auto end = std::chrono::steady_clock::now();
        peerCpuMs += ChildrenCpuMs() - cpuBefore;
        oursMs.push_back(Milliseconds(between - start));
        peerMs.push_back(Milliseconds(end - between));
        state.SetIterationTime(std::chrono::duration<double>(between - start).count());
    }
    const double ourMedian = Median(oursMs);
    const double peerMedian = Median(peerMs);
    state.counters["ours_ms"] = ourMedian;
    state.counters["vips_ms"] = peerMedian;
    state.counters["vips_cpu_ms"] = peerCpuMs / static_cast<double>(std::max<size_t>(peerMs.size(), 1));
    state.counters["ratio"] = peerMedian > 0 ? ourMedian / peerMedian : 0;
}

void BM_Picture800x600BesideVipsthumbnail(benchmark::State& state)
{
    Picture& picture = SharedPicture();
    BesideVipsthumbnail(state, [] { OurPictures(false); },
                        {VipsCommand(picture.Source(), picture.Path("vips-big.jpg"), "800x600!")});
}
BENCHMARK(BM_Picture800x600BesideVipsthumbnail)->Unit(benchmark::kMillisecond)->Iterations(15)->UseManualTime();

void BM_UploadPipelineBesideVipsthumbnail(benchmark::State& state)
{
    Picture& picture = SharedPicture();
    BesideVipsthumbnail(state, [] { OurPictures(true); },
                        {VipsCommand(picture.Source(), picture.Path("vips-big.jpg"), "800x600!"),
                         VipsCommand(picture.Path("vips-big.jpg"), picture.Path("vips-thumb.jpg"), "128x96!")});
}
BENCHMARK(BM_UploadPipelineBesideVipsthumbnail)->Unit(benchmark::kMillisecond)->Iterations(15)->UseManualTime();

const int UPLOADS = 4;

// The peak resident memory of this process so far, in MiB.
double PeakMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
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

// Posts the add form with the picture; true when the new picture's page came back.
bool PostUpload(int port, const std::string& picture)
{
    const std::string boundary = "zarnbenchboundary";
    std::string body;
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
    return answer.compare(0, 15, "HTTP/1.1 200 OK") == 0 && answer.find("ADDED") != std::string::npos;
}

void BM_FourLargestUploadsAtOnce(benchmark::State& state)
{
    const int width = 6000;
    const Picture largest(width, static_cast<int>(GalleryUpload::MAX_PIXELS / width), Coding::ProgressiveFullChroma);
    const std::filesystem::path& dir = largest.Dir();
    std::filesystem::create_directories(dir / "home" / "admin");
    std::filesystem::create_directories(dir / "logs");
    std::filesystem::create_directories(dir / "db");
    WriteFile(dir / "home" / "admin" / "galprev.htm", "ADDED %PICTID%");
    WriteFile(dir / "home" / "admin" / "error.htm", "ERROR %PROMPT%: %MESSAGE%");
    WriteFile(dir / "home" / "error.htm", "ERROR %PROMPT%: %MESSAGE%");
    std::ifstream file(largest.Source(), std::ios::binary);
    const std::string picture((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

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
        const double before = PeakMiB();
        int stored = 0;
        for (auto _ : state)
        {
            std::vector<Thread> uploads(UPLOADS);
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
    g_Config = saved;
}
BENCHMARK(BM_FourLargestUploadsAtOnce)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}   // namespace
