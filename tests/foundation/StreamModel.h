// Random operation sequences on a stream, checked step by step against a small
// model (a byte vector and a position). Seeded and reproducible: a failure
// names the seed and lists the operations that led to it.
#pragma once

#include "ErrorCodes.h"
#include "StreamSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace streammodel
{

// What the stream should hold: the content and the position.
struct Model
{
    std::string bytes;
    size_t position = 0;

    void Write(const std::string& data)
    {
        if (bytes.size() < position + data.size())
            bytes.resize(position + data.size());
        bytes.replace(position, data.size(), data);
        position += data.size();
    }
    std::string Read(size_t n)
    {
        std::string out = bytes.substr(position, n);
        position += out.size();
        return out;
    }
    // The line rules of both streams: LF, CR and CR LF end a line as one LF.
    bool ReadLine(int size, std::string& out)
    {
        out.clear();
        bool ended = false;
        while (static_cast<int>(out.size()) < size - 1)
        {
            if (position == bytes.size())
            {
                ended = true;
                break;
            }
            char c = bytes[position++];
            if (c == '\n' || c == '\r')
            {
                out += '\n';
                if (c == '\r' && position < bytes.size() && bytes[position] == '\n')
                    position++;
                break;
            }
            out += c;
        }
        return !(ended && out.empty());
    }
};

// Sizes around the 4096 bytes of a file buffer and of a memory block.
const uint32_t SIZES[] = {1, 2, 3, 4, 5, 8, 100, 1000, 4095, 4096, 4097, 5000, 8193};

// Bytes rich in line ends and NULs, so the line reads meet every ending.
inline std::string RandomBytes(std::mt19937& random, size_t n)
{
    static const char ALPHABET[] = {'a', 'b', 'c', '\r', '\n', '\0', 'x', '\xff'};
    std::string out(n, '\0');
    for (char& c : out)
        c = ALPHABET[random() % sizeof(ALPHABET)];
    return out;
}

inline std::string Printable(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes.substr(0, 12))
        out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : c < 32 || c > 126 ? "." : std::string(1, static_cast<char>(c));
    if (bytes.size() > 12)
        out += "...(" + std::to_string(bytes.size()) + ")";
    return out;
}

// The code thrown by a call, 0 for none.
template <typename Call>
int Thrown(Call call)
{
    try
    {
        call();
    }
    catch (CERRTYPE code)
    {
        return code;
    }
    return 0;
}

// Runs `steps` random operations on a fresh stream of the adapter and checks
// every result, the position after every step and the whole content at the
// end. The adapter gives: Stream& s, size_t Position(), std::string Content(),
// void Flush(). Returns false (with the failure reported) at the first
// difference.
template <typename Adapter>
bool RunSequence(uint32_t seed, int steps)
{
    std::mt19937 random(seed);
    Adapter stream;
    auto& s = stream.s;
    Model model;
    std::vector<std::string> done;
    auto fail = [&](const std::string& what) {
        std::ostringstream list;
        for (size_t i = 0; i < done.size(); i++)
            list << "  " << i << ": " << done[i] << "\n";
        ADD_FAILURE() << what << "\nseed " << seed << " (" << Adapter::NAME << "), operations:\n" << list.str();
        return false;
    };
    auto size = [&] { return SIZES[random() % (sizeof(SIZES) / sizeof(SIZES[0]))]; };

    for (int step = 0; step < steps; step++)
    {
        const int kind = static_cast<int>(random() % 12);
        std::string outcome;
        switch (kind)
        {
        case 0:
        case 1: {
            std::string data = RandomBytes(random, size());
            done.push_back("Write " + Printable(data));
            s.Write(data.data(), static_cast<uint32_t>(data.size()));
            model.Write(data);
            break;
        }
        case 2:
        case 3: {
            uint32_t n = size();
            done.push_back("Read " + std::to_string(n));
            std::string buffer(n, '\0');
            buffer.resize(s.Read(&buffer[0], n));
            std::string expected = model.Read(n);
            if (buffer != expected)
                return fail("Read gave " + Printable(buffer) + ", expected " + Printable(expected));
            break;
        }
        case 4: {
            char c = RandomBytes(random, 1)[0];
            done.push_back("WriteChar " + Printable(std::string(1, c)));
            s.WriteChar(static_cast<unsigned char>(c));
            model.Write(std::string(1, c));
            break;
        }
        case 5: {
            done.push_back("GetChar");
            int32_t got = s.GetChar();
            std::string one = model.Read(1);
            int32_t expected = one.empty() ? -1 : static_cast<unsigned char>(one[0]);
            if (got != expected)
                return fail("GetChar gave " + std::to_string(got) + ", expected " + std::to_string(expected));
            break;
        }
        case 6: {
            int32_t value = static_cast<int32_t>(random());
            done.push_back("WriteInt32 " + std::to_string(value));
            s.WriteInt32(value);
            std::string bytes(4, '\0');
            std::memcpy(&bytes[0], &value, 4);
            model.Write(bytes);
            break;
        }
        case 7: {
            done.push_back("ReadInt32");
            int32_t value = 0;
            int code = Thrown([&] { value = s.ReadInt32(); });
            std::string bytes = model.Read(4);
            int32_t expected = 0;
            if (bytes.size() == 4)
                std::memcpy(&expected, bytes.data(), 4);
            const int expectedCode = bytes.size() == 4 ? 0 : ERR_SHORT_READ;
            if (code != expectedCode || (code == 0 && value != expected))
                return fail("ReadInt32 gave " + std::to_string(value) + " (code " + std::to_string(code) + ")");
            break;
        }
        case 8: {
            const int lineSize = static_cast<int>(2 + random() % 40);
            done.push_back("ReadLine " + std::to_string(lineSize));
            std::vector<char> buffer(static_cast<size_t>(lineSize));
            char* line = s.ReadLine(buffer.data(), lineSize);
            std::string expected;
            bool any = model.ReadLine(lineSize, expected);
            // The line may hold NULs: compare the expected count of bytes and the NUL after them.
            const bool same = line ? any && std::memcmp(line, expected.data(), expected.size()) == 0 &&
                                         line[expected.size()] == '\0'
                                   : !any;
            if (!same)
                return fail("ReadLine gave " + (line ? Printable(line) : std::string("null")) + ", expected " +
                            (any ? Printable(expected) : std::string("null")));
            break;
        }
        case 9: {
            const size_t target = model.bytes.empty() ? 0 : random() % (model.bytes.size() + 1);
            done.push_back("Seek from the start to " + std::to_string(target));
            s.Seek(static_cast<int32_t>(target), StreamSeek::FROM_START);
            model.position = target;
            break;
        }
        case 10: {
            const size_t target = model.bytes.empty() ? 0 : random() % (model.bytes.size() + 1);
            const int32_t delta = static_cast<int32_t>(target) - static_cast<int32_t>(model.position);
            done.push_back("Seek from the current position by " + std::to_string(delta));
            s.Seek(delta, StreamSeek::FROM_CURRENT);
            model.position = target;
            break;
        }
        default: {
            const int which = static_cast<int>(random() % 3);
            done.push_back(which == 0 ? "Rewind" : which == 1 ? "SeekToEnd" : "Flush");
            if (which == 0)
                s.Rewind(), model.position = 0;
            else if (which == 1)
                s.SeekToEnd(), model.position = model.bytes.size();
            else
                stream.Flush();
            break;
        }
        }
        if (stream.Position() != model.position)
            return fail("position " + std::to_string(stream.Position()) + ", expected " +
                        std::to_string(model.position));
    }
    done.push_back("(content)");
    std::string content = stream.Content();
    if (content != model.bytes)
    {
        size_t at = 0;
        while (at < content.size() && at < model.bytes.size() && content[at] == model.bytes[at])
            at++;
        return fail("content of " + std::to_string(content.size()) + " bytes, expected " +
                    std::to_string(model.bytes.size()) + "; first difference at " + std::to_string(at));
    }
    return true;
}

// The seeds a run covers: ZARN_STREAM_SEED alone when set (to replay a
// failure), else a fixed range.
inline std::vector<uint32_t> Seeds(uint32_t count)
{
    if (const char* chosen = std::getenv("ZARN_STREAM_SEED"))
        return {static_cast<uint32_t>(std::strtoul(chosen, nullptr, 10))};
    std::vector<uint32_t> seeds;
    for (uint32_t seed = 1; seed <= count; seed++)
        seeds.push_back(seed);
    return seeds;
}

}   // namespace streammodel
