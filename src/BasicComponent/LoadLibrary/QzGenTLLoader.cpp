/*
 * Loads a producer module and looks up its functions in resolve order, collecting them in a local
 * table. The caller's record receives the module and the table only after the whole walk has
 * succeeded. When a required function is missing, the module is released again and the record's
 * handle and table are cleared.
 */
#include "QzGenTLLoader.h"

#include <cstring>

#include "QZFGControl.h"
#include "QzLog.h"

namespace {

constexpr uint32_t kInvalidParameter = 87;  // the platform's number, not a result code

}  // namespace

uint32_t LoadGenTLAllFunctions(const char* pGenTLPath, CTI_INFO* pstCtiInfo) {
    if (pGenTLPath == nullptr || pstCtiInfo == nullptr) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "Invalid param, pGenTLPath is null");
        return kInvalidParameter;
    }
    void* hModule = OsLoadLibrary(pGenTLPath);
    if (hModule == nullptr) {
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "Load library failed, pGenTLPath[%s]", pGenTLPath);
        return QZ_FG_ERR_LOAD_LIBRARY;
    }
    GENTL_FUNC_TABLE stFunc;
    // An optional function that the module lacks must read as null in the finished table.
    std::memset(&stFunc, 0, sizeof(stFunc));
    // The first missing required function ends the walk, so the error log names just that one.
    for (uint32_t nSlot : QzGenTLResolveOrder.nSlot) {
        const GENTL_FUNC_DESC& d = QzGenTLFuncDescs[nSlot];
        void* p = OsGetProcAddress(hModule, d.pName);
        if (p != nullptr) {
            SetGenTLSlot(&stFunc, nSlot, p);
            continue;
        }
        if (d.enNeed == EGenTLNeed::OptionalSilent) continue;
        if (d.enNeed == EGenTLNeed::OptionalWarned) {
            QZ_LOG(LOG_LEVEL_WARNING, "", "", "GetProcAddress failed, Func[%s]", d.pName);
            continue;
        }
        QZ_LOG(LOG_LEVEL_ERROR, "", "", "GetProcAddress failed, Func[%s], nRet[0x%x]", d.pName,
                 QZ_FG_ERR_LOAD_LIBRARY);
        OsFreeLibrary(hModule);
        // A refused producer leaves no module and no function behind.
        pstCtiInfo->hModule = nullptr;
        std::memset(&pstCtiInfo->stFunc, 0, sizeof(pstCtiInfo->stFunc));
        return QZ_FG_ERR_LOAD_LIBRARY;
    }
    // From here on the record carries the module handle and the caller has to see to its release.
    pstCtiInfo->hModule = hModule;
    pstCtiInfo->stFunc = stFunc;
    QZ_LOG(LOG_LEVEL_INFO, "", "", "Load GenTL Library success, GenTLPath[%s]", pGenTLPath);
    return QZ_FG_OK;
}
