// What a connection could not send at once and leaves to be sent later, as
// its client takes it: bytes held in memory, bytes spilled to a temporary
// file, then the rest of an open file, in that order. The bytes held in
// memory by all objects together are bounded process-wide (BUDGET_BYTES,
// SHARE_BYTES for one); past that, bytes go to a temporary file without a
// name, bounded the same way (SPILL_BUDGET_BYTES, SPILL_SHARE_BYTES for one)
// and started only while its file system keeps SPILL_RESERVE_BYTES free for
// others. Past both, a sender waits for its client instead.
// SendNow is the one sender of all three, for the connection threads and the
// server's loop alike.
#pragma once

#include "FileReader.h"
#include "TcpSocket.h"
#include "TemporaryFile.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class PendingOutput
{
public:
    static constexpr long long BUDGET_BYTES = 64LL * 1024 * 1024;            // every connection together
    static constexpr size_t SHARE_BYTES = 4 * 1024 * 1024;                   // one connection at most
    static constexpr long long SPILL_BUDGET_BYTES = 4LL * 1024 * 1024 * 1024;  // spilled, every connection
    static constexpr long long SPILL_SHARE_BYTES = 64LL * 1024 * 1024;         // spilled, one connection
    static constexpr long long SPILL_RESERVE_BYTES = 1024LL * 1024 * 1024;     // left free on the file system

    PendingOutput() = default;
    // Gives the bytes held back to the budgets.
    ~PendingOutput();
    PendingOutput(PendingOutput&& other) noexcept;
    PendingOutput& operator=(PendingOutput&& other) noexcept;
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    bool IsEmpty() const { return BytesLeft() == 0 && SpilledLeft() == 0 && m_FileLeft == 0; }

    // Keeps size more bytes after those held, when no file is held yet: in
    // memory while the budget and the share allow, else spilled. False
    // (nothing kept) when neither can take them.
    bool HoldBytes(const void* data, size_t size);
    // The bytes held in memory and not yet sent.
    size_t BytesLeft() const { return m_Bytes.size() - m_Sent; }
    // The spilled bytes not yet sent.
    long long SpilledLeft() const { return m_Spill.GetSize() - m_SpillSent; }

    // The rest of a file, after the bytes held: count bytes from offset.
    void HoldFile(FileReader&& file, long long offset, long long count);
    long long FileLeft() const { return m_FileLeft; }

    enum class SendResult
    {
        Done,         // nothing is left
        Full,         // the connection takes no more now
        Failed,       // the connection failed: the client has gone
        FileShrank,   // the file ended before its count
    };
    // Sends what the connection takes now, in order, without waiting; sent
    // grows by the bytes that went out. Files go with sendfile, so the
    // socket is made non-blocking once one is reached.
    SendResult SendNow(TcpSocket& socket, uint64_t& sent);

    // Drops everything held.
    void Clear();

    // The bytes all objects hold now, in memory and spilled.
    static long long HeldBytes() { return s_Held.load(); }
    static long long SpilledBytes() { return s_Spilled.load(); }

private:
    // Takes size bytes of a process-wide budget, when it has them.
    static bool Take(std::atomic<long long>& used, long long budget, long long size);
    bool HoldInMemory(const void* data, size_t size);
    bool Spill(const void* data, size_t size);
    // Opens the spill file, when its file system has the room.
    bool StartSpill();
    // Sends the part [*offset, end) of a file; the result of that part.
    static SendResult SendFilePart(TcpSocket& socket, int handle, long long* offset, long long end, uint64_t& sent);
    // The bytes in memory go, and the budget has them back.
    void ReleaseBytes();
    // The spill file goes, and the budget has its bytes back.
    void ReleaseSpill();

    std::string m_Bytes;
    size_t m_Sent = 0;
    TemporaryFile m_Spill;
    long long m_SpillSent = 0;
    FileReader m_File;
    long long m_FileOffset = 0;
    long long m_FileLeft = 0;

    static std::atomic<long long> s_Held;
    static std::atomic<long long> s_Spilled;
};
