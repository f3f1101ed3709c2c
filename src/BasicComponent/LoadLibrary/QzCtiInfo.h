// One loaded GenTL producer and the list of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>

#include "QzGenTLFuncTable.h"
#include "QzOs.h"

// One interface of a producer, shared by every interface object opened on it.
struct CTI_IFACE_ENTRY {
    char chInterfaceID[64];
    uint32_t nOpenCount;
    void* hInterface;
};

constexpr uint32_t QZ_MAX_PRODUCER_INTERFACES = 64;

// How many layer objects (interfaces, devices, streams, buffers) still work on
// a producer through their copies of its record. A producer is closed and
// unloaded only while this is 0, so a copy never calls into an unloaded module.
struct CTI_USAGE {
    std::atomic<uint32_t> nLiveObjects;
};

// One loaded producer. Layer objects keep copies; the pointers in a copy (lock,
// entries, usage) stay those of the listed record. A later refresh may fill a
// slot that was empty when the copy was made, so entries are looked up in the
// listed record (under its producer lock), never in a copy's array.
struct CTI_INFO {
    void* hModule;
    void* hTL;
    uint32_t nTLType;
    uint32_t nInterfaceNum;
    uint32_t nOpenInterfaceNum;
    OS_CRITICAL_SECTION* pProducerLock;
    CTI_IFACE_ENTRY* pInterfaceEntry[QZ_MAX_PRODUCER_INTERFACES];
    GENTL_FUNC_TABLE stFunc;
    CTI_USAGE* pUsage;
};

// A layer object that keeps a copy of the record marks itself as a user for as
// long as it may call the producer. The copy must come from a record that is
// still listed, or from an object that is itself a user. Both are no-ops on a
// record without usage block.
void CtiAddUser(const CTI_INFO& stCti);
void CtiRemoveUser(const CTI_INFO& stCti);
uint32_t CtiLiveObjects(const CTI_INFO& stCti);

// Producers in load order. Destroying the list frees its records only: producers
// still loaded at that point are neither closed nor unloaded.
class CCtiInfoList {
public:
    CCtiInfoList() = default;
    ~CCtiInfoList();
    CCtiInfoList(const CCtiInfoList&) = delete;
    CCtiInfoList& operator=(const CCtiInfoList&) = delete;

    std::list<CTI_INFO*> items;
};

extern CCtiInfoList m_lCtiInfoList;

// Frees a record with its entries, its lock and its usage block (the module is
// not touched).
void FreeCtiRecord(CTI_INFO* pCti);
