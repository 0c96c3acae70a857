// The focus of this file is the output a connection leaves pending: its order
// (bytes in memory, bytes spilled to a temporary file, then a file's rest),
// the budgets they share, taken before a byte is kept and given back when it
// is sent or dropped, and the one sender of all three with its failures.
#include "FileReader.h"
#include "service/NotifyReceiver.h"
#include "PendingOutput.h"
#include "PendingOutputSupport.h"
#include "Sanitizer.h"
#include "TcpSocket.h"
#include "TempDir.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{

using pendingtest::MemoryBudgetTaken;

// Everything pending sent through a local connection whose other end a
// thread reads; what arrived. Gives up once nothing moved for 30 s.
std::string SendThrough(PendingOutput& output, PendingOutput::SendResult* last = nullptr)
{
    TcpSocket ours;
    TcpSocket theirs;
    if (!TcpSocket::CreateLocalPair(ours, theirs))
        return "(no pair)";
    std::string got;
    Thread reader;
    reader.Start([&] {
        char buffer[65536];
        while (theirs.WaitReadable(30000) == TcpSocket::WaitReady)
        {
            const int n = theirs.Receive(buffer, sizeof(buffer));
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
    });
    uint64_t sent = 0;
    const PendingOutput::SendResult result = pendingtest::SendUntilIdle(output, ours, sent);
    ours.Shutdown(TcpSocket::ShutdownSend);
    reader.Join();
    if (last)
        *last = result;
    EXPECT_EQ(sent, got.size()) << "the count of bytes sent is what arrived";
    return got;
}

std::string Pattern(size_t size, char seed)
{
    std::string bytes(size, seed);
    for (size_t i = 0; i < size; i += 509)
        bytes[i] = static_cast<char>(seed + i / 509 % 23);
    return bytes;
}

}   // namespace

TEST(PendingOutput, HoldsBytesWithinTheShareAndTheBudget)
{
    ASSERT_EQ(PendingOutput::HeldBytes(), 0);
    const std::string share(PendingOutput::SHARE_BYTES, 's');
    {
        PendingOutput one;
        EXPECT_TRUE(one.HoldBytes("ab", 2));
        EXPECT_TRUE(one.HoldBytes("cd", 2));
        EXPECT_EQ(one.BytesLeft(), 4u);
        EXPECT_EQ(PendingOutput::HeldBytes(), 4);
        EXPECT_EQ(SendThrough(one), "abcd");
        EXPECT_TRUE(one.IsEmpty());
        EXPECT_EQ(PendingOutput::HeldBytes(), 0) << "given back once all are sent";
    }
    // Connections together meet the budget; one that goes gives its bytes back.
    std::vector<std::unique_ptr<PendingOutput>> many;
    for (long long held = 0; held + static_cast<long long>(share.size()) <= PendingOutput::BUDGET_BYTES;
         held += static_cast<long long>(share.size()))
    {
        many.push_back(std::make_unique<PendingOutput>());
        ASSERT_TRUE(many.back()->HoldBytes(share.data(), share.size()));
    }
    EXPECT_EQ(PendingOutput::SpilledBytes(), 0) << "nothing spilled within the budget";
    many.pop_back();
    PendingOutput late;
    EXPECT_TRUE(late.HoldBytes("x", 1));
    EXPECT_EQ(late.BytesLeft(), 1u) << "room again in memory";
    many.clear();
    late.Clear();
    EXPECT_EQ(PendingOutput::HeldBytes(), 0);
}

// Past the memory budget, or past one connection's share of it, bytes go to
// a temporary file and come out in their order; later bytes follow them there
// even once memory is free again; the spill has a share of its own.
TEST(PendingOutput, BytesPastTheBudgetSpillAndKeepTheirOrder)
{
    TempDir tmp;
    servicetest::ScopedEnv tmpdir("TMPDIR", tmp.Path().string());
    const std::string a = Pattern(3000, 'a');
    const std::string b = Pattern(PendingOutput::SHARE_BYTES, 'b');
    const std::string c = Pattern(5000, 'c');
    PendingOutput one;
    ASSERT_TRUE(one.HoldBytes(a.data(), a.size()));
    ASSERT_TRUE(one.HoldBytes(b.data(), b.size())) << "past the share: spilled";
    EXPECT_EQ(one.BytesLeft(), a.size());
    EXPECT_EQ(one.SpilledLeft(), static_cast<long long>(b.size()));
    {
        MemoryBudgetTaken others;
        ASSERT_TRUE(one.HoldBytes(c.data(), c.size()));
    }
    ASSERT_TRUE(one.HoldBytes("d", 1)) << "memory is free, but the spill comes first";
    EXPECT_EQ(one.BytesLeft(), a.size());
    EXPECT_EQ(PendingOutput::SpilledBytes(), static_cast<long long>(b.size() + c.size() + 1));
    EXPECT_TRUE(std::filesystem::is_empty(tmp.Path())) << "the spill file has no name";

    const std::string big(static_cast<size_t>(PendingOutput::SPILL_SHARE_BYTES), 'z');
    EXPECT_FALSE(one.HoldBytes(big.data(), big.size())) << "past the spill's share";

    EXPECT_TRUE(SendThrough(one) == a + b + c + "d");
    EXPECT_TRUE(one.IsEmpty());
    EXPECT_EQ(PendingOutput::SpilledBytes(), 0);
    EXPECT_EQ(PendingOutput::HeldBytes(), 0);
    ASSERT_TRUE(one.HoldBytes("e", 1));
    EXPECT_EQ(one.BytesLeft(), 1u) << "a spill sent whole is gone: memory again";
}

// A spill that cannot be written leaves the bytes to the caller (who then
// waits for its client): nothing is kept, nothing counted.
TEST(PendingOutput, ASpillThatCannotBeMadeKeepsNothing)
{
    TempDir tmp;
    servicetest::ScopedEnv tmpdir("TMPDIR", (tmp / "missing").c_str());
    MemoryBudgetTaken others;
    PendingOutput one;
    EXPECT_FALSE(one.HoldBytes("x", 1));
    EXPECT_TRUE(one.IsEmpty());
    EXPECT_EQ(PendingOutput::SpilledBytes(), 0);
}

TEST(PendingOutput, AFileComesAfterTheBytesAndMovesWithThem)
{
    TempDir dir;
    TempDir::WriteFile(dir / "f.txt", "0123456789");
    FileReader file;
    ASSERT_TRUE(file.Open((dir / "f.txt").c_str()));
    PendingOutput first;
    ASSERT_TRUE(first.HoldBytes("head", 4));
    first.HoldFile(std::move(file), 2, 6);
    EXPECT_FALSE(first.HoldBytes("more", 4)) << "nothing may pass the file";
    PendingOutput moved(std::move(first));
    EXPECT_TRUE(first.IsEmpty());
    EXPECT_EQ(moved.BytesLeft(), 4u);
    EXPECT_EQ(moved.FileLeft(), 6);
    EXPECT_EQ(PendingOutput::HeldBytes(), 4);
    EXPECT_EQ(SendThrough(moved), "head234567");
    EXPECT_TRUE(moved.IsEmpty());
    EXPECT_EQ(PendingOutput::HeldBytes(), 0);
}

// The sender's failures: a file shorter than its count, and a peer that has
// gone (no signal ends this program: the test main leaves SIGPIPE alone).
TEST(PendingOutput, SendNowReportsAShrunkFileAndAGonePeer)
{
    TempDir dir;
    TempDir::WriteFile(dir / "f.txt", "0123456789");
    {
        FileReader file;
        ASSERT_TRUE(file.Open((dir / "f.txt").c_str()));
        PendingOutput output;
        output.HoldFile(std::move(file), 4, 20);
        PendingOutput::SendResult result = PendingOutput::SendResult::Done;
        EXPECT_EQ(SendThrough(output, &result), "456789");
        EXPECT_EQ(result, PendingOutput::SendResult::FileShrank);
    }
    for (bool fromFile : {false, true})
    {
        TcpSocket ours;
        TcpSocket theirs;
        ASSERT_TRUE(TcpSocket::CreateLocalPair(ours, theirs));
        theirs.Close();
        PendingOutput output;
        if (fromFile)
        {
            FileReader file;
            ASSERT_TRUE(file.Open((dir / "f.txt").c_str()));
            output.HoldFile(std::move(file), 0, 10);
        }
        else
            ASSERT_TRUE(output.HoldBytes("bytes", 5));
        uint64_t sent = 0;
        EXPECT_EQ(output.SendNow(ours, sent), PendingOutput::SendResult::Failed) << "from a file: " << fromFile;
        EXPECT_EQ(sent, 0u);
        EXPECT_TRUE(ours.HasFailed());
    }
}

// A random run of holds (some while other connections hold the whole memory
// budget) and partial sends, against a model: the bytes that arrive are the
// bytes accepted, in order, and every budget is given back at the end. Every
// round has every kind of step; ThreadSanitizer, which makes each copy of
// megabytes many times slower, runs fewer rounds, so that a busy machine
// still ends the test well within its time limit.
TEST(PendingOutput, RandomHoldsAndSendsKeepTheOrderOfAModel)
{
    const int rounds = sanitizer::THREAD ? 2 : 8;
    TempDir tmp;
    servicetest::ScopedEnv tmpdir("TMPDIR", tmp.Path().string());
    std::mt19937 random(20261217);
    const std::string share(PendingOutput::SHARE_BYTES, 'o');
    MemoryBudgetTaken others;
    bool spilled = false;
    for (int round = 0; round < rounds; round++)
    {
        TcpSocket ours;
        TcpSocket theirs;
        ASSERT_TRUE(TcpSocket::CreateLocalPair(ours, theirs));
        ASSERT_TRUE(theirs.SetNonBlocking(true));
        PendingOutput output;
        std::string model;
        std::string got;
        uint64_t sent = 0;
        char buffer[8192];
        for (int step = 0; step < 50; step++)
        {
            switch (random() % 4)
            {
            case 0:
            case 1:
            {
                const size_t size = random() % 3 == 0 ? 20000 + random() % 400000 : random() % 5000;
                const std::string bytes = Pattern(size, static_cast<char>('a' + step % 26));
                if (output.HoldBytes(bytes.data(), bytes.size()))
                    model += bytes;
                spilled = spilled || output.SpilledLeft() > 0;
                break;
            }
            case 2:
                // Another connection takes a share of the memory budget, or
                // gives one back.
                if (!others.holders.empty() && random() % 2 == 0)
                    others.holders.pop_back();
                else if (PendingOutput::HeldBytes() + static_cast<long long>(share.size()) <= PendingOutput::BUDGET_BYTES)
                {
                    others.holders.push_back(std::make_unique<PendingOutput>());
                    ASSERT_TRUE(others.holders.back()->HoldBytes(share.data(), share.size()));
                }
                break;
            default:
            {
                const PendingOutput::SendResult result = output.SendNow(ours, sent);
                ASSERT_NE(result, PendingOutput::SendResult::Failed);
                ASSERT_NE(result, PendingOutput::SendResult::FileShrank);
                int n;
                while ((n = theirs.ReceiveNow(buffer, sizeof(buffer))) > 0)
                    got.append(buffer, static_cast<size_t>(n));
                break;
            }
            }
        }
        // A local connection holds what was sent in its receiver's queue.
        int n;
        while ((n = theirs.ReceiveNow(buffer, sizeof(buffer))) > 0)
            got.append(buffer, static_cast<size_t>(n));
        got += SendThrough(output);
        ASSERT_EQ(got.size(), model.size()) << "round " << round;
        ASSERT_TRUE(got == model) << "round " << round;
    }
    others.holders.clear();
    EXPECT_TRUE(spilled) << "the run never reached the spill";
    EXPECT_EQ(PendingOutput::HeldBytes(), 0);
    EXPECT_EQ(PendingOutput::SpilledBytes(), 0);
}
