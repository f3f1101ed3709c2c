// The list of loaded producers (m_lCtiInfoList) and the operations on it that
// start-up, the interface-list refresh, release and shut-down share.
//
// Locking: every change of the list, of a record's nInterfaceNum or
// nOpenInterfaceNum and of its entry pointers is made under ProducerListLock
// (a leaf: no other lock is ever taken while it is held) and, for the list and
// the counts of interfaces, under SdkLock too. Code that holds SdkLock may read
// the list without ProducerListLock; everyone else (the interface open) reads
// it through the functions below.
#pragma once

#include <cstdint>

#include "QzCtiInfo.h"
#include "QzOs.h"

extern OS_CRITICAL_SECTION ProducerListLock;

// The producers of start-up, in their load order.
struct PRODUCER_FILE {
    const char* pFileName;
    uint32_t nTLType;
};
constexpr uint32_t QZ_PRODUCER_FILE_NUM = 4;
extern const PRODUCER_FILE QzProducerFiles[QZ_PRODUCER_FILE_NUM];
const PRODUCER_FILE* FindProducerFile(uint32_t nTLType);

// Global interface index to the producer that owns it: a copy of its record and
// the producer's own index (when the index is beyond every producer,
// *pnLocalIndex receives what is left of it). With bAddUser the copy is marked as a user
// (CtiAddUser) before the list lock is released, so the producer cannot be
// released under the caller; the caller then owes one CtiRemoveUser.
bool ProducerMapIndex(uint32_t nIndex, CTI_INFO* pstCopy, uint32_t* pnLocalIndex, bool bAddUser);

// The listed record of an object's copy (found by its producer lock), with its
// interface count as read under the list lock; null when it is not listed. The
// record stays valid while the copy's object counts as a user of it. Its entry
// pointers and their contents are read under the producer's lock.
CTI_INFO* ProducerListedRecord(const CTI_INFO& stCopy, uint32_t* pnInterfaceNum);

// Raises or lowers (never below 0) the listed record's count of open interface
// objects. Takes the producer's lock, then the list lock; the caller may
// already hold the producer's lock.
void ProducerAdjustOpenInterfaces(const CTI_INFO& stCopy, int32_t nDelta);

// ---- for the system operations (SdkLock held) ----

// The listed record of a type, or null.
CTI_INFO* FindListedProducer(uint32_t nTLType);
uint32_t ListedProducerCount();

// Loads the producer file, resolves its functions, opens it (GCInitLib,
// TLOpen), creates its lock and appends its record. On failure nothing of it
// stays. pMethod names the operation in the log lines; bLogLockFailure selects
// whether a failed lock allocation is logged.
uint32_t LoadAndListProducer(const PRODUCER_FILE& stFile, const char* pMethod, bool bLogLockFailure,
                             CTI_INFO** ppstListed);

// True while an interface object or any other layer object works on it.
bool ProducerInUse(const CTI_INFO& stCti, bool bCountOpenInterfaces);

// Takes the record out of the list (it must be listed), then closes it
// (TLClose when open, GCCloseLib), unloads its module and frees the record.
void UnlistAndCloseProducer(CTI_INFO* pstCti);
// Takes the record out of the list only when nothing uses it, in one step
// with the check, so that no interface open can map it in between. True when
// it was taken out; the caller then closes it with CloseUnlistedProducer.
bool UnlistProducerIfUnused(CTI_INFO* pstCti, bool bCountOpenInterfaces);
void CloseUnlistedProducer(CTI_INFO* pstCti);

// Sets nInterfaceNum of the listed record under the list lock.
void SetListedInterfaceNum(CTI_INFO* pstCti, uint32_t nNum);
// Stores an entry pointer into an empty slot under the list lock.
void SetListedEntry(CTI_INFO* pstCti, uint32_t nSlot, CTI_IFACE_ENTRY* pEntry);
