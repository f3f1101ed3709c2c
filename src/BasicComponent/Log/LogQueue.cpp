/*
 * Passes log lines from one writing thread to one reading thread through a ring of preallocated
 * buffers. Put fills the slot at the write index, then advances that index; Front lends out the
 * slot at the read index until PopFront advances it. Equal indexes mean empty, so one position
 * stays free to tell full from empty. Allocating or freeing slots resets both indexes, so neither
 * side may be active then.
 */
#include "LogQueue.h"

#include <cstring>
#include <new>

#include "QZFGControl.h"

uint32_t CLogQueue::Init(LOG_QUEUE_HOLDER* pHolder) {
    if (pHolder == nullptr) return QZ_FG_ERR_RESOURCE_EXHAUSTED;
    delete pHolder->pQueue;
    pHolder->pQueue = new (std::nothrow) CLogQueue();
    if (pHolder->pQueue == nullptr) return QZ_FG_ERR_RESOURCE_EXHAUSTED;
    pHolder->nLineCount = LOG_QUEUE_LINES;
    pHolder->nLineSize = LOG_LINE_SIZE;
    return pHolder->pQueue->AllocSlots(LOG_QUEUE_LINES, LOG_LINE_SIZE) == 0 ? 0u : QZ_FG_ERR_RESOURCE_EXHAUSTED;
}

uint32_t CLogQueue::AllocSlots(uint32_t nCount, uint32_t nSize) {
    FreeSlots();
    if (nSize == 0) return QZ_FG_ERR_INVALID_PARAMETER;
    if (nSize > LOG_QUEUE_MAX_SLOT_SIZE) nSize = LOG_QUEUE_MAX_SLOT_SIZE;
    // The extra position is the one that stays free: 60 lines give 61 positions. The fallback of
    // 10 holds 9 lines.
    uint32_t capacity = (nCount >= 1 && nCount <= 119) ? nCount + 1 : LOG_QUEUE_DEFAULT_CAPACITY;
    auto* slots = new (std::nothrow) LOG_QUEUE_SLOT[capacity];
    if (slots == nullptr) return QZ_FG_ERR_RESOURCE_EXHAUSTED;
    for (uint32_t i = 0; i < capacity; ++i) {
        slots[i].pBuffer = new (std::nothrow) char[nSize]();
        slots[i].nCapacity = nSize;
        slots[i].nLength = 0;
        // The members still hold what FreeSlots left, so undoing the local array leaves a queue
        // without slots.
        if (slots[i].pBuffer == nullptr) {
            for (uint32_t j = 0; j < i; ++j) delete[] slots[j].pBuffer;
            delete[] slots;
            return QZ_FG_ERR_RESOURCE_EXHAUSTED;
        }
    }
    m_pSlots = slots;
    m_nCapacity = capacity;
    return 0;
}

void CLogQueue::FreeSlots() {
    if (m_pSlots != nullptr) {
        for (uint32_t i = 0; i < m_nCapacity; ++i) delete[] m_pSlots[i].pBuffer;
        delete[] m_pSlots;
        m_pSlots = nullptr;
    }
    // Stays nonzero even without slots, because IsFull divides by it.
    m_nCapacity = LOG_QUEUE_DEFAULT_CAPACITY;
    m_nWrite.store(0, std::memory_order_relaxed);
    m_nRead.store(0, std::memory_order_relaxed);
}

bool CLogQueue::IsEmpty() const {
    return m_nRead.load(std::memory_order_acquire) == m_nWrite.load(std::memory_order_acquire);
}

bool CLogQueue::IsFull() const {
    uint32_t w = m_nWrite.load(std::memory_order_acquire);
    // With 61 positions, write 60 and read 0 give 61 % 61 = 0, which is full.
    return (w + 1) % m_nCapacity == m_nRead.load(std::memory_order_acquire);
}

uint32_t CLogQueue::Put(const char* pLine, uint32_t nLength) {
    if (m_pSlots == nullptr) return QZ_FG_ERR_RESOURCE_EXHAUSTED;
    uint32_t w = m_nWrite.load(std::memory_order_relaxed);  // only this side writes it
    uint32_t next = (w + 1) % m_nCapacity;
    // The acquire pairs with the release in PopFront: the reader has finished with a slot before
    // it is overwritten.
    if (next == m_nRead.load(std::memory_order_acquire)) return QZ_FG_ERR_RESOURCE_EXHAUSTED;
    LOG_QUEUE_SLOT& slot = m_pSlots[w];
    // Room for the terminator: a stored line is also a terminated text.
    if (pLine == nullptr || nLength >= slot.nCapacity) return QZ_FG_ERR_INVALID_PARAMETER;
    memset(slot.pBuffer, 0, slot.nCapacity);
    memcpy(slot.pBuffer, pLine, nLength);
    slot.nLength = nLength;
    // Published last, so a reader that sees the new index also sees the text and its length.
    m_nWrite.store(next, std::memory_order_release);
    return 0;
}

const LOG_QUEUE_SLOT* CLogQueue::Front() const {
    if (m_pSlots == nullptr) return nullptr;
    uint32_t r = m_nRead.load(std::memory_order_relaxed);  // only this side writes it
    if (r == m_nWrite.load(std::memory_order_acquire)) return nullptr;
    // The slot stays valid until PopFront, since Put cannot reach it while the read index stands
    // on it.
    return &m_pSlots[r];
}

void CLogQueue::PopFront() {
    uint32_t r = m_nRead.load(std::memory_order_relaxed);
    if (m_pSlots == nullptr || r == m_nWrite.load(std::memory_order_acquire)) return;
    m_nRead.store((r + 1) % m_nCapacity, std::memory_order_release);
}
