/*
 * Keeps the loaded producers in one list and carries each through its life: load the library, open
 * it, append its record, later unlist, close and free it. Other code works on copies of a record,
 * and a copy finds its listed original through the producer lock pointer both share. Global
 * interface indexes are resolved by walking the list in order, so the load order decides the
 * numbering. A record leaves the list before its library is closed, so that no lookup can return a
 * producer that is being shut down.
 */
#include "QzProducerList.h"

#include <cstring>
#include <iterator>
#include <new>

#include "QZFGControl.h"
#include "QzGenTLError.h"
#include "QzGenTLLoader.h"
#include "QzLog.h"

// Constant-initialised and never destroyed: the unload hook may still use it
// after other globals are gone.
OS_CRITICAL_SECTION ProducerListLock = OS_LOCK_STATIC_INIT;

// Start-up walks this table from the top, so its order becomes the list order and with it the
// order of the global interface indexes.
const PRODUCER_FILE QzProducerFiles[QZ_PRODUCER_FILE_NUM] = {
    {"QzFGProducerGEV.cti", QZFG_TLAYER_GEV},
    {"QzFGProducerCML.cti", QZFG_TLAYER_CML},
    {"QzFGProducerCXP.cti", QZFG_TLAYER_CXP},
    {"QzFGProducerXoF.cti", QZFG_TLAYER_XOF},
};

const PRODUCER_FILE* FindProducerFile(uint32_t nTLType) {
    for (const PRODUCER_FILE& f : QzProducerFiles) {
        if (f.nTLType == nTLType) return &f;
    }
    return nullptr;
}

// Walks the list and subtracts each producer's count until the rest falls inside one. With counts
// 2, 0 and 3, index 3 leaves 1 after the first, passes the empty second and becomes local index 1
// of the third. Index 7 fits nowhere and leaves 2.
bool ProducerMapIndex(uint32_t nIndex, CTI_INFO* pstCopy, uint32_t* pnLocalIndex, bool bAddUser) {
    CLockGuard guard(&ProducerListLock);
    uint32_t rest = nIndex;
    for (CTI_INFO* p : m_lCtiInfoList.items) {
        if (rest < p->nInterfaceNum) {
            if (pstCopy != nullptr) *pstCopy = *p;
            if (pnLocalIndex != nullptr) *pnLocalIndex = rest;
            // Must happen while the list lock is held: UnlistProducerIfUnused checks for users
            // under the same lock, so it either sees this user or has already removed the record.
            if (bAddUser) CtiAddUser(*p);
            return true;
        }
        rest -= p->nInterfaceNum;
    }
    if (pnLocalIndex != nullptr) *pnLocalIndex = rest;
    return false;
}

CTI_INFO* ProducerListedRecord(const CTI_INFO& stCopy, uint32_t* pnInterfaceNum) {
    if (pnInterfaceNum != nullptr) *pnInterfaceNum = 0;
    if (stCopy.pProducerLock == nullptr) return nullptr;
    CLockGuard list(&ProducerListLock);
    for (CTI_INFO* p : m_lCtiInfoList.items) {
        // The lock pointer serves as identity because it is copied with the record, while the
        // address of a copy says nothing about the original.
        if (p->pProducerLock != stCopy.pProducerLock) continue;
        if (pnInterfaceNum != nullptr) *pnInterfaceNum = p->nInterfaceNum;
        return p;
    }
    return nullptr;
}

void ProducerAdjustOpenInterfaces(const CTI_INFO& stCopy, int32_t nDelta) {
    if (stCopy.pProducerLock == nullptr) return;
    // Lock order is producer first, list second; nothing may be locked while the list lock is
    // held.
    CLockGuard producer(stCopy.pProducerLock);
    CLockGuard list(&ProducerListLock);
    for (CTI_INFO* p : m_lCtiInfoList.items) {
        if (p->pProducerLock != stCopy.pProducerLock) continue;
        if (nDelta >= 0) {
            p->nOpenInterfaceNum += static_cast<uint32_t>(nDelta);
        } else {
            // Widened to 64 bits before the negation, since the lowest int32_t has no positive
            // counterpart in 32 bits. The count stops at 0: lowering 2 by 3 gives 0, not a wrapped
            // value.
            const uint32_t down = static_cast<uint32_t>(-static_cast<int64_t>(nDelta));
            p->nOpenInterfaceNum = p->nOpenInterfaceNum > down ? p->nOpenInterfaceNum - down : 0u;
        }
        return;
    }
}

CTI_INFO* FindListedProducer(uint32_t nTLType) {
    for (CTI_INFO* p : m_lCtiInfoList.items) {
        if (p->nTLType == nTLType) return p;
    }
    return nullptr;
}

uint32_t ListedProducerCount() { return static_cast<uint32_t>(m_lCtiInfoList.items.size()); }

// The flag decides whether open interfaces alone count as use; live objects count in either case.
bool ProducerInUse(const CTI_INFO& stCti, bool bCountOpenInterfaces) {
    CLockGuard list(&ProducerListLock);
    if (bCountOpenInterfaces && stCti.nOpenInterfaceNum != 0) return true;
    return CtiLiveObjects(stCti) != 0;
}

namespace {

// Closes what an unlisted record holds: the system module, the library, the file.
void CloseProducerModule(CTI_INFO* p) {
    // The order is fixed: the system module goes before its library, and the module is unmapped
    // last because the function pointers lead into it.
    if (p->hTL != nullptr && p->stFunc.QZ_TLClose != nullptr) p->stFunc.QZ_TLClose(p->hTL);
    p->hTL = nullptr;
    if (p->stFunc.QZ_GCCloseLib != nullptr) p->stFunc.QZ_GCCloseLib();
    OsFreeLibrary(p->hModule);
    p->hModule = nullptr;
}

}  // namespace

// Each step that fails undoes the ones before it in reverse, so the caller gets either a listed,
// opened producer or an error and null in ppstListed.
uint32_t LoadAndListProducer(const PRODUCER_FILE& stFile, const char* pMethod, bool bLogLockFailure,
                             CTI_INFO** ppstListed) {
    if (ppstListed != nullptr) *ppstListed = nullptr;
    CTI_INFO* rec = new (std::nothrow) CTI_INFO;
    if (rec == nullptr) {
        if (bLogLockFailure) {
            QZ_LOG_M(LOG_LEVEL_ERROR, pMethod, "", "", "New Mutex failed, nRet[0x%x]", QZ_FG_ERR_OUT_OF_MEMORY);
        }
        return QZ_FG_ERR_OUT_OF_MEMORY;
    }
    // The cleared record lets the cleanup code tell by null pointers what was never set up.
    std::memset(rec, 0, sizeof(*rec));

    uint32_t nRet = LoadGenTLAllFunctions(stFile.pFileName, rec);
    if (nRet != QZ_FG_OK) {
        QZ_LOG_M(LOG_LEVEL_ERROR, pMethod, "", "", "LoadGenTLAllFunctions error, nRet[0x%x]", nRet);
        delete rec;
        return nRet;
    }
    int32_t g = rec->stFunc.QZ_GCInitLib();
    if (g != 0) {
        nRet = ConvertGenTLError(g);
        QZ_LOG_M(LOG_LEVEL_ERROR, pMethod, "", "", "QZ_GCInitLib error, nTLType[%#x], Cti[%s], nRet[0x%x]",
                 stFile.nTLType, stFile.pFileName, nRet);
        OsFreeLibrary(rec->hModule);
        delete rec;
        return nRet;
    }
    void* hTL = nullptr;
    g = rec->stFunc.QZ_TLOpen(&hTL);
    if (g != 0) {
        nRet = ConvertGenTLError(g);
        QZ_LOG_M(LOG_LEVEL_ERROR, pMethod, "", "", "QZ_TLOpen error, nTLType[%#x], Cti[%s], nRet[0x%x]",
                 stFile.nTLType, stFile.pFileName, nRet);
        rec->stFunc.QZ_GCCloseLib();
        OsFreeLibrary(rec->hModule);
        delete rec;
        return nRet;
    }
    rec->hTL = hTL;
    rec->nTLType = stFile.nTLType;

    // Zero-filled, so that freeing it after a failure below never destroys a
    // mutex that was not initialised.
    rec->pProducerLock = new (std::nothrow) OS_CRITICAL_SECTION();
    rec->pUsage = new (std::nothrow) CTI_USAGE;
    bool listed = false;
    if (rec->pProducerLock != nullptr && rec->pUsage != nullptr) {
        OsInitLock(rec->pProducerLock);
        rec->pUsage->nLiveObjects.store(0);
        // Appending may throw when memory runs out. The exception is swallowed and listed stays
        // false, which leads to the common cleanup below.
        try {
            CLockGuard list(&ProducerListLock);
            m_lCtiInfoList.items.push_back(rec);
            listed = true;
        } catch (...) {
        }
    }
    if (!listed) {
        if (bLogLockFailure) {
            QZ_LOG_M(LOG_LEVEL_ERROR, pMethod, "", "", "New Mutex failed, nRet[0x%x]", QZ_FG_ERR_OUT_OF_MEMORY);
        }
        // A producer that is not listed would stay open and loaded for good.
        CloseProducerModule(rec);
        FreeCtiRecord(rec);
        return QZ_FG_ERR_OUT_OF_MEMORY;
    }
    if (ppstListed != nullptr) *ppstListed = rec;
    return QZ_FG_OK;
}

void UnlistAndCloseProducer(CTI_INFO* pstCti) {
    {
        CLockGuard list(&ProducerListLock);
        m_lCtiInfoList.items.remove(pstCti);
    }
    // Runs after the list lock is released, because closing calls into the producer and the list
    // lock is held for short list work only.
    CloseUnlistedProducer(pstCti);
}

bool UnlistProducerIfUnused(CTI_INFO* pstCti, bool bCountOpenInterfaces) {
    CLockGuard list(&ProducerListLock);
    if (bCountOpenInterfaces && pstCti->nOpenInterfaceNum != 0) return false;
    if (CtiLiveObjects(*pstCti) != 0) return false;
    m_lCtiInfoList.items.remove(pstCti);
    return true;
}

void CloseUnlistedProducer(CTI_INFO* pstCti) {
    CloseProducerModule(pstCti);
    FreeCtiRecord(pstCti);
}

// The lock is for readers such as ProducerMapIndex, which walk the counts without holding SdkLock.
void SetListedInterfaceNum(CTI_INFO* pstCti, uint32_t nNum) {
    CLockGuard list(&ProducerListLock);
    pstCti->nInterfaceNum = nNum;
}

void SetListedEntry(CTI_INFO* pstCti, uint32_t nSlot, CTI_IFACE_ENTRY* pEntry) {
    CLockGuard list(&ProducerListLock);
    pstCti->pInterfaceEntry[nSlot] = pEntry;
}
