// Test control of the simulated producer (the Sim* exports of QzSim.h).
#include <cstdio>
#include <cstring>

#include "SimCore.h"
#include "SimInternal.h"

using namespace qzsim;

namespace {

// Lets a test configure, disturb and inspect the simulated producer while a consumer is using it.
// Most exports here take G().mu, turn a target word or plain indices into a model object, and read
// or write its fields; a failed lookup comes back as null and becomes an error code or a zero.
// Settings are kept in the models, which exist whether or not a consumer has opened the module,
// while running streams and event queues are reached through the models' weak "open" links. For
// those live objects G().mu is released before the object's own mutex is taken, and new code has
// to keep to that.
uint32_t kindOf(uint32_t t) { return t >> 24; }
uint32_t ifOf(uint32_t t) { return (t >> 16) & 0xFF; }
uint32_t devOf(uint32_t t) { return (t >> 8) & 0xFF; }
// The four helpers undo SIM_TARGET: 0x04000100 gives kind 4 (stream), card 0, camera 1, stream 0.
// The last three mask to 8 bits, so an index field holds 0..255.
uint32_t dsOf(uint32_t t) { return t & 0xFF; }

// Under G().mu.
std::shared_ptr<InterfaceModel> ifModel(uint32_t i) {
  Global &g = G();
  // Models are built on first use, so a test can configure the producer before any GenTL call has
  // been made.
  if (!g.sysPort) buildModels();
  return i < g.ifaces.size() ? g.ifaces[i] : nullptr;
}
// Caller holds G().mu, as for ifModel. Null when either the card or the camera index is out of
// range. Hidden models are found too: the visible flag is not looked at, so a camera waiting for
// the next list update can already be configured.
std::shared_ptr<DeviceModel> devModel(uint32_t i, uint32_t d) {
  auto im = ifModel(i);
  return im && d < im->devices.size() ? im->devices[d] : nullptr;
}
// Caller holds G().mu. The kind byte is not checked, so a target of another kind resolves to a
// stream by its index fields alone.
std::shared_ptr<StreamModel> streamModel(uint32_t t) {
  auto dm = devModel(ifOf(t), devOf(t));
  return dm && dsOf(t) < dm->streams.size() ? dm->streams[dsOf(t)] : nullptr;
}
// Caller holds G().mu. Maps a target of any of the five kinds to the port that owns its registers,
// description, files and faults; index fields the kind does not need are ignored.
std::shared_ptr<PortModel> portModel(uint32_t t) {
  Global &g = G();
  if (!g.sysPort) buildModels();
  switch (kindOf(t)) {
    case SIM_KIND_SYSTEM: return g.sysPort;
    case SIM_KIND_INTERFACE: {
      auto im = ifModel(ifOf(t));
      return im ? im->port : nullptr;
    }
    case SIM_KIND_DEVICE: {
      auto dm = devModel(ifOf(t), devOf(t));
      return dm ? dm->local : nullptr;
    }
    // The remote port hangs off the same device model as the local one, but is a separate
    // PortModel with its own registers and faults.
    case SIM_KIND_REMOTE: {
      auto dm = devModel(ifOf(t), devOf(t));
      return dm ? dm->remote : nullptr;
    }
    case SIM_KIND_STREAM: {
      auto sm = streamModel(t);
      return sm ? sm->port : nullptr;
    }
    default: return nullptr;
  }
}

// Takes G().mu itself, so it must not be called with that mutex held: std::mutex is not recursive.
// Null means a bad index or a stream nobody has open. The returned shared_ptr keeps the object
// alive after the lock is gone, even if the consumer closes the stream meanwhile.
std::shared_ptr<StreamObj> openStream(uint32_t t) {
  std::lock_guard<std::mutex> l(G().mu);
  auto sm = streamModel(t);
  return sm ? sm->open.lock() : nullptr;
}

// GenTL size rule for texts, with the terminating NUL counted. For "abc" need is 4: a null buffer
// is a query and succeeds with *size 4; a buffer of 3 fails with *size 4 and nothing copied; 4 or
// more copies the text.
GC_ERROR copyOut(const std::string &text, char *buf, size_t *size) {
  if (!size) return GC_ERR_INVALID_PARAMETER;
  const size_t need = text.size() + 1;
  if (!buf || *size < need) {
    // The two cases differ in the result only: asking for the size is a success, offering too
    // little room is an error.
    const bool query = !buf;
    *size = need;
    return query ? GC_ERR_SUCCESS : GC_ERR_BUFFER_TOO_SMALL;
  }
  memcpy(buf, text.c_str(), need);
  *size = need;
  return GC_ERR_SUCCESS;
}

// Finds the event object of an open card or camera, taking G().mu itself. Null covers a bad index,
// a module that is not open, one without an event object, and the system and stream kinds.
std::shared_ptr<EventObj> eventOf(uint32_t t) {
  std::lock_guard<std::mutex> l(G().mu);
  switch (kindOf(t)) {
    case SIM_KIND_INTERFACE: {
      auto im = ifModel(ifOf(t));
      auto io = im ? im->open.lock() : nullptr;
      return io ? io->ev : nullptr;
    }
    case SIM_KIND_DEVICE:
    // Local and remote targets of a camera share one event object, so either names the same queue.
    case SIM_KIND_REMOTE: {
      auto dm = devModel(ifOf(t), devOf(t));
      auto d = dm ? dm->open.lock() : nullptr;
      return d ? d->ev : nullptr;
    }
    default: return nullptr;
  }
}

// Appends one record to an event queue and wakes its waiters. Call it without G().mu; it locks the
// mutex the event object points to.
GC_ERROR pushEvent(const std::shared_ptr<EventObj> &ev, const void *data, size_t n) {
  if (!ev) return GC_ERR_NOT_AVAILABLE;
  std::lock_guard<std::mutex> l(*ev->mu);
  // The event may have been closed between the lookup and this lock, so the flag has to be tested
  // again here, under the event's own mutex.
  if (ev->closed) return GC_ERR_NOT_AVAILABLE;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  // The bytes are copied into the queue, so callers can pass a record on their stack.
  ev->q.emplace_back(p, p + n);
  ev->fired++;
  ev->cv.notify_all();
  return GC_ERR_SUCCESS;
}

}  // namespace

extern "C" {

SIM_API int32_t SimReset(void) {
  // Runs before G().mu is taken below. Handles and threads of the old state have to be gone before
  // the fields and models they use are reset.
  closeEverything();
  Global &g = G();
  std::lock_guard<std::mutex> l(g.mu);
  g.initialized = false;
  g.logEnabled = true;
  g.numIf = 1;
  g.devPer = 2;
  g.dsPer = 1;
  for (auto &c : g.counts) c = 0;
  for (auto &f : g.faults) f = Fault{};
  for (auto &x : g.latency) x = 0;
  // The hooked flags go back together with the faults and latencies; nothing else in these exports
  // sets one to false again.
  for (auto &k : g.hooked) k = false;
  g.bufInfoFaults.clear();
  g.bufInfoFaultsSet = false;
  {
    // The log has its own mutex. It is taken inside G().mu here, so code holding logMu must not go
    // on to take G().mu.
    std::lock_guard<std::mutex> ll(g.logMu);
    g.log.clear();
  }
  g.producerVersion = "1.0.0.1";
  g.driverVersion = "5.4.3.2";
  g.upgradeStep = 40;
  g.allowReopen = false;
  // Comes last because the topology counts must already be back at 1, 2 and 1 when the models are
  // built.
  buildModels();
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimSetTopology(uint32_t numInterfaces, uint32_t devicesPerInterface, uint32_t streamsPerDevice) {
  // Zero cameras per card is allowed, which gives a card with an empty device list; zero cards or
  // zero streams is not.
  if (numInterfaces < 1 || numInterfaces > 8 || devicesPerInterface > 8 || streamsPerDevice < 1 || streamsPerDevice > 4)
    return GC_ERR_INVALID_PARAMETER;
  Global &g = G();
  std::lock_guard<std::mutex> l(g.mu);
  // Replacing the models under an open system module would pull them from under its handles, so
  // the topology is fixed until it is closed.
  if (g.sys) return GC_ERR_RESOURCE_IN_USE;
  g.numIf = numInterfaces;
  g.devPer = devicesPerInterface;
  g.dsPer = streamsPerDevice;
  buildModels();
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimAddDeviceOnNextUpdate(uint32_t iface) {
  std::lock_guard<std::mutex> l(G().mu);
  auto im = ifModel(iface);
  if (!im) return GC_ERR_INVALID_INDEX;
  // Keeps the index within the 8-bit field of a target word: the last camera that can be added
  // gets index 254.
  if (im->devices.size() >= 255) return GC_ERR_RESOURCE_EXHAUSTED;
  // The new camera is appended, so existing indices stay valid. On a default card with cameras 0
  // and 1 it becomes index 2, and it can be addressed by that index right away although it is
  // still hidden.
  auto dm = newDevice(*im, static_cast<uint32_t>(im->devices.size()), G().dsPer);
  dm->visible = false;
  im->devices.push_back(dm);
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimAddInterfaceOnNextUpdate(void) {
  Global &g = G();
  std::lock_guard<std::mutex> l(g.mu);
  // ifModel is not used here, so the models are built explicitly; otherwise the new card could be
  // added to an empty list and take index 0.
  if (!g.sysPort) buildModels();
  if (g.ifaces.size() >= 255) return GC_ERR_RESOURCE_EXHAUSTED;
  // The added card gets the configured number of cameras and streams, not those added to other
  // cards later on.
  auto im = newInterface(static_cast<uint32_t>(g.ifaces.size()), g.devPer, g.dsPer);
  im->visible = false;
  g.ifaces.push_back(im);
  return GC_ERR_SUCCESS;
}

SIM_API uint32_t SimGetProducerType(void) { return tlType(); }

SIM_API int32_t SimSetInterfaceText(uint32_t iface, int32_t cmd, const char *text) {
  if (!text) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> l(G().mu);
  auto im = ifModel(iface);
  if (!im) return GC_ERR_INVALID_INDEX;
  // The command number is stored as given, without a check against the list of known ones.
  im->texts[cmd] = text;
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimSetInterfacePcie(uint32_t iface, uint32_t bus, uint32_t device, uint32_t function) {
  std::lock_guard<std::mutex> l(G().mu);
  auto im = ifModel(iface);
  if (!im) return GC_ERR_INVALID_INDEX;
  im->pcieBus = bus;
  im->pcieDev = device;
  im->pcieFn = function;
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimSetDeviceText(uint32_t iface, uint32_t dev, int32_t cmd, const char *text) {
  if (!text) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> l(G().mu);
  auto dm = devModel(iface, dev);
  if (!dm) return GC_ERR_INVALID_INDEX;
  dm->texts[cmd] = text;
  return GC_ERR_SUCCESS;
}

// A null argument leaves that text as it is, so either one can be changed alone.
SIM_API int32_t SimSetVersionStrings(const char *producerVersion, const char *driverVersion) {
  std::lock_guard<std::mutex> l(G().mu);
  if (producerVersion) G().producerVersion = producerVersion;
  if (driverVersion) G().driverVersion = driverVersion;
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimSetRegister(uint32_t target, uint64_t address, const void *data, size_t length) {
  if (!data) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> l(G().mu);
  auto pm = portModel(target);
  if (!pm) return GC_ERR_INVALID_INDEX;
  // The first test catches wrap-around: address UINT64_MAX with length 2 sums to 1, which would
  // pass the second test and write far outside the array. A range ending exactly at regs.size() is
  // accepted.
  if (address + length < address || address + length > pm->regs.size()) return GC_ERR_INVALID_ADDRESS;
  memcpy(pm->regs.data() + address, data, length);
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimGetRegister(uint32_t target, uint64_t address, void *data, size_t length) {
  if (!data) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> l(G().mu);
  auto pm = portModel(target);
  if (!pm) return GC_ERR_INVALID_INDEX;
  if (address + length < address || address + length > pm->regs.size()) return GC_ERR_INVALID_ADDRESS;
  // Has to run before the copy, so that the caller gets the bytes as this call leaves them.
  refreshDerived(*pm);
  memcpy(data, pm->regs.data() + address, length);
  return GC_ERR_SUCCESS;
}

// Stores the low width bytes of value, lowest first, whatever the host's byte order: 0x1234 with
// width 2 writes 34 12. Higher bytes are dropped without an error.
SIM_API int32_t SimSetRegister64(uint32_t target, uint64_t address, uint64_t value, uint32_t width) {
  if (width < 1 || width > 8) return GC_ERR_INVALID_PARAMETER;
  uint8_t b[8];
  for (uint32_t i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
  return SimSetRegister(target, address, b, width);
}

// Reverse of SimSetRegister64: bytes 34 12 with width 2 give 0x1234. A bad width, target or
// address also gives 0, so use SimGetRegister where a failure must be told from a zero register.
SIM_API uint64_t SimGetRegister64(uint32_t target, uint64_t address, uint32_t width) {
  uint8_t b[8] = {};
  if (width < 1 || width > 8 || SimGetRegister(target, address, b, width) != GC_ERR_SUCCESS) return 0;
  uint64_t v = 0;
  for (uint32_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(b[i]) << (8 * i);
  return v;
}

SIM_API uint64_t SimGetFeatureAddress(uint32_t target, const char *feature) {
  if (!feature) return 0;
  std::lock_guard<std::mutex> l(G().mu);
  auto pm = portModel(target);
  const FeatureDef *f = pm ? pm->layout.find(feature) : nullptr;
  return f ? f->address : 0;
}

// Counts are kept per exact address. An unknown target and an address without an entry both give
// 0, and looking up with find keeps a query from adding an entry.
static uint64_t accessCount(uint32_t target, uint64_t address, bool reads) {
  std::lock_guard<std::mutex> l(G().mu);
  auto pm = portModel(target);
  if (!pm) return 0;
  const auto &counts = reads ? pm->readCount : pm->writeCount;
  auto it = counts.find(address);
  return it == counts.end() ? 0 : it->second;
}

SIM_API uint64_t SimGetRegisterReadCount(uint32_t target, uint64_t address) { return accessCount(target, address, true); }

SIM_API uint64_t SimGetRegisterWriteCount(uint32_t target, uint64_t address) {
  return accessCount(target, address, false);
}

SIM_API int32_t SimSetXmlFormat(uint32_t target, uint32_t format) {
  if (format > SIM_XML_ZIPPED) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> l(G().mu);
  auto pm = portModel(target);
  if (!pm) return GC_ERR_INVALID_INDEX;
  pm->format = format;
  // Called after a change of how the description is packed or replaced; SimSetXml ends the same
  // way.
  pm->reserve();
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimSetXmlFlags(uint32_t target, uint32_t flags) {
  std::lock_guard<std::mutex> l(G().mu);
  auto pm = portModel(target);
  if (!pm) return GC_ERR_INVALID_INDEX;
  pm->flags = flags;
  // Flags change the content of the generated text, not just its packing, so the description is
  // rebuilt for this transport type instead of only calling reserve().
  pm->rebuild(tlType());
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimSetXml(uint32_t target, const void *data, size_t length, int zipped) {
  std::lock_guard<std::mutex> l(G().mu);
  auto pm = portModel(target);
  if (!pm) return GC_ERR_INVALID_INDEX;
  // Kept apart from the bytes, because an empty replacement is valid: non-null data with length 0
  // sets an empty description, while null goes back to the generated one.
  pm->customSet = data != nullptr;
  pm->custom.clear();
  if (data) pm->custom.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + length);
  pm->customZipped = zipped != 0;
  pm->reserve();
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimGetXml(uint32_t target, char *buffer, size_t *size) {
  std::string xml;
  {
    std::lock_guard<std::mutex> l(G().mu);
    auto pm = portModel(target);
    if (!pm) return GC_ERR_INVALID_INDEX;
    // Takes plainXml, not the bytes set with SimSetXml. The copy is made under the lock and handed
    // out after it is released.
    xml = pm->plainXml;
  }
  return copyOut(xml, buffer, size);
}

SIM_API int32_t SimSetPortUrl(uint32_t target, const char *url) {
  std::lock_guard<std::mutex> l(G().mu);
  auto pm = portModel(target);
  if (!pm) return GC_ERR_INVALID_INDEX;
  // The flag tells an empty override from none: "" is served as an empty URL, null restores the
  // normal one.
  pm->urlOverridden = url != nullptr;
  pm->urlOverride = url ? url : "";
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimSetNumPortUrls(uint32_t target, int32_t count) {
  std::lock_guard<std::mutex> l(G().mu);
  auto pm = portModel(target);
  if (!pm) return GC_ERR_INVALID_INDEX;
  pm->numUrls = count;
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimSetShortXmlRead(uint32_t target, int enable) {
  std::lock_guard<std::mutex> l(G().mu);
  auto pm = portModel(target);
  if (!pm) return GC_ERR_INVALID_INDEX;
  pm->shortRead = enable != 0;
  return GC_ERR_SUCCESS;
}

// Replaces the whole content of a file. Null data is accepted with length 0 and empties it. The
// read-only rule for "DeviceLog" does not apply to this call.
SIM_API int32_t SimSetDeviceFile(uint32_t target, const char *name, const void *data, size_t length) {
  if (!name || (!data && length)) return GC_ERR_INVALID_PARAMETER;
  if (strcmp(name, "UserData") != 0 && strcmp(name, "DeviceLog") != 0) return GC_ERR_INVALID_ID;
  std::lock_guard<std::mutex> l(G().mu);
  auto pm = portModel(target);
  // A port without the "FileSelector" feature has no file system, and is answered like an index
  // that does not exist.
  if (!pm || !pm->layout.find("FileSelector")) return GC_ERR_INVALID_INDEX;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  pm->files[name].assign(p, p + length);
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimGetDeviceFile(uint32_t target, const char *name, void *data, size_t *length) {
  if (!name || !length) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> l(G().mu);
  auto pm = portModel(target);
  if (!pm || !pm->layout.find("FileSelector")) return GC_ERR_INVALID_INDEX;
  auto it = pm->files.find(name);
  if (it == pm->files.end()) return GC_ERR_INVALID_ID;
  const size_t n = it->second.size();
  // Null data is a size query and succeeds. Unlike the text functions, no NUL is added or counted,
  // since files are raw bytes.
  if (data && *length < n) {
    *length = n;
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  if (data) memcpy(data, it->second.data(), n);
  *length = n;
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimInjectInterfaceEvent(uint32_t iface, uint64_t eventId, uint64_t value) {
  // Record of two little-endian 64-bit values: the event ID in bytes 0..7, the value in bytes
  // 8..15.
  uint8_t rec[16];
  for (int i = 0; i < 8; ++i) {
    rec[i] = static_cast<uint8_t>(eventId >> (8 * i));
    rec[8 + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  return pushEvent(eventOf(SIM_TARGET(SIM_KIND_INTERFACE, iface, 0, 0)), rec, sizeof rec);
}

SIM_API int32_t SimInjectDeviceEvent(uint32_t iface, uint32_t dev, const void *data, size_t length) {
  if (!data || length > QZ_DEVICE_EVENT_DATA_SIZE) return GC_ERR_INVALID_PARAMETER;
  // The record is always queued at full size; shorter data is followed by zeros, so 10 bytes given
  // arrive as 10 bytes and 86 zeros.
  uint8_t rec[QZ_DEVICE_EVENT_DATA_SIZE] = {};
  memcpy(rec, data, length);
  return pushEvent(eventOf(SIM_TARGET(SIM_KIND_DEVICE, iface, dev, 0)), rec, sizeof rec);
}

SIM_API int32_t SimInjectDeviceEventFields(uint32_t iface, uint32_t dev, uint16_t eventId, uint64_t param1,
                                           uint64_t param2, uint64_t param3, uint32_t param4) {
  uint8_t rec[QZ_DEVICE_EVENT_DATA_SIZE] = {};
  auto put32 = [&](size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) rec[off + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  rec[0] = static_cast<uint8_t>(eventId);
  rec[1] = static_cast<uint8_t>(eventId >> 8);
  // param1 and param2 are stored high word first, each word little-endian: param1
  // 0x0000000100000002 puts 1 at offset 4 and 2 at offset 8.
  put32(4, static_cast<uint32_t>(param1 >> 32));
  put32(8, static_cast<uint32_t>(param1));
  put32(12, static_cast<uint32_t>(param2 >> 32));
  put32(16, static_cast<uint32_t>(param2));
  // param3 has its words the other way round, low word first: 0x0000000100000002 puts 2 at offset
  // 20 and 1 at offset 24. Bytes 2, 3 and those from 32 on stay zero.
  put32(20, static_cast<uint32_t>(param3));
  put32(24, static_cast<uint32_t>(param3 >> 32));
  put32(28, param4);
  return SimInjectDeviceEvent(iface, dev, rec, sizeof rec);
}

SIM_API uint32_t SimGetEventWaiters(uint32_t target) {
  std::shared_ptr<EventObj> ev;
  // Streams are handled apart because eventOf does not know them; their event object hangs off the
  // stream and is read under the stream's mutex.
  if (kindOf(target) == SIM_KIND_STREAM) {
    auto s = openStream(target);
    if (!s) return 0;
    std::lock_guard<std::mutex> l(s->mu);
    return s->ev ? s->ev->waiters : 0;
  }
  ev = eventOf(target);
  if (!ev) return 0;
  std::lock_guard<std::mutex> l(*ev->mu);
  return ev->waiters;
}

// There is one fault slot per function, so a new call replaces the earlier fault. A code or count
// of 0 switches it off. With skip 2 and count 1, two calls pass and the third fails.
SIM_API int32_t SimSetFault(const char *function, uint32_t skip, int32_t code, int32_t count) {
  const int f = funcIndex(function);
  if (f < 0) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> l(G().mu);
  Fault &ft = G().faults[f];
  ft.active = count != 0 && code != 0;
  ft.skip = skip;
  ft.code = code;
  ft.count = count;
  // Stays set when the fault is switched off, because a latency set for the same function uses the
  // same flag.
  G().hooked[f] = true;
  return GC_ERR_SUCCESS;
}

static int32_t setPortFault(uint32_t target, uint64_t address, int32_t code, int32_t count, bool read) {
  std::lock_guard<std::mutex> l(G().mu);
  auto pm = portModel(target);
  if (!pm) return GC_ERR_INVALID_INDEX;
  auto &list = read ? pm->readFaults : pm->writeFaults;
  // Drops any earlier entry for this address, so the list holds at most one per address. A code or
  // count of 0 then adds nothing and just clears. The any-address entry counts as an address of
  // its own: clearing it leaves faults on single addresses in place.
  for (auto it = list.begin(); it != list.end();)
    it = it->address == address ? list.erase(it) : it + 1;
  if (code != 0 && count != 0) list.push_back({address, code, count});
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimSetPortReadFault(uint32_t target, uint64_t address, int32_t code, int32_t count) {
  return setPortFault(target, address, code, count, true);
}

SIM_API int32_t SimSetPortWriteFault(uint32_t target, uint64_t address, int32_t code, int32_t count) {
  return setPortFault(target, address, code, count, false);
}

SIM_API int32_t SimSetBufferInfoFault(int32_t cmd, int32_t code) {
  std::lock_guard<std::mutex> l(G().mu);
  if (code == 0) G().bufInfoFaults.erase(cmd);
  else G().bufInfoFaults[cmd] = code;
  // The flag mirrors whether the map has entries and must be updated with every change to it.
  G().bufInfoFaultsSet = !G().bufInfoFaults.empty();
  return GC_ERR_SUCCESS;
}

// Clears function, buffer-info and port faults. Latencies are left as they are; SimReset clears
// those too.
SIM_API int32_t SimClearFaults(void) {
  Global &g = G();
  std::lock_guard<std::mutex> l(g.mu);
  for (auto &f : g.faults) f = Fault{};
  g.bufInfoFaults.clear();
  g.bufInfoFaultsSet = false;
  auto clearPort = [](const std::shared_ptr<PortModel> &p) {
    // The system port is still null when no models have been built yet.
    if (!p) return;
    p->readFaults.clear();
    p->writeFaults.clear();
  };
  clearPort(g.sysPort);
  for (auto &im : g.ifaces) {
    clearPort(im->port);
    for (auto &dm : im->devices) {
      clearPort(dm->local);
      clearPort(dm->remote);
      for (auto &sm : dm->streams) clearPort(sm->port);
    }
  }
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimSetLatency(const char *function, uint32_t microseconds) {
  const int f = funcIndex(function);
  if (f < 0) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> l(G().mu);
  G().latency[f] = microseconds;
  G().hooked[f] = true;
  return GC_ERR_SUCCESS;
}

SIM_API uint64_t SimGetCallCount(const char *function) {
  const int f = funcIndex(function);
  // A name that is not known gives 0, the same as a function that was not called, so a misspelt
  // name does not show up as an error.
  if (f < 0) return 0;
  std::lock_guard<std::mutex> l(G().mu);
  return G().counts[f];
}

SIM_API uint32_t SimGetLiveHandleCount(void) {
  std::lock_guard<std::mutex> l(G().mu);
  return static_cast<uint32_t>(G().handles.size());
}

SIM_API int32_t SimGetCallLog(char *buffer, size_t *size) {
  std::string text;
  {
    // Uses the log's mutex, not G().mu. Calls logged between a size query and the copy make the
    // text longer, so the second call can still report a short buffer; retry with the new size.
    std::lock_guard<std::mutex> l(G().logMu);
    for (const auto &line : G().log) {
      text += line;
      text += '\n';
    }
  }
  return copyOut(text, buffer, size);
}

SIM_API int32_t SimClearCallLog(void) {
  std::lock_guard<std::mutex> l(G().logMu);
  G().log.clear();
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimSetCallLogEnabled(int enable) {
  G().logEnabled = enable != 0;
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimGetUpgradePath(uint32_t target, char *buffer, size_t size) {
  if (!buffer || !size) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> l(G().mu);
  auto pm = portModel(target);
  if (!pm) return GC_ERR_INVALID_INDEX;
  // A path that does not fit is cut and still ends with NUL, and the result is success: with size
  // 4, "abcdef" gives "abc".
  snprintf(buffer, size, "%s", pm->upgradePath.c_str());
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimSetUpgradeStep(uint32_t percent) {
  // A step of 0 would leave the progress standing still, so a consumer polling for the end would
  // not get there.
  if (percent < 1 || percent > 100) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> l(G().mu);
  G().upgradeStep = percent;
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimGetConfigValue(uint32_t target, uint32_t key, int64_t *value) {
  if (!value) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> l(G().mu);
  auto pm = portModel(target);
  if (!pm) return GC_ERR_INVALID_INDEX;
  auto it = pm->config.find(key);
  if (it == pm->config.end()) return GC_ERR_INVALID_PARAMETER;
  *value = it->second;
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimSetGenerator(uint32_t streamTarget, uint32_t mode, double fps) {
  if (mode > SIM_GEN_FAST || fps < 0) return GC_ERR_INVALID_PARAMETER;
  std::shared_ptr<StreamObj> s;
  {
    std::lock_guard<std::mutex> l(G().mu);
    auto sm = streamModel(streamTarget);
    if (!sm) return GC_ERR_INVALID_INDEX;
    sm->mode = mode;
    // A rate of 0 means "leave the rate alone", so the mode can be changed without it; fpsSet
    // records that a test has chosen a rate.
    if (fps > 0) sm->fps = fps, sm->fpsSet = true;
    s = sm->open.lock();
  }
  // Only the rate is passed on to an open stream; the mode is written to the model alone. G().mu
  // is already released at this point, so the two mutexes are not nested.
  if (s && fps > 0) {
    // A running free-run generator picks up the new rate at once.
    std::lock_guard<std::mutex> l(s->mu);
    s->fps = fps;
    s->genCv.notify_all();
  }
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimTriggerFrames(uint32_t streamTarget, uint32_t count) {
  auto s = openStream(streamTarget);
  if (!s) return GC_ERR_INVALID_HANDLE;
  std::unique_lock<std::mutex> lk(s->mu);
  if (!s->grabbing) return GC_ERR_NOT_INITIALIZED;
  int32_t delivered = 0;
  // produceFrame is given the lock itself, so grabbing is tested again before each frame in case
  // the stream was stopped meanwhile. A frame that is not delivered still uses up one of the
  // count: 5 asked for with 3 delivered returns 3.
  for (uint32_t i = 0; i < count && s->grabbing; ++i) delivered += produceFrame(*s, lk) ? 1 : 0;
  return delivered;
}

SIM_API int32_t SimSetIncompleteEvery(uint32_t streamTarget, uint32_t n) {
  std::lock_guard<std::mutex> l(G().mu);
  auto sm = streamModel(streamTarget);
  if (!sm) return GC_ERR_INVALID_INDEX;
  sm->incompleteEvery = n;
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimSetStreamParams(uint32_t streamTarget, uint64_t payloadSize, uint64_t alignment) {
  std::lock_guard<std::mutex> l(G().mu);
  auto sm = streamModel(streamTarget);
  if (!sm) return GC_ERR_INVALID_INDEX;
  sm->payloadOverride = payloadSize;
  sm->alignment = alignment;
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimSetRevokeAddressOffset(uint32_t streamTarget, int64_t offset) {
  std::lock_guard<std::mutex> l(G().mu);
  auto sm = streamModel(streamTarget);
  if (!sm) return GC_ERR_INVALID_INDEX;
  sm->revokeOffset = offset;
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimSetAllowStreamReopen(int enable) {
  std::lock_guard<std::mutex> l(G().mu);
  G().allowReopen = enable != 0;
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimSetChunks(uint32_t streamTarget, const SimChunkSpec *specs, uint32_t n, int emptyButFlagged) {
  if (n && !specs) return GC_ERR_INVALID_PARAMETER;
  if (n > 64) return GC_ERR_INVALID_PARAMETER;
  // The whole list is checked before anything is changed, so a refused call leaves the previous
  // chunk list in force.
  for (uint32_t i = 0; i < n; ++i)
    if (specs[i].length > 4096) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> l(G().mu);
  auto sm = streamModel(streamTarget);
  if (!sm) return GC_ERR_INVALID_INDEX;
  sm->chunks.assign(specs, specs + n);
  sm->emptyButFlagged = emptyButFlagged != 0;
  // Either a list or the flag makes the setting a custom one; with n 0 and no flag the stream
  // returns to its default chunks.
  sm->customChunks = n > 0 || emptyButFlagged;
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimSetFrameEncoder(uint32_t streamTarget, SimFrameEncoder encoder, void *user) {
  std::lock_guard<std::mutex> l(G().mu);
  auto sm = streamModel(streamTarget);
  if (!sm) return GC_ERR_INVALID_INDEX;
  sm->encoder = encoder;
  // Just the pointer is kept. The caller owns what it points to and must keep it valid for as long
  // as the encoder is installed.
  sm->encoderUser = user;
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimSetJtOutput(uint32_t streamTarget, uint32_t mode) {
  if (mode > SIM_JT_STORED) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> l(G().mu);
  auto dm = devModel(ifOf(streamTarget), devOf(streamTarget));
  auto sm = streamModel(streamTarget);
  if (!dm || !sm) return GC_ERR_INVALID_INDEX;
  sm->jtMode = mode;
  // The camera's PayloadSize covers the largest frame any of its streams sends.
  bool any = false;
  // Worked out from all streams of the camera, not from this call's mode: switching stream 0 off
  // leaves the flag set while stream 1 still sends JT.
  for (const auto &other : dm->streams) any = any || other->jtMode != SIM_JT_OFF;
  dm->remote->jtPayload = any;
  return GC_ERR_SUCCESS;
}

SIM_API int32_t SimGetStreamStats(uint32_t streamTarget, SimStreamStats *stats) {
  if (!stats) return GC_ERR_INVALID_PARAMETER;
  *stats = SimStreamStats{};
  auto s = openStream(streamTarget);
  // A stream that is not open, or an index that does not exist, is no error here: the caller gets
  // success with every field zero.
  if (!s) return GC_ERR_SUCCESS;
  // The values are read under one lock, so they belong to the same moment.
  std::lock_guard<std::mutex> l(s->mu);
  stats->announced = s->buffers.size();
  stats->inputQueued = s->input.size();
  stats->outputQueued = s->output.size();
  stats->delivered = s->delivered;
  stats->underruns = s->underruns;
  stats->incomplete = s->incompleteCount;
  stats->grabbing = s->grabbing ? 1 : 0;
  stats->open = s->alive ? 1 : 0;
  return GC_ERR_SUCCESS;
}

}  // extern "C"
