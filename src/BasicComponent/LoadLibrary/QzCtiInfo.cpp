/*
 * Keeps the user count of a producer in a block that the listed record and its copies share, so a
 * user added through a copy shows in the record too, and frees a record together with what it
 * owns.
 */
#include "QzCtiInfo.h"

void CtiAddUser(const CTI_INFO& stCti) {
    if (stCti.pUsage != nullptr) stCti.pUsage->nLiveObjects.fetch_add(1, std::memory_order_acq_rel);
}

void CtiRemoveUser(const CTI_INFO& stCti) {
    if (stCti.pUsage == nullptr) return;
    // Never below 0: an unbalanced removal must not make a used producer look free.
    uint32_t n = stCti.pUsage->nLiveObjects.load(std::memory_order_acquire);
    // A failed exchange reloads n, so the zero test is repeated on the current count before
    // another try.
    while (n != 0 && !stCti.pUsage->nLiveObjects.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) {
    }
}

uint32_t CtiLiveObjects(const CTI_INFO& stCti) {
    return stCti.pUsage != nullptr ? stCti.pUsage->nLiveObjects.load(std::memory_order_acquire) : 0u;
}

void FreeCtiRecord(CTI_INFO* pCti) {
    if (pCti == nullptr) return;
    for (CTI_IFACE_ENTRY*& e : pCti->pInterfaceEntry) {
        delete e;
        e = nullptr;
    }
    if (pCti->pProducerLock != nullptr) {
        OsDeleteLock(pCti->pProducerLock);
        delete pCti->pProducerLock;
        pCti->pProducerLock = nullptr;
    }
    delete pCti->pUsage;
    pCti->pUsage = nullptr;
    delete pCti;
}

CCtiInfoList::~CCtiInfoList() {
    for (CTI_INFO* p : items) FreeCtiRecord(p);
    items.clear();
}
