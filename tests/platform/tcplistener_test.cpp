// The focus of this file is what a listener says about the socket it listens
// on and, when Listen fails, why: the step and the system's reason.
#include "TcpListener.h"
#include "TcpSocket.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// 192.0.2.1 (TEST-NET-1, RFC 5737): an address no local interface has.
uint32_t ForeignAddress()
{
    uint32_t address = 0;
    TcpSocket::ParseAddress("192.0.2.1", &address);
    return address;
}

}   // namespace

TEST(TcpListener, SaysWhereItListens)
{
    TcpListener l;
    ASSERT_TRUE(l.Listen(TcpSocket::LoopbackAddress(), 0));
    EXPECT_EQ(l.GetAddress(), TcpSocket::LoopbackAddress());
    EXPECT_NE(l.GetPort(), 0);
    EXPECT_EQ(l.GetFailure(), "");

    TcpListener any;
    ASSERT_TRUE(any.Listen(0, 0));
    EXPECT_EQ(any.GetAddress(), 0u);
    any.Close();
    EXPECT_EQ(any.GetAddress(), 0u);
    EXPECT_EQ(any.GetPort(), 0);
}

// Each failure names the step, the address and the system's reason; a later
// Listen that succeeds forgets it.
TEST(TcpListener, KeepsTheReasonOfAFailedListen)
{
    TcpListener holder;
    ASSERT_TRUE(holder.Listen(TcpSocket::LoopbackAddress(), 0));
    const uint16_t taken = holder.GetPort();
    const std::string port = std::to_string(taken);

    const struct
    {
        const char* name;
        uint32_t address;
        uint16_t port;
        std::string failure;
    } cases[] = {
        {"port taken on the same address", TcpSocket::LoopbackAddress(), taken,
         "binding 127.0.0.1:" + port + ": address already in use"},
        {"port taken on one address, asked on every one", 0, taken,
         "binding 0.0.0.0:" + port + ": address already in use"},
        {"address of no local interface", ForeignAddress(), 0, "binding 192.0.2.1:0: cannot assign requested address"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TcpListener l;
        EXPECT_FALSE(l.Listen(c.address, c.port));
        EXPECT_FALSE(l.IsListening());
        EXPECT_EQ(l.GetFailure(), c.failure);
        ASSERT_TRUE(l.Listen(TcpSocket::LoopbackAddress(), 0));
        EXPECT_EQ(l.GetFailure(), "");
    }
}

// A listener that waits for first bytes loses no connection: one that speaks
// comes with its bytes, and one that does not still comes, a little later.
TEST(TcpListener, AcceptAfterFirstBytesLosesNoConnection)
{
    TcpListener l;
    ASSERT_TRUE(l.Listen(TcpSocket::LoopbackAddress(), 0));
    ASSERT_TRUE(l.AcceptAfterFirstBytes(1));
    TcpSocket silent;
    ASSERT_TRUE(silent.Connect(TcpSocket::LoopbackAddress(), l.GetPort(), 5000));
    TcpSocket speaker;
    ASSERT_TRUE(speaker.Connect(TcpSocket::LoopbackAddress(), l.GetPort(), 5000));
    ASSERT_EQ(speaker.SendAll("GET", 3, 5000), 3);

    TcpSocket first;
    ASSERT_EQ(l.Accept(first, 20000), TcpListener::Accepted);   // hang guards, not measures
    char bytes[4] = {};
    EXPECT_EQ(first.ReceiveNow(bytes, 3), 3) << "the speaker's bytes are there";
    EXPECT_STREQ(bytes, "GET");
    TcpSocket second;
    EXPECT_EQ(l.Accept(second, 20000), TcpListener::Accepted);
    EXPECT_EQ(second.ReceiveNow(bytes, 3), TcpSocket::RECEIVE_EMPTY);
}
