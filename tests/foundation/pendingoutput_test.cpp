// The focus of this file is the output a connection leaves pending: its order
// (bytes, then a file's rest), and the budget all pending bytes share, taken
// before a byte is kept and given back when it is sent or dropped.
#include "FileReader.h"
#include "PendingOutput.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

TEST(PendingOutput, HoldsBytesWithinTheShareAndTheBudget)
{
    ASSERT_EQ(PendingOutput::HeldBytes(), 0);
    const std::string share(PendingOutput::SHARE_BYTES, 's');
    {
        PendingOutput one;
        EXPECT_TRUE(one.HoldBytes("ab", 2));
        EXPECT_TRUE(one.HoldBytes("cd", 2));
        EXPECT_EQ(std::string(one.NextBytes(), one.BytesLeft()), "abcd");
        EXPECT_FALSE(one.HoldBytes(share.data(), share.size())) << "past one connection's share";
        EXPECT_EQ(one.BytesLeft(), 4u);
        EXPECT_EQ(PendingOutput::HeldBytes(), 4);
        one.BytesSent(3);
        EXPECT_EQ(std::string(one.NextBytes(), one.BytesLeft()), "d");
        EXPECT_EQ(PendingOutput::HeldBytes(), 4) << "given back once all are sent";
        one.BytesSent(1);
        EXPECT_TRUE(one.IsEmpty());
        EXPECT_EQ(PendingOutput::HeldBytes(), 0);
    }
    // Connections together meet the budget; one that goes gives its bytes back.
    std::vector<std::unique_ptr<PendingOutput>> many;
    for (long long held = 0; held + static_cast<long long>(share.size()) <= PendingOutput::BUDGET_BYTES;
         held += static_cast<long long>(share.size()))
    {
        many.push_back(std::make_unique<PendingOutput>());
        ASSERT_TRUE(many.back()->HoldBytes(share.data(), share.size()));
    }
    PendingOutput late;
    EXPECT_FALSE(late.HoldBytes("x", 1)) << "past the budget";
    many.pop_back();
    EXPECT_TRUE(late.HoldBytes("x", 1));
    many.clear();
    late.Clear();
    EXPECT_EQ(PendingOutput::HeldBytes(), 0);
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
    EXPECT_EQ(std::string(moved.NextBytes(), moved.BytesLeft()), "head");
    EXPECT_EQ(moved.FileLeft(), 6);
    EXPECT_EQ(*moved.FileOffset(), 2);
    EXPECT_GE(moved.FileHandle(), 0);
    EXPECT_EQ(PendingOutput::HeldBytes(), 4);
    moved = PendingOutput();
    EXPECT_TRUE(moved.IsEmpty());
    EXPECT_EQ(PendingOutput::HeldBytes(), 0);
}
