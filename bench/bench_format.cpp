// Throughput of the formatter on the shapes the service produces: log lines,
// quoted SQL statements and long results that grow on the heap.
#include "CStr.h"
#include "Format.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

static void BM_LogLine(benchmark::State& state)
{
    for (auto _ : state)
    {
        char* text = FormatAlloc("%.2d:%.2d:%.2d HTTP (%s): %s %d bytes in %.3f s", 12, 34, 56, "127.0.0.1",
                                 "GET /index.ebd", 48213, 0.0421);
        benchmark::DoNotOptimize(text);
        std::free(text);
    }
}
BENCHMARK(BM_LogLine);

static void BM_LogLineSqlite(benchmark::State& state)
{
    for (auto _ : state)
    {
        char* text = sqlite3_mprintf("%.2d:%.2d:%.2d HTTP (%s): %s %d bytes in %.3f s", 12, 34, 56, "127.0.0.1",
                                     "GET /index.ebd", 48213, 0.0421);
        benchmark::DoNotOptimize(text);
        sqlite3_free(text);
    }
}
BENCHMARK(BM_LogLineSqlite);

static void BM_QuotedStatement(benchmark::State& state)
{
    std::string value(static_cast<size_t>(state.range(0)), 'a');
    for (size_t i = 0; i < value.size(); i += 7)
        value[i] = '\'';
    for (auto _ : state)
    {
        char* text = FormatAlloc("INSERT INTO pictures(title, note) VALUES(%Q, %Q)", value.c_str(), "x");
        benchmark::DoNotOptimize(text);
        std::free(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_QuotedStatement)->Arg(40)->Arg(4000);

static void BM_LongResult(benchmark::State& state)
{
    std::string piece(100, 'p');
    for (auto _ : state)
    {
        char* text = FormatAlloc("%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s", piece.c_str(), piece.c_str(),
                                 piece.c_str(), piece.c_str(), piece.c_str(), piece.c_str(), piece.c_str(),
                                 piece.c_str(), piece.c_str(), piece.c_str(), piece.c_str(), piece.c_str(),
                                 piece.c_str(), piece.c_str(), piece.c_str(), piece.c_str(), piece.c_str(),
                                 piece.c_str(), piece.c_str(), piece.c_str());
        benchmark::DoNotOptimize(text);
        std::free(text);
    }
}
BENCHMARK(BM_LongResult);

static void BM_Floats(benchmark::State& state)
{
    for (auto _ : state)
    {
        char buffer[128];
        FormatIntoBuffer(sizeof(buffer), buffer, "%f %e %g %.10g", 3.14159, 12345.678, 0.0001, 1.0 / 3);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_Floats);

// Integer conversions and CStr::Format against the C library's snprintf. Each
// round times a batch of ours and a batch of snprintf back to back, so both
// see the same machine load; the counter vs_snprintf is the ratio of the two
// (the aim: at most 1.2). Argument 0 formats "%d", 1 "%lld".
template <typename Ours>
static void AgainstSnprintf(benchmark::State& state, Ours ours)
{
    using Clock = std::chrono::steady_clock;
    const bool wide = state.range(0) != 0;
    const int batch = 64;
    Clock::duration oursTime{}, theirsTime{};
    int i = 0;
    for (auto _ : state)
    {
        Clock::time_point start = Clock::now();
        for (int k = 0; k < batch; ++k)
            ours(wide, i + k);
        Clock::time_point middle = Clock::now();
        for (int k = 0; k < batch; ++k)
        {
            char buffer[64];
            if (wide)
                std::snprintf(buffer, sizeof(buffer), "%lld", 1234567890123LL + i + k);
            else
                std::snprintf(buffer, sizeof(buffer), "%d", 12345678 + i + k);
            benchmark::DoNotOptimize(buffer);
        }
        oursTime += middle - start;
        theirsTime += Clock::now() - middle;
        i += batch;
    }
    state.counters["vs_snprintf"] = static_cast<double>(oursTime.count()) / static_cast<double>(theirsTime.count());
    state.counters["ns_ours"] = std::chrono::duration<double, std::nano>(oursTime).count() / i;
}

static void BM_IntVsSnprintf(benchmark::State& state)
{
    AgainstSnprintf(state, [](bool wide, int i) {
        char buffer[64];
        if (wide)
            FormatIntoBuffer(sizeof(buffer), buffer, "%lld", 1234567890123LL + i);
        else
            FormatIntoBuffer(sizeof(buffer), buffer, "%d", 12345678 + i);
        benchmark::DoNotOptimize(buffer);
    });
}
BENCHMARK(BM_IntVsSnprintf)->Arg(0)->Arg(1);

static void BM_CStrFormatVsSnprintf(benchmark::State& state)
{
    CStr text;
    AgainstSnprintf(state, [&text](bool wide, int i) {
        if (wide)
            text.Format("%lld", 1234567890123LL + i);
        else
            text.Format("%d", 12345678 + i);
        benchmark::DoNotOptimize(text.m_pText);
    });
}
BENCHMARK(BM_CStrFormatVsSnprintf)->Arg(0)->Arg(1);
