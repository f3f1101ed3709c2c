/*
 * Carries out start-up, shut-down, the interface refresh and the interface queries on the shared
 * producer list. Start-up creates the log, loads the producers and then the media library, and
 * takes back what is unused if a step fails. A refresh asks each selected producer for its
 * interfaces, merges them into the kept entries and sets the count; the queries then add up or
 * walk those counts to number the interfaces across producers. So the indexes hold only until the
 * next refresh. The list is walked here without its own lock, which requires the caller to hold
 * SdkLock.
 */
#include "QzSystemOps.h"

#include <cstring>
#include <new>
#include <vector>

#include "QzGenTLError.h"
#include "QzLog.h"
#include "QzMediaLib.h"
#include "QzProducerList.h"

namespace QzSystemOps {

namespace {

// GetInfoText offers this size and writes a NUL into the last byte, so each text field passed to
// it must hold at least 64 bytes.
constexpr size_t kTextSize = 64;

// Creates the log when the last one was destroyed. False when that failed
// (the half-made log is then still there).
bool CreateLogIfNeeded(uint32_t* pnRet) {
    *pnRet = QZ_FG_OK;
    if (LogNeedsCreate.load() == 0) return true;
    *pnRet = QzLogCreate();
    return *pnRet == QZ_FG_OK;
}

// Sets the interface count of every listed producer of a type (0 for all
// types) to 0, noting a change.
void ZeroInterfaceCounts(uint32_t nTLType, bool* pbChanged) {
    for (CTI_INFO* p : m_lCtiInfoList.items) {
        if (nTLType != 0 && p->nTLType != nTLType) continue;
        // The flag is only ever raised here, so a change noted for one type survives the calls for
        // the others.
        if (p->nInterfaceNum != 0 && pbChanged != nullptr) *pbChanged = true;
        SetListedInterfaceNum(p, 0);
    }
}

// Bounded by the field size, so an ID that fills its field without a NUL is still compared within
// it.
bool SameId(const CTI_IFACE_ENTRY& a, const CTI_IFACE_ENTRY& b) {
    return std::strncmp(a.chInterfaceID, b.chInterfaceID, sizeof(a.chInterfaceID)) == 0;
}

// An entry counts as used while it has openers or still holds an interface handle; both must be
// gone before its slot may be given away.
bool EntryInUse(const CTI_IFACE_ENTRY* e) { return e != nullptr && (e->nOpenCount != 0 || e->hInterface != nullptr); }

}  // namespace

// Rebuilds the entries of one producer from a fresh ID list (producer lock held).
// Entries follow their IDs; an open entry whose interface is gone is kept
// beyond the listed ones so that its last closer still finds and closes it.
void MergeInterfaceEntries(CTI_INFO* pCti, CTI_IFACE_ENTRY** ppFresh, uint32_t nFresh) {
    // Copies of open entries whose slots are about to be overwritten by the fresh list.
    std::vector<CTI_IFACE_ENTRY> orphans;
    // All slots are searched, not just the counted ones, because an interface that vanished in an
    // earlier refresh may wait beyond them and has now come back.
    for (uint32_t j = 0; j < QZ_MAX_PRODUCER_INTERFACES; ++j) {
        CTI_IFACE_ENTRY* old = pCti->pInterfaceEntry[j];
        if (old == nullptr || old->chInterfaceID[0] == '\0') continue;
        bool matched = false;
        for (uint32_t k = 0; k < nFresh; ++k) {
            if (SameId(*old, *ppFresh[k])) {
                *ppFresh[k] = *old;
                // The open state now lives in the fresh entry alone. Left in place, the old one
                // would still look used and block its slot for the orphans below.
                std::memset(old, 0, sizeof(*old));
                matched = true;
                break;
            }
        }
        // Only slots below nFresh are overwritten, so an unmatched open entry further up can stay
        // where it is. With two fresh interfaces, an open entry in slot 1 is moved and one in slot
        // 5 is not.
        if (!matched && j < nFresh && EntryInUse(old)) {
            try {
                orphans.push_back(*old);
                std::memset(old, 0, sizeof(*old));
            } catch (...) {
            }
        }
    }
    for (uint32_t k = 0; k < nFresh; ++k) {
        // An empty slot takes over the new object. An occupied one receives just the contents, so
        // the address of an entry does not change while its slot exists, and the temporary object
        // is freed.
        if (pCti->pInterfaceEntry[k] == nullptr) {
            SetListedEntry(pCti, k, ppFresh[k]);
        } else {
            *pCti->pInterfaceEntry[k] = *ppFresh[k];
            delete ppFresh[k];
        }
        // Ownership has passed on or the object is gone, so the caller's array must not keep the
        // pointer.
        ppFresh[k] = nullptr;
    }
    // Orphans go into the first slots after the fresh ones that nobody uses. With nFresh 2 and
    // slot 2 still open, the first orphan lands in slot 3 and the search for the next one starts
    // at 4.
    uint32_t t = nFresh;
    for (const CTI_IFACE_ENTRY& o : orphans) {
        while (t < QZ_MAX_PRODUCER_INTERFACES && EntryInUse(pCti->pInterfaceEntry[t])) ++t;
        if (t >= QZ_MAX_PRODUCER_INTERFACES) break;
        if (pCti->pInterfaceEntry[t] == nullptr) {
            auto* e = new (std::nothrow) CTI_IFACE_ENTRY(o);
            if (e == nullptr) break;
            SetListedEntry(pCti, t, e);
        } else {
            *pCti->pInterfaceEntry[t] = o;
        }
        ++t;
    }
}

namespace {

// Refreshes the interfaces of one type, loading its producer when needed.
uint32_t UpdateOneType(const PRODUCER_FILE& stFile, bool* pbChanged) {
    // Has the producer refresh its own list, reads the new count, and rebuilds the entries only
    // when something differs. An error of the refresh call itself returns early and leaves the
    // former count and entries standing.
    static const char* const kMethod = "CFGInterface::_UpdateInterfaceList";
    CTI_INFO* cti = FindListedProducer(stFile.nTLType);
    if (cti == nullptr) {
        const uint32_t nRet = LoadAndListProducer(stFile, kMethod, false, &cti);
        if (nRet != QZ_FG_OK) return nRet;
    }
    bool8_t changed = 0;
    int32_t g = cti->stFunc.QZ_TLUpdateInterfaceList(cti->hTL, &changed, 0);
    if (g != 0) {
        const uint32_t nRet = ConvertGenTLError(g);
        QZ_LOG_M(LOG_LEVEL_ERROR, kMethod, "", "",
                 "QZ_TLUpdateInterfaceList error, nTLType[%#x], Cti[%s], nRet[0x%x]", stFile.nTLType,
                 stFile.pFileName, nRet);
        return nRet;
    }
    uint32_t nRet = QZ_FG_OK;
    uint32_t n = 0;
    g = cti->stFunc.QZ_TLGetNumInterfaces(cti->hTL, &n);
    if (g != 0) {
        nRet = ConvertGenTLError(g);
        QZ_LOG_M(LOG_LEVEL_DEBUG, kMethod, "", "", "QZ_TLGetNumInterfaces error, nTLType[%#x], Cti[%s], nRet[0x%x]",
                 stFile.nTLType, stFile.pFileName, nRet);
        // A failed count is handled as no interfaces: if some were listed before, the rebuild
        // below runs with an empty list and the error is still returned.
        n = 0;
    }
    // Only the first 64 interfaces are kept: a producer with more is unchanged
    // (and not rebuilt) while it reports no change and still has them all.
    const uint32_t nKept = n < QZ_MAX_PRODUCER_INTERFACES ? n : QZ_MAX_PRODUCER_INTERFACES;
    // A producer reporting 70 interfaces gives nKept 64; with 64 already listed and no change
    // flagged, there is nothing to do.
    if (nKept == cti->nInterfaceNum && changed == 0) return nRet;
    // Reached only when the count differs or a change was reported, so this stores true and cannot
    // erase a change noted for another type.
    if (pbChanged != nullptr) *pbChanged = (nKept != cti->nInterfaceNum) ? true : (changed != 0);

    // Entry contents are read and written under the producer's lock; the list lock is taken
    // briefly inside it, in that order.
    CLockGuard producer(cti->pProducerLock);
    CTI_IFACE_ENTRY* fresh[QZ_MAX_PRODUCER_INTERFACES] = {};
    uint32_t nFresh = 0;
    // Two limits apply because an interface without a usable ID takes no slot: idx may run on past
    // 64 while nFresh has not reached it.
    for (uint32_t idx = 0; idx < n && nFresh < QZ_MAX_PRODUCER_INTERFACES; ++idx) {
        auto* e = new (std::nothrow) CTI_IFACE_ENTRY;
        if (e == nullptr) {
            nRet = QZ_FG_ERR_RESOURCE_EXHAUSTED;
            QZ_LOG_M(LOG_LEVEL_ERROR, kMethod, "", "", "Malloc interface info failed, nRet[0x%x]", nRet);
            // The entries gathered so far are still merged and counted.
            break;
        }
        std::memset(e, 0, sizeof(*e));
        size_t size = sizeof(e->chInterfaceID);
        g = cti->stFunc.QZ_TLGetInterfaceID(cti->hTL, idx, e->chInterfaceID, &size);
        nRet = ConvertGenTLError(g);
        // Whatever the producer wrote, the ID stays a terminated text of the field.
        e->chInterfaceID[sizeof(e->chInterfaceID) - 1] = '\0';
        // Skipped interfaces make nFresh smaller than n. With three reported and one skipped, 2 is
        // stored, so the next refresh sees 3 against 2 and asks for all the IDs again.
        if (g == 0 && size != 0) {
            fresh[nFresh++] = e;
        } else {
            delete e;
        }
    }
    MergeInterfaceEntries(cti, fresh, nFresh);
    // Set after the merge, so that an index within the new count already has its entry behind it.
    SetListedInterfaceNum(cti, nFresh);
    return nRet;
}

// Fills one text field of the interface information.
int32_t GetInfoText(const CTI_INFO& cti, const char* pId, int32_t nCmd, char* pText) {
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    size_t size = kTextSize;
    const int32_t g = cti.stFunc.QZ_TLGetInterfaceInfo(cti.hTL, pId, nCmd, &type, pText, &size);
    // Applied on failure too, so the caller's field ends in a NUL whatever the producer wrote.
    pText[kTextSize - 1] = '\0';
    return g;
}

int32_t GetInfoU32(const CTI_INFO& cti, const char* pId, int32_t nCmd, uint32_t* pValue) {
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    size_t size = sizeof(*pValue);
    return cti.stFunc.QZ_TLGetInterfaceInfo(cti.hTL, pId, nCmd, &type, pValue, &size);
}

}  // namespace

// May be called again after a success: listed producers are skipped and only missing ones are
// loaded. The first producer that fails to load ends the loop, and the failure path then also
// unloads unused producers that were there before this call.
uint32_t Initialize() {
    static const char* const kMethod = "CFGInterface::Initialize";
    uint32_t nRet = QZ_FG_OK;
    bool logFailed = !CreateLogIfNeeded(&nRet);
    if (!logFailed) {
        QzLogReadLevel();
        for (const PRODUCER_FILE& f : QzProducerFiles) {
            if (FindListedProducer(f.nTLType) != nullptr) continue;
            nRet = LoadAndListProducer(f, kMethod, true, nullptr);
            if (nRet != QZ_FG_OK) break;
        }
        if (nRet == QZ_FG_OK) {
            nRet = LoadPXAllFunctions();
            if (nRet == QZ_FG_OK) {
                QZ_LOG_M(LOG_LEVEL_INFO, kMethod, "", "", "Initializes SDK library success");
                return QZ_FG_OK;
            }
            QZ_LOG_M(LOG_LEVEL_ERROR, kMethod, "", "", "LoadPXAllFunctions faild nRet[0x%x]", nRet);
        }
    }
    QZ_LOG_M(LOG_LEVEL_ERROR, kMethod, "", "", "Initializes SDK library failed, nRet[0x%x]", nRet);
    // Everything is undone, newest first, whoever loaded it; only a producer that an object still uses
    // (an open interface or any object working on it) stays, and with it the log; the media library
    // also stays while an image object holds a media handle.
    std::vector<CTI_INFO*> order(m_lCtiInfoList.items.rbegin(), m_lCtiInfoList.items.rend());
    // Works on a copied order because the loop removes records from the list it would otherwise be
    // walking.
    for (CTI_INFO* p : order) {
        if (UnlistProducerIfUnused(p, true)) CloseUnlistedProducer(p);
    }
    if (ListedProducerCount() == 0 && PXLiveHandleCount() == 0) UnloadPXAllFunctions();
    // A log whose creation failed is destroyed even if producers remain, since it is only half
    // made.
    if (logFailed || ListedProducerCount() == 0) QzLogDestroy();
    return nRet;
}

uint32_t Finalize() {
    QZ_LOG_M(LOG_LEVEL_INFO, "CFGInterface::Finalize", "", "", "Finalize SDK library");
    UnloadPXAllFunctions();
    // Newest first. Every registered object is gone by now; a producer that an
    // unregistered object still uses stays loaded rather than being pulled
    // from under it.
    std::vector<CTI_INFO*> order(m_lCtiInfoList.items.rbegin(), m_lCtiInfoList.items.rend());
    for (CTI_INFO* p : order) {
        // Passing false leaves the count of open interfaces out of the decision; just live objects
        // can keep a producer loaded here.
        if (UnlistProducerIfUnused(p, false)) CloseUnlistedProducer(p);
    }
    QzLogDestroy();
    return QZ_FG_OK;
}

// Refreshes the types in the mask and sets the count of the others to 0 without unloading them. If
// GEV had 2 interfaces and CXP 3, a refresh for CXP alone makes global index 0 the first CXP
// interface.
uint32_t UpdateInterfaceList(uint32_t nTLayerType, bool* pbChanged) {
    static const char* const kMethod = "CFGInterface::UpdateInterfaceList";
    uint32_t nLogRet = QZ_FG_OK;
    // The refresh goes on without a log; the half-made one is removed first.
    if (!CreateLogIfNeeded(&nLogRet)) QzLogDestroy();
    QzLogReadLevel();
    if (pbChanged != nullptr) *pbChanged = false;

    // A producer not loaded yet is appended during this walk, so without a prior start-up the
    // list, and with it the numbering, follows this order and not that of QzProducerFiles.
    static const uint32_t kOrder[] = {QZFG_TLAYER_XOF, QZFG_TLAYER_CXP, QZFG_TLAYER_GEV, QZFG_TLAYER_CML};
    bool condition = false;
    for (uint32_t type : kOrder) {
        if ((nTLayerType & type) != 0) {
            // The lookup result is used unchecked because the four types above are the ones in the
            // producer table.
            const uint32_t nRet = UpdateOneType(*FindProducerFile(type), pbChanged);
            // This code alone fails the whole refresh. Other errors of a single type do not reach
            // the caller, and the remaining types are still refreshed.
            if (nRet == QZ_FG_ERR_PRODUCER_CONDITION) condition = true;
        } else {
            ZeroInterfaceCounts(type, pbChanged);
        }
    }
    if (condition) {
        // Type 0 selects every producer, so after this error no interface is listed, even for
        // types refreshed successfully.
        ZeroInterfaceCounts(0, pbChanged);
        return QZ_FG_ERR_PRODUCER_CONDITION;
    }
    // Tested after the loop, so a mask without a known type has already set the counts to 0 when
    // the error is returned.
    if ((nTLayerType & (QZFG_TLAYER_GEV | QZFG_TLAYER_CML | QZFG_TLAYER_CXP | QZFG_TLAYER_XOF)) == 0) {
        QZ_LOG_M(LOG_LEVEL_ERROR, kMethod, "", "", "UpdateInferfaceList failed, nTLayerType[0x%x] is invalid",
                 nTLayerType);
        return QZ_FG_ERR_NOT_IMPLEMENTED;
    }
    QZ_LOG_M(LOG_LEVEL_DEBUG, kMethod, "", "", "UpdateInferfaceList success, nTLayerType[0x%x], bChanged[%d]",
             nTLayerType, (pbChanged != nullptr && *pbChanged) ? 1 : 0);
    return QZ_FG_OK;
}

uint32_t GetNumInterfaces(uint32_t* pnNumIfaces) {
    if (pnNumIfaces == nullptr) {
        QZ_LOG_M(LOG_LEVEL_ERROR, "CFGInterface::GetNumInterfaces", "", "", "Invalid param, pnNumIfaces is NULL");
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    uint32_t n = 0;
    // Valid global indexes run from 0 to this sum minus 1.
    for (const CTI_INFO* p : m_lCtiInfoList.items) n += p->nInterfaceNum;
    *pnNumIfaces = n;
    return QZ_FG_OK;
}

// Finds the producer by the same subtraction as ProducerMapIndex, then queries it by interface ID.
// The result is complete only on QZ_FG_OK; after an error the structure may hold the fields read
// before it.
uint32_t GetInterfaceInfo(uint32_t nIndex, QZFG_INTERFACE_INFO* pstIfaceInfo) {
    static const char* const kMethod = "CFGInterface::GetInterfaceInfo";
    if (pstIfaceInfo == nullptr) {
        QZ_LOG_M(LOG_LEVEL_ERROR, kMethod, "", "", "Invalid param, pstIfaceInfo is NULL");
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    const CTI_INFO* cti = nullptr;
    uint32_t local = nIndex;
    for (const CTI_INFO* p : m_lCtiInfoList.items) {
        if (local < p->nInterfaceNum) {
            cti = p;
            break;
        }
        local -= p->nInterfaceNum;
    }
    if (cti == nullptr) {
        // Logs what is left of the index, not the index passed in: 9 with five interfaces listed
        // appears as 4.
        QZ_LOG_M(LOG_LEVEL_ERROR, kMethod, "", "", "Invalid index, nIndex[%d]", static_cast<int32_t>(local));
        return QZ_FG_ERR_INVALID_INDEX;
    }
    QZFG_INTERFACE_INFO& r = *pstIfaceInfo;
    size_t size = sizeof(r.chInterfaceID);
    int32_t g = cti->stFunc.QZ_TLGetInterfaceID(cti->hTL, local, r.chInterfaceID, &size);
    r.chInterfaceID[sizeof(r.chInterfaceID) - 1] = '\0';
    if (g != 0) {
        const uint32_t nRet = ConvertGenTLError(g);
        QZ_LOG_M(LOG_LEVEL_ERROR, kMethod, "", "", "Get chInterfaceID failed nRet[0x%x]", nRet);
        return nRet;
    }
    // The ID just read is the key for the queries below, so it has to be fetched first.
    const char* id = r.chInterfaceID;

    // One row per value that must be present. Exactly one of pText and pValue is set, and that
    // choice picks the text or the number query.
    struct Required {
        int32_t nCmd;
        char* pText;
        uint32_t* pValue;
        const char* pFailure;
    };
    uint32_t bus = 0, dev = 0, fn = 0;
    const Required required[] = {
        {INTERFACE_INFO_DISPLAYNAME, r.chDisplayName, nullptr, "Get chDisplayName failed nRet[0x%x]"},
        {INTERFACE_INFO_SERIAL_NUMBER, r.chSerialNumber, nullptr, "Get chSerialNumber failed nRet[0x%x]"},
        {INTERFACE_INFO_PCIE_BUS, nullptr, &bus, "Get PCIE bus info failed nRet[0x%x]"},
        {INTERFACE_INFO_PCIE_DEVICE, nullptr, &dev, "Get PCIE device info failed nRet[0x%x]"},
        {INTERFACE_INFO_PCIE_FUNCTION, nullptr, &fn, "Get PCIE func info failed nRet[0x%x]"},
    };
    for (const Required& q : required) {
        g = q.pText != nullptr ? GetInfoText(*cti, id, q.nCmd, q.pText) : GetInfoU32(*cti, id, q.nCmd, q.pValue);
        if (g != 0) {
            const uint32_t nRet = ConvertGenTLError(g);
            // Calls WriteLog directly because the format text comes from the table; each one takes
            // the error code as its single argument.
            WriteLog(LOG_LEVEL_ERROR, __FILE__, __LINE__, kMethod, id, "", q.pFailure, nRet);
            return nRet;
        }
    }
    // Packs the PCIe address in the usual layout: function in bits 0 to 2, device in bits 3 to 7,
    // bus from bit 8 up. Bus 3, device 2, function 1 gives 0x300 + 0x10 + 0x1 = 0x311.
    r.nPCIeInfo = (bus << 8) | (dev << 3) | fn;

    struct Optional {
        int32_t nCmd;
        char* pText;
        const char* pFailure;
    };
    const Optional optional[] = {
        {INTERFACE_INFO_MODEL_NAME, r.chModelName, "Get chModelName failed nRet[0x%x]"},
        {INTERFACE_INFO_VERSION, r.chDeviceVersion, "Get chDeviceVersion failed nRet[0x%x]"},
        {INTERFACE_INFO_MANUFACTURER, r.chManufacturer, "Get chManufacturer failed nRet[0x%x]"},
        {INTERFACE_INFO_USER_DEFINED_NAME, r.chUserDefinedName, "Get chUserDefinedName failed nRet[0x%x]"},
    };
    // A missing descriptive text costs a warning only; the loop goes on and the call still
    // succeeds.
    for (const Optional& q : optional) {
        g = GetInfoText(*cti, id, q.nCmd, q.pText);
        if (g != 0) {
            WriteLog(LOG_LEVEL_WARNING, __FILE__, __LINE__, kMethod, id, "", q.pFailure, ConvertGenTLError(g));
        }
    }
    r.nTLayerType = cti->nTLType;
    return QZ_FG_OK;
}

}  // namespace QzSystemOps
