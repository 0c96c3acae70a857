// Throughput of the formatter on the shapes the service produces: log lines,
// quoted SQL statements and long results that grow on the heap.
#include "CStr.h"
#include "Format.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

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

// Times a batch of ours and a batch of theirs back to back in every round, so
// both see the same machine load; the counter vs_snprintf is the ratio of the
// two, ns_ours our time per call. Both are called with the same running index.
template <typename Ours, typename Theirs>
static void SideBySide(benchmark::State& state, Ours ours, Theirs theirs)
{
    using Clock = std::chrono::steady_clock;
    const int batch = 64;
    Clock::duration oursTime{}, theirsTime{};
    int i = 0;
    for (auto _ : state)
    {
        Clock::time_point start = Clock::now();
        for (int k = 0; k < batch; ++k)
            ours(i + k);
        Clock::time_point middle = Clock::now();
        for (int k = 0; k < batch; ++k)
            theirs(i + k);
        oursTime += middle - start;
        theirsTime += Clock::now() - middle;
        i += batch;
    }
    state.counters["vs_snprintf"] = static_cast<double>(oursTime.count()) / static_cast<double>(theirsTime.count());
    state.counters["ns_ours"] = std::chrono::duration<double, std::nano>(oursTime).count() / i;
}

// Integer conversions and CStr::Format against the C library's snprintf (the
// aim: at most 1.2). Argument 0 formats "%d", 1 "%lld".
template <typename Ours>
static void AgainstSnprintf(benchmark::State& state, Ours ours)
{
    const bool wide = state.range(0) != 0;
    SideBySide(
        state, [&](int i) { ours(wide, i); },
        [wide](int i) {
            char buffer[64];
            if (wide)
                std::snprintf(buffer, sizeof(buffer), "%lld", 1234567890123LL + i);
            else
                std::snprintf(buffer, sizeof(buffer), "%d", 12345678 + i);
            benchmark::DoNotOptimize(buffer);
        });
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

// Floating conversions against snprintf with the same digits (the aim: at most
// 1.5), over ordinary values from 1e-4 to 1e7 with every digit in play.
// Argument: 0 "%f", 1 "%.3f", 2 "%e", 3 "%g", 4 "%.10g", 5 "%.17g".
static void BM_FloatVsSnprintf(benchmark::State& state)
{
    static const char* const formats[] = {"%f", "%.3f", "%e", "%g", "%.10g", "%.17g"};
    const char* format = formats[state.range(0)];
    static const std::vector<double> values = [] {
        std::mt19937_64 random(1103);
        std::uniform_real_distribution<double> exponent(-4.0, 7.0);
        std::vector<double> v(1024);
        for (double& x : v)
            x = std::pow(10.0, exponent(random));
        return v;
    }();
    SideBySide(
        state,
        [&](int i) {
            char buffer[64];
            FormatIntoBuffer(sizeof(buffer), buffer, format, values[static_cast<size_t>(i) & 1023]);
            benchmark::DoNotOptimize(buffer);
        },
        [&](int i) {
            char buffer[64];
            std::snprintf(buffer, sizeof(buffer), format, values[static_cast<size_t>(i) & 1023]);
            benchmark::DoNotOptimize(buffer);
        });
}
BENCHMARK(BM_FloatVsSnprintf)->DenseRange(0, 5);
