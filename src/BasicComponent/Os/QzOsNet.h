// IPv4 datagram sockets, host-name lookup and the local-port probe that stands
// in for asking whether a local service is running. Addresses and ports are
// passed in host byte order; -1 is "no socket".
#pragma once

#include <cstdint>

enum OS_SOCKET_OPTION : int32_t {
    OS_SO_BROADCAST = 1,
    OS_SO_REUSEADDR = 2,
    OS_SO_RCVBUF = 3,
};

// Socket library start and end; nothing to do here, both report success.
int32_t OsNetStartup();
void OsNetCleanup();

int32_t OsUdpSocket();  // new IPv4 datagram socket, close-on-exec; -1 on failure
void OsSocketClose(int32_t nSocket);
int32_t OsSocketSetOption(int32_t nSocket, OS_SOCKET_OPTION eOption, int32_t nValue);  // 0 or -1
int32_t OsSocketGetOption(int32_t nSocket, OS_SOCKET_OPTION eOption, int32_t* pValue);  // 0 or -1
int32_t OsSocketBind(int32_t nSocket, uint32_t nAddress, uint16_t nPort);               // 0 or -1
int32_t OsSocketLocalAddress(int32_t nSocket, uint32_t* pAddress, uint16_t* pPort);     // 0 or -1
// Bytes sent, or -1.
int64_t OsSocketSendTo(int32_t nSocket, const void* pData, uint32_t nLength, uint32_t nAddress, uint16_t nPort);
// 1 writable, 0 not within nTimeoutMs, -1 failure (also for a socket of -1).
int32_t OsSocketWaitWritable(int32_t nSocket, uint32_t nTimeoutMs);
int32_t OsNetLastError();  // the last error number of this thread

int32_t OsGetHostName(char* pName, uint32_t nSize);  // 0 or -1
// The name's IPv4 addresses, at most nMax of them; 0 when it does not resolve.
uint32_t OsResolveHostIPv4(const char* pName, uint32_t* pAddresses, uint32_t nMax);

// True when a UDP socket of this host that takes datagrams sent to 127.0.0.1 is bound to nPort: on
// 127.0.0.1 or 0.0.0.0, or on the IPv6 any-address "::" (or their IPv4-mapped forms). Reads the system's
// socket tables; changes nothing.
bool OsIsLocalUdpPortBound(uint16_t nPort);
// The same test over the text of that table (header line, then one socket a line).
bool OsUdpTableHasLocalPort(const char* pTableText, uint16_t nPort);
