// CChunkList's chunks: copied or taken over as they arrive, and joined once
// into a buffer or a string. Running out of memory gives -1 or null, never a throw.
#include "CChunkList.h"

#include "CBuffer.h"
#include "CStr.h"

#include <climits>
#include <cstring>
#include <new>

// Add copies a block and passes it to AddOwned, which appends a node and raises m_nTotal by the
// node's length. The nodes own their blocks, so deleting the chain releases the bytes as well.
// ToBuffer and ToStr size their result from m_nTotal and let CopyTo fill it, so that total must
// stay equal to the sum of the node lengths.
CChunkList::~CChunkList()
{
    DeleteChain(m_pHead);
}

void CChunkList::Clear()
{
    DeleteChain(m_pHead);
    // The nodes are gone by now, so the list's fields and the total must be reset together before
    // the next Add.
    InitWithTotal();
}

void CChunkList::InitWithTotal()
{
    Init();
    m_nTotal = 0;
}

int CChunkList::Add(const void* data, size_t length)
{
    if (length && !data)
        return -1;
    void* copy = nullptr;
    if (length)
    {
        copy = ::operator new(length, std::nothrow);
        if (!copy)
            return -1;
        std::memcpy(copy, data, length);
    }
    // A length of 0 still adds a chunk, with null data, and takes an index.
    return AddOwned(copy, length);
}

int CChunkList::AddOwned(void* data, size_t length)
{
    ChunkNode* node = new (std::nothrow) ChunkNode;
    if (!node || m_nCount == INT_MAX)
    {
        delete node;
        ::operator delete(data);
        return -1;
    }
    node->data = data;
    // Null data counts as length 0, which keeps CopyTo from reading through it and the total true.
    node->length = data ? length : 0;
    AppendNode(node);
    m_nTotal += node->length;
    return m_nCount++;
}

void CChunkList::CopyTo(unsigned char* dest) const
{
    for (const ChunkNode* node = m_pHead; node; node = node->next)
    {
        if (node->length)
            std::memcpy(dest, node->data, node->length);
        dest += node->length;
    }
}

CBuffer* CChunkList::ToBuffer() const
{
    if (!m_pHead)
        return nullptr;
    CBuffer* buffer = new (std::nothrow) CBuffer(m_nTotal);
    if (!buffer)
        return nullptr;
    // CBuffer shows a failed allocation only by staying empty, which is the right result when the
    // total is 0.
    if (m_nTotal && !buffer->GetData())
    {
        delete buffer;
        return nullptr;
    }
    CopyTo(buffer->GetData());
    return buffer;
}

CStr* CChunkList::ToStr() const
{
    // The string's length is an int; stopping below INT_MAX leaves one more byte countable.
    if (!m_pHead || m_nTotal >= static_cast<size_t>(INT_MAX))
        return nullptr;
    CStr* str = new (std::nothrow) CStr;
    if (!str)
        return nullptr;
    try
    {
        str->SetLength(static_cast<int>(m_nTotal));
    }
    catch (const std::bad_alloc&)
    {
        delete str;
        return nullptr;
    }
    if (m_nTotal)
        CopyTo(reinterpret_cast<unsigned char*>(str->GetBuffer()));
    return str;
}
