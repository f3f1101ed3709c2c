// Internal state of the simulated producer: models (the configured hardware),
// live objects behind GenTL handles, and the test-control tables.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "QzGenTL.h"
#include "QzSim.h"
#include "SimXml.h"

// Every GenTL function the producer exports, for counters, faults and latency.
#define QZSIM_FUNCS(X)                                                                                        \
  X(GCGetInfo) X(GCGetLastError) X(GCInitLib) X(GCCloseLib) X(GCReadPort) X(GCWritePort) X(GCGetPortURL)      \
  X(GCGetPortInfo) X(GCGetNumPortURLs) X(GCGetPortURLInfo) X(GCReadPortStacked) X(GCWritePortStacked)        \
  X(GCRegisterEvent) X(GCUnregisterEvent) X(EventGetData) X(EventGetDataInfo) X(EventGetInfo) X(EventFlush)   \
  X(EventKill) X(TLOpen) X(TLClose) X(TLGetInfo) X(TLGetNumInterfaces) X(TLGetInterfaceID)                   \
  X(TLGetInterfaceInfo) X(TLOpenInterface) X(TLOpenInterfaceWithAccessFlag) X(GCSetConfigIntValue)           \
  X(TLUpdateInterfaceList) X(IFClose) X(IFGetInfo) X(IFGetNumDevices) X(IFGetDeviceID) X(IFUpdateDeviceList) \
  X(IFGetDeviceInfo) X(IFOpenDevice) X(IFGetParentTL) X(IFGetVersionString) X(DevGetPort)                    \
  X(DevGetNumDataStreams) X(DevGetDataStreamID) X(DevOpenDataStream) X(DevGetInfo) X(DevClose)               \
  X(DevGetParentIF) X(DSAnnounceBuffer) X(DSAllocAndAnnounceBuffer) X(DSFlushQueue) X(DSStartAcquisition)    \
  X(DSStopAcquisition) X(DSGetInfo) X(DSGetBufferID) X(DSClose) X(DSRevokeBuffer) X(DSQueueBuffer)           \
  X(DSGetBufferInfo) X(DSGetBufferChunkData) X(DSGetParentDev) X(GCLoadUpgradeFile) X(GCGetUpgradeProcess)   \
  X(DSGetNumBufferParts) X(DSGetBufferPartInfo)

namespace qzsim {

enum FuncId {
#define QZSIM_ENUM(n) F_##n,
  QZSIM_FUNCS(QZSIM_ENUM)
#undef QZSIM_ENUM
      F_COUNT
};
const char *funcName(int f);
int funcIndex(const char *name);

// One module's port: register space plus its XML description.
struct PortModel {
  ModuleKind kind = ModuleKind::System;
  std::string fileName;  // description file name without extension
  std::string moduleId;
  uint32_t flags = 0;
  uint32_t format = SIM_XML_PLAIN;
  Layout layout;
  std::vector<uint8_t> regs;
  std::vector<uint8_t> served;  // bytes at SIM_XML_ADDRESS
  std::string plainXml;
  bool served_zipped = false;
  bool customSet = false;
  std::vector<uint8_t> custom;
  bool customZipped = false;
  bool urlOverridden = false;
  std::string urlOverride;
  int32_t numUrls = -1;
  bool shortRead = false;
  bool jtPayload = false;  // remote port: a stream of the camera sends JT frames
  std::map<uint64_t, uint64_t> readCount, writeCount;
  struct AddrFault {
    uint64_t address;
    int32_t code;
    int32_t count;
  };
  std::vector<AddrFault> readFaults, writeFaults;
  // upgrade
  std::string upgradePath;
  bool upgrading = false;
  bool upgradeEnded = false;
  uint32_t progress = 0;
  // GCSetConfigIntValue
  std::map<uint32_t, int64_t> config;
  // device file system
  std::map<std::string, std::vector<uint8_t>> files;
  bool fileOpen = false;
  uint32_t openFile = 0;
  uint32_t openMode = 0;

  void rebuild(uint32_t tlType);  // layout, registers and served bytes from flags/format
  void reserve();                 // served bytes only (format or custom change)
  std::string url() const;
  uint64_t reg(const char *feature) const;  // value of an integer register, 0 if absent
  void setReg(const char *feature, uint64_t value);
  double regF(const char *feature) const;
  void setRegF(const char *feature, double value);
};

struct StreamObj;
struct DevObj;
struct IfObj;

struct StreamModel {
  std::string id;
  std::shared_ptr<PortModel> port;
  uint32_t mode = SIM_GEN_FREE_RUN;
  double fps = 30.0;
  bool fpsSet = false;  // set by the test control; else the camera's AcquisitionFrameRate
  uint32_t incompleteEvery = 0;
  uint64_t payloadOverride = 0;
  uint64_t alignment = 64;
  int64_t revokeOffset = 0;
  bool customChunks = false;
  bool emptyButFlagged = false;
  std::vector<SimChunkSpec> chunks;
  SimFrameEncoder encoder = nullptr;
  void *encoderUser = nullptr;
  uint32_t jtMode = SIM_JT_OFF;
  std::weak_ptr<StreamObj> open;
};

struct DeviceModel {
  std::string id;
  uint32_t index = 0;
  std::map<int32_t, std::string> texts;
  std::shared_ptr<PortModel> local, remote;
  std::vector<std::shared_ptr<StreamModel>> streams;
  bool visible = true;  // false until the next IFUpdateDeviceList for late arrivals
  std::weak_ptr<DevObj> open;
};

struct InterfaceModel {
  std::string id;
  uint32_t index = 0;
  std::map<int32_t, std::string> texts;
  uint32_t pcieBus = 0, pcieDev = 0, pcieFn = 0;
  std::shared_ptr<PortModel> port;
  std::vector<std::shared_ptr<DeviceModel>> devices;
  bool visible = true;  // false until the next TLUpdateInterfaceList for late arrivals
  std::weak_ptr<IfObj> open;
};

enum class HK { System, Interface, Device, Remote, Stream, Buffer, Event };

struct Obj {
  HK kind;
  void *h = nullptr;
  explicit Obj(HK k) : kind(k) {}
  virtual ~Obj() = default;
};

struct EventObj : Obj {
  EventObj() : Obj(HK::Event) {}
  EVENT_TYPE type = 0;
  void *source = nullptr;
  std::mutex ownMu;
  std::mutex *mu = &ownMu;  // a stream's new-buffer event shares the stream's lock
  std::shared_ptr<Obj> muOwner;  // keeps that lock alive while a call may still take it
  std::condition_variable cv;
  std::deque<std::vector<uint8_t>> q;
  std::shared_ptr<StreamObj> stream;  // new-buffer events read the stream's output queue
  uint32_t kills = 0;
  bool closed = false;
  uint32_t waiters = 0;
  uint64_t fired = 0;
  size_t maxSize = 16;
};

struct SysObj : Obj {
  SysObj() : Obj(HK::System) {}
  std::vector<std::weak_ptr<IfObj>> ifaces;
};

struct IfObj : Obj {
  IfObj() : Obj(HK::Interface) {}
  std::shared_ptr<InterfaceModel> m;
  uint32_t access = INTERFACE_ACCESS_CONTROL;
  std::shared_ptr<EventObj> ev;
  std::vector<std::weak_ptr<DevObj>> devices;
};

struct RemoteObj : Obj {
  RemoteObj() : Obj(HK::Remote) {}
  std::shared_ptr<DeviceModel> m;
  void *dev = nullptr;
};

struct DevObj : Obj {
  DevObj() : Obj(HK::Device) {}
  std::shared_ptr<DeviceModel> m;
  void *parent = nullptr;
  void *remote = nullptr;
  DEVICE_ACCESS_FLAGS access = DEVICE_ACCESS_CONTROL;
  std::shared_ptr<EventObj> ev;
  std::vector<std::weak_ptr<StreamObj>> streams;
};

enum BufState : uint8_t { B_IDLE = 0, B_INPUT, B_FILLING, B_OUTPUT, B_DELIVERED };

// What the last frame delivered into a buffer left there. The generator fills
// its own copy outside the stream lock and stores it under the buffer's lock,
// since a consumer may ask a buffer's information while the buffer is being
// filled. The scalars come first so that they share one cache line with the
// lock (see BufObj).
struct FrameInfo {
  uint64_t frameId = 0;
  uint64_t timestamp = 0;
  uint64_t pixelFormat = 0;
  size_t filled = 0;
  size_t imageSize = 0;
  uint32_t width = 0, height = 0;
  bool incomplete = false;
  bool larger = false;
  bool containsChunks = false;
  std::vector<SINGLE_CHUNK_DATA> chunks;
};

// A lock of one byte, held only for a few loads or stores: waiting yields
// instead of sleeping.
class InfoLock {
public:
  void lock() {
    while (held_.exchange(true, std::memory_order_acquire))
      while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
  void unlock() { held_.store(false, std::memory_order_release); }

private:
  std::atomic<bool> held_{false};
};

// A buffer's information is read without the stream lock, so that reading a delivered buffer never waits for
// the generator: the flags are atomic (written under the stream lock), and the frame record and base are
// written and read under the buffer's own lock (taken after the stream's; only the log's is taken under it).
// What the generator writes for every frame and the reads of one frame look at (the lock, the flags and the
// record's scalars) fills one cache line of its own, apart from what stays as announced, so that a consumer
// reading a buffer the generator filled on another core fetches one line the generator wrote, not four or five.
struct BufObj : Obj {
  BufObj() : Obj(HK::Buffer) {}
  void *ds = nullptr;
  uint8_t *base = nullptr;
  size_t size = 0;
  void *priv = nullptr;
  bool own = false;
  std::atomic<bool> alive{true};
  alignas(64) InfoLock infoMu;
  std::atomic<BufState> state{B_IDLE};
  std::atomic<bool> newData{false};
  std::atomic<bool> lastFrame{false};
  FrameInfo info;
};

struct StreamObj : Obj {
  StreamObj() : Obj(HK::Stream) {}
  std::shared_ptr<StreamModel> m;
  std::shared_ptr<DeviceModel> dm;
  void *dev = nullptr;
  std::mutex mu;
  std::condition_variable genCv;
  std::vector<std::shared_ptr<BufObj>> buffers;
  std::deque<BufObj *> input, output;
  std::shared_ptr<EventObj> ev;
  std::thread gen;
  bool alive = true;
  bool grabbing = false;
  bool stopReq = false;
  uint32_t filling = 0;  // frames being filled with the lock released (on any thread)
  uint64_t toAcquire = 0, acquired = 0;
  uint64_t frameCounter = 0;
  uint64_t delivered = 0, underruns = 0, incompleteCount = 0, started = 0;
  // generator settings taken at start
  uint32_t mode = SIM_GEN_FREE_RUN;
  double fps = 30;
  // Raw and encoded frames of the encoders; frames are filled outside the
  // stream lock, so concurrent step triggers take scratchMu (a leaf lock).
  std::mutex scratchMu;
  std::vector<uint8_t> scratch, jtScratch;
};

struct Fault {
  bool active = false;
  uint32_t skip = 0;
  int32_t code = 0;
  int32_t count = 0;
};

struct Global {
  std::mutex mu;  // leaf lock: handle table, models, registers, counters, log
  std::atomic<bool> initialized{false};
  std::atomic<bool> logEnabled{true};
  // Changed under mu and, exclusively, handlesMu (eraseHandle, addHandle, clearHandles); looked up under either,
  // so that handle lookups of every call need not take mu.
  std::unordered_map<void *, std::shared_ptr<Obj>> handles;
  std::shared_mutex handlesMu;
  uint64_t seq = 0;
  std::shared_ptr<SysObj> sys;
  std::shared_ptr<PortModel> sysPort;
  std::vector<std::shared_ptr<InterfaceModel>> ifaces;
  uint32_t numIf = 1, devPer = 2, dsPer = 1;
  std::atomic<uint64_t> counts[F_COUNT] = {};
  Fault faults[F_COUNT];
  uint32_t latency[F_COUNT] = {};
  // Set under mu: a fault or latency was given for the function since the last reset (calls of the others
  // take no lock on entry), the models exist, bufInfoFaults may hold entries.
  std::atomic<bool> hooked[F_COUNT] = {};
  std::atomic<bool> modelsBuilt{false};
  std::atomic<bool> bufInfoFaultsSet{false};
  std::map<int32_t, int32_t> bufInfoFaults;
  std::mutex logMu;  // leaf lock of the call log only (taken with any other lock held)
  std::deque<std::string> log;
  std::string producerVersion = "1.0.0.1", driverVersion = "5.4.3.2";
  uint32_t upgradeStep = 40;
  bool allowReopen = false;
};

Global &G();
uint32_t tlType();

}  // namespace qzsim
