// Datagram sockets and the local-port probe that stands for "the log service runs".
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "QzOsNet.h"

namespace {

// A test-side socket bound to addr:port (port 0: any), closed with the object.
class BoundSocket {
public:
    // An address with a colon is IPv6.
    BoundSocket(const char* addr, uint16_t port) {
        // Storage large enough for either family. Zeroing it also clears the fields not set below,
        // such as the IPv6 scope.
        sockaddr_storage ss{};
        socklen_t len;
        if (strchr(addr, ':') != nullptr) {
            auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
            sa->sin6_family = AF_INET6;
            sa->sin6_port = htons(port);
            inet_pton(AF_INET6, addr, &sa->sin6_addr);
            len = sizeof(*sa);
        } else {
            auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
            sa->sin_family = AF_INET;
            sa->sin_port = htons(port);
            inet_pton(AF_INET, addr, &sa->sin_addr);
            len = sizeof(*sa);
        }
        m_fd = socket(ss.ss_family, SOCK_DGRAM, 0);
        // After a failed socket or bind, m_fd is -1 and m_port stays 0, so tests must check fd()
        // before they use the port.
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
            if (m_fd >= 0) close(m_fd);
            m_fd = -1;
            return;
        }
        // With port 0 the system picks a free port at bind, so the real number has to be read back
        // from the socket.
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&ss), &len);
        m_port = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                                 : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    }
    ~BoundSocket() {
        if (m_fd >= 0) close(m_fd);
    }
    int fd() const { return m_fd; }
    uint16_t port() const { return m_port; }
    // Resetting m_fd keeps the destructor from closing the same number again, which could by then
    // belong to another descriptor. The port value is kept.
    void Close() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

TEST(OsNet, PortProbeSeesLoopbackAndWildcardBindsOnly) {
    struct Case {
        const char* addr;
        bool counts;
    } cases[] = {{"127.0.0.1", true}, {"0.0.0.0", true}, {"127.0.0.2", false}, {"::", true}, {"::1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        BoundSocket s(c.addr, 0);
        if (s.fd() < 0 && strchr(c.addr, ':') != nullptr) continue;  // no IPv6 on this host
        ASSERT_GE(s.fd(), 0);
        EXPECT_EQ(OsIsLocalUdpPortBound(s.port()), c.counts);
        uint16_t port = s.port();
        s.Close();
        // The probe must follow the current state: the same port that was just seen has to vanish
        // once its socket is closed.
        EXPECT_FALSE(OsIsLocalUdpPortBound(port)) << "still seen after the socket closed";
    }
}

TEST(OsNet, PortTableParsing) {
    // The table as the system prints it; addresses are raw 32-bit values in hex.
    uint32_t loop = htonl(INADDR_LOOPBACK);
    char loopHex[16];
    // The address is formatted from its network-order value, as in the table, so the text suits
    // the host's byte order. A little-endian host gives 0100007F.
    snprintf(loopHex, sizeof(loopHex), "%08X", loop);
    const std::string header =
        "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref "
        "pointer drops\n";
    // Two entries: loopback on port 0x3043 and the wildcard on 0x0044, which is 4 * 16 + 4 = 68.
    // Ports are ordinary hex numbers, without the byte swap seen in the addresses.
    const std::string table = header + "  12: " + loopHex +
                              ":3043 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 1 2 "
                              "0000000000000000 0\n"
                              "  13: 00000000:0044 00000000:0000 07 00000000:00000000 00:00000000 00000000     0 "
                              "0 1 2 0000000000000000 0\n";
    EXPECT_TRUE(OsUdpTableHasLocalPort(table.c_str(), 12355));  // 0x3043
    EXPECT_TRUE(OsUdpTableHasLocalPort(table.c_str(), 68));     // wildcard 0x0044
    EXPECT_FALSE(OsUdpTableHasLocalPort(table.c_str(), 12356));
    EXPECT_FALSE(OsUdpTableHasLocalPort(header.c_str(), 12355));
    // The header alone, with a port-looking number in it, counts for nothing.
    EXPECT_FALSE(OsUdpTableHasLocalPort("sl 0100007F:3043\n", 12355));
    EXPECT_FALSE(OsUdpTableHasLocalPort(nullptr, 12355));

    // The IPv6 table: four raw words. The any-address and the mapped IPv4 forms take datagrams sent to
    // 127.0.0.1; the IPv6 loopback and other addresses do not.
    struct V6Case {
        // Each 32-bit word appears as a little-endian host prints it, so the ffff of a mapped
        // address reads FFFF0000 and the final 1 of ::1 reads 01000000.
        const char* addr;
        bool counts;
    } v6[] = {
        {"00000000000000000000000000000000", true},   // ::
        {"0000000000000000FFFF00000100007F", true},   // ::ffff:127.0.0.1
        {"0000000000000000FFFF000000000000", true},   // ::ffff:0.0.0.0
        {"00000000000000000000000001000000", false},  // ::1
        {"0000000000000000FFFF00000200007F", false},  // ::ffff:127.0.0.2
        {"000080FE00000000FF6E0E02FE5A1C23", false},  // a link-local address
    };
    for (const V6Case& c : v6) {
        SCOPED_TRACE(c.addr);
        std::string table6 = header + "  7: " + c.addr +
                             ":3043 00000000000000000000000000000000:0000 07 00000000:00000000 00:00000000 "
                             "00000000     0        0 1 2 0000000000000000 0\n";
        EXPECT_EQ(OsUdpTableHasLocalPort(table6.c_str(), 12355), c.counts);
        // A neighbouring port must not match, even where the address counts.
        EXPECT_FALSE(OsUdpTableHasLocalPort(table6.c_str(), 12356));
    }
}

TEST(OsNet, SocketRoundTripOnLoopback) {
    // The receiver uses plain socket calls, so the sending side is checked independently of the
    // functions under test.
    BoundSocket receiver("127.0.0.1", 0);
    ASSERT_GE(receiver.fd(), 0);
    int32_t s = OsUdpSocket();
    ASSERT_GE(s, 0);
    EXPECT_EQ(OsSocketSetOption(s, OS_SO_BROADCAST, 1), 0);
    EXPECT_EQ(OsSocketSetOption(s, OS_SO_REUSEADDR, 0xA00000), 0);
    int32_t v = 0;
    EXPECT_EQ(OsSocketGetOption(s, OS_SO_REUSEADDR, &v), 0);
    // Only non-zero is required, since the system keeps this option as on or off and need not
    // return the number that was set.
    EXPECT_NE(v, 0);
    EXPECT_EQ(OsSocketGetOption(s, OS_SO_RCVBUF, nullptr), -1);
    // Addresses and ports are passed in host byte order: 0x7F000001 is 127.0.0.1. Port 0 lets the
    // system choose, and OsSocketLocalAddress then reports the choice.
    ASSERT_EQ(OsSocketBind(s, 0x7F000001u, 0), 0);
    uint32_t addr = 0;
    uint16_t port = 0;
    ASSERT_EQ(OsSocketLocalAddress(s, &addr, &port), 0);
    EXPECT_EQ(addr, 0x7F000001u);
    EXPECT_NE(port, 0);
    EXPECT_EQ(OsSocketWaitWritable(s, 1000), 1);
    EXPECT_EQ(OsSocketSendTo(s, "hello", 5, 0x7F000001u, receiver.port()), 5);
    char buf[16];
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    ssize_t n = recvfrom(receiver.fd(), buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    // The sender address seen by the receiver must equal what OsSocketLocalAddress reported. The
    // raw fields are in network order, hence the conversions.
    EXPECT_EQ(ntohs(from.sin_port), port);
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), 0x7F000001u);
    OsSocketClose(s);
    // An invalid descriptor gives -1, whereas a socket ready for writing gave 1 above. Closing -1
    // must also be harmless.
    EXPECT_EQ(OsSocketWaitWritable(-1, 0), -1);
    OsSocketClose(-1);
    EXPECT_EQ(OsNetStartup(), 0);
    OsNetCleanup();
}

TEST(OsNet, HostNameAndItsAddresses) {
    char name[256];
    ASSERT_EQ(OsGetHostName(name, sizeof(name)), 0);
    EXPECT_GT(strlen(name), 0u);
    EXPECT_EQ(OsGetHostName(nullptr, 10), -1);
    uint32_t addrs[32];
    // The last argument counts array elements, not bytes. At least one address is asked for
    // because a host may list several for localhost.
    EXPECT_GE(OsResolveHostIPv4("localhost", addrs, 32), 1u);
    // The .invalid domain is reserved and never resolves, so the failure does not depend on the
    // network.
    EXPECT_EQ(OsResolveHostIPv4("no-such-host.invalid", addrs, 32), 0u);
    EXPECT_EQ(OsResolveHostIPv4("localhost", addrs, 0), 0u);
}

}  // namespace
