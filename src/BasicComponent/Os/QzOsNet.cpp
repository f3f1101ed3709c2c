/*
 * Runs IPv4 datagram sockets over the BSD socket calls and searches the kernel's UDP tables for a
 * bound local port. Callers create a socket, set options or bind it, then wait and send; addresses
 * are turned into network order on the way in and back on the way out. Failing socket calls leave
 * their cause in errno, which must be read before another call changes it. The table search needs
 * no socket and splits into reading, line parsing and address matching.
 */
#include "QzOsNet.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

int32_t OsNetStartup() { return 0; }
void OsNetCleanup() {}

int32_t OsUdpSocket() { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

void OsSocketClose(int32_t nSocket) {
    if (nSocket >= 0) close(nSocket);
}

// Maps the library's own option numbers to the platform's. A value outside the enumeration,
// possible through a cast, gives -1, which both callers turn into EINVAL.
static int OptionName(OS_SOCKET_OPTION e) {
    switch (e) {
        case OS_SO_BROADCAST: return SO_BROADCAST;
        case OS_SO_REUSEADDR: return SO_REUSEADDR;
        case OS_SO_RCVBUF: return SO_RCVBUF;
    }
    return -1;
}

int32_t OsSocketSetOption(int32_t nSocket, OS_SOCKET_OPTION eOption, int32_t nValue) {
    int name = OptionName(eOption);
    if (name < 0) {
        errno = EINVAL;
        return -1;
    }
    int v = nValue;
    return setsockopt(nSocket, SOL_SOCKET, name, &v, sizeof(v)) == 0 ? 0 : -1;
}

int32_t OsSocketGetOption(int32_t nSocket, OS_SOCKET_OPTION eOption, int32_t* pValue) {
    int name = OptionName(eOption);
    if (name < 0 || pValue == nullptr) {
        errno = EINVAL;
        return -1;
    }
    int v = 0;
    socklen_t len = sizeof(v);
    // On Linux the kernel doubles a receive buffer size when it is set, so the value read back can
    // differ from the one passed to OsSocketSetOption.
    if (getsockopt(nSocket, SOL_SOCKET, name, &v, &len) != 0) return -1;
    *pValue = v;
    return 0;
}

static sockaddr_in MakeAddress(uint32_t nAddress, uint16_t nPort) {
    sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(nAddress);
    sa.sin_port = htons(nPort);
    return sa;
}

int32_t OsSocketBind(int32_t nSocket, uint32_t nAddress, uint16_t nPort) {
    sockaddr_in sa = MakeAddress(nAddress, nPort);
    return bind(nSocket, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0 ? 0 : -1;
}

int32_t OsSocketLocalAddress(int32_t nSocket, uint32_t* pAddress, uint16_t* pPort) {
    sockaddr_in sa;
    socklen_t len = sizeof(sa);
    if (getsockname(nSocket, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET) return -1;
    if (pAddress != nullptr) *pAddress = ntohl(sa.sin_addr.s_addr);
    if (pPort != nullptr) *pPort = ntohs(sa.sin_port);
    return 0;
}

int64_t OsSocketSendTo(int32_t nSocket, const void* pData, uint32_t nLength, uint32_t nAddress, uint16_t nPort) {
    sockaddr_in sa = MakeAddress(nAddress, nPort);
    // MSG_NOSIGNAL makes a broken connection come back as an error instead of raising SIGPIPE,
    // which would end the process by default.
    ssize_t n = sendto(nSocket, pData, nLength, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    return n < 0 ? -1 : static_cast<int64_t>(n);
}

int32_t OsSocketWaitWritable(int32_t nSocket, uint32_t nTimeoutMs) {
    // poll ignores negative descriptors and would just run into the timeout, so a missing socket
    // has to be refused here to be told apart from a busy one.
    if (nSocket < 0) {
        errno = EBADF;
        return -1;
    }
    struct pollfd p;
    p.fd = nSocket;
    p.events = POLLOUT;
    p.revents = 0;
    // Without the clamp 0xFFFFFFFF would become -1, which poll takes as no limit. Here it becomes
    // INT32_MAX milliseconds, about 24.8 days.
    int timeout = nTimeoutMs > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(nTimeoutMs);
    int r;
    do {
        // A signal ends poll without saying anything about the socket, so the call is repeated and
        // not reported as a failure.
        r = poll(&p, 1, timeout);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    if (r == 0) return 0;
    if ((p.revents & (POLLERR | POLLNVAL)) != 0) return -1;
    return (p.revents & POLLOUT) != 0 ? 1 : -1;
}

int32_t OsNetLastError() { return errno; }

int32_t OsGetHostName(char* pName, uint32_t nSize) {
    if (pName == nullptr || nSize == 0) return -1;
    if (gethostname(pName, nSize) != 0) return -1;
    // gethostname may leave a cut name without a terminator, so the last byte is always set.
    pName[nSize - 1] = '\0';
    return 0;
}

uint32_t OsResolveHostIPv4(const char* pName, uint32_t* pAddresses, uint32_t nMax) {
    if (pName == nullptr || pAddresses == nullptr || nMax == 0) return 0;
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(pName, nullptr, &hints, &list) != 0) return 0;
    uint32_t n = 0;
    for (addrinfo* a = list; a != nullptr && n < nMax; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
        pAddresses[n++] = ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
    }
    freeaddrinfo(list);
    return n;
}

// Whether a socket-table address in the kernel's hex form can take datagrams sent to 127.0.0.1: the IPv4
// loopback or any-address, or their IPv6 forms (the any-address "::", which takes IPv4 too, and the mapped ones).
static bool ReachesLoopbackV4(const char* pHex, size_t nLength) {
    auto word = [pHex](size_t i) {
        char w[9];
        memcpy(w, pHex + i * 8, 8);
        w[8] = '\0';
        return ntohl(static_cast<uint32_t>(strtoul(w, nullptr, 16)));  // each word is raw network order
    };
    auto v4 = [](uint32_t host) { return host == INADDR_LOOPBACK || host == INADDR_ANY; };
    if (nLength == 8) return v4(word(0));
    if (nLength != 32 || word(0) != 0 || word(1) != 0) return false;
    if (word(2) == 0 && word(3) == 0) return true;
    return word(2) == 0x0000FFFFu && v4(word(3));
}

bool OsUdpTableHasLocalPort(const char* pTableText, uint16_t nPort) {
    if (pTableText == nullptr) return false;
    const char* p = strchr(pTableText, '\n');  // skip the header line
    // p stands on a line end at the top of each round. After the last one the scan meets the
    // terminator, matches nothing, and the next strchr ends the loop.
    while (p != nullptr && *p != '\0') {
        ++p;
        // "  sl: AAAAAAAA:PPPP ..." with the address as the kernel's raw 32-bit words in hex (one for IPv4,
        // four for IPv6).
        unsigned slot = 0;
        char addrHex[33] = {0};
        unsigned port = 0;
        // The port is hexadecimal too: ":14E9" is 5353. The width of 32 keeps the address within
        // addrHex and its terminator.
        if (sscanf(p, " %u: %32[0-9A-Fa-f]:%x", &slot, addrHex, &port) == 3 && port == nPort &&
            ReachesLoopbackV4(addrHex, strlen(addrHex))) {
            return true;
        }
        p = strchr(p, '\n');
    }
    return false;
}

// Files under /proc report a size of zero, so the text is read in chunks until nothing more comes.
// A table that cannot be opened gives an empty text, in which no port is found.
static std::string ReadTable(const char* pPath) {
    std::string text;
    FILE* f = fopen(pPath, "re");
    if (f == nullptr) return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}

bool OsIsLocalUdpPortBound(uint16_t nPort) {
    return OsUdpTableHasLocalPort(ReadTable("/proc/net/udp").c_str(), nPort) ||
           OsUdpTableHasLocalPort(ReadTable("/proc/net/udp6").c_str(), nPort);
}
