// Gunzip throughput of the gzip buffer on a 50 MiB structure-like file, beside
// the gzip program ("gzip -dc") on the same file in the same run. Both count
// the decompressed bytes; the program's time includes its start.
#include "CGzipBuffer.h"
#include "ChildProcess.h"
#include "CommandLine.h"
#include "FileSystem.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{
// Both benchmarks draw on one Files object, which writes the plain text to the temporary
// directory, has it packed and keeps the packed bytes in memory as well. The buffer benchmark
// unpacks from that memory, while the program reads the packed file and its output is discarded.
// Whichever benchmark runs first builds the files outside its timed loop, and a failure there
// leaves ok false, so both report an error instead of a time.
const size_t PLAIN_SIZE = 50u * 1024u * 1024u;

// Atom lines with random coordinates: compresses about as a PDB file does.
std::string StructureText()
{
    std::mt19937 random(42);
    std::uniform_real_distribution<double> coordinate(-99.0, 99.0);
    const char* names[] = {"N  ", "CA ", "C  ", "O  ", "CB "};
    const char* residues[] = {"ALA", "GLY", "LYS", "ASP", "SER", "LEU"};
    std::string text;
    text.reserve(PLAIN_SIZE + 100);
    char line[128];
    for (int atom = 1; text.size() < PLAIN_SIZE; atom++)
    {
        // Five atoms make a residue: atom 7 gets name C, residue GLY and number 1, since 7 % 5 = 2
        // and 7 / 5 = 1. The last column repeats the first letter of the name.
        int n = std::snprintf(line, sizeof(line), "ATOM  %5d  %s %s A%4d    %8.3f%8.3f%8.3f  1.00%6.2f           %c\n",
                              atom % 100000, names[atom % 5], residues[(atom / 5) % 6], (atom / 5) % 10000,
                              coordinate(random), coordinate(random), coordinate(random), coordinate(random) / 5 + 20,
                              names[atom % 5][0]);
        text.append(line, static_cast<size_t>(n));
    }
    text.resize(PLAIN_SIZE);
    return text;
}

// Runs line with its standard input read from in and its standard output written to out, or
// discarded when out is empty. The checks go in order, so the exit code is asked for only once the
// child has started and ended; true means it was 0.
bool RunProgram(const std::string& line, const std::string& in, const std::string& out)
{
    ChildProcess child;
    ChildProcess::Options options;
    options.commandLine = line.c_str();
    options.input = ChildProcess::Stream::File(in.c_str(), ChildProcess::FileMode::Read);
    options.output = out.empty() ? ChildProcess::Stream::Null()
                                 : ChildProcess::Stream::File(out.c_str(), ChildProcess::FileMode::Write);
    options.error = ChildProcess::Stream::Null();
    return child.Start(options) == ChildProcess::StartResult::Started &&
           child.Wait(-1) == ChildProcess::WaitResult::Exited && child.ExitCode() == 0;
}

// The test file, packed once by the gzip program itself.
struct Files
{
    std::string plain;
    std::string packed;
    std::vector<uint8_t> packedBytes;
    bool ok = false;

    Files()
    {
        std::string dir;
        FileSystem::GetTempDirectory(dir);
        plain = dir + "/zarn-bench-structure.pdb";
        packed = plain + ".gz";
        std::string text = StructureText();
        FILE* f = std::fopen(plain.c_str(), "wb");
        if (!f)
            return;
        std::fwrite(text.data(), 1, text.size(), f);
        // Closing writes out what is still buffered, so the child started next reads the whole
        // text.
        std::fclose(f);
        if (!RunProgram("gzip -c -6", plain, packed))
            return;
        long long size = 0;
        FILE* g = FileSystem::OpenRegularFile(packed.c_str(), size);
        if (!g)
            return;
        packedBytes.resize(static_cast<size_t>(size));
        // A short read leaves ok false, as the early returns above do.
        ok = std::fread(packedBytes.data(), 1, packedBytes.size(), g) == packedBytes.size();
        std::fclose(g);
    }

    ~Files()
    {
        FileSystem::DeleteFile(plain.c_str());
        FileSystem::DeleteFile(packed.c_str());
    }
};

Files& TheFiles()
{
    // Built on the first call and destroyed at program exit, which is when both files are deleted.
    static Files files;
    return files;
}

void BM_GunzipBuffer(benchmark::State& state)
{
    Files& files = TheFiles();
    if (!files.ok)
    {
        state.SkipWithError("the gzip program could not pack the test file");
        return;
    }
    for (auto _ : state)
    {
        // A new buffer each round, so the unpacking starts again from the packed bytes.
        CGzipBuffer gz(files.packedBytes.data(), files.packedBytes.size());
        if (gz.Decompress() != 0 || gz.m_nOutputLength != PLAIN_SIZE)
            state.SkipWithError("decompression failed");
        benchmark::DoNotOptimize(gz.m_pOutput);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * PLAIN_SIZE);
    state.counters["ratio"] = static_cast<double>(PLAIN_SIZE) / static_cast<double>(files.packedBytes.size());
}
BENCHMARK(BM_GunzipBuffer)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_GunzipProgram(benchmark::State& state)
{
    Files& files = TheFiles();
    if (!files.ok)
    {
        state.SkipWithError("the gzip program could not pack the test file");
        return;
    }
    for (auto _ : state)
    {
        if (!RunProgram("gzip -dc", files.packed, ""))
            state.SkipWithError("gzip -dc failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * PLAIN_SIZE);
}
// Wall time here, since the child's processor time is not part of this process's own.
BENCHMARK(BM_GunzipProgram)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
}
