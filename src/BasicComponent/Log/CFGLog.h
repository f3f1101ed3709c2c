// The log object: one per process, behind LogLock (see QzLog.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "LogQueue.h"
#include "QzLog.h"
#include "UdpSender.h"

constexpr uint32_t LOG_SERVICE_RUNNING = 4;
constexpr long LOG_ROTATE_BYTES = 0xA00000;
constexpr uint16_t LOG_SERVICE_PORT = 12355;
constexpr uint32_t LOG_FOLDER_SIZE = 4096;

class CFGLog {
public:
    // Both take LogLock themselves.
    static uint32_t Create();
    static void Destroy();
    // The caller holds LogLock. Always 0.
    uint32_t ReadLogLevel();
    // The caller holds LogLock: 0 (queued or dropped by its level), 0x80190002
    // (not running), 0x80190020 (no queue or full) or 0x80190009 (too long).
    uint32_t Push(int32_t nLevel, const char* pLine, uint32_t nLength);

    int32_t Level() const { return m_nLevel; }
    bool HasQueue() const { return m_pQueueHolder != nullptr && m_pQueueHolder->pQueue != nullptr; }

    ~CFGLog();

private:
    CFGLog() = default;
    uint32_t Start();
    void Stop();
    uint32_t OpenLogFile(uint32_t nMode);
    uint32_t RotateLogFiles();
    static uint32_t WorkerThread(void* pArg);
    void FileWriterLoop();
    void UdpWriterLoop();
    // Runs one loop: handles each waiting line, ends once stopped and empty.
    template <typename Handle>
    void DrainLoop(Handle handle);
    void PublishGate();

    FILE* m_pFile = nullptr;
    UDP_SENDER_HOLDER* m_pSenderHolder = nullptr;
    uint32_t m_nServiceState = 0;
    uint32_t m_nReserved = 0;
    LOG_QUEUE_HOLDER* m_pQueueHolder = nullptr;
    std::atomic<uint32_t> m_nRunning{0};
    OS_HANDLE m_hWorker = nullptr;
    int32_t m_nLevel = LOG_LEVEL_INFO;
    // Where the current file was opened, so that it is rotated there.
    char m_szLogFolder[LOG_FOLDER_SIZE] = {0};
};
