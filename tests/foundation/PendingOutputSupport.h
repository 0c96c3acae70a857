// What the tests of pending output share: the process's memory budget taken
// by other connections, and a send of everything pending that waits for room
// as a connection thread would.
#pragma once

#include "PendingOutput.h"
#include "TcpSocket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pendingtest
{

// The memory budget taken whole by other connections while the object
// lives, so the next bytes held spill.
struct MemoryBudgetTaken
{
    MemoryBudgetTaken()
    {
        const std::string share(PendingOutput::SHARE_BYTES, 'm');
        while (PendingOutput::HeldBytes() + static_cast<long long>(share.size()) <= PendingOutput::BUDGET_BYTES)
        {
            holders.push_back(std::make_unique<PendingOutput>());
            EXPECT_TRUE(holders.back()->HoldBytes(share.data(), share.size()));
        }
        const long long rest = PendingOutput::BUDGET_BYTES - PendingOutput::HeldBytes();
        if (rest > 0)
        {
            holders.push_back(std::make_unique<PendingOutput>());
            EXPECT_TRUE(holders.back()->HoldBytes(share.data(), static_cast<size_t>(rest)));
        }
    }
    std::vector<std::unique_ptr<PendingOutput>> holders;
};

// Sends what is pending until it is all gone or the send fails, waiting for
// room while the connection is full; gives up once nothing moved for 30 s (a
// hang guard, far past any pause a busy machine makes). The last result.
inline PendingOutput::SendResult SendUntilIdle(PendingOutput& output, TcpSocket& socket, uint64_t& sent)
{
    PendingOutput::SendResult result = PendingOutput::SendResult::Full;
    for (int idle = 0; idle < 30; idle++)
    {
        const uint64_t before = sent;
        result = output.SendNow(socket, sent);
        if (result != PendingOutput::SendResult::Full)
            break;
        if (sent > before)
            idle = 0;
        socket.WaitWritable(1000);
    }
    return result;
}

}   // namespace pendingtest
