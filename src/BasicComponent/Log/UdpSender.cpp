/*
 * Sends datagrams from one UDP socket bound to the loopback address. Construction collects the
 * host's addresses, binds the socket and reads back its port; the first step that fails leaves its
 * code in m_nStatus and skips the rest. Send takes the lock and hands the request to the plain or
 * the timed send, which both need a socket and return the byte count through the length they were
 * given. SendTo and SendToTimed take no lock themselves.
 */
#include "UdpSender.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "QzLogTesting.h"
#include "QzOsNet.h"

// Host-name read, replaceable by tests.
int32_t (*g_pfnLogGetHostName)(char* pName, uint32_t nSize) = OsGetHostName;

CUdpSender::CUdpSender() {
    OsInitLock(&m_csLock);
    // A missing work buffer is not a failure: its size becomes 0 and m_nStatus is not affected.
    m_pWorkBuffer = new (std::nothrow) char[UDP_WORK_BUFFER_SIZE];
    m_nWorkBufferSize = m_pWorkBuffer != nullptr ? UDP_WORK_BUFFER_SIZE : 0;
    m_nStatus = GetLocalAddresses();
    if (m_nStatus < 0) return;
    m_nStatus = BindLoopback();
    if (m_nStatus < 0) return;
    // The bind ran with m_nPort still 0, which lets the system choose, so the real port is known
    // only now.
    uint16_t port = 0;
    m_nStatus = OsSocketLocalAddress(m_nSocket, nullptr, &port) == 0 ? 0 : -1;
    if (m_nStatus == 0) m_nPort = port;
}

CUdpSender::~CUdpSender() {
    OsLock(&m_csLock);
    CloseSocketLocked();
    delete[] m_pWorkBuffer;
    m_pWorkBuffer = nullptr;
    m_nWorkBufferSize = 0;
    // Released before deletion, because a mutex must not be destroyed while it is held.
    OsUnlock(&m_csLock);
    OsDeleteLock(&m_csLock);
}

void CUdpSender::CloseSocketLocked() {
    if (m_nSocket >= 0) OsSocketClose(m_nSocket);
    m_nSocket = -1;
}

int32_t CUdpSender::GetLocalAddresses() {
    char name[256] = {0};
    if (g_pfnLogGetHostName == nullptr || g_pfnLogGetHostName(name, sizeof(name)) != 0) return UDP_ERR_HOSTNAME;
    uint32_t addresses[UDP_MAX_HOST_ADDRESSES] = {0};
    // Only an unreadable host name is an error here; a count of 0 still returns success.
    m_nAddressCount = OsResolveHostIPv4(name, addresses, UDP_MAX_HOST_ADDRESSES);
    for (uint32_t i = 0; i < m_nAddressCount; ++i) m_stHostAddresses[i].nAddress = addresses[i];
    return 0;
}

int32_t CUdpSender::BindLoopback() {
    // A sender that is already bound keeps its socket and port.
    if (m_nBoundAddress == UDP_ADDRESS_LOOPBACK) return 0;
    CLockGuard guard(&m_csLock);
    CloseSocketLocked();
    int32_t s = OsUdpSocket();
    if (s < 0) return UDP_ERR_SOCKET;
    // A socket that cannot be made ready is closed again: a failed bind leaves
    // no socket and no bound address behind.
    if (OsSocketSetOption(s, OS_SO_BROADCAST, 1) != 0 || OsSocketSetOption(s, OS_SO_REUSEADDR, 0xA00000) != 0) {
        OsSocketClose(s);
        return -1;
    }
    int32_t size = 0;
    // The receive buffer steps only print on failure; the bind goes ahead with whatever size the
    // socket has.
    if (OsSocketGetOption(s, OS_SO_RCVBUF, &size) != 0) {
        printf("get recv socket opt fail errcode = [%d]\n", OsNetLastError());
    }
    if (OsSocketSetOption(s, OS_SO_RCVBUF, UDP_RECV_BUFFER_SIZE) != 0) {
        printf("set recv socket opt fail errcode = [%d]\n", OsNetLastError());
    }
    if (OsSocketGetOption(s, OS_SO_RCVBUF, &size) != 0) {
        printf("get recv socket opt fail errcode = [%d]\n", OsNetLastError());
    }
    if (OsSocketBind(s, UDP_ADDRESS_LOOPBACK, m_nPort) != 0) {
        OsSocketClose(s);
        return UDP_ERR_BIND;
    }
    m_nSocket = s;
    m_nBoundAddress = UDP_ADDRESS_LOOPBACK;
    return 0;
}

int32_t CUdpSender::SendTo(const char* pData, uint32_t* pLength, uint32_t nAddress, uint16_t nPort) {
    if (m_nSocket < 0 || pLength == nullptr || *pLength == 0 || pData == nullptr) return UDP_ERR_INVALID_ARG;
    int64_t n = OsSocketSendTo(m_nSocket, pData, *pLength, nAddress, nPort);
    if (n < 0) return UDP_ERR_SEND;
    *pLength = static_cast<uint32_t>(n);
    return 0;
}

// Splitting off the seconds first keeps the added 999 from overflowing for large time-outs. For
// example, 1500001 us gives 1 s and 500001 us, so 1000 + 501 = 1501 ms; 1 us gives 1 ms and 0
// stays 0.
uint32_t UdpTimeoutToWaitMs(uint32_t nTimeoutUs) {
    uint32_t seconds = nTimeoutUs / 1000000u;
    uint32_t micros = nTimeoutUs % 1000000u;
    return seconds * 1000u + (micros + 999u) / 1000u;
}

int32_t CUdpSender::SendToTimed(const char* pData, uint32_t* pLength, uint32_t nAddress, uint16_t nPort,
                                uint32_t nTimeoutUs) {
    // A missing socket is refused before the wait: there is nothing to wait on.
    if (m_nSocket < 0 || pLength == nullptr || *pLength == 0 || pData == nullptr) return UDP_ERR_INVALID_ARG;
    int32_t w = OsSocketWaitWritable(m_nSocket, UdpTimeoutToWaitMs(nTimeoutUs));
    if (w < 0) return UDP_ERR_SELECT;
    if (w == 0) return UDP_ERR_TIMEOUT;
    return SendTo(pData, pLength, nAddress, nPort);
}

int32_t CUdpSender::Send(UDP_SEND_REQUEST* pRequest) {
    if (pRequest == nullptr) return UDP_ERR_INVALID_ARG;
    // Held through the timed wait as well, so a second Send may have to wait for the first one's
    // time-out.
    CLockGuard guard(&m_csLock);
    // This is the status left by construction; the outcome of this send is the return value.
    pRequest->nStatus = m_nStatus;
    if (pRequest->bTimed != 0) {
        return SendToTimed(pRequest->pData, &pRequest->nLength, pRequest->nAddress, pRequest->nPort,
                           pRequest->nTimeoutUs);
    }
    return SendTo(pRequest->pData, &pRequest->nLength, pRequest->nAddress, pRequest->nPort);
}

int32_t InitWinsock() { return OsNetStartup(); }

void CleanupWinsock() { OsNetCleanup(); }

void DeleteUdpSender(UDP_SENDER_HOLDER* pHolder) {
    if (pHolder == nullptr) return;
    delete pHolder->pSender;
    pHolder->pSender = nullptr;
    delete pHolder;
}
