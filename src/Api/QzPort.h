// Common base of the four layer objects. A handle is the address of such an
// object; every feature and port export calls one of these slots.
#pragma once

#include <cstdint>

#include "QZFGControl.h"

// Because a handle is compared as the address of this base, a derived pointer has to be converted
// to IQZFGPort* before it is handed out or compared; in a class with several bases the two
// addresses can differ. No slot is pure, so a layer may leave out any of them.
class IQZFGPort {
public:
    // Virtual because ClearHandleLocks deletes objects through this base pointer and the layer's
    // own destructor must run. Virtual functions also make the class polymorphic, which the
    // dynamic_cast in TypedCast requires.
    virtual ~IQZFGPort() = default;

    // An override must repeat the parameter types exactly. With a different list it would only
    // hide the slot, and calls through the base would still return QZ_FG_ERR_NOT_IMPLEMENTED;
    // marking it override lets the compiler catch this.
    virtual uint32_t GetXMLFile(uint8_t* pData, uint32_t nDataSize, uint32_t* pnDataLen);
    virtual uint32_t GetNodeAccessMode(const char* pstrName, uint32_t* pAccessMode);
    virtual uint32_t GetNodeInterfaceType(const char* pstrName, uint32_t* pInterfaceType);
    virtual uint32_t GetIntValue(const char* strValue, QZFG_INT_VALUE* pstValue);
    virtual uint32_t SetIntValue(const char* strValue, int64_t nValue);
    virtual uint32_t GetEnumValue(const char* strValue, QZFG_ENUM_VALUE* pstValue);
    virtual uint32_t SetEnumValue(const char* strValue, uint32_t nValue);
    virtual uint32_t SetEnumValueByString(const char* strValue, const char* chValue);
    virtual uint32_t GetFloatValue(const char* strValue, QZFG_FLOAT_VALUE* pstValue);
    virtual uint32_t SetFloatValue(const char* strValue, float fValue);
    virtual uint32_t GetBoolValue(const char* strValue, bool* pbValue);
    virtual uint32_t SetBoolValue(const char* strValue, bool bValue);
    virtual uint32_t GetStringValue(const char* strValue, QZFG_STRING_VALUE* pstValue);
    virtual uint32_t SetStringValue(const char* strValue, const char* chValue);
    virtual uint32_t SetCommandValue(const char* strValue);
    virtual uint32_t SetConfigIntValue(uint32_t nKey, int64_t nValue);
    virtual uint32_t FeatureSave(const char* strFileName);
    virtual uint32_t FeatureLoad(const char* strFileName);
    virtual uint32_t FileAccessRead(const char* pUserFileName, const char* pDevFileName);
    virtual uint32_t FileAccessWrite(const char* pUserFileName, const char* pDevFileName);
    virtual uint32_t InvalidateNodes();
    virtual uint32_t LoadUpgradeFile(const char* strFilePathName);
    virtual uint32_t GetUpgradeProcess(uint32_t* pnProcess);
    virtual uint32_t RegisterExceptionCallBack(QZFG_EXCEPTION_CALLBACK cbException, void* pUser);
    virtual uint32_t RegisterEventCallBack(const char* strEventName, QZFG_EVENT_CALLBACK cbEvent, void* pUser);
    virtual uint32_t ReadPort(void* pBuffer, int64_t nAddress, uint64_t nLength, uint64_t* pnReadLen);
    virtual uint32_t WritePort(const void* pBuffer, int64_t nAddress, uint64_t nLength, uint64_t* pnWriteLen);

protected:
    // The shared body of every slot a layer does not override.
    static uint32_t NotSupported() { return QZ_FG_ERR_NOT_IMPLEMENTED; }
};
