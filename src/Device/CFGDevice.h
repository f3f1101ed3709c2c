// A camera behind an open interface: its GenTL device and remote-device port,
// its node map, the streams opened on it, its heartbeat and its events.
//
// Locking. Every exported call runs under the device's handle lock, except the
// heartbeat, the event threads and the device-lost report, which never take it.
// Inside the object:
//   m_stStreams      the stream slots and the list of the device's streams (the
//                    stream layer's CStreamSlots, a leaf lock)
//   m_csGenTL        held around every producer call on the device or its
//                    remote port that does not go through the node map, and
//                    by the heartbeat while it closes a lost device, so that a
//                    closed GenTL handle never reaches the producer
//   m_csEventEntry   the event callback table and the event thread set
//   m_csEventQueue   the event queue (a leaf)
// The node map's own lock is taken before m_csGenTL, never after it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "CDataStreamLayer.h"
#include "CImageManager.h"
#include "QzCtiInfo.h"
#include "QzOs.h"
#include "QzPort.h"
#include "QzXmlParse.h"
#include "QzXmlStoreInfo.h"

class CFGInterface;
class CTransportLayer;
namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

constexpr uint32_t QZ_DEVICE_EVENT_TYPE = 4;  // EVENT_REMOTE_DEVICE
constexpr uint32_t QZ_DEVICE_EVENT_SIZE = 96;
// Events kept while the callbacks fall behind; beyond it the oldest go.
constexpr size_t QZ_MAX_QUEUED_DEVICE_EVENTS = 1024;
// The GigE Vision stream packet size is never set above this.
constexpr int64_t QZ_MAX_GEV_PACKET_SIZE = 8164;
constexpr int64_t QZ_DEFAULT_GEV_PACKET_SIZE = 1500;

// The raw bytes of one remote-device event: u16 ID at 0, bytes 2-3 unused,
// u32 words at 4, 8, 12 and 16, u64 at 20, u32 at 28 (little-endian).
struct DEVICE_EVENT_DATA {
    uint8_t data[QZ_DEVICE_EVENT_SIZE];
};

// One event callback registration, entry i for event selector entry i.
struct DEVICE_EVENT_ENTRY {
    QZFG_EVENT_INFO stEventInfo;
    QZFG_EVENT_CALLBACK pCallback;
    void* pUser;
};

// What the one-shot device-lost thread is handed.
struct DEVICE_LOST_STATE;
struct DEVICE_LOST_REPORT {
    QZFG_EXCEPTION_CALLBACK pCallback;
    void* pUser;
    uint32_t nCode;
    std::shared_ptr<DEVICE_LOST_STATE> pState;
};

// The two event threads of one start; each start has its own run flag, so a
// set that was stopped from its own callback ends while a newer one runs.
struct DEVICE_EVENT_THREADS {
    std::atomic<bool> bRunning{true};
    OS_HANDLE hWaiter = nullptr;  // auto-reset: set by the receive thread for the send thread
    OS_HANDLE hRecvThread = nullptr;
    OS_HANDLE hSendThread = nullptr;
    std::atomic<uint32_t> nRecvThreadId{0};
    std::atomic<uint32_t> nSendThreadId{0};
    class CFGDevice* pOwner = nullptr;
};

class CFGDevice : public IQZFGPort, public CImageManager, public IStreamParent {
public:
    CFGDevice();
    ~CFGDevice() override;
    CFGDevice(const CFGDevice&) = delete;
    CFGDevice& operator=(const CFGDevice&) = delete;

    // ---- open and close ----
    // Parent, index, producer copy and the device ID of that index.
    uint32_t Init(CFGInterface* pInterface, uint32_t nIndex);
    uint32_t OpenDevice();
    // 0x80190002 when not open; a failed DevClose returns its code and leaves
    // the device open (its streams and threads already closed).
    uint32_t CloseDevice();
    void DeInit();
    // First half of an exported close, under the handle lock: the heartbeat
    // is stopped and the event threads are taken out to be joined with no lock
    // held. 0x80190024 when called from one of the device's own event threads,
    // 0x80190006 while another close of the device runs.
    uint32_t BeginClose(std::vector<DEVICE_EVENT_THREADS*>* pThreads);
    // Between the two halves of an exported close, with no lock held: the
    // heartbeat is stopped, a device-lost report waited for and the streams
    // closed. The object stays meanwhile (its close is under way).
    void CloseWithoutLock();
    // Waits until a device-lost report of this device has returned from its
    // callback (at once on that report's own thread).
    void WaitDeviceLostReport();
    uint32_t GetXmlStoreInfo(XML_STORE_INFO* pstXmlInfo);
    static uint32_t ParseXmlURL(const char* pURL, XML_STORE_INFO* pstStoreInfo) {
        return ::ParseXmlURL(pURL, pstStoreInfo);
    }
    uint32_t SetGEVSCPCSize();
    const char* GetInterfaceID() const { return m_chParentInterfaceID; }
    uint32_t GetNumStreams(uint32_t* pnNumStreams);

    // ---- read by the interface and stream layers ----
    const CTI_INFO& CtiInfo() const { return m_stCtiInfo; }
    const char* DeviceID() const { return m_chDeviceID; }
    uint32_t Index() const { return m_nIndex; }
    // The frame-information mask read at open (0 without "FrameSpecInfo_Reg").
    uint64_t FrameSpecInfo() const { return m_nFrameSpecInfo; }
    // True once the heartbeat has closed the GenTL device after a loss.
    bool IsClosedByHeartBeat() const { return m_bClosedByHeartBeat.load(); }
    // Runs a producer call on the GenTL device handle while it is open and not
    // lost (0x80190006 otherwise, 0x80190002 before the open), so that the
    // heartbeat cannot close the handle under the call.
    template <class Call>
    uint32_t WithDeviceHandle(Call&& call) {
        CLockGuard guard(&m_csGenTL);
        if (m_hDevice == nullptr) return QZ_FG_ERR_NOT_INITIALIZED;
        if (m_bClosedByHeartBeat.load() || m_bLost.load()) return QZ_FG_ERR_INVALID_HANDLE;
        return call(m_hDevice);
    }
    // The parent, or null once the device is detached from it.
    CFGInterface* Parent() const { return m_pInterface; }
    bool IsClosing() const { return m_bClosing.load(); }
    // Shut-down has stopped its threads and closes it through its interface.
    bool IsFinalizing() const { return m_bFinalizing.load(); }
    bool IsOpen() const { return m_hDevice != nullptr; }
    void EndClose() { m_bClosing = false; }
    // Called by the interface while it is deleted (under InterfaceDeviceLinkLock).
    void DetachFromInterface() { m_pInterface = nullptr; }

    // ---- what the device's streams ask of it ----
    // Null once the device is lost: no stream opens on a closed GenTL device.
    void* StreamParentDeviceHandle() override;
    const CTI_INFO& StreamParentCtiInfo() override { return m_stCtiInfo; }
    const char* StreamParentInterfaceID() override { return m_chParentInterfaceID; }
    const char* StreamParentDeviceID() override { return m_chDeviceID; }
    bool StreamParentClosedByHeartBeat() override { return m_bClosedByHeartBeat.load(); }
    IQZFGPort* StreamParentFeatures() override { return this; }
    CStreamSlots& StreamParentSlots() override { return m_stStreams; }

    // Transfer state of the last device-file transfer (tests and diagnostics).
    void GetFileAccessProgress(uint64_t* pnDone, uint64_t* pnTotal, uint32_t* pnResult) const;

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
    uint32_t SetConfigIntValue(uint32_t nKey, int64_t nValue) override;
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
    // Applies pText, or the "DeviceParameters" of "DeviceModule" under pRoot when pText is null,
    // to the node map. The caller holds the device's handle lock.
    uint32_t LoadDeviceParameters(const char* pFileName, tinyxml2::XMLElement* pRoot, const char* pText);

    // ---- events (also used by the close) ----
    uint32_t StartEventThread();
    // Stops the event threads: joined here unless called from one of them (or
    // when pThreads is given: then handed over to be joined by the caller).
    uint32_t StopEventThread(std::vector<DEVICE_EVENT_THREADS*>* pThreads = nullptr);
    static void JoinEventThreads(std::vector<DEVICE_EVENT_THREADS*>* pThreads);

    // ---- heartbeat ----
    uint32_t StartHeartBeats();
    uint32_t GetHeartBeatNode();
    void StopHeartBeats();

    // ---- thread entries ----
    static uint32_t HeartBeatsThread(void* pArg);
    static uint32_t ExceptionCallbackThread(void* pArg);
    static uint32_t EventRecvThreadStart(void* pArg);
    static uint32_t EventSendThreadStart(void* pArg);

private:
    friend struct CFGDeviceTestPeer;  // tests change the producer copy of one device
    friend void StopAllDeviceThreads();

    uint32_t CheckNodeMap(const char* pMethod, const char* pNullLine) const;
    void HeartBeatsThreadProcess();
    void DeviceLost();
    void CloseStreamsOnLoss();
    void CloseStreams();
    void EventRecvThreadProcess(DEVICE_EVENT_THREADS* pSet);
    void EventSendThreadProcess(DEVICE_EVENT_THREADS* pSet);
    bool OnOwnEventThread() const;
    void FreeXmlObjects();
    // The cached device parameters of the parent interface, applied at open.
    uint32_t ApplyInterfaceDeviceParameters();
    // Model and serial number, asked of the producer by this device's own ID (the caller holds
    // InterfaceDeviceLinkLock with pParent its parent).
    uint32_t GetOwnIdentity(CFGInterface* pParent, char (&chModel)[64], char (&chSerial)[64]);
    // The "DeviceModule" part of a loaded file.
    uint32_t LoadOwnPart(const char* pFileName, tinyxml2::XMLElement* pRoot);

    char m_chDeviceID[64];
    char m_chParentInterfaceID[64];
    CFGInterface* m_pInterface;  // InterfaceDeviceLinkLock
    uint32_t m_nIndex;
    CTI_INFO m_stCtiInfo;
    CStreamSlots m_stStreams;
    void* m_hDevice;
    void* m_hRemotePort;
    XML_STORE_INFO m_stXmlInfo;
    uint8_t* m_pXmlData;
    uint32_t m_nXmlBufSize;
    CQzXmlParse* m_pcXmlParse;
    CTransportLayer* m_pcTransportLayer;

    // heartbeat
    std::atomic<uint32_t> m_bHeartBeatRunning;
    OS_HANDLE m_hHeartBeatThread;
    uint32_t m_nHeartBeatPeriod;
    OS_HANDLE m_hHeartBeatEvent;
    char m_chHeartBeatNode[64];

    // device events
    void* m_hRemoteDeviceEvent;
    OS_CRITICAL_SECTION m_csEventQueue;
    std::deque<DEVICE_EVENT_DATA> m_lEventQueue;
    EVENT_SELECTOR_LIST m_stEventSelector;
    DEVICE_EVENT_ENTRY m_stEventEntry[QZ_MAX_EVENT_SELECTOR_ENTRIES];

    // exception callback (read and written as a pair under m_csEventEntry)
    QZFG_EXCEPTION_CALLBACK m_pExceptionCallBack;
    void* m_pExceptionUser;
    std::atomic<bool> m_bClosedByHeartBeat;

    // Beyond the layout of the other layers.
    OS_CRITICAL_SECTION m_csGenTL;
    OS_CRITICAL_SECTION m_csHeartBeat;  // the heartbeat thread handle, for its stop
    OS_CRITICAL_SECTION m_csEventEntry;
    std::atomic<bool> m_bLost;                  // the heartbeat declared the device lost
    DEVICE_EVENT_THREADS* m_pEventThreads;      // the running set (m_csEventEntry)
    std::vector<DEVICE_EVENT_THREADS*> m_lStoppedEventThreads;  // stopped from a callback, to join
    int32_t m_nInFlightEntry;                   // entry whose callback runs, -1 none (m_csEventEntry)
    std::shared_ptr<DEVICE_LOST_STATE> m_pLostState;
    std::atomic<bool> m_bClosing;               // an exported close has begun
    std::atomic<bool> m_bFinalizing{false};     // shut-down took it over
    uint32_t m_nDroppedEvents;                  // events dropped from a full queue (m_csEventQueue)
    bool m_bCtiUser;                            // this object counts as a user of its producer
};

// Shut-down, before the objects are deleted: every device's heartbeat and
// event threads are stopped and joined (and its device-lost report waited
// for) with no handle lock held, so that a callback that calls into its device
// meanwhile is served.
void StopAllDeviceThreads();

// Waits until every device-lost report thread has returned (library shut-down);
// returns at once on such a thread.
void WaitAllDeviceLostReports();
