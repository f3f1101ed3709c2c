// The interface's feature, port and upgrade slots. Reads go to the card's
// registers (the node map's cache is bypassed); everything that changes the
// card needs a control-access handle.
#include <cstring>

#include "CFGInterface.h"
#include "FGInterfaceLog.h"
#include "QzGenTLError.h"

// The single test behind the slots that change the card. pMethod serves only to put the calling
// slot's name in the log.
uint32_t CFGInterface::CheckControlAccess(const char* pMethod) const {
    if (m_nAccess == QZ_FG_ACCESS_CONTROL) return QZ_FG_OK;
    IF_LOG(LOG_LEVEL_ERROR, pMethod, "Access denied, need ControlAccess, m_nAccess[%d]", static_cast<int32_t>(m_nAccess));
    return QZ_FG_ERR_ACCESS_DENIED;
}

// The node map is checked before the access mode, so an interface without one reports
// QZ_FG_ERR_NOT_INITIALIZED even where control access is missing as well. Callers may use
// m_pcXmlParse without another null check once this returns QZ_FG_OK.
uint32_t CFGInterface::CheckNodeMap(const char* pMethod, bool bNeedControl) const {
    if (m_pcXmlParse == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
    return bNeedControl ? CheckControlAccess(pMethod) : QZ_FG_OK;
}

// The typed slots: the checks, then the node map's own operation.
#define IF_NODE_SLOT(Method, bNeedControl, Call)                            \
    do {                                                                    \
        const uint32_t nCheck = CheckNodeMap("CFGInterface::" Method, bNeedControl); \
        if (nCheck != QZ_FG_OK) return nCheck;                              \
        return m_pcXmlParse->Call;                                          \
    } while (0)

// Makes its own check instead of using the macro because it logs the missing node map, which
// CheckNodeMap reports by its return value alone.
uint32_t CFGInterface::GetNodeAccessMode(const char* pstrName, uint32_t* pAccessMode) {
    if (m_pcXmlParse == nullptr) {
        IF_LOG(LOG_LEVEL_ERROR, "CFGInterface::GetNodeAccessMode", "Not initalized, m_pcXmlParse is null");
        return QZ_FG_ERR_NOT_INITIALIZED;
    }
    return m_pcXmlParse->GetNodeAccessMode(pstrName, pAccessMode);
}

uint32_t CFGInterface::GetNodeInterfaceType(const char* pstrName, uint32_t* pInterfaceType) {
    // The macro returns on both of its paths, so nothing placed after it in a slot would run. Its
    // name argument must be a string literal, as it is joined to "CFGInterface::" at compile time.
    IF_NODE_SLOT("GetNodeInterfaceType", false, GetNodeInterfaceType(pstrName, pInterfaceType));
}
uint32_t CFGInterface::GetIntValue(const char* strValue, QZFG_INT_VALUE* pstValue) {
    IF_NODE_SLOT("GetIntValue", false, GetIntValue(strValue, pstValue, true));
}
uint32_t CFGInterface::SetIntValue(const char* strValue, int64_t nValue) {
    IF_NODE_SLOT("SetIntValue", true, SetIntValue(strValue, nValue));
}
uint32_t CFGInterface::GetEnumValue(const char* strValue, QZFG_ENUM_VALUE* pstValue) {
    IF_NODE_SLOT("GetEnumValue", false, GetEnumValue(strValue, pstValue, true));
}
uint32_t CFGInterface::SetEnumValue(const char* strValue, uint32_t nValue) {
    IF_NODE_SLOT("SetEnumValue", true, SetEnumValue(strValue, nValue));
}
uint32_t CFGInterface::SetEnumValueByString(const char* strValue, const char* chValue) {
    IF_NODE_SLOT("SetEnumValueByString", true, SetEnumValueByString(strValue, chValue));
}
uint32_t CFGInterface::GetFloatValue(const char* strValue, QZFG_FLOAT_VALUE* pstValue) {
    IF_NODE_SLOT("GetFloatValue", false, GetFloatValue(strValue, pstValue, true));
}
uint32_t CFGInterface::SetFloatValue(const char* strValue, float fValue) {
    IF_NODE_SLOT("SetFloatValue", true, SetFloatValue(strValue, fValue));
}
uint32_t CFGInterface::GetBoolValue(const char* strValue, bool* pbValue) {
    // The node map calls this operation GetBooleanValue, so the logged slot name and the called
    // method differ here and in SetBoolValue.
    IF_NODE_SLOT("GetBoolValue", false, GetBooleanValue(strValue, pbValue, true));
}
uint32_t CFGInterface::SetBoolValue(const char* strValue, bool bValue) {
    IF_NODE_SLOT("SetBoolValue", true, SetBooleanValue(strValue, bValue));
}
uint32_t CFGInterface::GetStringValue(const char* strValue, QZFG_STRING_VALUE* pstValue) {
    IF_NODE_SLOT("GetStringValue", false, GetStringValue(strValue, pstValue, true));
}
uint32_t CFGInterface::SetStringValue(const char* strValue, const char* chValue) {
    IF_NODE_SLOT("SetStringValue", true, SetStringValue(strValue, chValue));
}
uint32_t CFGInterface::SetCommandValue(const char* strValue) {
    // Running a command acts on the card, so it needs control access like the setters although no
    // value is passed.
    IF_NODE_SLOT("SetCommandValue", true, SetCommandValue(strValue));
}
// Needs a node map but no control access, so handles opened in other modes can use it too.
uint32_t CFGInterface::InvalidateNodes() { IF_NODE_SLOT("InvalidateNodes", false, InvalidateNodes()); }

// Device-file transfers through the node map's file-access features.
uint32_t CFGInterface::FileAccessRead(const char* pUserFileName, const char* pDevFileName) {
    // Reading a file from the card leaves the card as it is, so any access mode will do;
    // FileAccessWrite asks for control.
    const uint32_t nCheck = CheckNodeMap("CFGInterface::FileAccessRead", false);
    return nCheck != QZ_FG_OK ? nCheck : m_pcXmlParse->FileAccessRead(pUserFileName, pDevFileName);
}
uint32_t CFGInterface::FileAccessWrite(const char* pUserFileName, const char* pDevFileName) {
    const uint32_t nCheck = CheckNodeMap("CFGInterface::FileAccessWrite", true);
    return nCheck != QZ_FG_OK ? nCheck : m_pcXmlParse->FileAccessWrite(pUserFileName, pDevFileName);
}

#undef IF_NODE_SLOT

// Can be called twice, first for the size and then for the data. For plain XML of 5000 bytes, a
// null pData with nDataSize 0 sets *pnDataLen to 5000 and returns QZ_FG_ERR_BUFFER_TOO_SMALL; a
// second call with 5000 bytes copies the text. A buffer of 4000 bytes gets the same error and the
// same length, and nothing is copied.
uint32_t CFGInterface::GetXMLFile(uint8_t* pData, uint32_t nDataSize, uint32_t* pnDataLen) {
    static const char* const kMethod = "CFGInterface::GetXMLFile";
    // A null buffer is allowed only together with size 0, the form of the size query.
    if (pnDataLen == nullptr || (pData == nullptr && nDataSize != 0)) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "Invalid param, pData[%p], nDataSize[%d], pnDataLen[%p]",
               static_cast<void*>(pData), static_cast<int32_t>(nDataSize), static_cast<void*>(pnDataLen));
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    if (m_pcXmlParse == nullptr || m_pXmlData == nullptr || m_stXmlInfo.nLength == 0) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "Not initalized, m_pcXmlParse[%p], nXmlDataLen[%d]",
               static_cast<void*>(m_pcXmlParse), static_cast<int32_t>(m_stXmlInfo.nLength));
        return QZ_FG_ERR_NOT_INITIALIZED;
    }
    // For zipped data nLength is the packed size, which says nothing about the space the XML
    // needs, so the node map unpacks it and handles the caller's buffer and length itself.
    if (m_stXmlInfo.nExtension == XML_EXTENSION_ZIP) {
        return m_pcXmlParse->GetXmlDataFromZipData(m_pXmlData, m_stXmlInfo.nLength, pData, nDataSize, pnDataLen);
    }
    if (m_stXmlInfo.nExtension != XML_EXTENSION_XML) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "Unknow xml extention, extension[%d]",
               static_cast<int32_t>(m_stXmlInfo.nExtension));
        return QZ_FG_ERR_NOT_IMPLEMENTED;
    }
    *pnDataLen = m_stXmlInfo.nLength;
    // The length has been stored before this return, so the caller knows how much to allocate for
    // the next try.
    if (pData == nullptr || nDataSize < m_stXmlInfo.nLength) return QZ_FG_ERR_BUFFER_TOO_SMALL;
    // Copies exactly nLength bytes and adds no terminator; the caller must go by *pnDataLen.
    std::memcpy(pData, m_pXmlData, m_stXmlInfo.nLength);
    return QZ_FG_OK;
}

// Checks access itself and needs no node map: the file name goes straight to the producer library
// together with the interface handle.
uint32_t CFGInterface::LoadUpgradeFile(const char* strFilePathName) {
    static const char* const kMethod = "CFGInterface::LoadUpgradeFile";
    if (m_nAccess != QZ_FG_ACCESS_CONTROL) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "Access denied, need ControlAccess, m_nAccess[%d], nRet[0x%x]",
               static_cast<int32_t>(m_nAccess), QZ_FG_ERR_ACCESS_DENIED);
        return QZ_FG_ERR_ACCESS_DENIED;
    }
    const int32_t g = m_stCtiInfo.stFunc.QZ_GCLoadUpgradeFile(m_hInterface, strFilePathName);
    // Used for the log lines only, since printing a null pointer with %s is undefined. The library
    // has received the original pointer.
    const char* shown = strFilePathName != nullptr ? strFilePathName : "";
    if (g != 0) {
        const uint32_t nRet = ConvertGenTLError(g);
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "LoadUpgradeFile failed, strFilePathName[%s], nRet[0x%x]", shown, nRet);
        return nRet;
    }
    IF_LOG(LOG_LEVEL_INFO, kMethod, "LoadUpgradeFile success, strFilePathName[%s]", shown);
    return QZ_FG_OK;
}

// Gives IfOutputCall the output pointer, both messages and the library call as a lambda. No
// control access is asked for, so progress can also be read through other handles.
uint32_t CFGInterface::GetUpgradeProcess(uint32_t* pnProcess) {
    return IfOutputCall("CFGInterface::GetUpgradeProcess", m_chInterfaceID, pnProcess, "Invalid param, pnProcess is NULL",
                        "Get upgrade process failed [0x%x]",
                        [&] { return m_stCtiInfo.stFunc.QZ_GCGetUpgradeProcess(m_hInterface, pnProcess); });
}

// nSize carries the requested length into the call and the transferred length out of it. If 64
// bytes are asked for and the library reports 60, the result is QZ_FG_OK with *pnReadLen 60, so
// callers must compare the two. On an error *pnReadLen is left untouched.
uint32_t CFGInterface::ReadPort(void* pBuffer, int64_t nAddress, uint64_t nLength, uint64_t* pnReadLen) {
    if (m_stCtiInfo.stFunc.QZ_GCReadPort == nullptr) return QZ_FG_ERR_LOAD_LIBRARY;
    if (pnReadLen == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    size_t nSize = static_cast<size_t>(nLength);
    const int32_t g =
        m_stCtiInfo.stFunc.QZ_GCReadPort(m_hInterface, static_cast<uint64_t>(nAddress), pBuffer, &nSize);
    if (g != 0) return ConvertGenTLError(g);
    *pnReadLen = nSize;
    return QZ_FG_OK;
}

// Access is checked first, so a handle without control gets QZ_FG_ERR_ACCESS_DENIED whether or not
// the library offers the function.
uint32_t CFGInterface::WritePort(const void* pBuffer, int64_t nAddress, uint64_t nLength, uint64_t* pnWriteLen) {
    const uint32_t nCheck = CheckControlAccess("CFGInterface::WritePort");
    if (nCheck != QZ_FG_OK) return nCheck;
    if (m_stCtiInfo.stFunc.QZ_GCWritePort == nullptr) return QZ_FG_ERR_LOAD_LIBRARY;
    size_t nSize = static_cast<size_t>(nLength);
    const int32_t g =
        m_stCtiInfo.stFunc.QZ_GCWritePort(m_hInterface, static_cast<uint64_t>(nAddress), pBuffer, &nSize);
    if (g != 0) return ConvertGenTLError(g);
    // Optional here, while ReadPort insists on its length pointer. A caller that passes null can't
    // see from the result that fewer bytes were written than requested.
    if (pnWriteLen != nullptr) *pnWriteLen = nSize;
    return QZ_FG_OK;
}
