// CBuffer: an owned byte block; whole files come and go through WholeFile,
// blocks through ::operator new and ::operator delete.
#include "CBuffer.h"

#include "CStr.h"
#include "WholeFile.h"

#include <cstring>
#include <new>

namespace
{
unsigned char* NewBlock(size_t size)
{
    return static_cast<unsigned char*>(::operator new(size, std::nothrow));
}

void* NewFileBlock(size_t size)
{
    return NewBlock(size);
}

void DeleteBlock(void* block)
{
    ::operator delete(block);
}

unsigned char* CopyBlock(const void* data, size_t size)
{
    // Throws std::bad_alloc when memory runs out, whereas NewBlock returns null.
    unsigned char* block = static_cast<unsigned char*>(::operator new(size));
    std::memcpy(block, data, size);
    return block;
}
}

CBuffer::CBuffer(size_t size)
{
    Allocate(size);
}

CBuffer::CBuffer(const void* data, size_t size)
{
    if (data && size)
    {
        m_pData = CopyBlock(data, size);
        m_nSize = size;
    }
}

CBuffer::CBuffer(const char* text)
    : CBuffer(text, text ? std::strlen(text) : 0)
{
}

// A negative length becomes 0 here, since the cast alone would turn it into a huge size.
CBuffer::CBuffer(const CStr& text)
    : CBuffer(text.GetText(), text.GetLength() > 0 ? static_cast<size_t>(text.GetLength()) : 0)
{
}

CBuffer::~CBuffer()
{
    ::operator delete(m_pData);
}

unsigned char* CBuffer::Allocate(size_t size)
{
    // The old block goes first, so its contents are lost even when the new allocation fails and
    // leaves the buffer empty.
    Free();
    if (size)
    {
        m_pData = NewBlock(size);
        if (m_pData)
            m_nSize = size;
    }
    return m_pData;
}

void CBuffer::Free()
{
    ::operator delete(m_pData);
    m_pData = nullptr;
    m_nSize = 0;
}

// Takes ownership of data, which must come from ::operator new because Free hands it to ::operator
// delete.
void CBuffer::Attach(void* data, size_t size)
{
    // Attaching the block already held only changes its recorded size; going on to Free would
    // delete the very block being kept.
    if (data == m_pData)
    {
        m_nSize = data ? size : 0;
        return;
    }
    Free();
    m_pData = static_cast<unsigned char*>(data);
    m_nSize = data ? size : 0;
}

bool CBuffer::LoadFile(const char* path)
{
    void* block = nullptr;
    size_t size = 0;
    // Loads into locals, so a failed load leaves the current contents untouched.
    if (WholeFile::Load(path, NewFileBlock, DeleteBlock, block, size) != WholeFile::Result::OK)
        return false;
    Attach(block, size);
    return true;
}

bool CBuffer::SaveFile(const char* path) const
{
    return WholeFile::Save(path, m_pData, m_nSize) == WholeFile::Result::OK;
}

void CBuffer::CheckIndex(size_t index) const
{
    // With size 4, index 3 is the last accepted; an empty buffer rejects even 0. The exception is
    // a const char*, so a handler for std::exception does not catch it.
    if (!m_pData || index >= m_nSize)
        throw "Invalid index value";
}

unsigned char& CBuffer::operator[](size_t index)
{
    CheckIndex(index);
    return m_pData[index];
}

unsigned char CBuffer::operator[](size_t index) const
{
    CheckIndex(index);
    return m_pData[index];
}
