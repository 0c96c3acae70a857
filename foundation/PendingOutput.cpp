// Pending output: a budget is taken before a byte is kept and given back when
// the bytes are sent or dropped, so neither sum ever passes its budget. Bytes
// keep their order: once some are spilled, the next ones follow them into
// the file until it has all gone out.
#include "PendingOutput.h"

#include "FileSystem.h"

#include <string>
#include <utility>

// Queues output in three stages, memory, spill file and held file, and SendNow empties them in
// that order. HoldBytes tries memory first and falls back to Spill; both reserve room through Take
// in these two process-wide sums, which connections on different threads change without a lock. A
// stage's reservation is returned whole by ReleaseBytes or ReleaseSpill, not piece by piece as
// bytes go out. HoldFile comes last, since HoldBytes refuses more bytes while a file is waiting.
std::atomic<long long> PendingOutput::s_Held{0};
std::atomic<long long> PendingOutput::s_Spilled{0};

PendingOutput::~PendingOutput()
{
    Clear();
}

PendingOutput::PendingOutput(PendingOutput&& other) noexcept
{
    *this = std::move(other);
}

PendingOutput& PendingOutput::operator=(PendingOutput&& other) noexcept
{
    if (this != &other)
    {
        // This object's own bytes go back to the budgets first; those taken over stay counted, as
        // they only change owner.
        Clear();
        m_Bytes = std::move(other.m_Bytes);
        m_Sent = other.m_Sent;
        m_Spill = std::move(other.m_Spill);
        m_SpillSent = other.m_SpillSent;
        m_File = std::move(other.m_File);
        m_FileOffset = other.m_FileOffset;
        m_FileLeft = other.m_FileLeft;
        // A moved-from string may still hold text, and its destructor would then give those bytes
        // back a second time.
        other.m_Bytes.clear();
        other.m_Sent = 0;
        other.m_SpillSent = 0;
        other.m_FileLeft = 0;
    }
    return *this;
}

bool PendingOutput::Take(std::atomic<long long>& used, long long budget, long long size)
{
    long long now = used.load();
    do
    {
        // A failed exchange reloads now, so the budget is checked again against what other threads
        // have taken meanwhile.
        if (now + size > budget)
            return false;
    } while (!used.compare_exchange_weak(now, now + size));
    return true;
}

bool PendingOutput::HoldBytes(const void* data, size_t size)
{
    if (size == 0)
        return true;
    if (!data || m_FileLeft > 0)
        return false;
    // Memory is sent before the spill file, so new bytes kept there would overtake spilled ones
    // still waiting.
    if (SpilledLeft() == 0 && HoldInMemory(data, size))
        return true;
    return Spill(data, size);
}

bool PendingOutput::HoldInMemory(const void* data, size_t size)
{
    // Sent bytes count until the whole block is released: with 3 MiB held, 2 of them sent, another
    // 2 MiB goes to the spill file.
    if (m_Bytes.size() + size > SHARE_BYTES)
        return false;
    const long long wanted = static_cast<long long>(size);
    if (!Take(s_Held, BUDGET_BYTES, wanted))
        return false;
    try
    {
        m_Bytes.append(static_cast<const char*>(data), size);
    }
    catch (...)
    {
        // Without memory for the append the reservation is undone, and HoldBytes goes on to the
        // spill file.
        s_Held -= wanted;
        return false;
    }
    return true;
}

bool PendingOutput::Spill(const void* data, size_t size)
{
    const long long wanted = static_cast<long long>(size);
    // The share is tested before Take, so a refusal here leaves no reservation to undo.
    if (m_Spill.GetSize() + wanted > SPILL_SHARE_BYTES || !Take(s_Spilled, SPILL_BUDGET_BYTES, wanted))
        return false;
    if ((m_Spill.IsOpen() || StartSpill()) && m_Spill.Append(data, size))
        return true;
    s_Spilled -= wanted;
    // A file with nothing to send keeps no descriptor.
    if (m_Spill.GetSize() == 0)
        m_Spill.Close();
    return false;
}

bool PendingOutput::StartSpill()
{
    // A new file only while its file system keeps room for everyone else,
    // this file's whole share included.
    std::string directory;
    if (!FileSystem::GetTempDirectory(directory) ||
        FileSystem::GetFreeSpace(directory.c_str()) < SPILL_RESERVE_BYTES + SPILL_SHARE_BYTES || !m_Spill.Create())
        return false;
    m_SpillSent = 0;
    return true;
}

void PendingOutput::HoldFile(FileReader&& file, long long offset, long long count)
{
    m_File = std::move(file);
    m_FileOffset = offset;
    m_FileLeft = count > 0 ? count : 0;
}

PendingOutput::SendResult PendingOutput::SendNow(TcpSocket& socket, uint64_t& sent)
{
    while (BytesLeft() > 0)
    {
        const size_t left = BytesLeft();
        // The socket takes an int count, so a larger block goes out over several rounds.
        const int piece = left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
        const int n = socket.SendNow(m_Bytes.data() + m_Sent, piece);
        if (n < 0)
            return SendResult::Failed;
        if (n == 0)
            return SendResult::Full;
        m_Sent += static_cast<size_t>(n);
        sent += static_cast<uint64_t>(n);
        if (m_Sent == m_Bytes.size())
            ReleaseBytes();
    }
    // Output held in memory alone ends here, with the socket's blocking mode untouched.
    if (SpilledLeft() == 0 && m_FileLeft == 0)
        return SendResult::Done;
    // sendfile cannot be told not to wait: the connection itself must not.
    if (!socket.SetNonBlocking(true))
        return SendResult::Failed;
    if (SpilledLeft() > 0)
    {
        // m_SpillSent serves as the file offset, so a later call resumes where a full connection
        // stopped.
        const SendResult spill = SendFilePart(socket, m_Spill.GetHandle(), &m_SpillSent, m_Spill.GetSize(), sent);
        if (spill != SendResult::Done)
            return spill;
        ReleaseSpill();
    }
    if (m_FileLeft > 0)
    {
        const long long before = m_FileOffset;
        const SendResult file = SendFilePart(socket, m_File.GetHandle(), &m_FileOffset, m_FileOffset + m_FileLeft, sent);
        // Progress counts even when the part did not finish: offset 100 with 50 left, after 20
        // bytes sent, becomes offset 120 with 30 left.
        m_FileLeft -= m_FileOffset - before;
        if (file != SendResult::Done)
            return file;
        m_File.Close();
    }
    return SendResult::Done;
}

PendingOutput::SendResult PendingOutput::SendFilePart(TcpSocket& socket, int handle, long long* offset, long long end,
                                                      uint64_t& sent)
{
    while (*offset < end)
    {
        // The loop relies on this call to advance *offset; only sent is added up here.
        const long long n = socket.SendFromFile(handle, offset, end - *offset);
        if (n > 0)
        {
            sent += static_cast<uint64_t>(n);
            continue;
        }
        if (n == TcpSocket::SEND_FULL)
            return SendResult::Full;
        // Zero bytes before end means the file is now shorter than the count promised.
        return n == 0 ? SendResult::FileShrank : SendResult::Failed;
    }
    return SendResult::Done;
}

void PendingOutput::ReleaseBytes()
{
    s_Held -= static_cast<long long>(m_Bytes.size());
    // Swapping with an empty string frees the storage too, which clear() would usually keep.
    std::string().swap(m_Bytes);
    m_Sent = 0;
}

void PendingOutput::ReleaseSpill()
{
    // The size is read before Close, while the file still has it to give.
    s_Spilled -= m_Spill.GetSize();
    m_Spill.Close();
    m_SpillSent = 0;
}

void PendingOutput::Clear()
{
    ReleaseBytes();
    ReleaseSpill();
    m_File.Close();
    m_FileLeft = 0;
}
