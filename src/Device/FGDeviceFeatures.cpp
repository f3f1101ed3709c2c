// The port slots of a device: its XML description, typed feature access with
// the node map's cache in use, device files, the producer's configuration
// values, firmware upgrade, the device-lost callback and raw port access.
#include <cinttypes>
#include <cstring>

#include "CFGDevice.h"
#include "CFGDeviceLog.h"
#include "QzGenTLError.h"

namespace {
// Both texts go to DEV_LOG as formats whose one argument is the error code. CheckNodeMap passes
// that argument, so a new line here must keep exactly one integer placeholder.
const char kNullParseLine[] = "m_pcXmlParse is null, nRet[0x%x]";
const char kNullParseLine2[] = "m_pcXmlParse[null], nRet[0x%x]";
}  // namespace

// No node map (closed) gives 0x80190002; a device lost by its heartbeat
// 0x80190006, without the call reaching the producer.
uint32_t CFGDevice::CheckNodeMap(const char* pMethod, const char* pNullLine) const {
    // The null test comes first, so a closed device answers "not initialized" even if it was lost
    // before it was closed. Only this branch writes to the log.
    if (m_pcXmlParse == nullptr) {
        DEV_LOG(LOG_LEVEL_ERROR, pMethod, pNullLine, QZ_FG_ERR_NOT_INITIALIZED);
        return QZ_FG_ERR_NOT_INITIALIZED;
    }
    // Read without a lock, hence the atomic. DeviceLost sets the flag from the heartbeat thread,
    // and a later successful OpenDevice clears it.
    if (m_bLost.load()) return QZ_FG_ERR_INVALID_HANDLE;
    return QZ_FG_OK;
}

// Params is a whole parenthesised parameter list and Call is pasted behind m_pcXmlParse->, so the
// names in Call must match those in Params. #Slot puts the method's name into the log line. The
// node map's result goes back unchanged.
#define QZ_DEV_FORWARD(Slot, Params, Call, Line)                                    \
    uint32_t CFGDevice::Slot Params {                                              \
        const uint32_t nCheck = CheckNodeMap("CFGDevice::" #Slot, Line);           \
        if (nCheck != QZ_FG_OK) return nCheck;                                     \
        return m_pcXmlParse->Call;                                                 \
    }

// The getters in this list end their call with false where the heartbeat passes true, so these
// reads may be answered from the node map's cache. Passing true here would send each read to the
// device.
QZ_DEV_FORWARD(GetNodeAccessMode, (const char* pstrName, uint32_t* pAccessMode),
               GetNodeAccessMode(pstrName, pAccessMode), kNullParseLine)
QZ_DEV_FORWARD(GetNodeInterfaceType, (const char* pstrName, uint32_t* pInterfaceType),
               GetNodeInterfaceType(pstrName, pInterfaceType), kNullParseLine)
QZ_DEV_FORWARD(GetIntValue, (const char* strValue, QZFG_INT_VALUE* pstValue),
               GetIntValue(strValue, pstValue, false), kNullParseLine)
QZ_DEV_FORWARD(SetIntValue, (const char* strValue, int64_t nValue), SetIntValue(strValue, nValue), kNullParseLine)
QZ_DEV_FORWARD(GetEnumValue, (const char* strValue, QZFG_ENUM_VALUE* pstValue),
               GetEnumValue(strValue, pstValue, false), kNullParseLine)
QZ_DEV_FORWARD(SetEnumValue, (const char* strValue, uint32_t nValue), SetEnumValue(strValue, nValue),
               kNullParseLine)
QZ_DEV_FORWARD(SetEnumValueByString, (const char* strValue, const char* chValue),
               SetEnumValueByString(strValue, chValue), kNullParseLine)
QZ_DEV_FORWARD(GetFloatValue, (const char* strValue, QZFG_FLOAT_VALUE* pstValue),
               GetFloatValue(strValue, pstValue, false), kNullParseLine)
QZ_DEV_FORWARD(SetFloatValue, (const char* strValue, float fValue), SetFloatValue(strValue, fValue), kNullParseLine)
QZ_DEV_FORWARD(GetBoolValue, (const char* strValue, bool* pbValue), GetBooleanValue(strValue, pbValue, false),
               kNullParseLine)
QZ_DEV_FORWARD(SetBoolValue, (const char* strValue, bool bValue), SetBooleanValue(strValue, bValue), kNullParseLine)
QZ_DEV_FORWARD(GetStringValue, (const char* strValue, QZFG_STRING_VALUE* pstValue),
               GetStringValue(strValue, pstValue, false), kNullParseLine)
QZ_DEV_FORWARD(SetStringValue, (const char* strValue, const char* chValue), SetStringValue(strValue, chValue),
               kNullParseLine)
QZ_DEV_FORWARD(SetCommandValue, (const char* strValue), SetCommandValue(strValue), kNullParseLine)
QZ_DEV_FORWARD(FileAccessRead, (const char* pUserFileName, const char* pDevFileName),
               FileAccessRead(pUserFileName, pDevFileName), kNullParseLine2)
QZ_DEV_FORWARD(FileAccessWrite, (const char* pUserFileName, const char* pDevFileName),
               FileAccessWrite(pUserFileName, pDevFileName), kNullParseLine2)
QZ_DEV_FORWARD(InvalidateNodes, (), InvalidateNodes(), kNullParseLine2)

#undef QZ_DEV_FORWARD

void CFGDevice::GetFileAccessProgress(uint64_t* pnDone, uint64_t* pnTotal, uint32_t* pnResult) const {
    *pnDone = 0;
    *pnTotal = 0;
    *pnResult = 0;
    // CheckNodeMap is not used here, so a lost device can still report its last file transfer
    // until the node map is freed. Without a node map the three zeros set above stand.
    if (m_pcXmlParse != nullptr) m_pcXmlParse->GetFileAccessProgress(pnDone, pnTotal, pnResult);
}

// Serves a size query and a copy with one method. With a null pData and size 0 the caller gets
// QZ_FG_ERR_BUFFER_TOO_SMALL and, for a plain XML description, the needed length in *pnDataLen; a
// second call with a buffer of that size copies the text.
uint32_t CFGDevice::GetXMLFile(uint8_t* pData, uint32_t nDataSize, uint32_t* pnDataLen) {
    static const char* const kMethod = "CFGDevice::GetXMLFile";
    // A null buffer is accepted only together with size 0, which is the size query. A null buffer
    // with a size is refused before anything is written.
    if (pnDataLen == nullptr || (pData == nullptr && nDataSize != 0)) {
        DEV_LOG(LOG_LEVEL_ERROR, kMethod, "Invalid param, pData[%p], nDataSize[%d], pnDataLen[%p]",
                static_cast<void*>(pData), nDataSize, static_cast<void*>(pnDataLen));
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    // The text is freed at close; the stored length outlives it.
    if (m_stXmlInfo.nLength == 0 || m_pXmlData == nullptr) {
        DEV_LOG(LOG_LEVEL_ERROR, kMethod, "There is no xml data, nXmlDataLen[%d]", 0);
        return QZ_FG_ERR_NOT_INITIALIZED;
    }
    // The stored length counts the packed bytes, so it cannot be given as the answer; the node map
    // object gets the caller's buffer and pnDataLen instead. m_pcXmlParse needs no test of its
    // own: OpenDevice creates it before m_pXmlData, and FreeXmlObjects clears both.
    if (m_stXmlInfo.nExtension == XML_EXTENSION_ZIP) {
        return m_pcXmlParse->GetXmlDataFromZipData(m_pXmlData, m_stXmlInfo.nLength, pData, nDataSize, pnDataLen);
    }
    // OpenDevice fails on such an extension but keeps the buffer it has read, so this branch can
    // be reached after a failed open.
    if (m_stXmlInfo.nExtension != XML_EXTENSION_XML) {
        DEV_LOG(LOG_LEVEL_ERROR, kMethod, "Unknow xml extention, extension[%d]", m_stXmlInfo.nExtension);
        return QZ_FG_ERR_NOT_IMPLEMENTED;
    }
    *pnDataLen = m_stXmlInfo.nLength;
    // The length is already stored, so the caller learns it from the failure. With a description
    // of 5000 bytes, a buffer of 4096 fails and reports 5000, while one of exactly 5000 passes.
    if (pData == nullptr || nDataSize < m_stXmlInfo.nLength) return QZ_FG_ERR_BUFFER_TOO_SMALL;
    // No terminating zero is added, and OpenDevice has cut trailing zeros from the stored length.
    // A caller who wants a C string must add the end itself.
    std::memcpy(pData, m_pXmlData, m_stXmlInfo.nLength);
    return QZ_FG_OK;
}

uint32_t CFGDevice::SetConfigIntValue(uint32_t nKey, int64_t nValue) {
    static const char* const kMethod = "CFGDevice::SetConfigIntValue";
    const auto pSet = m_stCtiInfo.stFunc.QZ_GCSetConfigIntValue;
    uint32_t nRet = QZ_FG_ERR_NOT_IMPLEMENTED;
    // A producer may lack this entry. The result is then "not implemented", whatever state the
    // device is in.
    if (pSet != nullptr) {
        // The value goes to the remote port, not to the device handle the lambda is given.
        // WithDeviceHandle is still needed, as it keeps the call from running on a closed or lost
        // device.
        nRet = WithDeviceHandle([&](void*) { return ConvertGenTLError(pSet(m_hRemotePort, nKey, nValue)); });
    }
    if (nRet != QZ_FG_OK) {
        DEV_LOG(LOG_LEVEL_ERROR, kMethod, "SetConfigIntValue[%" PRId64 "] failed, nRet[0x%x]", nValue, nRet);
    }
    return nRet;
}

uint32_t CFGDevice::LoadUpgradeFile(const char* strFilePathName) {
    static const char* const kMethod = "CFGDevice::LoadUpgradeFile";
    // A null path is logged as an empty text, because %s must not be given a null pointer.
    const char* pPath = strFilePathName != nullptr ? strFilePathName : "";
    if (strFilePathName == nullptr || strFilePathName[0] == '\0') {
        DEV_LOG(LOG_LEVEL_ERROR, kMethod, "LoadUpgradeFile[%s] failed, nRet[0x%x]", pPath,
                QZ_FG_ERR_INVALID_PARAMETER);
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    const uint32_t nRet = WithDeviceHandle([&](void*) {
        return ConvertGenTLError(m_stCtiInfo.stFunc.QZ_GCLoadUpgradeFile(m_hRemotePort, strFilePathName));
    });
    if (nRet != QZ_FG_OK) {
        DEV_LOG(LOG_LEVEL_ERROR, kMethod, "LoadUpgradeFile[%s] failed, nRet[0x%x]", pPath, nRet);
        return nRet;
    }
    // Success means only that the upgrade has begun. Its progress is asked for with
    // GetUpgradeProcess.
    DEV_LOG(LOG_LEVEL_INFO, kMethod, "LoadUpgradeFile[%s] success, start upgrading", pPath);
    return QZ_FG_OK;
}

uint32_t CFGDevice::GetUpgradeProcess(uint32_t* pnProcess) {
    static const char* const kMethod = "CFGDevice::GetUpgradeProcess";
    if (pnProcess == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    // A closed or lost device has no upgrade running: its handle's refusal
    // must not read as the end of one. WithDeviceHandle refuses both.
    bool bReached = false;
    uint32_t nRet = WithDeviceHandle([&](void*) {
        bReached = true;
        return ConvertGenTLError(m_stCtiInfo.stFunc.QZ_GCGetUpgradeProcess(m_hRemotePort, pnProcess));
    });
    if (nRet == QZ_FG_OK) return QZ_FG_OK;
    // The same code has two meanings, and bReached separates them. If the producer itself answered
    // "invalid handle", the caller gets 100 and success; if WithDeviceHandle refused and the
    // lambda never ran, the caller gets the error.
    if (bReached && nRet == QZ_FG_ERR_INVALID_HANDLE) {
        // The producer's port answers so once the upgrade has ended.
        *pnProcess = 100;
        return QZ_FG_OK;
    }
    DEV_LOG(LOG_LEVEL_ERROR, kMethod, "GetUpgradeProcess failed, nRet[0x%x] nProcess[%d]", nRet, *pnProcess);
    return nRet;
}

// Replaces the previous registration; a null callback turns the report off, since DeviceLost then
// starts no thread. The lock keeps callback and user pointer a matching pair for DeviceLost, which
// copies both under it. A report already started keeps its own copy.
uint32_t CFGDevice::RegisterExceptionCallBack(QZFG_EXCEPTION_CALLBACK cbException, void* pUser) {
    CLockGuard guard(&m_csEventEntry);
    m_pExceptionCallBack = cbException;
    m_pExceptionUser = pUser;
    return QZ_FG_OK;
}

uint32_t CFGDevice::ReadPort(void* pBuffer, int64_t nAddress, uint64_t nLength, uint64_t* pnReadLen) {
    const auto pRead = m_stCtiInfo.stFunc.QZ_GCReadPort;
    if (pRead == nullptr) return QZ_FG_ERR_LOAD_LIBRARY;
    if (pnReadLen == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    return WithDeviceHandle([&](void*) {
        // The size goes in as the wanted length and comes back as the length really read: a
        // request for 256 bytes that yields 64 stores 64. *pnReadLen is left alone on failure.
        size_t nSize = static_cast<size_t>(nLength);
        const int32_t g = pRead(m_hRemotePort, static_cast<uint64_t>(nAddress), pBuffer, &nSize);
        if (g != 0) return ConvertGenTLError(g);
        *pnReadLen = nSize;
        return QZ_FG_OK;
    });
}

uint32_t CFGDevice::WritePort(const void* pBuffer, int64_t nAddress, uint64_t nLength, uint64_t* pnWriteLen) {
    const auto pWrite = m_stCtiInfo.stFunc.QZ_GCWritePort;
    if (pWrite == nullptr) return QZ_FG_ERR_LOAD_LIBRARY;
    return WithDeviceHandle([&](void*) {
        size_t nSize = static_cast<size_t>(nLength);
        const int32_t g = pWrite(m_hRemotePort, static_cast<uint64_t>(nAddress), pBuffer, &nSize);
        if (g != 0) return ConvertGenTLError(g);
        // Unlike in ReadPort the length is optional here, so a caller who passes null gets no
        // notice of a short write.
        if (pnWriteLen != nullptr) *pnWriteLen = nSize;
        return QZ_FG_OK;
    });
}
