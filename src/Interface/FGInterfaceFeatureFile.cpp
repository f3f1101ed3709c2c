// The interface's feature file: saving its identity and parameters, loading a
// file back (the interface part checked and applied, the device part applied to
// the first device in the slots or kept for the devices opened later), and the
// kept device parameters.
#include <tinyxml2.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "CFGDevice.h"
#include "CFGInterface.h"
#include "FGInterfaceLog.h"
#include "QzFeatureFile.h"
#include "QzFrames.h"

namespace {

// An XML element without text yields a null GetText(), and comparing a std::string with a null
// pointer is undefined, so the caller compares with "" instead.
const char* OrEmpty(const char* p) { return p != nullptr ? p : ""; }

}  // namespace

// Fills three 64-byte texts that are zeroed first, so they stay terminated on an early return too.
// Only the serial number is mandatory: if it can't be read, the error goes back at once, and since
// it is asked for first, model and version are then still empty. A failed model or version just
// leaves an empty text and the result stays QZ_FG_OK.
uint32_t CFGInterface::GetOwnIdentity(char (&chModel)[64], char (&chSerial)[64], char (&chVersion)[64]) {
    std::memset(chModel, 0, sizeof(chModel));
    std::memset(chSerial, 0, sizeof(chSerial));
    std::memset(chVersion, 0, sizeof(chVersion));
    if (m_stCtiInfo.stFunc.QZ_TLGetInterfaceInfo == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
    // By this card's own ID: a refreshed interface list may have moved the index it was opened with.
    struct Field {
        int32_t nCmd;
        char* pText;
        bool bRequired;
    };
    const Field fields[] = {
        {INTERFACE_INFO_SERIAL_NUMBER, chSerial, true},
        {INTERFACE_INFO_MODEL_NAME, chModel, false},
        {INTERFACE_INFO_VERSION, chVersion, false},
    };
    for (const Field& f : fields) {
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        // One byte less than the 64 of the array, leaving room for the terminator. sizeof must be
        // taken of chModel, a reference to an array: f.pText is a plain pointer and would give the
        // pointer's size. The size is set anew in each pass because the call receives it by
        // address and may change it.
        size_t nSize = sizeof(chModel) - 1;
        const int32_t g = m_stCtiInfo.stFunc.QZ_TLGetInterfaceInfo(m_stCtiInfo.hTL, m_chInterfaceID, f.nCmd,
                                                                   &type, f.pText, &nSize);
        // Ends the text at index 63 whatever the library wrote, so that FlattenLineBreaks meets a
        // terminated string.
        f.pText[sizeof(chModel) - 1] = '\0';
        FlattenLineBreaks(f.pText);
        // Drops anything the library left in the buffer before failing, so that a partial text
        // can't reach a saved file or a version check.
        if (g != 0) {
            f.pText[0] = '\0';
            if (f.bRequired) return ConvertGenTLError(g);
        }
    }
    return QZ_FG_OK;
}

// Serves the interface and its devices alike through their common port interface. On failure the
// text is empty and the error is returned. Callers log that error and carry on with the empty
// text, so an unreadable version never equals a non-empty one from a file.
uint32_t ReadFirmwareVersionOf(IQZFGPort* pPort, std::string* pValue) {
    QZFG_STRING_VALUE st;
    std::memset(&st, 0, sizeof(st));
    const uint32_t nRet = pPort->GetStringValue("DeviceFirmwareVersion", &st);
    pValue->clear();
    // The length is bounded by the array, so a value that fills chValue without a terminator is
    // still read within its limits.
    if (nRet == QZ_FG_OK) pValue->assign(st.chValue, strnlen(st.chValue, sizeof(st.chValue)));
    FlattenLineBreaks(pValue);
    return nRet;
}

// ---- save ----

uint32_t CFGInterface::FeatureSave(const char* strFileName) {
    static const char* const kMethod = "CFGInterface::FeatureSave";
    uint32_t nRet = QZ_FG_OK;
    do {
        if (m_pcXmlParse == nullptr) {
            nRet = QZ_FG_ERR_NOT_INITIALIZED;
            IF_LOG(LOG_LEVEL_ERROR, kMethod, "Not initialized, m_pcXmlParse[null], nRet[0x%x]", nRet);
            break;
        }
        FeatureDocumentPtr doc(NewFeatureDocument());
        if (doc == nullptr) {
            nRet = QZ_FG_ERR_RESOURCE_EXHAUSTED;
            IF_LOG(LOG_LEVEL_ERROR, kMethod, "new Xml document failed, nRet[0x%x]", nRet);
            break;
        }
        tinyxml2::XMLElement* pRoot = nullptr;
        nRet = BuildFeatureFileHeader(doc.get(), &pRoot);
        // Runs only once the header has supplied pRoot, the element the interface's category is
        // hung under. A null file name that gets this far is turned down there with
        // QZ_FG_ERR_INVALID_PARAMETER.
        if (nRet == QZ_FG_OK) nRet = InnerFeatureSave(strFileName, doc.get(), pRoot);
        if (nRet != QZ_FG_OK)
            IF_LOG(LOG_LEVEL_ERROR, kMethod, "InnerFeatureSave to Xml faild, nRet[0x%x]", nRet);
    } while (false);
    return LogFeatureFileResult(QZ_IF_SOURCE, kMethod, m_chInterfaceID, "", "FeatureSave", strFileName, nRet);
}

// Adds the InterfaceModule category with the identity first and then has the node map add the
// parameters to it. DeviceVersion and DeviceFirmwareVersion are the two values InnerFeatureLoad
// compares later, so their names and their text form must stay the same on both sides.
uint32_t CFGInterface::InnerFeatureSave(const char* pFileName, tinyxml2::XMLDocument* pDoc,
                                        tinyxml2::XMLElement* pRoot, bool bWrite) {
    static const char* const kMethod = "CFGInterface::InnerFeatureSave";
    if (pFileName == nullptr || pDoc == nullptr || pRoot == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    if (m_pcXmlParse == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
    char chModel[64], chSerial[64], chVersion[64];
    uint32_t nRet = GetOwnIdentity(chModel, chSerial, chVersion);
    if (nRet != QZ_FG_OK) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "Get GetInterfaceInfo failed, nRet[0x%x]", nRet);
        return nRet;
    }
    std::string strFirmware;
    // A failed firmware read is only a warning: the save goes on with an empty value, and nRet is
    // overwritten by the result of the parameter save below.
    nRet = ReadFirmwareVersionOf(this, &strFirmware);
    if (nRet != QZ_FG_OK)
        IF_LOG(LOG_LEVEL_WARNING, kMethod, "Get interface firmware version failed, nRet[0x%x]", nRet);

    tinyxml2::XMLElement* pModule = nullptr;
    AddNamedElement(pDoc, pRoot, &pModule, "Category", "InterfaceModule");
    AddValueElement(pDoc, pModule, "String", "DeviceModuleName", "Device ModuleName", chModel);
    AddValueElement(pDoc, pModule, "String", "DeviceType", "Device Type",
                    FeatureFileTransportName(m_stCtiInfo.nTLType));
    AddValueElement(pDoc, pModule, "String", "DeviceSerialNumber", "Device SerialNumber", chSerial);
    AddValueElement(pDoc, pModule, "String", "DeviceVersion", "Device Version", chVersion);
    AddValueElement(pDoc, pModule, "String", "DeviceFirmwareVersion", "Device Firmware Version",
                    strFirmware.c_str());
    // Both branches put the parameters under pModule with the same name, InterfaceParameters,
    // which InnerFeatureLoad asks for. bWrite picks the node map's save or its append, and that
    // call's result is the result of the whole method.
    nRet = bWrite ? m_pcXmlParse->FeatureSave(pFileName, pDoc, pModule, "InterfaceParameters")
                  : m_pcXmlParse->FeatureAppend(pFileName, pDoc, pModule, "InterfaceParameters");
    if (nRet != QZ_FG_OK)
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "CFGInterface::FeatureSave failed, nRet[0x%x]", nRet);
    return nRet;
}

// ---- load ----

uint32_t CFGInterface::FeatureLoad(const char* strFileName) {
    static const char* const kMethod = "CFGInterface::FeatureLoad";
    if (strFileName == nullptr) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "strFileName[null], nRet[0x%x]", QZ_FG_ERR_INVALID_PARAMETER);
        return LogFeatureFileResult(QZ_IF_SOURCE, kMethod, m_chInterfaceID, "", "FeatureLoad", strFileName,
                                    QZ_FG_ERR_INVALID_PARAMETER);
    }
    if (m_nAccess != QZ_FG_ACCESS_CONTROL) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "Access denied, need ControlAccess, m_nAccess[%d], nRet[0x%x]",
               static_cast<int32_t>(m_nAccess), QZ_FG_ERR_ACCESS_DENIED);
        return QZ_FG_ERR_ACCESS_DENIED;
    }
    uint32_t nRet = QZ_FG_OK;
    do {
        if (m_pcXmlParse == nullptr) {
            nRet = QZ_FG_ERR_INVALID_PARAMETER;
            break;
        }
        FeatureDocumentPtr doc(NewFeatureDocument());
        if (doc == nullptr) {
            nRet = QZ_FG_ERR_OUT_OF_MEMORY;
            IF_LOG(LOG_LEVEL_ERROR, kMethod, "Create XmlDocument failed, nRet[0x%x]", nRet);
            break;
        }
        // Decides the path: plain text is loaded as a whole, an unreadable file is refused, and
        // anything else is treated as XML with the document already filled.
        const FeatureFileKind kind = ReadFeatureFile(doc.get(), strFileName);
        if (kind == FeatureFileKind::PlainText) {
            // No markup at all: a plain persistence file.
            nRet = m_pcXmlParse->FeatureLoad(strFileName);
            if (nRet != QZ_FG_OK)
                IF_LOG(LOG_LEVEL_ERROR, kMethod, "CFGDevice::FeatureLoad failed, nRet[0x%x]", nRet);
            break;
        }
        if (kind == FeatureFileKind::Unreadable) {
            nRet = QZ_FG_ERR_INVALID_PARAMETER;
            IF_LOG(LOG_LEVEL_ERROR, kMethod, "Parse file error, nRet[0x%x]", nRet);
            break;
        }
        // May be null for a document without elements. InnerFeatureLoad accepts that and returns
        // an error, so the search for DeviceModule below never starts from a null root.
        tinyxml2::XMLElement* pRoot = doc->FirstChildElement();
        // The interface part comes first, and its failure ends the load before any device is
        // touched or any kept parameters change.
        nRet = InnerFeatureLoad(strFileName, pRoot);
        if (nRet != QZ_FG_OK) {
            IF_LOG(LOG_LEVEL_ERROR, kMethod, "InnerFeatureLoad [%s] faild, nRet[0x%x]", strFileName, nRet);
            break;
        }
        tinyxml2::XMLElement* pDevModule = nullptr;
        FindElementByName(&pDevModule, pRoot, "DeviceModule");
        // A file with interface settings alone is valid: nRet still holds QZ_FG_OK from the
        // interface part, so the load succeeds with just a warning.
        if (pDevModule == nullptr) {
            IF_LOG(LOG_LEVEL_WARNING, kMethod,
                   "No DeviceModule Node In Xml[%s] Check the .qpk file, nRet[0x%x]", strFileName, QZ_FG_OK);
            break;
        }
        // By now the interface parameters are applied. An error from the device part is returned
        // as the result of the load but does not take them back.
        nRet = LoadDevicePart(strFileName, pRoot, pDevModule);
    } while (false);
    return LogFeatureFileResult(QZ_IF_SOURCE, kMethod, m_chInterfaceID, "", "FeatureLoad", strFileName, nRet);
}

// The first usable device decides the outcome. If its firmware equals the file's, the parameters
// are applied to it; if not, the load fails, though parameters already kept are brought up to
// date. With no usable device they are just kept. Example: slot 0 is empty, slot 1 has firmware
// "1.2", slot 2 has "1.3" and the file says "1.3". Slot 1 decides, and with nothing kept the
// result is QZ_FG_ERR_ERROR; slot 2 is not tried.
uint32_t CFGInterface::LoadDevicePart(const char* pFileName, tinyxml2::XMLElement* pRoot,
                                      tinyxml2::XMLElement* pDevModule) {
    static const char* const kMethod = "CFGInterface::FeatureLoad";
    static const char* const kNoElement =
        "No InterfaceModule::DeviceFirmwareVersion Node In Xml[%s], nRet[0x%x]";
    std::string strFileFirmware;
    if (!FindElementValue(pDevModule, "DeviceFirmwareVersion", &strFileFirmware)) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, kNoElement, pFileName, QZ_FG_ERR_INVALID_VALUE);
        return QZ_FG_ERR_INVALID_VALUE;
    }
    tinyxml2::XMLElement* pParamValue = nullptr;
    // Missing parameters are noted here but are not yet an error, because the branch with equal
    // firmware hands over the whole root and doesn't use pParamValue. The paths that keep the text
    // check the flag first.
    const bool bHasParams = FindElementValue(pDevModule, "DeviceParameters", nullptr, &pParamValue);

    // The device of the first occupied slot, taken through its handle lock (interface before
    // device), so that its own close cannot delete it while its node map is used. The slot is
    // read again under the lock: the device may have gone meanwhile.
    for (uint32_t nSlot = 0; nSlot < QZ_MAX_INTERFACE_DEVICES; ++nSlot) {
        CFGDevice* pDevice = nullptr;
        {
            // Held just long enough to copy the pointer. It must be released before the handle
            // lock is taken: the second look below takes m_csDevice while the device is locked,
            // and waiting for a device with m_csDevice held would be the opposite order and could
            // deadlock.
            CLockGuard slots(&m_csDevice);
            pDevice = m_pcDevice[nSlot];
        }
        if (pDevice == nullptr) continue;
        if (!EnsureFactory<CFGDevice>()) return QZ_FG_ERR_RESOURCE_EXHAUSTED;
        qzfg::CLockedHandle locked(pDevice, HandleLockList);
        // Until the handle is locked, pDevice is only a value to look up and must not be
        // dereferenced. If the lookup gives no object or a different one, the device is gone and
        // the search moves to the next slot.
        if (CastToDevice(locked.Object()) != pDevice) continue;
        {
            CLockGuard slots(&m_csDevice);
            if (m_pcDevice[nSlot] != pDevice) continue;
        }
        std::string strDevFirmware;
        uint32_t nRet = ReadFirmwareVersionOf(pDevice, &strDevFirmware);
        if (nRet != QZ_FG_OK)
            IF_LOG(LOG_LEVEL_ERROR, kMethod, "Get interface firmware version failed, nRet[0x%x]", nRet);
        // An unreadable device firmware is an empty text here, so a file with a non-empty version
        // ends in the mismatch branch.
        if (strDevFirmware == strFileFirmware) {
            nRet = pDevice->LoadDeviceParameters(pFileName, pRoot, nullptr);
            if (nRet != QZ_FG_OK)
                IF_LOG(LOG_LEVEL_ERROR, kMethod, "CFGDevice::FeatureLoad failed, nRet[0x%x]", nRet);
            return nRet;
        }
        std::string strKept;
        // Without kept parameters a mismatch stores nothing. With them, the newer file replaces
        // the older text, so that devices opened later don't get outdated values.
        if (CopyCacheFeatureBag(&strKept)) {
            if (!bHasParams) {
                IF_LOG(LOG_LEVEL_ERROR, kMethod, kNoElement, pFileName, QZ_FG_ERR_INVALID_VALUE);
                return QZ_FG_ERR_INVALID_VALUE;
            }
            // Equal text is left alone, which saves a new allocation. If the element has no text,
            // "" differs from any non-empty kept text; CacheFeatureBag then drops the kept copy
            // and returns QZ_FG_ERR_INVALID_PARAMETER.
            if (strKept != OrEmpty(pParamValue->GetText())) {
                nRet = CacheFeatureBag(pParamValue);
                if (nRet != QZ_FG_OK) {
                    IF_LOG(LOG_LEVEL_ERROR, kMethod, "CacheFeatureBag failed, nRet[0x%x]", nRet);
                    return nRet;
                }
            }
        }
        // The error stands even when the kept text was just replaced, since nothing was applied to
        // the open device.
        IF_LOG(LOG_LEVEL_ERROR, kMethod,
               "CFGDevice::FeatureLoad failed, Check DevFirmVersion faild, nRet[0x%x]", QZ_FG_ERR_ERROR);
        return QZ_FG_ERR_ERROR;
    }

    // No device open in the slots: the parameters wait for the next device opens.
    if (!bHasParams) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, kNoElement, pFileName, QZ_FG_ERR_INVALID_VALUE);
        return QZ_FG_ERR_INVALID_VALUE;
    }
    const uint32_t nRet = CacheFeatureBag(pParamValue);
    if (nRet != QZ_FG_OK) IF_LOG(LOG_LEVEL_ERROR, kMethod, "CacheFeatureBag failed, nRet[0x%x]", nRet);
    return nRet;
}

// Makes all its comparisons before the first parameter is written, so a refused file leaves the
// card unchanged. Version and firmware must match; model and serial number are read but not
// compared, so a file saved from another card with the same two versions is accepted.
uint32_t CFGInterface::InnerFeatureLoad(const char* pFileName, tinyxml2::XMLElement* pRoot) {
    static const char* const kMethod = "CFGInterface::InnerFeatureLoad";
    const uint32_t kInvalid = QZ_FG_ERR_INVALID_VALUE;
    tinyxml2::XMLElement* pModule = nullptr;
    if (pRoot != nullptr) FindElementByName(&pModule, pRoot, "InterfaceModule");
    if (pModule == nullptr) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "No InterfaceModule Node In Xml, nRet[0x%x]", kInvalid);
        return kInvalid;
    }
    std::string strFileVersion;
    if (!FindElementValue(pModule, "DeviceVersion", &strFileVersion)) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "No InterfaceModule::DeviceVersion Node In Xml, nRet[0x%x]",
               kInvalid);
        return kInvalid;
    }
    char chModel[64], chSerial[64], chVersion[64];
    uint32_t nRet = GetOwnIdentity(chModel, chSerial, chVersion);
    if (nRet != QZ_FG_OK) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "GetInterfaceInfo faild, nRet[0x%x]", nRet);
        return nRet;
    }
    // An exact text comparison, with no numeric reading of the version: "1.0" and "1.00" differ.
    // If the card's version couldn't be read, chVersion is empty and a non-empty version in the
    // file is refused.
    if (strFileVersion != chVersion) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "Check InterfaceModule::DeviceVersion faild, nRet[0x%x]", kInvalid);
        return kInvalid;
    }
    std::string strFileFirmware;
    if (!FindElementValue(pModule, "DeviceFirmwareVersion", &strFileFirmware)) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "No InterfaceModule::DeviceFirmwareVersion Node In Xml, nRet[0x%x]",
               kInvalid);
        return kInvalid;
    }
    std::string strFirmware;
    // Not fatal by itself. The text is then empty, and the comparison below decides.
    nRet = ReadFirmwareVersionOf(this, &strFirmware);
    if (nRet != QZ_FG_OK)
        IF_LOG(LOG_LEVEL_WARNING, kMethod, "Get interface firmware version failed, nRet[0x%x]", nRet);
    if (strFileFirmware != strFirmware) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod,
               "CFGDevice::FeatureLoad failed, Check IF:DevFirmVersion faild, nRet[0x%x]", kInvalid);
        return kInvalid;
    }
    if (m_pcXmlParse == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
    nRet = m_pcXmlParse->FeatureLoad1(pFileName, pRoot, "InterfaceModule", "InterfaceParameters", nullptr);
    if (nRet != QZ_FG_OK) IF_LOG(LOG_LEVEL_ERROR, kMethod, "CFGDevice::FeatureLoad failed, nRet[0x%x]", nRet);
    return nRet;
}

// ---- kept device parameters ----

uint32_t CFGInterface::CacheFeatureBag(const tinyxml2::XMLElement* pValue) {
    if (pValue == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    CLockGuard cache(&m_csCacheFeatureBag);
    delete[] m_pCacheFeatureBag;
    m_pCacheFeatureBag = nullptr;
    m_nCacheFeatureBagLen = 0;
    const char* pText = pValue->GetText();
    if (pText == nullptr) return QZ_FG_ERR_INVALID_PARAMETER;
    const size_t nLen = std::strlen(pText);
    // The length is stored in 32 bits, so a longer text is refused before the cast below could cut
    // it.
    if (nLen >= UINT32_MAX) return QZ_FG_ERR_OUT_OF_MEMORY;
    char* pCopy = new (std::nothrow) char[nLen + 1];
    if (pCopy == nullptr) return QZ_FG_ERR_OUT_OF_MEMORY;
    // Copies the terminator too, while the stored length leaves it out: "abc" takes 4 bytes and is
    // stored with length 3.
    std::memcpy(pCopy, pText, nLen + 1);
    m_pCacheFeatureBag = pCopy;
    m_nCacheFeatureBagLen = static_cast<uint32_t>(nLen);
    return QZ_FG_OK;
}

// Hands out a copy made under the lock, because CacheFeatureBag may free the buffer from another
// thread at any time. The result false means either that nothing is kept or that the copy failed;
// callers can't tell the two apart.
bool CFGInterface::CopyCacheFeatureBag(std::string* pText) {
    CLockGuard cache(&m_csCacheFeatureBag);
    if (m_pCacheFeatureBag == nullptr) return false;
    // Assigning may throw when memory runs out; the exception is turned into false and doesn't
    // leave this method.
    try {
        pText->assign(m_pCacheFeatureBag, m_nCacheFeatureBagLen);
    } catch (...) {
        return false;
    }
    return true;
}

// ---- open with a configuration file ----

uint32_t CFGInterface::OpenInterfaceWithConfigFile(uint32_t nIndex, const char* pcConfigFile) {
    static const char* const kMethod = "CFGInterface::OpenInterfaceWithConfigFile";
    if (pcConfigFile == nullptr) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "Invalid param, pcConfigFile is null");
        return QZ_FG_ERR_INVALID_PARAMETER;
    }
    uint32_t nRet = OpenInterface(nIndex, QZ_FG_ACCESS_CONTROL);
    if (nRet != QZ_FG_OK) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "OpenInterface failed, nIndex[%d], nRet[0x%x]",
               static_cast<int32_t>(nIndex), nRet);
        return nRet;
    }
    // A failed load returns its own error and leaves the interface open, unlike a failure of
    // OpenInterface above.
    nRet = FeatureLoad(pcConfigFile);
    if (nRet != QZ_FG_OK) {
        IF_LOG(LOG_LEVEL_ERROR, kMethod, "FeatureLoad faild, pcConfigFile[%s], nRet[0x%x]", pcConfigFile,
               nRet);
        return nRet;
    }
    return QZ_FG_OK;
}
