#include "CBuffer.h"

#include "CStr.h"
#include "FileSystem.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace
{
// Files of 2 GiB or more are refused: the rest of the system counts in 32 bits.
const long long kFileSizeLimit = 1LL << 31;

unsigned char* NewBlock(size_t size)
{
    return static_cast<unsigned char*>(::operator new(size, std::nothrow));
}

unsigned char* CopyBlock(const void* data, size_t size)
{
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

void CBuffer::Attach(void* data, size_t size)
{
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
    if (!path || !*path)
        return false;
    // Directories, devices and pipes are refused here, before any read could block.
    long long size = 0;
    FILE* f = FileSystem::OpenRegularFile(path, size);
    if (!f)
        return false;

    unsigned char* block = nullptr;
    bool ok = size >= 0 && size < kFileSizeLimit;
    if (ok && size > 0)
    {
        block = NewBlock(static_cast<size_t>(size));
        ok = block && std::fread(block, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
    }
    std::fclose(f);

    if (!ok)
    {
        ::operator delete(block);
        return false;
    }
    Free();
    m_pData = block;
    m_nSize = block ? static_cast<size_t>(size) : 0;
    return true;
}

bool CBuffer::SaveFile(const char* path) const
{
    if (!path || !*path)
        return false;
    FILE* f = FileSystem::OpenFile(path, "wb");
    if (!f)
        return false;
    bool ok = m_nSize == 0 || std::fwrite(m_pData, 1, m_nSize, f) == m_nSize;
    // Buffered bytes only reach the disk at close, so its result counts too.
    if (std::fclose(f) != 0)
        ok = false;
    return ok;
}

void CBuffer::CheckIndex(size_t index) const
{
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
