// The structure download road end to end: a 50 MiB structure, gzip-packed,
// served from loopback, fetched by the HTTP client and unpacked in memory.
// Counts the unpacked bytes, as the gunzip benchmarks do.
#include "CBuffer.h"
#include "CGzipBuffer.h"
#include "CPdbDownloader.h"
#include "TcpListener.h"
#include "TcpSocket.h"
#include "Thread.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

namespace
{
// One thread plays the server while the benchmark thread is the client. The structure is built and
// packed once, before timing starts, and the finished answer is then sent whole to each
// connection, so the measured loop holds only the transfer, the unpacking and the client's own
// work. PLAIN_SIZE ties the ends together: it is the length generated, the value of both limits
// given to the downloader and the size checked on arrival.
const size_t PLAIN_SIZE = 50u * 1024u * 1024u;

std::string PackedStructure()
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(-99.0, 99.0);
    std::string text;
    text.reserve(PLAIN_SIZE + 100);
    char line[128];
    for (int atom = 1; text.size() < PLAIN_SIZE; atom++)
    {
        // Both numbers wrap to keep their columns, so each line is 79 bytes: 663656 lines give
        // 52428824 bytes, and the resize below cuts off the last 24.
        int n = std::snprintf(line, sizeof(line), "ATOM  %5d  CA  GLY A%4d    %8.3f%8.3f%8.3f  1.00%6.2f           C\n",
                              atom % 100000, atom % 10000, coordinate(random), coordinate(random), coordinate(random),
                              coordinate(random) / 5 + 20);
        text.append(line, static_cast<size_t>(n));
    }
    text.resize(PLAIN_SIZE);
    CGzipBuffer gz(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    gz.Compress();
    return std::string(reinterpret_cast<const char*>(gz.m_pOutput), gz.m_nOutputLength);
}

// Answers every connection with the packed structure until stopped.
class StructureServer
{
public:
    StructureServer() : m_Answer(PackedStructure())
    {
        // The size is read before the insert takes place, so Content-Length counts the packed body
        // without the header.
        m_Answer.insert(0, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_Answer.size()) + "\r\n\r\n");
        m_Listener.Listen(TcpSocket::LoopbackAddress(), 0);
        m_Thread.Start([this] { Run(); });
    }

    ~StructureServer()
    {
        // Run leaves its loop only when Accept reports something other than a connection, so the
        // listener has to stop before the join.
        m_Listener.Stop();
        m_Thread.Join();
    }

    std::string UrlTemplate() const
    {
        return "http://127.0.0.1:" + std::to_string(m_Listener.GetPort()) + "/pdb/files/%PDBID%.%FORMAT%%COMP%";
    }

private:
    void Run()
    {
        for (;;)
        {
            TcpSocket client;
            if (m_Listener.Accept(client, -1) != TcpListener::Accepted)
                return;
            char request[4096];
            client.WaitReadable(5000);
            client.Receive(request, sizeof(request));
            client.SendAll(m_Answer.data(), static_cast<int>(m_Answer.size()), 10000);
            client.Shutdown(TcpSocket::ShutdownSend);
        }
    }

    std::string m_Answer;
    TcpListener m_Listener;
    Thread m_Thread;
};

void BM_StructureDownload(benchmark::State& state)
{
    static StructureServer server;
    CPdbDownloader downloader;
    downloader.m_bCompressed = true;
    downloader.m_UrlTemplate = server.UrlTemplate().c_str();
    // Larger than any real structure, to measure the road rather than its limits.
    downloader.m_nBodyLimit = PLAIN_SIZE;
    downloader.m_nGunzipLimit = PLAIN_SIZE;
    for (auto _ : state)
    {
        std::unique_ptr<CBuffer> structure(downloader.Download(CStr("1abc")));
        if (!structure || structure->GetSize() != PLAIN_SIZE)
            state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * PLAIN_SIZE);
}
// Wall time, because the sending happens on the server's thread and waiting uses no processor
// time.
BENCHMARK(BM_StructureDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}
