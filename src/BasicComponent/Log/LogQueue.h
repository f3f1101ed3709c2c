// The log's ring of fixed-size line slots: one producer (WriteLog, under
// LogLock) and one consumer (the worker), no lock. Each index is written by
// one side only and published after the slot work before it.
#pragma once

#include <atomic>
#include <cstdint>

constexpr uint32_t LOG_QUEUE_LINES = 60;
constexpr uint32_t LOG_LINE_SIZE = 1024;
constexpr uint32_t LOG_QUEUE_MAX_SLOT_SIZE = 0x6400400u;
constexpr uint32_t LOG_QUEUE_DEFAULT_CAPACITY = 10;

struct LOG_QUEUE_SLOT {
    char* pBuffer;       // zero-filled line buffer
    uint32_t nCapacity;  // its size
    uint32_t nLength;    // the stored line's length
};

class CLogQueue;

struct LOG_QUEUE_HOLDER {
    CLogQueue* pQueue;
    uint32_t nLineCount;
    uint32_t nLineSize;
};

class CLogQueue {
public:
    CLogQueue() = default;
    ~CLogQueue() { FreeSlots(); }
    CLogQueue(const CLogQueue&) = delete;
    CLogQueue& operator=(const CLogQueue&) = delete;

    // Replaces the holder's queue with a new one of 60 lines of 1024 bytes:
    // 0 or 0x80190020 (the holder's queue is then null or has no slots).
    static uint32_t Init(LOG_QUEUE_HOLDER* pHolder);
    // A count of 1 to 119 gives count + 1 positions, any other count 10; the
    // size is capped at 0x6400400 and 0 is refused (0x80190009); 0x80190020
    // when memory is short (nothing is kept then).
    uint32_t AllocSlots(uint32_t nCount, uint32_t nSize);
    void FreeSlots();

    bool HasSlots() const { return m_pSlots != nullptr; }
    uint32_t Capacity() const { return m_nCapacity; }
    bool IsEmpty() const;
    bool IsFull() const;

    // Producer side: 0, 0x80190020 (no slots or full) or 0x80190009 (longer than a slot).
    uint32_t Put(const char* pLine, uint32_t nLength);
    // Consumer side: the oldest waiting slot or null, then its release.
    const LOG_QUEUE_SLOT* Front() const;
    void PopFront();

private:
    LOG_QUEUE_SLOT* m_pSlots = nullptr;
    uint32_t m_nCapacity = LOG_QUEUE_DEFAULT_CAPACITY;
    std::atomic<uint32_t> m_nWrite{0};
    std::atomic<uint32_t> m_nRead{0};
};
