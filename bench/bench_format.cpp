// Throughput of the formatter on the shapes the service produces: log lines,
// quoted SQL statements and long results that grow on the heap.
#include "Format.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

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
