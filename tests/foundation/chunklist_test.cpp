// The focus of this file is the chunk list: indices and the running total, chunks
// joined in order into a buffer or a string, empty lists, reuse after Clear.
#include "CBuffer.h"
#include "CChunkList.h"
#include "CStr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

TEST(ChunkList, AddReturnsIndicesAndCountsTheTotal)
{
    CChunkList list;
    EXPECT_EQ(list.Add("abc", 3), 0);
    EXPECT_EQ(list.Add("defg", 4), 1);
    // The list takes this block over without copying it into one of its own, so the test does not
    // delete it.
    void* owned = ::operator new(2);
    std::memcpy(owned, "hi", 2);
    EXPECT_EQ(list.AddOwned(owned, 2), 2);
    EXPECT_EQ(list.Add(nullptr, 0), 3);   // an empty chunk is still a chunk
    EXPECT_EQ(list.GetCount(), 4);
    // 3 + 4 + 2 + 0 bytes: the empty chunk raises the count but not the total.
    EXPECT_EQ(list.GetTotal(), 9u);
    EXPECT_EQ(list.Add(nullptr, 5), -1);   // no bytes to copy
    EXPECT_EQ(list.GetCount(), 4);
}

TEST(ChunkList, JoinsChunksInOrder)
{
    // The second part starts with a NUL and needs its length given; the third is empty and must
    // add nothing. Joined, they make 3 + 4 + 0 + 3 = 10 bytes.
    const std::string parts[] = {"abc", std::string("\0\1\2\3", 4), "", "xyz"};
    CChunkList list;
    std::string all;
    for (const std::string& p : parts)
    {
        list.Add(p.data(), p.size());
        all += p;
    }

    // The caller owns the joined object. Joining leaves the chunks in the list, so ToStr below can
    // join the same ones again.
    std::unique_ptr<CBuffer> buffer(list.ToBuffer());
    ASSERT_TRUE(buffer);
    ASSERT_EQ(buffer->GetSize(), all.size());
    EXPECT_EQ(std::memcmp(buffer->GetData(), all.data(), all.size()), 0);

    std::unique_ptr<CStr> str(list.ToStr());
    ASSERT_TRUE(str);
    ASSERT_EQ(str->GetLength(), static_cast<int>(all.size()));
    EXPECT_EQ(std::memcmp(str->GetText(), all.data(), all.size()), 0);
    // The terminating NUL lies just past the counted length, here at index 10.
    EXPECT_EQ(str->GetText()[all.size()], '\0');
}

TEST(ChunkList, EmptyListsJoinToNothing)
{
    CChunkList list;
    EXPECT_EQ(list.ToBuffer(), nullptr);
    EXPECT_EQ(list.ToStr(), nullptr);

    // Only empty chunks: a result, but an empty one.
    list.Add("", 0);
    // Null means that the list has no chunks; a list whose chunks add up to 0 bytes still gives an
    // object.
    std::unique_ptr<CBuffer> buffer(list.ToBuffer());
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->GetSize(), 0u);
    std::unique_ptr<CStr> str(list.ToStr());
    ASSERT_TRUE(str);
    EXPECT_TRUE(str->IsEmpty());
}

TEST(ChunkList, ClearMakesItReusable)
{
    CChunkList list;
    list.Add("abc", 3);
    list.Add("de", 2);
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetTotal(), 0u);
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.ToBuffer(), nullptr);
    // Indices start again at 0 after Clear.
    EXPECT_EQ(list.Add("f", 1), 0);
    std::unique_ptr<CStr> str(list.ToStr());
    ASSERT_TRUE(str);
    EXPECT_EQ(str->Compare("f"), 0);
}

TEST(ChunkList, ManyChunksKeepTheirOrder)
{
    CChunkList list;
    std::string all;
    for (int i = 0; i < 1000; ++i)
    {
        // The text dies at the end of each pass, so the list must have copied it. Every part is
        // different, so a swapped or lost chunk changes the joined text.
        std::string part = std::to_string(i) + ",";
        EXPECT_EQ(list.Add(part.data(), part.size()), i);
        all += part;
    }
    std::unique_ptr<CBuffer> buffer(list.ToBuffer());
    ASSERT_TRUE(buffer);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->GetData()), buffer->GetSize()), all);
}
