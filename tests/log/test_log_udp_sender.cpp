// The datagram sender on its own, against a receiver on a port the system picks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "QzLogTesting.h"
#include "QzOsNet.h"
#include "UdpSender.h"

namespace {

// Tests the datagram sender over real loopback sockets. The receiver binds a port the system picks
// and passes it on to the requests, so no fixed port is needed. A sender binds itself while it is
// constructed and reports the outcome in m_nStatus, which the tests look at before they send.
// Failures are provoked by swapping the host name function and by occupying a port.
class Receiver {
public:
    Receiver() {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in sa is still 0, which lets the system choose a free one; getsockname then
        // reads back which it was.
        bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        socklen_t len = sizeof(sa);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
        m_port = ntohs(sa.sin_port);
    }
    ~Receiver() { close(m_fd); }
    uint16_t port() const { return m_port; }
    // One datagram within five seconds (guard only), with its source port.
    bool Receive(std::string* data, uint16_t* fromPort) {
        pollfd p{m_fd, POLLIN, 0};
        // poll returns 1 when the socket is ready, 0 on time-out and -1 on error, so both other
        // outcomes end here and recvfrom cannot block for ever.
        if (poll(&p, 1, 5000) != 1) return false;
        char buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        ssize_t n = recvfrom(m_fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return false;
        // The length is given explicitly, so a zero byte inside the datagram does not cut the
        // text.
        data->assign(buf, static_cast<size_t>(n));
        *fromPort = ntohs(from.sin_port);
        // A datagram from another address returns false, although data and fromPort have been
        // filled by then.
        return ntohl(from.sin_addr.s_addr) == INADDR_LOOPBACK;
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

TEST(LogUdpSender, ConstructedBoundToLoopback) {
    CUdpSender s;
    EXPECT_EQ(s.m_nStatus, 0);
    ASSERT_GE(s.m_nSocket, 0);
    // Addresses are in host byte order here: 0x7F000001 is 127.0.0.1.
    EXPECT_EQ(s.m_nBoundAddress, 0x7F000001u);
    uint32_t addr = 0;
    uint16_t port = 0;
    ASSERT_EQ(OsSocketLocalAddress(s.m_nSocket, &addr, &port), 0);
    EXPECT_EQ(addr, 0x7F000001u);
    EXPECT_NE(port, 0);
    EXPECT_EQ(s.m_nPort, port);
    EXPECT_LE(s.m_nAddressCount, 32u);
    EXPECT_EQ(s.m_nWorkBufferSize, 8192u);
    // A second bind changes nothing.
    const int32_t fd = s.m_nSocket;
    EXPECT_EQ(s.BindLoopback(), 0);
    EXPECT_EQ(s.m_nSocket, fd);
}

TEST(LogUdpSender, PlainAndTimedSendsDeliverTheExactBytes) {
    Receiver r;
    CUdpSender s;
    ASSERT_EQ(s.m_nStatus, 0);
    struct Case {
        const char* name;
        uint8_t timed;
        // A std::string keeps its length beside the bytes. The embedded zero case passes 5
        // explicitly, because a bare literal would end at the zero.
        std::string text;
    } cases[] = {
        {"plain", 0, "Error   line one\r\n"},
        {"timed", 1, "Info    line two\r\n"},
        {"embedded zero", 0, std::string("a\0b\r\n", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UDP_SEND_REQUEST req{};
        req.pData = c.text.data();
        req.nLength = static_cast<uint32_t>(c.text.size());
        req.nAddress = 0x7F000001u;
        req.nPort = r.port();
        req.nTimeoutUs = 1500000;
        req.bTimed = c.timed;
        // A value no successful send leaves behind, so the 0 expected below must have been written
        // by Send.
        req.nStatus = 12345;
        ASSERT_EQ(s.Send(&req), 0);
        EXPECT_EQ(req.nLength, c.text.size());
        EXPECT_EQ(req.nStatus, 0);
        std::string got;
        uint16_t from = 0;
        ASSERT_TRUE(r.Receive(&got, &from));
        EXPECT_EQ(got, c.text);
        // The datagram carries the port recorded at construction, so it left through the bound
        // socket and not through another one.
        EXPECT_EQ(from, s.m_nPort);
    }
}

TEST(LogUdpSender, MissingArgumentsAreRefused) {
    CUdpSender s;
    uint32_t zero = 0;
    uint32_t five = 5;
    // The length goes in by pointer, so a null pointer and a pointer to zero are separate cases,
    // each tried with otherwise usable arguments.
    EXPECT_EQ(s.SendTo("hello", &zero, 0x7F000001u, 9), UDP_ERR_INVALID_ARG);
    EXPECT_EQ(s.SendTo("hello", nullptr, 0x7F000001u, 9), UDP_ERR_INVALID_ARG);
    EXPECT_EQ(s.SendTo(nullptr, &five, 0x7F000001u, 9), UDP_ERR_INVALID_ARG);
    EXPECT_EQ(s.SendToTimed("hello", &zero, 0x7F000001u, 9, 1000), UDP_ERR_INVALID_ARG);
    EXPECT_EQ(s.SendToTimed(nullptr, &five, 0x7F000001u, 9, 1000), UDP_ERR_INVALID_ARG);
    EXPECT_EQ(s.Send(nullptr), UDP_ERR_INVALID_ARG);
}

int32_t FailingHostName(char*, uint32_t) { return -1; }

TEST(LogUdpSender, UnreadableHostNameLeavesNoSocket) {
    g_pfnLogGetHostName = FailingHostName;
    CUdpSender s;
    // The hook is a global. It is needed only while the constructor runs and is put back before
    // the first check, so a failure cannot carry it into other tests.
    g_pfnLogGetHostName = OsGetHostName;
    EXPECT_EQ(s.m_nStatus, UDP_ERR_HOSTNAME);
    EXPECT_EQ(s.m_nSocket, -1);
    EXPECT_EQ(s.m_nBoundAddress, 0xFFFFFFFFu);
    uint32_t len = 5;
    EXPECT_EQ(s.SendTo("hello", &len, 0x7F000001u, 9), UDP_ERR_INVALID_ARG);
    // The timed send checks the socket before it waits on it.
    EXPECT_EQ(s.SendToTimed("hello", &len, 0x7F000001u, 9, 1500000), UDP_ERR_INVALID_ARG);
    UDP_SEND_REQUEST req{};
    req.pData = "hello";
    req.nLength = 5;
    req.bTimed = 1;
    EXPECT_EQ(s.Send(&req), UDP_ERR_INVALID_ARG);
    // The return value speaks of this call, while nStatus gives the reason the sender has no
    // socket, the same code as m_nStatus.
    EXPECT_EQ(req.nStatus, UDP_ERR_HOSTNAME);
}

TEST(LogUdpSender, FailedBindLeavesNoSocketAndNoAddress) {
    // A port held by a socket that does not share it.
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
    socklen_t len = sizeof(sa);
    getsockname(holder, reinterpret_cast<sockaddr*>(&sa), &len);

    CUdpSender s;
    ASSERT_EQ(s.m_nStatus, 0);
    s.m_nBoundAddress = UDP_ADDRESS_NONE;  // ask for a new bind, to the held port
    // m_nPort is in host byte order, whereas getsockname delivers network order.
    s.m_nPort = ntohs(sa.sin_port);
    EXPECT_EQ(s.BindLoopback(), UDP_ERR_BIND);
    // The failed bind also gives up the socket that worked before, so the sender cannot go on
    // sending through it.
    EXPECT_EQ(s.m_nSocket, -1);
    EXPECT_EQ(s.m_nBoundAddress, UDP_ADDRESS_NONE);
    uint32_t n = 5;
    EXPECT_EQ(s.SendTo("hello", &n, 0x7F000001u, 9), UDP_ERR_INVALID_ARG) << "nothing is sent after a failed bind";
    // A later bind is a real one, not a no-op on a stale address.
    s.m_nPort = 0;
    EXPECT_EQ(s.BindLoopback(), 0);
    EXPECT_GE(s.m_nSocket, 0);
    close(holder);
}

TEST(LogUdpSender, TimeOutInWholeMillisecondsRoundedUp) {
    struct Case {
        uint32_t us;
        uint32_t ms;
    } cases[] = {{0, 0}, {1, 1}, {999, 1}, {1000, 1}, {1001, 2}, {999999, 1000}, {1500000, 1500},
                 {0xFFFFFFFFu, 4294968}};
    // For 1001 the result is 2, since the started millisecond counts. For 0xFFFFFFFF it is
    // 4294967.295 rounded up to 4294968; adding 999 first in 32 bits would wrap to 998 and give 0.
    for (const Case& c : cases) EXPECT_EQ(UdpTimeoutToWaitMs(c.us), c.ms) << c.us;
}

// Whether 127.0.0.1:port can be bound (UDP refuses a second bind of a bound port).
bool LoopbackPortFree(uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
    // The probe's socket is closed whatever bind returned, so the check itself does not keep the
    // port occupied.
    close(fd);
    return ok;
}

TEST(LogUdpSender, HolderDeletionClosesTheSendersSocket) {
    // The holder owns the sender: DeleteUdpSender frees both, so neither may be used after that
    // call.
    auto* holder = new UDP_SENDER_HOLDER{new CUdpSender()};
    ASSERT_GE(holder->pSender->m_nSocket, 0);
    uint16_t port = 0;
    // The address is not wanted here, and a null pointer for it is accepted.
    ASSERT_EQ(OsSocketLocalAddress(holder->pSender->m_nSocket, nullptr, &port), 0);
    ASSERT_NE(port, 0);
    EXPECT_FALSE(LoopbackPortFree(port)) << "the sender holds its port";
    DeleteUdpSender(holder);  // the leak checker of the sanitizer builds sees whether both went
    EXPECT_TRUE(LoopbackPortFree(port)) << "the socket was closed with the sender";
    // A holder without a sender, and none at all, are deleted without harm.
    DeleteUdpSender(new UDP_SENDER_HOLDER{nullptr});
    DeleteUdpSender(nullptr);
    EXPECT_EQ(InitWinsock(), 0);
    CleanupWinsock();
}

}  // namespace
