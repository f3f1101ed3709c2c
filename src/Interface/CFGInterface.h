// A capture card opened through its producer: its GenTL interface handle (shared
// with every other object open on the same card), its node map, the devices
// opened on it and its event threads.
//
// Locking. Every operation runs under the object's handle lock (the export
// frames), except the event threads, which never take it. Inside the object:
//   m_csDevice        the device slots and the list of child devices; no handle,
//                     image or factory lock is ever taken while it is held
//   m_csNormalEvent   normal-event queue, normal-thread state, callback table
//   m_csAbNormalEvent abnormal-event queue, exception callback
// The two event locks are leaves. The producer's lock is taken under the
// handle lock only (open and close), never the other way round.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "CImageManager.h"
#include "QzCtiInfo.h"
#include "QzOs.h"
#include "QzPort.h"
#include "QzXmlParse.h"
#include "QzXmlStoreInfo.h"

class CFGDevice;
class CTransportLayer;
namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

constexpr uint32_t QZ_MAX_INTERFACE_DEVICES = 32;
constexpr uint32_t QZ_INTERFACE_EVENT_TYPE = 1002;  // EVENT_INTERFACE_CUSTOM
// Events kept per queue while the callbacks fall behind; beyond it the oldest go.
constexpr size_t QZ_MAX_QUEUED_INTERFACE_EVENTS = 4096;

// The 16 bytes of one interface event (little-endian); bit 7 of the ID's lowest
// byte marks an abnormal event.
struct INTERFACE_EVENT_DATA {
    uint64_t nEventID;
    uint64_t nEventValue;
};
static_assert(sizeof(INTERFACE_EVENT_DATA) == 16, "INTERFACE_EVENT_DATA layout");

// One event callback registration, entry i for event selector entry i.
struct EVENT_CALLBACK_ENTRY {
    char chEventName[128];
    uint32_t nEventID;
    QZFG_EVENT_CALLBACK pCallback;
    void* pUser;
};

// A normal-event thread. A removal of the last callback stops the running one
// without waiting for it (it may be inside a callback that waits for the handle
// lock the removal holds); it is joined later, outside the handle lock.
struct NORMAL_EVENT_THREAD {
    class CFGInterface* pOwner;
    OS_HANDLE hThread;
    NORMAL_EVENT_THREAD* pNext;  // in the list of stopped threads
    uint32_t nGeneration;
    std::atomic<uint32_t> nThreadId;  // set by the thread when it starts
    std::atomic<bool> bExited;
};

// Threads taken out of an interface by CFGInterface::BeginClose, to be joined
// with no library lock held, before the rest of the close.
struct INTERFACE_STOPPED_THREADS {
    OS_HANDLE hReadEventThread = nullptr;
    OS_HANDLE hAbNormalEventThread = nullptr;
    NORMAL_EVENT_THREAD* pNormalThreads = nullptr;  // linked through pNext
    void JoinAll();
};

class CFGInterface : public IQZFGPort, public CImageManager {
public:
    CFGInterface();
    ~CFGInterface() override;
    CFGInterface(const CFGInterface&) = delete;
    CFGInterface& operator=(const CFGInterface&) = delete;

    // ---- open and close ----
    uint32_t OpenInterface(uint32_t nIndex, uint32_t nAccess);
    // 0x80190002 when not open, else 0 whatever the release met.
    uint32_t CloseInterface();
    // The inner close, also run by the destructor; harmless when already released.
    uint32_t ReleaseInterface();
    // Closes the devices of the slots, each through its own frame (after a
    // snapshot of the slots taken under m_csDevice).
    uint32_t CloseAllDevices();
    // First half of an exported close, under the handle lock: stops the event
    // threads and hands them over to be joined outside the lock. 0x80190006
    // when a close of this object already runs, 0x80190024 when called from
    // one of its own event threads (it would wait for itself).
    uint32_t BeginClose(INTERFACE_STOPPED_THREADS* pThreads);

    // ---- devices (the device layer keeps its devices here) ----
    uint32_t UpdateDeviceList(uint8_t* pbChanged);
    uint32_t GetNumDevices(uint32_t* pnNumDevices);
    uint32_t GetDeviceInfo(uint32_t nIndex, QZFG_DEVICE_INFO* pstDeviceInfo);
    // A device opened on this interface, kept in slot nIndex when it is below
    // 32 (replacing what the slot held) and in the list of children in any
    // case, so that a device that outlives the interface can be detached.
    // Both take InterfaceDeviceLinkLock, then m_csDevice.
    void AddChildDevice(CFGDevice* pDevice, uint32_t nIndex);
    // A device's own close: out of its slot, only when the slot still holds it.
    void ClearDeviceSlot(CFGDevice* pDevice, uint32_t nIndex);
    // A device's deletion: out of the children (and its slot).
    void RemoveChildDevice(CFGDevice* pDevice, uint32_t nIndex);

    // ---- XML description ----
    uint32_t GetXmlStoreInfo(XML_STORE_INFO* pstXmlInfo);
    uint32_t AttachXmlParse();
    uint32_t XmlParseInit();

    // ---- events ----
    uint32_t GetEventSelectorList(EVENT_SELECTOR_LIST* pstList);
    uint32_t GetEventID(const char* pcEventName, uint32_t* pnEventID);

    // ---- port slots ----
    uint32_t GetXMLFile(uint8_t* pData, uint32_t nDataSize, uint32_t* pnDataLen) override;
    uint32_t GetNodeAccessMode(const char* pstrName, uint32_t* pAccessMode) override;
    uint32_t GetNodeInterfaceType(const char* pstrName, uint32_t* pInterfaceType) override;
    uint32_t GetIntValue(const char* strValue, QZFG_INT_VALUE* pstValue) override;
    uint32_t SetIntValue(const char* strValue, int64_t nValue) override;
    uint32_t GetEnumValue(const char* strValue, QZFG_ENUM_VALUE* pstValue) override;
    uint32_t SetEnumValue(const char* strValue, uint32_t nValue) override;
    uint32_t SetEnumValueByString(const char* strValue, const char* chValue) override;
    uint32_t GetFloatValue(const char* strValue, QZFG_FLOAT_VALUE* pstValue) override;
    uint32_t SetFloatValue(const char* strValue, float fValue) override;
    uint32_t GetBoolValue(const char* strValue, bool* pbValue) override;
    uint32_t SetBoolValue(const char* strValue, bool bValue) override;
    uint32_t GetStringValue(const char* strValue, QZFG_STRING_VALUE* pstValue) override;
    uint32_t SetStringValue(const char* strValue, const char* chValue) override;
    uint32_t SetCommandValue(const char* strValue) override;
    uint32_t FileAccessRead(const char* pUserFileName, const char* pDevFileName) override;
    uint32_t FileAccessWrite(const char* pUserFileName, const char* pDevFileName) override;
    uint32_t InvalidateNodes() override;
    uint32_t LoadUpgradeFile(const char* strFilePathName) override;
    uint32_t GetUpgradeProcess(uint32_t* pnProcess) override;
    uint32_t RegisterExceptionCallBack(QZFG_EXCEPTION_CALLBACK cbException, void* pUser) override;
    uint32_t RegisterEventCallBack(const char* strEventName, QZFG_EVENT_CALLBACK cbEvent, void* pUser) override;
    uint32_t ReadPort(void* pBuffer, int64_t nAddress, uint64_t nLength, uint64_t* pnReadLen) override;
    uint32_t WritePort(const void* pBuffer, int64_t nAddress, uint64_t nLength, uint64_t* pnWriteLen) override;

    // ---- feature file ----
    uint32_t FeatureSave(const char* strFileName) override;
    uint32_t FeatureLoad(const char* strFileName) override;
    // Opens with control access, then loads the file.
    uint32_t OpenInterfaceWithConfigFile(uint32_t nIndex, const char* pcConfigFile);
    // Adds "InterfaceModule" (identity and parameters) under pRoot; the document is written to
    // the file when bWrite is set (a device writes it once its own part is added).
    uint32_t InnerFeatureSave(const char* pFileName, tinyxml2::XMLDocument* pDoc, tinyxml2::XMLElement* pRoot,
                              bool bWrite = true);
    // Checks "InterfaceModule" against this interface and applies its parameters.
    uint32_t InnerFeatureLoad(const char* pFileName, tinyxml2::XMLElement* pRoot);
    // Replaces the kept device parameters by the element's text (none kept on failure).
    uint32_t CacheFeatureBag(const tinyxml2::XMLElement* pValue);
    // The kept device parameters, copied out under their lock; false when none are kept.
    bool CopyCacheFeatureBag(std::string* pText);

    // ---- read by the device layer ----
    const CTI_INFO& CtiInfo() const { return m_stCtiInfo; }
    void* InterfaceHandle() const { return m_hInterface; }
    const char* InterfaceID() const { return m_chInterfaceID; }
    uint32_t Access() const { return m_nAccess; }
    bool IsOpened() const { return m_bOpened.load(); }

    // ---- thread entries ----
    static uint32_t ReadEventThread(void* pArg);
    static uint32_t NormalEventThread(void* pArg);
    static uint32_t AbNormalEventThread(void* pArg);

private:
    friend void StopAllInterfaceEventThreads();
    uint32_t OpenOnProducer(uint32_t nLocalIndex);
    uint32_t StartEventThreads();
    void LogOpenSuccess();
    int64_t ReadUptime(const char* pMethod, const char* pFailLine);
    void WaitForClosingDevices(CFGDevice* const* ppDevices, uint32_t nCount);
    // Ends the event threads' loops and hands the threads over (not joined).
    void StopEventThreads(INTERFACE_STOPPED_THREADS* pThreads);
    void ReadEventThreadProcess();
    void NormalEventThreadProcess(NORMAL_EVENT_THREAD* pSelf);
    void AbNormalEventThreadProcess();
    // Stops the running normal-event thread (caller holds m_csNormalEvent) and
    // moves it to the stopped ones.
    void StopNormalThreadLocked();
    // Joins stopped normal-event threads that have already ended.
    void ReapEndedNormalThreads();
    bool OnOwnEventThread() const;
    void FreeXmlObjects();
    // The feature slots' common checks: a node map, and control access for writes.
    uint32_t CheckNodeMap(const char* pMethod, bool bNeedControl) const;
    uint32_t CheckControlAccess(const char* pMethod) const;
    // Model, serial number and version of this card, asked of the producer by its own ID.
    uint32_t GetOwnIdentity(char (&chModel)[64], char (&chSerial)[64], char (&chVersion)[64]);
    // The device part of a file loaded through the interface.
    uint32_t LoadDevicePart(const char* pFileName, tinyxml2::XMLElement* pRoot, tinyxml2::XMLElement* pDevModule);

    CTI_INFO m_stCtiInfo;
    void* m_hInterface;
    char m_chInterfaceID[64];
    OS_CRITICAL_SECTION m_csDevice;
    CFGDevice* m_pcDevice[QZ_MAX_INTERFACE_DEVICES];
    XML_STORE_INFO m_stXmlInfo;
    uint8_t* m_pXmlData;
    CQzXmlParse* m_pcXmlParse;
    CTransportLayer* m_pcTransportLayer;
    uint32_t m_nAccess;
    char* m_pXmlText;
    uint32_t m_nXmlTextSize;
    uint32_t m_nXmlTextLen;
    uint32_t m_nIndex;
    char* m_pCacheFeatureBag;
    uint32_t m_nCacheFeatureBagLen;
    std::atomic<bool> m_bOpened;
    OS_HANDLE m_hReadEventThread;
    std::atomic<bool> m_bNormalEventRunning;
    NORMAL_EVENT_THREAD* m_pNormalEventThread;  // the running one, or null
    OS_HANDLE m_hNormalEventWaiter;
    OS_HANDLE m_hAbNormalEventThread;
    OS_HANDLE m_hAbNormalEventWaiter;
    OS_CRITICAL_SECTION m_csNormalEvent;
    OS_CRITICAL_SECTION m_csAbNormalEvent;
    std::deque<INTERFACE_EVENT_DATA> m_lAbNormalEvent;
    std::deque<INTERFACE_EVENT_DATA> m_lNormalEvent;
    uint32_t m_nNormalEventCount;
    void* m_hInterfaceEvent;
    QZFG_EXCEPTION_CALLBACK m_pExceptionCallBack;
    void* m_pExceptionUser;
    tinyxml2::XMLDocument* m_pXmlDoc;
    const tinyxml2::XMLElement* m_pXmlRoot;
    EVENT_SELECTOR_LIST m_stEventSelector;
    EVENT_CALLBACK_ENTRY m_stEventCallBack[QZ_MAX_EVENT_SELECTOR_ENTRIES];

    // Beyond the layout of the other layers.
    bool m_bCtiUser;                 // this object counts as a user of its producer
    bool m_bCountedOpen;             // this object's open raised nOpenInterfaceNum
    std::atomic<bool> m_bClosing;    // an exported close has begun
    uint32_t m_nNormalGeneration;    // of the running normal-event thread (m_csNormalEvent)
    NORMAL_EVENT_THREAD* m_pStoppedNormalThreads;  // linked through pNext (m_csNormalEvent)
    std::atomic<uint32_t> m_nReadThreadId;      // OS thread IDs of the event threads, for
    std::atomic<uint32_t> m_nAbNormalThreadId;  // the self-close check
    std::vector<CFGDevice*> m_lChildDevices;    // m_csDevice
    // Guards m_pCacheFeatureBag and m_nCacheFeatureBagLen, shared with the loads and opens of
    // the devices (a leaf lock).
    OS_CRITICAL_SECTION m_csCacheFeatureBag;
};

// The string feature "DeviceFirmwareVersion" of an interface or device ("" and the code when it
// cannot be read).
uint32_t ReadFirmwareVersionOf(IQZFGPort* pPort, std::string* pValue);

// Shut-down, before the objects are deleted: the event threads of every
// interface are stopped and joined with no handle lock held, so that a
// callback that calls into its interface meanwhile is served.
void StopAllInterfaceEventThreads();

// ---- what the interface asks of the device layer ----
// Closes one device taken from a slot by an interface close, under the
// device's handle lock (held by the caller, who has checked that the handle
// is still that device): true when it was closed and may be deleted. It must
// check that the device still belongs to pInterface.
bool InterfaceCloseSlotDevice(CFGInterface* pInterface, CFGDevice* pDevice);
// Called while the interface is deleted, for every device it still lists
// (index 32 or more, or a device whose close failed), under
// InterfaceDeviceLinkLock: the device must forget its interface (set its parent
// pointer to null, nothing more) and from then on act as having none.
void InterfaceDetachDevice(CFGInterface* pInterface, CFGDevice* pDevice);

// Guards the link between devices and their interface: each device's pointer
// to its interface and each interface's list of children. A device holds it
// while it uses its interface pointer, so an interface is never deleted under
// it. Only m_csDevice of an interface is taken while it is held.
extern OS_CRITICAL_SECTION InterfaceDeviceLinkLock;
