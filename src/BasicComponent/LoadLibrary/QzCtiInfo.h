// One loaded GenTL producer and the list of them.
#pragma once

#include <cstdint>
#include <list>

#include "QzOs.h"

struct CTI_IFACE_ENTRY {
    char chInterfaceID[64];
    uint32_t nOpenCount;
    void* hInterface;
};

constexpr uint32_t QZ_MAX_PRODUCER_INTERFACES = 64;

struct CTI_INFO {
    void* hModule;
    void* hTL;
    uint32_t nTLType;
    uint32_t nInterfaceNum;
    uint32_t nOpenInterfaceNum;
    OS_CRITICAL_SECTION* pProducerLock;
    CTI_IFACE_ENTRY* pInterfaceEntry[QZ_MAX_PRODUCER_INTERFACES];
};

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
