// Byte chunks of unknown number, kept as they arrive and joined once at the
// end, so a download of unknown size is never reallocated on the way.
#pragma once

#include "CListBase.h"

#include <cstddef>

class CBuffer;
class CStr;

struct ChunkNode
{
    ChunkNode* next = nullptr;
    ChunkNode* prev = nullptr;
    void* data = nullptr;   // owned, from ::operator new
    size_t length = 0;

    ChunkNode() = default;
    ChunkNode(const ChunkNode&) = delete;
    ChunkNode& operator=(const ChunkNode&) = delete;
    ~ChunkNode() { ::operator delete(data); }
};

class CChunkList : public CListBase<ChunkNode, void*, &ChunkNode::data>
{
public:
    CChunkList() = default;
    ~CChunkList();
    void Clear();

    size_t GetTotal() const { return m_nTotal; }

    // Both return the new chunk's index (the count before), or -1 when memory
    // runs out; they never throw. AddOwned takes a block from ::operator new
    // and releases it even when it fails.
    int Add(const void* data, size_t length);
    int AddOwned(void* data, size_t length);

    // All chunks joined in order; the caller deletes the result. Null for an
    // empty list or when memory runs out (neither throws). ToStr also gives
    // null when the total does not fit a string.
    CBuffer* ToBuffer() const;
    CStr* ToStr() const;

private:
    void InitWithTotal();
    // Copies the chunks in order to dest, which holds the total.
    void CopyTo(unsigned char* dest) const;

    size_t m_nTotal = 0;
};
