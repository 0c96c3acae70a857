// An owned byte block with its size: downloaded files, pictures, blobs and
// uploads. Blocks come from ::operator new and go back through ::operator delete.
#pragma once

#include <cstddef>

class CStr;

class CBuffer
{
public:
    CBuffer() = default;
    // size uninitialised bytes. Does not throw: when the block cannot be had
    // the buffer stays empty, so the caller can tell and report it.
    explicit CBuffer(size_t size);
    CBuffer(const void* data, size_t size);
    explicit CBuffer(const char* text);   // without the terminator
    explicit CBuffer(const CStr& text);   // all length bytes
    ~CBuffer();

    // One owner per block.
    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;

    unsigned char* GetData() { return m_pData; }
    const unsigned char* GetData() const { return m_pData; }
    size_t GetSize() const { return m_nSize; }
    bool IsEmpty() const { return m_nSize == 0; }

    // Replaces the content by size uninitialised bytes and returns the block;
    // null (and an empty buffer) for size 0 or when the block cannot be had.
    unsigned char* Allocate(size_t size);
    void Free();
    // Takes a block that came from ::operator new.
    void Attach(void* data, size_t size);

    // A whole plain file up to WholeFile::SIZE_LIMIT bytes (an empty one
    // gives an empty buffer); on any failure the content is kept.
    bool LoadFile(const char* path);
    // Creates or empties the file; true only when every byte was written and
    // the file closed cleanly. An empty buffer leaves an empty file.
    bool SaveFile(const char* path) const;

    // Throws the text "Invalid index value" outside the data.
    unsigned char& operator[](size_t index);
    unsigned char operator[](size_t index) const;

private:
    void CheckIndex(size_t index) const;

    unsigned char* m_pData = nullptr;
    size_t m_nSize = 0;
};
