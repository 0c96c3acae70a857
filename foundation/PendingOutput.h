// What a connection could not send at once and leaves to be sent later, as
// its client takes it: bytes held in memory, then the rest of an open file,
// in that order. The bytes held by all objects together are bounded
// process-wide (BUDGET_BYTES, SHARE_BYTES for one), so slow clients cannot
// make the process hold their answers without limit: past the budget, a
// sender waits for its client instead.
#pragma once

#include "FileReader.h"

#include <atomic>
#include <cstddef>
#include <string>

class PendingOutput
{
public:
    static constexpr long long BUDGET_BYTES = 64LL * 1024 * 1024;   // every connection together
    static constexpr size_t SHARE_BYTES = 4 * 1024 * 1024;          // one connection at most

    PendingOutput() = default;
    // Gives the bytes held back to the budget.
    ~PendingOutput();
    PendingOutput(PendingOutput&& other) noexcept;
    PendingOutput& operator=(PendingOutput&& other) noexcept;
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    bool IsEmpty() const { return BytesLeft() == 0 && m_FileLeft == 0; }

    // Keeps size more bytes after those held, when no file is held yet and
    // the budget and the share allow them; false (nothing kept) otherwise.
    bool HoldBytes(const void* data, size_t size);
    size_t BytesLeft() const { return m_Bytes.size() - m_Sent; }
    const char* NextBytes() const { return m_Bytes.data() + m_Sent; }
    // n of the bytes left went out; the budget gets them back once all have.
    void BytesSent(size_t n);

    // The rest of a file, after the bytes held: count bytes from offset.
    void HoldFile(FileReader&& file, long long offset, long long count);
    long long FileLeft() const { return m_FileLeft; }
    int FileHandle() const { return m_File.GetHandle(); }
    // The next byte of the file to send; the send moves it.
    long long* FileOffset() { return &m_FileOffset; }
    void FileSent(long long n) { m_FileLeft -= n; }

    // Drops everything held.
    void Clear();

    // The bytes all objects hold now.
    static long long HeldBytes() { return s_Held.load(); }

private:
    // The bytes held go, and the budget has them back.
    void ReleaseBytes();

    std::string m_Bytes;
    size_t m_Sent = 0;
    FileReader m_File;
    long long m_FileOffset = 0;
    long long m_FileLeft = 0;

    static std::atomic<long long> s_Held;
};
