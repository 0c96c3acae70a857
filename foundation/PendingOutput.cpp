// Pending output: the budget is taken before a byte is kept and given back
// when the bytes are sent or dropped, so the sum never passes BUDGET_BYTES.
#include "PendingOutput.h"

#include <utility>

std::atomic<long long> PendingOutput::s_Held{0};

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
        Clear();
        m_Bytes = std::move(other.m_Bytes);
        m_Sent = other.m_Sent;
        m_File = std::move(other.m_File);
        m_FileOffset = other.m_FileOffset;
        m_FileLeft = other.m_FileLeft;
        other.m_Bytes.clear();
        other.m_Sent = 0;
        other.m_FileLeft = 0;
    }
    return *this;
}

bool PendingOutput::HoldBytes(const void* data, size_t size)
{
    if (size == 0)
        return true;
    if (!data || m_FileLeft > 0 || m_Bytes.size() + size > SHARE_BYTES)
        return false;
    const long long wanted = static_cast<long long>(size);
    long long held = s_Held.load();
    do
    {
        if (held + wanted > BUDGET_BYTES)
            return false;
    } while (!s_Held.compare_exchange_weak(held, held + wanted));
    try
    {
        m_Bytes.append(static_cast<const char*>(data), size);
    }
    catch (...)
    {
        s_Held -= wanted;
        return false;
    }
    return true;
}

void PendingOutput::BytesSent(size_t n)
{
    m_Sent += n < BytesLeft() ? n : BytesLeft();
    if (m_Sent == m_Bytes.size())
        ReleaseBytes();
}

void PendingOutput::ReleaseBytes()
{
    s_Held -= static_cast<long long>(m_Bytes.size());
    std::string().swap(m_Bytes);
    m_Sent = 0;
}

void PendingOutput::HoldFile(FileReader&& file, long long offset, long long count)
{
    m_File = std::move(file);
    m_FileOffset = offset;
    m_FileLeft = count > 0 ? count : 0;
}

void PendingOutput::Clear()
{
    ReleaseBytes();
    m_File.Close();
    m_FileLeft = 0;
}
