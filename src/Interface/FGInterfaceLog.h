// Log lines of the interface layer: all carry the source "FGInterfaceLayer",
// the qualified method name and an empty device ID.
#pragma once

#include <cstdint>

#include "QZFGControl.h"
#include "QzGenTLError.h"
#include "QzLog.h"

#define QZ_IF_SOURCE "FGInterfaceLayer.cpp"
// With the object's interface ID (m_chInterfaceID).
#define IF_LOG(level, method, ...) \
    WriteLog((level), QZ_IF_SOURCE, __LINE__, (method), m_chInterfaceID, "", __VA_ARGS__)
// With an interface ID and a device ID of the caller's choice.
#define IF_LOG_ID(level, method, ifaceId, devId, ...) \
    WriteLog((level), QZ_IF_SOURCE, __LINE__, (method), (ifaceId), (devId), __VA_ARGS__)

// A producer call that writes through a caller's pointer, which the producer
// need not check: a null pointer is refused here, a failure logged with its code.
template <class Call>
uint32_t IfOutputCall(const char* pMethod, const char* pIfaceId, const void* pOut, const char* pNullLine,
                      const char* pFailLine, Call&& call) {
    if (pOut == nullptr) {
        IF_LOG_ID(LOG_LEVEL_ERROR, pMethod, pIfaceId, "", "%s", pNullLine);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    const int32_t g = call();
    if (g == 0) return QZ_FG_OK;
    const uint32_t nRet = ConvertGenTLError(g);
    IF_LOG_ID(LOG_LEVEL_ERROR, pMethod, pIfaceId, "", pFailLine, nRet);
    return nRet;
}
