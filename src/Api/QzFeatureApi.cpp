// Feature and port exports: each runs the feature frame and calls one port slot.
#include "QZFGControl.h"
#include "QzFrames.h"

using qzfg::FeatureFrame;

// Params has to name its first parameter hHandle, since the body passes that name to FeatureFrame.
// Name is used twice, for the export and for the port method, so the two must be spelled alike:
// GetIntValue yields QZ_FG_GetIntValue, which calls p->GetIntValue(strValue, pstValue). The lambda
// captures by reference, which holds because FeatureFrame runs it before returning. A handle that
// is not registered gives QZ_FG_ERR_INVALID_HANDLE and the slot is not called.
#define QZ_FEATURE_EXPORT(Name, Params, Call)                                              \
    extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_##Name Params {                         \
        return FeatureFrame(hHandle, [&](IQZFGPort* p) { return p->Name Call; });          \
    }

// Params and Call each carry their own parentheses, so the commas inside them do not split the
// macro's three arguments; a slot without arguments still needs (), as InvalidateNodes shows.
// Pointers and names go on as given, and the slot's result code comes back unchanged.
QZ_FEATURE_EXPORT(GetXMLFile, (QZFG_HANDLE hHandle, uint8_t* pData, uint32_t nDataSize, uint32_t* pnDataLen),
                  (pData, nDataSize, pnDataLen))
QZ_FEATURE_EXPORT(GetNodeAccessMode, (QZFG_HANDLE hHandle, const char* pstrName, uint32_t* pAccessMode),
                  (pstrName, pAccessMode))
QZ_FEATURE_EXPORT(GetNodeInterfaceType, (QZFG_HANDLE hHandle, const char* pstrName, uint32_t* pInterfaceType),
                  (pstrName, pInterfaceType))
QZ_FEATURE_EXPORT(GetIntValue, (QZFG_HANDLE hHandle, const char* strValue, QZFG_INT_VALUE* pstValue),
                  (strValue, pstValue))
QZ_FEATURE_EXPORT(SetIntValue, (QZFG_HANDLE hHandle, const char* strValue, int64_t nValue), (strValue, nValue))
QZ_FEATURE_EXPORT(GetEnumValue, (QZFG_HANDLE hHandle, const char* strValue, QZFG_ENUM_VALUE* pstValue),
                  (strValue, pstValue))
QZ_FEATURE_EXPORT(SetEnumValue, (QZFG_HANDLE hHandle, const char* strValue, uint32_t nValue), (strValue, nValue))
QZ_FEATURE_EXPORT(SetEnumValueByString, (QZFG_HANDLE hHandle, const char* strValue, const char* chValue),
                  (strValue, chValue))
QZ_FEATURE_EXPORT(GetFloatValue, (QZFG_HANDLE hHandle, const char* strValue, QZFG_FLOAT_VALUE* pstValue),
                  (strValue, pstValue))
QZ_FEATURE_EXPORT(SetFloatValue, (QZFG_HANDLE hHandle, const char* strValue, float fValue), (strValue, fValue))
QZ_FEATURE_EXPORT(GetBoolValue, (QZFG_HANDLE hHandle, const char* strValue, bool* pbValue), (strValue, pbValue))
QZ_FEATURE_EXPORT(SetBoolValue, (QZFG_HANDLE hHandle, const char* strValue, bool bValue), (strValue, bValue))
QZ_FEATURE_EXPORT(GetStringValue, (QZFG_HANDLE hHandle, const char* strValue, QZFG_STRING_VALUE* pstValue),
                  (strValue, pstValue))
QZ_FEATURE_EXPORT(SetStringValue, (QZFG_HANDLE hHandle, const char* strValue, const char* chValue),
                  (strValue, chValue))
QZ_FEATURE_EXPORT(SetCommandValue, (QZFG_HANDLE hHandle, const char* strValue), (strValue))
QZ_FEATURE_EXPORT(SetConfigIntValue, (QZFG_HANDLE hHandle, uint32_t nKey, int64_t nValue), (nKey, nValue))
QZ_FEATURE_EXPORT(FeatureSave, (QZFG_HANDLE hHandle, const char* strFileName), (strFileName))
QZ_FEATURE_EXPORT(FeatureLoad, (QZFG_HANDLE hHandle, const char* strFileName), (strFileName))
QZ_FEATURE_EXPORT(InvalidateNodes, (QZFG_HANDLE hHandle), ())
QZ_FEATURE_EXPORT(LoadUpgradeFile, (QZFG_HANDLE hHandle, const char* strFilePathName), (strFilePathName))
QZ_FEATURE_EXPORT(GetUpgradeProcess, (QZFG_HANDLE hHandle, uint32_t* pnProcess), (pnProcess))
QZ_FEATURE_EXPORT(RegisterExceptionCallBack, (QZFG_HANDLE hHandle, QZFG_EXCEPTION_CALLBACK cbException, void* pUser),
                  (cbException, pUser))
QZ_FEATURE_EXPORT(RegisterEventCallBack,
                  (QZFG_HANDLE hHandle, const char* strEventName, QZFG_EVENT_CALLBACK cbEvent, void* pUser),
                  (strEventName, cbEvent, pUser))
QZ_FEATURE_EXPORT(ReadPort, (QZFG_HANDLE hHandle, void* pBuffer, int64_t nAddress, uint64_t nLength, uint64_t* pnReadLen),
                  (pBuffer, nAddress, nLength, pnReadLen))
QZ_FEATURE_EXPORT(WritePort,
                  (QZFG_HANDLE hHandle, const void* pBuffer, int64_t nAddress, uint64_t nLength, uint64_t* pnWriteLen),
                  (pBuffer, nAddress, nLength, pnWriteLen))

// The file transfers check their record before any lock.
extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_FileAccessRead(QZFG_HANDLE hHandle, QZFG_FILE_ACCESS* pstFileAccess) {
    // Tested ahead of the handle, so a null record with a bad handle reports the parameter error,
    // not the handle error.
    if (pstFileAccess == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    // The record is read inside the lambda, after the lock is taken, so the caller must keep it
    // alive and unchanged until the export returns.
    return FeatureFrame(hHandle, [&](IQZFGPort* p) {
        return p->FileAccessRead(pstFileAccess->pUserFileName, pstFileAccess->pDevFileName);
    });
}

// Written out like the read export because the macro can neither test an argument first nor unpack
// a record into two names.
extern "C" QZ_FG_API uint32_t QZ_FG_CALL QZ_FG_FileAccessWrite(QZFG_HANDLE hHandle, QZFG_FILE_ACCESS* pstFileAccess) {
    if (pstFileAccess == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    // The handle lock stays held until the slot returns, so other threads' feature calls on this
    // handle wait that long; image calls take a different lock.
    return FeatureFrame(hHandle, [&](IQZFGPort* p) {
        // The user file name comes first here as in the read: the slot, not the argument order,
        // sets the direction.
        return p->FileAccessWrite(pstFileAccess->pUserFileName, pstFileAccess->pDevFileName);
    });
}
