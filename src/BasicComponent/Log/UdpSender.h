// The log's datagram sink: a UDP socket bound to 127.0.0.1 on a port the
// system picks, with a plain send and a send that first waits for the socket
// to become writable. Construction never fails as an object; m_nStatus tells,
// and a sender without a socket sends nothing.
#pragma once

#include <cstdint>

#include "QzOs.h"

constexpr int32_t UDP_ERR_INVALID_ARG = static_cast<int32_t>(0x80000003u);
constexpr int32_t UDP_ERR_SOCKET = static_cast<int32_t>(0x80000500u);
constexpr int32_t UDP_ERR_BIND = static_cast<int32_t>(0x80000501u);
constexpr int32_t UDP_ERR_HOSTNAME = static_cast<int32_t>(0x80000503u);
constexpr int32_t UDP_ERR_SEND = static_cast<int32_t>(0x80000504u);
constexpr int32_t UDP_ERR_SELECT = static_cast<int32_t>(0x80000506u);
constexpr int32_t UDP_ERR_TIMEOUT = static_cast<int32_t>(0x80000507u);

constexpr uint32_t UDP_ADDRESS_NONE = 0xFFFFFFFFu;
constexpr uint32_t UDP_ADDRESS_LOOPBACK = 0x7F000001u;
constexpr uint32_t UDP_MAX_HOST_ADDRESSES = 32;
constexpr uint32_t UDP_WORK_BUFFER_SIZE = 8192;
constexpr int32_t UDP_RECV_BUFFER_SIZE = 0xA00000;

struct UDP_HOST_ADDRESS {
    uint32_t nAddress;  // IPv4, host byte order
};

struct UDP_SEND_REQUEST {
    const char* pData;
    uint32_t nLength;     // in: bytes to send; out: bytes sent
    uint32_t nAddress;    // destination, host byte order
    uint16_t nPort;       // destination, host byte order
    uint32_t nTimeoutUs;  // longest wait for writability (timed sends only)
    uint8_t bTimed;
    int32_t nStatus;  // out: the sender's status at the send
};

class CUdpSender {
public:
    CUdpSender();
    ~CUdpSender();
    CUdpSender(const CUdpSender&) = delete;
    CUdpSender& operator=(const CUdpSender&) = delete;

    int32_t GetLocalAddresses();
    int32_t BindLoopback();
    int32_t SendTo(const char* pData, uint32_t* pLength, uint32_t nAddress, uint16_t nPort);
    int32_t SendToTimed(const char* pData, uint32_t* pLength, uint32_t nAddress, uint16_t nPort,
                        uint32_t nTimeoutUs);
    int32_t Send(UDP_SEND_REQUEST* pRequest);

    // Fields in the order the sender has always had; public so that the log
    // and its tests can read the sender's state.
    int32_t m_nSocket = -1;
    uint32_t m_nBoundAddress = UDP_ADDRESS_NONE;  // set only once a bind succeeded
    uint16_t m_nPort = 0;
    uint32_t m_nAddressCount = 0;
    UDP_HOST_ADDRESS m_stHostAddresses[UDP_MAX_HOST_ADDRESSES] = {};
    OS_CRITICAL_SECTION m_csLock;
    char* m_pWorkBuffer = nullptr;
    uint32_t m_nWorkBufferSize = 0;
    int32_t m_nStatus = 0;

private:
    void CloseSocketLocked();
};

// The log's owner of one sender (which may be missing when it could not be made).
struct UDP_SENDER_HOLDER {
    CUdpSender* pSender;
};

int32_t InitWinsock();     // socket library start for one log life: 0
void CleanupWinsock();     // its end
void DeleteUdpSender(UDP_SENDER_HOLDER* pHolder);  // the sender, then the holder

// A wait of nTimeoutUs microseconds in whole milliseconds for the writability
// wait, rounded up so that a short time-out still waits.
uint32_t UdpTimeoutToWaitMs(uint32_t nTimeoutUs);
