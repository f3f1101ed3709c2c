// The device's feature file: the interface part of its parent and its own part
// in one document, written once; loading checks and applies both; the device
// parameters an interface keeps are applied to the devices opened on it.
#include <tinyxml2.h>

#include <cstring>
#include <memory>
#include <string>

#include "CFGDevice.h"
#include "CFGDeviceLog.h"
#include "CFGInterface.h"
#include "QzFeatureFile.h"
#include "QzGenTLError.h"

namespace {

// tinyxml2 returns a null text for an empty element, and comparing or assigning a std::string with
// null is undefined.
const char* OrEmpty(const char* p) { return p != nullptr ? p : ""; }

}  // namespace

// Common last step of both ways to apply device parameters: a feature file passes its root and
// perhaps a kept text, while the parameters kept by the interface come as text without a root.
uint32_t CFGDevice::LoadDeviceParameters(const char* pFileName, tinyxml2::XMLElement* pRoot,
                                         const char* pText) {
    if (m_pcXmlParse == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
    return m_pcXmlParse->FeatureLoad1(pFileName, pRoot, "DeviceModule", "DeviceParameters", pText);
}

uint32_t CFGDevice::ApplyInterfaceDeviceParameters() {
    // Copied out under the interface's lock and applied outside it: a load on another thread
    // may replace the kept text meanwhile.
    std::string strKept;
    bool bKept = false;
    {
        CLockGuard link(&InterfaceDeviceLinkLock);
        if (m_pInterface != nullptr) bKept = m_pInterface->CopyCacheFeatureBag(&strKept);
    }
    // Neither a closed interface nor one that keeps no parameters is an error; there is simply
    // nothing to apply.
    if (!bKept) return QZ_FG_OK;
    // No file is involved here, so a fixed word takes the place of the file name and the root is
    // null.
    return LoadDeviceParameters("cacheFeatureBag", nullptr, strKept.c_str());
}

// Fills model and serial number through the parent, which the caller must keep from going away by
// holding InterfaceDeviceLinkLock. The arrays are passed by reference so that sizeof gives 64 here
// and not the size of a pointer. On an error the texts may be only partly filled, so they count
// only when the result is QZ_FG_OK.
uint32_t CFGDevice::GetOwnIdentity(CFGInterface* pParent, char (&chModel)[64], char (&chSerial)[64]) {
    std::memset(chModel, 0, sizeof(chModel));
    std::memset(chSerial, 0, sizeof(chSerial));
    if (m_stCtiInfo.stFunc.QZ_IFGetDeviceInfo == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
    // By this device's own ID: a refreshed device list may have moved the index it was opened with.
    struct Field {
        int32_t nCmd;
        char* pText;
    };
    const Field fields[] = {{DEVICE_INFO_MODEL, chModel}, {DEVICE_INFO_SERIAL_NUMBER, chSerial}};
    for (const Field& f : fields) {
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        // Offers 63 of the 64 bytes, which keeps the last one for the terminator. It is set inside
        // the loop because the call may change it.
        size_t nSize = sizeof(chModel) - 1;
        const int32_t g = m_stCtiInfo.stFunc.QZ_IFGetDeviceInfo(pParent->InterfaceHandle(), m_chDeviceID,
                                                                f.nCmd, &type, f.pText, &nSize);
        // Terminates the text even if the call filled all the space it was offered. f.pText is a
        // plain pointer, so the size is taken from chModel; both arrays have the same length.
        f.pText[sizeof(chModel) - 1] = '\0';
        FlattenLineBreaks(f.pText);
        if (g != 0) return ConvertGenTLError(g);
    }
    return QZ_FG_OK;
}

// ---- save ----

uint32_t CFGDevice::FeatureSave(const char* strFileName) {
    static const char* const kMethod = "CFGDevice::FeatureSave";
    uint32_t nRet = QZ_FG_OK;
    // Runs once; every failure breaks out to the single result line at the end, and the document
    // and any lock guard are released on the way.
    do {
        if (m_pcXmlParse == nullptr) {
            nRet = QZ_FG_ERR_ERROR;
            DEV_LOG(LOG_LEVEL_ERROR, kMethod, "m_pcXmlParse is null, nRet[0x%x]", nRet);
            break;
        }
        FeatureDocumentPtr doc(NewFeatureDocument());
        if (doc == nullptr) {
            nRet = QZ_FG_ERR_RESOURCE_EXHAUSTED;
            DEV_LOG(LOG_LEVEL_ERROR, kMethod, "Create XmlDocument failed, nRet[0x%x]", nRet);
            break;
        }
        tinyxml2::XMLElement* pRoot = nullptr;
        // Creates the root under which first the interface part and then the device part are
        // placed.
        nRet = BuildFeatureFileHeader(doc.get(), &pRoot);
        if (nRet != QZ_FG_OK) break;
        // Filled while the link lock is held and used after it is released, so the module below
        // needs no access to the parent.
        char chModel[64], chSerial[64];
        {
            // The parent stays while the link lock is held.
            CLockGuard link(&InterfaceDeviceLinkLock);
            // The device can outlive its link to the interface, and without a parent there is
            // neither an interface part nor a way to query the identity.
            if (m_pInterface == nullptr) {
                nRet = QZ_FG_ERR_NOT_INITIALIZED;
                DEV_LOG(LOG_LEVEL_ERROR, kMethod, "The parent interface is closed, nRet[0x%x]", nRet);
                break;
            }
            // The interface part only; the document is written once, complete.
            nRet = m_pInterface->InnerFeatureSave(strFileName, doc.get(), pRoot, false);
            if (nRet != QZ_FG_OK) {
                DEV_LOG(LOG_LEVEL_ERROR, kMethod, "IF InnerFeatureSave to Xml faild, nRet[0x%x]", nRet);
                break;
            }
            nRet = GetOwnIdentity(m_pInterface, chModel, chSerial);
            if (nRet != QZ_FG_OK) {
                DEV_LOG(LOG_LEVEL_ERROR, kMethod, "GetDeviceInfo faild, nIndex[%d], nRet[0x%x]",
                        static_cast<int32_t>(m_nIndex), nRet);
                break;
            }
        }
        std::string strFirmware;
        // A failed read is only a warning here and the save goes on. The text still matters,
        // because LoadOwnPart compares it with the firmware version of the device that loads the
        // file.
        const uint32_t nFw = ReadFirmwareVersionOf(this, &strFirmware);
        if (nFw != QZ_FG_OK)
            DEV_LOG(LOG_LEVEL_WARNING, kMethod, "Get interface firmware version failed, nRet[0x%x]", nFw);

        tinyxml2::XMLDocument* pDoc = doc.get();
        tinyxml2::XMLElement* pModule = nullptr;
        // LoadOwnPart finds this element and its DeviceFirmwareVersion and DeviceParameters
        // children by these exact names, so a change here must be made there too.
        AddNamedElement(pDoc, pRoot, &pModule, "Category", "DeviceModule");
        AddValueElement(pDoc, pModule, "Integer", "DeviceID", "Device ID", m_chDeviceID);
        AddValueElement(pDoc, pModule, "String", "DeviceModuleName", "Device ModuleName", chModel);
        AddValueElement(pDoc, pModule, "String", "DeviceType", "Device Type",
                        FeatureFileTransportName(m_stCtiInfo.nTLType));
        AddValueElement(pDoc, pModule, "String", "DeviceSerialNumber", "Device SerialNumber", chSerial);
        AddValueElement(pDoc, pModule, "String", "DeviceFirmwareVersion", "Device Firmware Version",
                        strFirmware.c_str());
        nRet = m_pcXmlParse->FeatureAppend(strFileName, pDoc, pModule, "DeviceParameters");
        // The document is written only once the device parameters have been appended without
        // error.
        if (nRet == QZ_FG_OK)
            nRet = WriteFeatureDocument(strFileName, pDoc, m_chParentInterfaceID, m_chDeviceID);
        if (nRet != QZ_FG_OK) DEV_LOG(LOG_LEVEL_ERROR, kMethod, "FeatureSave failed, nRet[0x%x]", nRet);
    } while (false);
    return LogFeatureFileResult(QZ_DEV_SOURCE, kMethod, m_chParentInterfaceID, m_chDeviceID, "FeatureSave",
                                strFileName, nRet);
}

// ---- load ----

uint32_t CFGDevice::FeatureLoad(const char* strFileName) {
    static const char* const kMethod = "CFGDevice::FeatureLoad";
    // Refused before any parsing, but still reported through LogFeatureFileResult like every other
    // outcome.
    if (strFileName == nullptr) {
        DEV_LOG(LOG_LEVEL_ERROR, kMethod, "strFileName[null], nRet[0x%x]", QZ_FG_ERR_INVALID_PARAMETER);
        return LogFeatureFileResult(QZ_DEV_SOURCE, kMethod, m_chParentInterfaceID, m_chDeviceID,
                                    "FeatureLoad", strFileName, QZ_FG_ERR_INVALID_PARAMETER);
    }
    uint32_t nRet = QZ_FG_OK;
    do {
        if (m_pcXmlParse == nullptr) {
            nRet = QZ_FG_ERR_ERROR;
            DEV_LOG(LOG_LEVEL_ERROR, kMethod, "m_pcXmlParse is null, nRet[0x%x]", nRet);
            break;
        }
        FeatureDocumentPtr doc(NewFeatureDocument());
        if (doc == nullptr) {
            nRet = QZ_FG_ERR_OUT_OF_MEMORY;
            DEV_LOG(LOG_LEVEL_ERROR, kMethod, "Create XmlDocument failed, nRet[0x%x]", nRet);
            break;
        }
        // Three cases follow: plain text goes straight to this device's parser without touching
        // the interface, an unreadable file is refused, and anything else is treated as a document
        // with an interface part and a device part.
        const FeatureFileKind kind = ReadFeatureFile(doc.get(), strFileName);
        if (kind == FeatureFileKind::PlainText) {
            // No markup at all: a plain persistence file, for this device alone.
            nRet = m_pcXmlParse->FeatureLoad(strFileName);
            if (nRet != QZ_FG_OK) DEV_LOG(LOG_LEVEL_ERROR, kMethod, "FeatureLoad failed, nRet[0x%x]", nRet);
            break;
        }
        if (kind == FeatureFileKind::Unreadable) {
            nRet = QZ_FG_ERR_INVALID_PARAMETER;
            DEV_LOG(LOG_LEVEL_ERROR, kMethod, "Parse file error, nRet[0x%x]", nRet);
            break;
        }
        tinyxml2::XMLElement* pRoot = doc->FirstChildElement();
        {
            // Held through the whole interface load so that the parent cannot be detached in the
            // middle of it. The scope ends before LoadOwnPart, which takes the same lock itself.
            CLockGuard link(&InterfaceDeviceLinkLock);
            if (m_pInterface == nullptr) {
                nRet = QZ_FG_ERR_NOT_INITIALIZED;
                DEV_LOG(LOG_LEVEL_ERROR, kMethod, "The parent interface is closed, nRet[0x%x]", nRet);
                break;
            }
            // The interface part changes the card: not through an interface opened for reading.
            if (m_pInterface->Access() != QZ_FG_ACCESS_CONTROL) {
                nRet = QZ_FG_ERR_ACCESS_DENIED;
                DEV_LOG(LOG_LEVEL_ERROR, kMethod,
                        "Access denied, need ControlAccess, m_nAccess[%d], nRet[0x%x]",
                        static_cast<int32_t>(m_pInterface->Access()), nRet);
                break;
            }
            // The interface part goes first, and if it fails the device part is not tried.
            nRet = m_pInterface->InnerFeatureLoad(strFileName, pRoot);
            if (nRet != QZ_FG_OK) {
                DEV_LOG(LOG_LEVEL_ERROR, kMethod, "InnerFeatureLoad faild, xml[%s], nRet[0x%x]", strFileName,
                        nRet);
                break;
            }
        }
        // By now the interface part has been loaded; an error from here on is returned but does
        // not take that part back.
        nRet = LoadOwnPart(strFileName, pRoot);
    } while (false);
    return LogFeatureFileResult(QZ_DEV_SOURCE, kMethod, m_chParentInterfaceID, m_chDeviceID, "FeatureLoad",
                                strFileName, nRet);
}

// Checks the module and the firmware version before anything is applied, then brings the text kept
// by the interface up to date, and applies the parameters last, outside the link lock.
uint32_t CFGDevice::LoadOwnPart(const char* pFileName, tinyxml2::XMLElement* pRoot) {
    // Log lines from here carry the name of the calling method, so a load reads as one operation
    // in the log.
    static const char* const kMethod = "CFGDevice::FeatureLoad";
    const uint32_t kInvalid = QZ_FG_ERR_INVALID_VALUE;
    tinyxml2::XMLElement* pModule = nullptr;
    FindElementByName(&pModule, pRoot, "DeviceModule");
    if (pModule == nullptr) {
        DEV_LOG(LOG_LEVEL_ERROR, kMethod, "No DeviceModule Node In Xml, nRet[0x%x]", kInvalid);
        return kInvalid;
    }
    std::string strFileFirmware;
    if (!FindElementValue(pModule, "DeviceFirmwareVersion", &strFileFirmware)) {
        DEV_LOG(LOG_LEVEL_ERROR, kMethod, "No InterfaceModule::DeviceFirmwareVersion Node In Xml, nRet[0x%x]",
                kInvalid);
        return kInvalid;
    }
    std::string strFirmware;
    uint32_t nRet = ReadFirmwareVersionOf(this, &strFirmware);
    if (nRet != QZ_FG_OK) {
        DEV_LOG(LOG_LEVEL_ERROR, kMethod, "Get interface firmware version failed, nRet[0x%x]", nRet);
        return nRet;
    }
    // The versions are compared as exact text, so 1.2 and 1.20 count as different and the file is
    // refused.
    if (strFileFirmware != strFirmware) {
        DEV_LOG(LOG_LEVEL_ERROR, kMethod, "Check DevFirmVersion faild, nRet[0x%x]", kInvalid);
        return kInvalid;
    }
    // A text kept by the interface is refreshed by this file (never created or dropped here).
    tinyxml2::XMLElement* pValue = nullptr;
    // Missing parameters are not an error yet: they are refused below only if the interface keeps
    // a text, and otherwise LoadDeviceParameters decides.
    const bool bHasParams = FindElementValue(pModule, "DeviceParameters", nullptr, &pValue);
    std::string strKept;
    bool bKept = false;
    {
        // Copying, comparing and replacing the kept text happen under one lock, so another thread
        // cannot change it between these steps.
        CLockGuard link(&InterfaceDeviceLinkLock);
        if (m_pInterface != nullptr && m_pInterface->CopyCacheFeatureBag(&strKept)) {
            bKept = true;
            if (!bHasParams) {
                DEV_LOG(LOG_LEVEL_ERROR, kMethod,
                        "No InterfaceModule::DeviceFirmwareVersion Node In Xml[%s], nRet[0x%x]", pFileName,
                        kInvalid);
                return kInvalid;
            }
            // Text that is already the same is not stored again. pValue is set here, because a
            // file without the element has returned above.
            if (strKept != OrEmpty(pValue->GetText())) {
                nRet = m_pInterface->CacheFeatureBag(pValue);
                if (nRet != QZ_FG_OK) {
                    DEV_LOG(LOG_LEVEL_ERROR, kMethod, "CacheFeatureBag failed, nRet[0x%x]", nRet);
                    return nRet;
                }
                // Keeps the local copy equal to what the interface now holds, since this copy is
                // what gets applied below.
                strKept = OrEmpty(pValue->GetText());
            }
        }
    }
    // Uses the local copy, so the lock is no longer needed. With nothing kept, the text is null
    // and the document root is the source.
    nRet = LoadDeviceParameters(pFileName, pRoot, bKept ? strKept.c_str() : nullptr);
    if (nRet != QZ_FG_OK) DEV_LOG(LOG_LEVEL_ERROR, kMethod, "FeatureLoad failed, nRet[0x%x]", nRet);
    return nRet;
}
