// The simulated GenTL producer: system, interfaces, devices, ports, events,
// data streams and buffers behind a table of live handles.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PixmillJt.h"
#include "SimCore.h"
#include "SimInternal.h"

namespace qzsim {

// Runs the simulated producer on one heap state reached through G(): models describe interfaces,
// devices and streams, and the objects opened on them are found through a handle table. A call
// enters through enterCall, resolves its handle, works on a model or object and leaves through
// finishCall. Register writes change a PortModel, and frameSpec reads those registers when the
// next frame is produced, which is how settings reach the image. Where these locks nest, the order
// is stream lock, G().mu, handlesMu. Closing goes down from system to stream and stops the
// generator before buffer memory is released.
static const char *const kFuncNames[] = {
#define QZSIM_NAME(n) #n,
    QZSIM_FUNCS(QZSIM_NAME)
#undef QZSIM_NAME
};

// An index outside the table gives "?" rather than a read past its end, so the result can go
// straight into log lines and error texts.
const char *funcName(int f) { return f >= 0 && f < F_COUNT ? kFuncNames[f] : "?"; }

// Inverse of funcName by linear search. Null and unknown names give -1, which must be checked
// before it is used as an index.
int funcIndex(const char *name) {
  if (!name) return -1;
  for (int i = 0; i < F_COUNT; ++i)
    if (strcmp(kFuncNames[i], name) == 0) return i;
  return -1;
}

// The state lives on the heap behind an atomic pointer. Unloading the file
// (dlclose) frees it, so repeated load cycles leave nothing behind; a call
// that arrives after the state was freed at process exit (consumers are often
// finalised after their producers) finds a fresh, uninitialised state.
static std::atomic<Global *> g_state{nullptr};
// Raised in enterCall and lowered in finishCall, so a call that returns without finishCall would
// leave the count too high and make unloadProducer keep the state.
static std::atomic<int> g_inflight{0};  // GenTL calls running now

// Creates the state on first use without a lock. Two threads may both allocate, but one exchange
// wins; the loser's failed exchange loads the winner's pointer into g, so it deletes its own copy
// and returns the shared one.
Global &G() {
  Global *g = g_state.load(std::memory_order_acquire);
  if (g) return *g;
  Global *fresh = new Global;
  if (g_state.compare_exchange_strong(g, fresh, std::memory_order_acq_rel)) return *fresh;
  delete fresh;
  return *g;
}

__attribute__((destructor)) static void unloadProducer() {
  // Checked first because closeEverything goes through G(), which would otherwise create a new
  // state just to tear it down.
  if (!g_state.load(std::memory_order_acquire)) return;
  closeEverything();  // stops generator threads and wakes waiters
  // Polls up to 1000 times with a sleep of 1 ms, so unloading waits about one second for running
  // calls that the closing has just woken.
  for (int i = 0; i < 1000 && g_inflight.load() > 0; ++i) usleep(1000);
  if (g_inflight.load() > 0) return;  // a call still runs: keep the state rather than pull it away
  delete g_state.exchange(nullptr);
}

// Monotonic time, so time stamps do not jump when the wall clock is set. Seconds are widened
// before the multiplication: 2 s and 5 ns give 2000000005.
uint64_t nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

// ---------------------------------------------------------------------------
// Port model
// ---------------------------------------------------------------------------
void PortModel::rebuild(uint32_t type) {
  // The order matters: registers and XML are derived from the layout, and reserve() at the end
  // packs the new XML. Register values written earlier are lost, while existing files are kept.
  layout = makeLayout(kind, type, flags);
  regs = initialRegisters(layout);
  plainXml = generateXml(layout, flags);
  if (kind == ModuleKind::Interface || kind == ModuleKind::Remote) {
    if (files.empty()) {
      std::string log;
      // Appends whole lines until at least 5000 characters are there; the resize then cuts the
      // last line so that the log is exactly 5000 bytes.
      for (int i = 0; log.size() < 5000; ++i) log += "log line " + std::to_string(i) + ": all systems nominal\n";
      log.resize(5000);
      files["DeviceLog"] = std::vector<uint8_t>(log.begin(), log.end());
      const char *ud = "QzFG user data\n";
      files["UserData"] = std::vector<uint8_t>(ud, ud + strlen(ud));
    }
  }
  reserve();
}

// Chooses the bytes that portRead serves at SIM_XML_ADDRESS. It has to run again after a change to
// the format, the custom data or plainXml, because url() reports the size and the zipped flag of
// the result stored here.
void PortModel::reserve() {
  served_zipped = false;
  // Custom data wins over the format setting and is served as given, without padding or zipping.
  if (customSet) {
    served = custom;
    served_zipped = customZipped;
    return;
  }
  switch (format) {
    case SIM_XML_NUL_PADDED:
      served.assign(plainXml.begin(), plainXml.end());
      // The 256 added zero bytes count towards served.size(), so the length in the URL covers the
      // padding as well.
      served.resize(served.size() + 256, 0);
      break;
    case SIM_XML_ZIPPED: {
      std::string text = plainXml;
      // The mark goes in front of the text before compression, so it shows up only once the
      // archive is unpacked.
      if (flags & SIM_XMLF_ZIP_BOM) text = "\xEF\xBB\xBF" + text;
      served = makeZip(fileName + ".xml", text);
      served_zipped = true;
      break;
    }
    default:
      served.assign(plainXml.begin(), plainXml.end());
      break;
  }
}

std::string PortModel::url() const {
  if (urlOverridden) return urlOverride;
  char buf[256];
  // Address and size are written in hexadecimal without a prefix: a served size of 5000 bytes
  // appears as 1388. A zipped document changes the extension too, which tells the reader to unpack
  // it.
  snprintf(buf, sizeof buf, "Local:%s.%s;%" PRIX64 ";%zX?SchemaVersion=1.1.0", fileName.c_str(),
           served_zipped ? "zip" : "xml", static_cast<uint64_t>(SIM_XML_ADDRESS), served.size());
  return buf;
}

// Assembles the value with the lowest address as the lowest byte: bytes 80 02 00 00 give 0x280,
// which is 640. At most 8 bytes are used. A feature missing from the layout reads as 0, so callers
// can ask for features that a module kind lacks.
uint64_t PortModel::reg(const char *feature) const {
  const FeatureDef *f = layout.find(feature);
  if (!f || f->address + f->length > regs.size()) return 0;
  uint64_t v = 0;
  for (uint32_t i = 0; i < f->length && i < 8; ++i) v |= static_cast<uint64_t>(regs[f->address + i]) << (8 * i);
  return v;
}

// Mirror of reg() with the same byte order and limits. It writes straight into the register bytes
// without the read-only check of portWrite, which is how derived and status registers get their
// values. An unknown feature is ignored.
void PortModel::setReg(const char *feature, uint64_t value) {
  const FeatureDef *f = layout.find(feature);
  if (!f || f->address + f->length > regs.size()) return;
  for (uint32_t i = 0; i < f->length && i < 8; ++i) regs[f->address + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Floating-point registers hold the 8 bytes of a double in host order. A feature of another length
// reads as 0.0 instead of being reinterpreted.
double PortModel::regF(const char *feature) const {
  const FeatureDef *f = layout.find(feature);
  double d = 0;
  if (f && f->length == 8 && f->address + 8 <= regs.size()) memcpy(&d, regs.data() + f->address, 8);
  return d;
}

void PortModel::setRegF(const char *feature, double value) {
  const FeatureDef *f = layout.find(feature);
  if (f && f->length == 8 && f->address + 8 <= regs.size()) memcpy(regs.data() + f->address, &value, 8);
}

// ---------------------------------------------------------------------------
// Models
// ---------------------------------------------------------------------------
static void setTextIfAbsent(std::map<int32_t, std::string> &t, int32_t cmd, const std::string &v) {
  if (!t.count(cmd)) t[cmd] = v;
}

std::shared_ptr<PortModel> newPort(ModuleKind kind, const std::string &file, const std::string &id) {
  auto p = std::make_shared<PortModel>();
  p->kind = kind;
  p->fileName = file;
  p->moduleId = id;
  // Kind, file name and id must be set before this: rebuild() picks the layout by kind, and the
  // file name goes into a zipped XML.
  p->rebuild(tlType());
  return p;
}

// Builds the device's local port, its remote port and one port per stream. The identity has to be
// copied in after newPort, because rebuild() resets the registers; a later rebuild() therefore
// brings back the layout's initial values.
std::shared_ptr<DeviceModel> newDevice(InterfaceModel &im, uint32_t d, uint32_t streams) {
  const std::string tl = tlShortName(tlType());
  auto dm = std::make_shared<DeviceModel>();
  dm->index = d;
  dm->id = im.id + "_Cam" + std::to_string(d);
  setTextIfAbsent(dm->texts, DEVICE_INFO_VENDOR, "QZVision");
  setTextIfAbsent(dm->texts, DEVICE_INFO_MODEL, "QzCam-" + tl);
  setTextIfAbsent(dm->texts, DEVICE_INFO_DISPLAYNAME, "QzCam-" + tl + " " + std::to_string(im.index) + "." +
                                                          std::to_string(d));
  setTextIfAbsent(dm->texts, DEVICE_INFO_USER_DEFINED_NAME, "Cam" + std::to_string(d));
  char serial[32];
  snprintf(serial, sizeof serial, "CAM-%s-%02u%02u", tl.c_str(), im.index, d);
  setTextIfAbsent(dm->texts, DEVICE_INFO_SERIAL_NUMBER, serial);
  setTextIfAbsent(dm->texts, DEVICE_INFO_VERSION, "1.0");
  dm->local = newPort(ModuleKind::LocalDevice, "QzFG_" + tl + "_DeviceModule", dm->id);
  dm->local->flags = 0;
  {
    // The local module reports the device's own identity.
    PortModel &lp = *dm->local;
    const FeatureDef *fid = lp.layout.find("DeviceID");
    if (fid) memcpy(lp.regs.data() + fid->address, dm->id.data(), std::min<size_t>(dm->id.size(), 63));
    const FeatureDef *fm = lp.layout.find("DeviceModelName");
    const std::string &model = dm->texts[DEVICE_INFO_MODEL];
    if (fm) memcpy(lp.regs.data() + fm->address, model.data(), std::min<size_t>(model.size(), 63));
  }
  dm->remote = newPort(ModuleKind::Remote, "QzFG_" + tl + "_Camera", dm->id);
  {
    PortModel &rp = *dm->remote;
    const FeatureDef *fs = rp.layout.find("DeviceSerialNumber");
    // Clears the whole field first, so a serial shorter than the initial text leaves no old
    // characters behind it. For interface 1 and device 2 the number ends in 0102.
    if (fs) memset(rp.regs.data() + fs->address, 0, fs->length), memcpy(rp.regs.data() + fs->address, serial, strlen(serial));
  }
  for (uint32_t s = 0; s < streams; ++s) {
    auto sm = std::make_shared<StreamModel>();
    sm->id = "Stream" + std::to_string(s);
    sm->port = newPort(ModuleKind::Stream, "QzFG_" + tl + "_Stream", dm->id + "_" + sm->id);
    dm->streams.push_back(sm);
  }
  return dm;
}

// Builds an interface with its devices and streams. The id is set before the devices are created,
// because newDevice puts it in front of their ids: the second device of an interface ends in
// _Cam1.
std::shared_ptr<InterfaceModel> newInterface(uint32_t i, uint32_t devices, uint32_t streams) {
  const std::string tl = tlShortName(tlType());
  auto im = std::make_shared<InterfaceModel>();
  im->index = i;
  im->id = tl + "_Card" + std::to_string(i);
  im->texts[INTERFACE_INFO_DISPLAYNAME] = "QzFG-" + tl + " Card " + std::to_string(i);
  char serial[32];
  snprintf(serial, sizeof serial, "FG-%s-%04u", tl.c_str(), i);
  im->texts[INTERFACE_INFO_SERIAL_NUMBER] = serial;
  im->texts[INTERFACE_INFO_MODEL_NAME] = "QzFG-" + tl + "-4";
  im->texts[INTERFACE_INFO_VERSION] = "1.2.0";
  im->texts[INTERFACE_INFO_MANUFACTURER] = "QZVision";
  im->texts[INTERFACE_INFO_USER_DEFINED_NAME] = "Card" + std::to_string(i);
  im->pcieBus = 3 + i;
  im->pcieDev = 0;
  im->pcieFn = 0;
  im->port = newPort(ModuleKind::Interface, "QzFG_" + tl + "_Interface", im->id);
  {
    PortModel &p = *im->port;
    const FeatureDef *fs = p.layout.find("DeviceSerialNumber");
    if (fs) memset(p.regs.data() + fs->address, 0, fs->length), memcpy(p.regs.data() + fs->address, serial, strlen(serial));
  }
  for (uint32_t d = 0; d < devices; ++d) im->devices.push_back(newDevice(*im, d, streams));
  return im;
}

// Under G().mu.
void buildModels() {
  Global &g = G();
  const std::string tl = tlShortName(tlType());
  g.sysPort = newPort(ModuleKind::System, "QzFG_" + tl + "_System", "QzFGProducer" + tl);
  g.ifaces.clear();
  for (uint32_t i = 0; i < g.numIf; ++i) g.ifaces.push_back(newInterface(i, g.devPer, g.dsPer));
}

// A set sysPort is the mark that the models exist. It must be called under G().mu, or two first
// calls could build them twice.
static void ensureModels() {
  Global &g = G();
  if (!g.sysPort) buildModels();
}

// ---------------------------------------------------------------------------
// Call frame: counters, faults, latency, call log, last error
// ---------------------------------------------------------------------------
thread_local GC_ERROR t_lastError = GC_ERR_SUCCESS;
thread_local char t_lastText[256] = "";

// Opens a call: counts it, builds the models on first use and applies the test hooks. A result
// other than GC_ERR_SUCCESS is an injected fault. The in-flight count has been raised even then,
// so finishCall has to follow in that case too.
GC_ERROR enterCall(int f) {
  g_inflight.fetch_add(1);
  Global &g = G();
  g.counts[f].fetch_add(1, std::memory_order_relaxed);
  // No lock for a call without test hooks: buffer information is read while the generator holds mu.
  if (g.modelsBuilt.load(std::memory_order_acquire) && !g.hooked[f].load(std::memory_order_acquire))
    return GC_ERR_SUCCESS;
  uint32_t lat = 0;
  int32_t code = 0;
  {
    std::lock_guard<std::mutex> l(g.mu);
    ensureModels();
    g.modelsBuilt.store(true, std::memory_order_release);
    Fault &ft = g.faults[f];
    if (ft.active) {
      // With skip 2 and count 1, two calls pass, the third fails and the fault switches itself
      // off. A count of 0 is not counted down, so such a fault stays active.
      if (ft.skip > 0) {
        ft.skip--;
      } else {
        code = ft.code;
        if (ft.count > 0 && --ft.count == 0) ft.active = false;
      }
    }
    lat = g.latency[f];
  }
  // Sleeps after the lock is released, so a delayed call does not hold up other threads that need
  // G().mu.
  if (lat) usleep(lat);
  return code;
}

// Closes a call: stores the error per thread, writes the log line and lowers the in-flight count.
// A success leaves the previous error in place, so the last error can still be read after later
// successful calls.
GC_ERROR finishCall(int f, GC_ERROR rc, const char *fmt, ...) {
  Global &g = G();
  if (rc != GC_ERR_SUCCESS) {
    t_lastError = rc;
    snprintf(t_lastText, sizeof t_lastText, "%s failed with %d", funcName(f), rc);
  }
  if (g.logEnabled.load(std::memory_order_relaxed)) {
    // vsnprintf cuts the arguments at 511 characters, and the larger line buffer leaves room for
    // the function name and result around them.
    char args[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(args, sizeof args, fmt, ap);
    va_end(ap);
    char line[640];
    snprintf(line, sizeof line, "%s(%s) = %d", funcName(f), args, rc);
    std::lock_guard<std::mutex> l(g.logMu);
    g.log.emplace_back(line);
    // Drops the oldest line once there are more than 20000, so a long run with logging on does not
    // grow without limit.
    if (g.log.size() > 20000) g.log.pop_front();
  }
  // Comes after the last use of g, because unloadProducer may delete the state as soon as the
  // count reaches zero.
  g_inflight.fetch_sub(1);
  return rc;
}

// ---------------------------------------------------------------------------
// Handles
// ---------------------------------------------------------------------------
// Under G().mu.
void *addHandle(const std::shared_ptr<Obj> &o) {
  Global &g = G();
  // Handles come from a counter, not from the object's address, so a stale handle does not match a
  // newer object that reuses the memory. Counter value 1 gives 0x5100000010 and value 2 gives
  // 0x5100000020.
  o->h = reinterpret_cast<void *>(static_cast<uintptr_t>(0x5100000000ULL + (++g.seq << 4)));
  std::unique_lock<std::shared_mutex> w(g.handlesMu);
  g.handles[o->h] = o;
  return o->h;
}

// Removes just the table entry; the object lives on while someone holds a shared pointer to it.
// Erasing a handle that is no longer there does nothing, so closing paths may overlap.
void eraseHandle(void *h) {
  std::unique_lock<std::shared_mutex> w(G().handlesMu);
  G().handles.erase(h);
}

void clearHandles() {
  std::unique_lock<std::shared_mutex> w(G().handlesMu);
  G().handles.clear();
}

// Takes the table lock in shared mode and leaves G().mu alone, so lookups run side by side and do
// not wait for longer work done under mu.
std::shared_ptr<Obj> findAny(void *h) {
  if (!h) return nullptr;
  Global &g = G();
  std::shared_lock<std::shared_mutex> l(g.handlesMu);
  auto it = g.handles.find(h);
  return it == g.handles.end() ? nullptr : it->second;
}

// Port model of a handle usable as a port.
GC_ERROR portOf(void *h, std::shared_ptr<PortModel> &pm) {
  auto o = findAny(h);
  if (!o) return GC_ERR_INVALID_HANDLE;
  Global &g = G();
  std::lock_guard<std::mutex> l(g.mu);
  switch (o->kind) {
    case HK::System: pm = g.sysPort; break;
    case HK::Interface: pm = static_cast<IfObj *>(o.get())->m->port; break;
    case HK::Device: pm = static_cast<DevObj *>(o.get())->m->local; break;
    case HK::Remote: pm = static_cast<RemoteObj *>(o.get())->m->remote; break;
    case HK::Stream: pm = static_cast<StreamObj *>(o.get())->m->port; break;
    case HK::Buffer: return GC_ERR_NOT_IMPLEMENTED;
    default: return GC_ERR_INVALID_HANDLE;
  }
  return GC_ERR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Information helpers
// ---------------------------------------------------------------------------
GC_ERROR putInfo(INFO_DATATYPE type, const void *data, size_t n, INFO_DATATYPE *piType, void *pBuffer,
                 size_t *piSize) {
  // The size pointer is required. A null buffer asks for the size alone, and a buffer that is too
  // small gets the needed size with the error, so a caller can allocate and call again.
  if (!piSize) return GC_ERR_INVALID_PARAMETER;
  if (piType) *piType = type;
  if (!pBuffer) {
    *piSize = n;
    return GC_ERR_SUCCESS;
  }
  if (*piSize < n) {
    *piSize = n;
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  memcpy(pBuffer, data, n);
  *piSize = n;
  return GC_ERR_SUCCESS;
}

GC_ERROR putStr(const std::string &s, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  // The reported size includes the terminating zero: "1.0" needs 4 bytes.
  return putInfo(INFO_DATATYPE_STRING, s.c_str(), s.size() + 1, piType, pBuffer, piSize);
}

static std::string producerFile() {
  Dl_info info{};
  // Looks up the library that contains this function, so a renamed or copied producer reports the
  // path it was really loaded from. The built name is used when the lookup fails.
  if (dladdr(reinterpret_cast<void *>(&producerFile), &info) && info.dli_fname) return info.dli_fname;
  return std::string("QzFGProducer") + tlShortName(tlType()) + ".cti";
}

GC_ERROR systemInfo(TL_INFO_CMD cmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  const std::string tl = tlShortName(tlType());
  switch (cmd) {
    case TL_INFO_ID: return putStr("QzFGProducer" + tl, piType, pBuffer, piSize);
    case TL_INFO_VENDOR: return putStr("QZVision", piType, pBuffer, piSize);
    case TL_INFO_MODEL: return putStr("QzFG simulated " + tl + " producer", piType, pBuffer, piSize);
    case TL_INFO_VERSION: {
      // Held until putStr has copied the text, so the version string cannot be replaced by a
      // holder of the lock in the middle of the copy.
      std::lock_guard<std::mutex> l(G().mu);
      return putStr(G().producerVersion, piType, pBuffer, piSize);
    }
    case TL_INFO_TLTYPE: return putStr(tlTypeName(tlType()), piType, pBuffer, piSize);
    case TL_INFO_NAME: {
      std::string p = producerFile();
      size_t s = p.find_last_of('/');
      return putStr(s == std::string::npos ? p : p.substr(s + 1), piType, pBuffer, piSize);
    }
    case TL_INFO_PATHNAME: return putStr(producerFile(), piType, pBuffer, piSize);
    case TL_INFO_DISPLAYNAME: return putStr("QzFG " + tl + " (simulated)", piType, pBuffer, piSize);
    case TL_INFO_CHAR_ENCODING: return putVal<int32_t>(INFO_DATATYPE_INT32, TL_CHAR_ENCODING_ASCII, piType, pBuffer, piSize);
    case TL_INFO_GENTL_VER_MAJOR: return putVal<uint32_t>(INFO_DATATYPE_UINT32, GENTL_VERSION_MAJOR, piType, pBuffer, piSize);
    case TL_INFO_GENTL_VER_MINOR: return putVal<uint32_t>(INFO_DATATYPE_UINT32, GENTL_VERSION_MINOR, piType, pBuffer, piSize);
    default: return GC_ERR_NOT_IMPLEMENTED;
  }
}

// Under G().mu.
std::shared_ptr<InterfaceModel> findIfModel(const char *id, bool visibleOnly) {
  if (!id) return nullptr;
  for (auto &im : G().ifaces)
    if (im->id == id && (!visibleOnly || im->visible)) return im;
  return nullptr;
}

// Copies the value into text or u under the lock and writes to the caller's buffer after releasing
// it. An entry missing from texts gives an empty string.
GC_ERROR interfaceInfo(const std::shared_ptr<InterfaceModel> &im, INTERFACE_INFO_CMD cmd, INFO_DATATYPE *piType,
                              void *pBuffer, size_t *piSize) {
  std::string text;
  uint32_t u = 0;
  {
    std::lock_guard<std::mutex> l(G().mu);
    switch (cmd) {
      case INTERFACE_INFO_ID: text = im->id; break;
      case INTERFACE_INFO_TLTYPE: text = tlTypeName(tlType()); break;
      case INTERFACE_INFO_DISPLAYNAME:
      case INTERFACE_INFO_SERIAL_NUMBER:
      case INTERFACE_INFO_MODEL_NAME:
      case INTERFACE_INFO_VERSION:
      case INTERFACE_INFO_MANUFACTURER:
      case INTERFACE_INFO_USER_DEFINED_NAME: text = im->texts[cmd]; break;
      case INTERFACE_INFO_PCIE_BUS: u = im->pcieBus; break;
      case INTERFACE_INFO_PCIE_DEVICE: u = im->pcieDev; break;
      case INTERFACE_INFO_PCIE_FUNCTION: u = im->pcieFn; break;
      default: return GC_ERR_NOT_IMPLEMENTED;
    }
  }
  // Tells numbers from texts by range, so the PCIe commands must stay consecutive, with bus first
  // and function last.
  if (cmd >= INTERFACE_INFO_PCIE_BUS && cmd <= INTERFACE_INFO_PCIE_FUNCTION)
    return putVal<uint32_t>(INFO_DATATYPE_UINT32, u, piType, pBuffer, piSize);
  return putStr(text, piType, pBuffer, piSize);
}

GC_ERROR deviceInfo(const std::shared_ptr<DeviceModel> &dm, DEVICE_INFO_CMD cmd, INFO_DATATYPE *piType,
                           void *pBuffer, size_t *piSize) {
  std::string text;
  bool isOpen;
  {
    std::lock_guard<std::mutex> l(G().mu);
    // open is a weak pointer: it expires when the last reference to the device object goes, and
    // closeDevice also resets it, so either makes the device available again.
    isOpen = !dm->open.expired();
    auto it = dm->texts.find(cmd);
    if (it != dm->texts.end()) text = it->second;
  }
  const bool gev = tlType() == 1;
  const uint32_t ip = 0xC0A8010AU + dm->index;
  switch (cmd) {
    case DEVICE_INFO_ID: return putStr(dm->id, piType, pBuffer, piSize);
    case DEVICE_INFO_VENDOR:
    case DEVICE_INFO_MODEL:
    case DEVICE_INFO_DISPLAYNAME:
    case DEVICE_INFO_USER_DEFINED_NAME:
    case DEVICE_INFO_SERIAL_NUMBER:
    case DEVICE_INFO_VERSION: return putStr(text, piType, pBuffer, piSize);
    case DEVICE_INFO_TLTYPE: return putStr(tlTypeName(tlType()), piType, pBuffer, piSize);
    case DEVICE_INFO_ACCESS_STATUS:
      return putVal<int32_t>(INFO_DATATYPE_INT32,
                             isOpen ? DEVICE_ACCESS_STATUS_OPEN_READWRITE : DEVICE_ACCESS_STATUS_READWRITE, piType,
                             pBuffer, piSize);
    case DEVICE_INFO_TIMESTAMP_FREQUENCY:
      // One tick per nanosecond, matching the unit of nowNs() that stamps the frames.
      return putVal<uint64_t>(INFO_DATATYPE_UINT64, 1000000000ULL, piType, pBuffer, piSize);
    default: break;
  }
  // The commands below exist for transport layer type 1; other types report them as not
  // implemented instead of returning made-up values.
  if (!gev) return GC_ERR_NOT_IMPLEMENTED;
  switch (cmd) {
    case DEVICE_INFO_GEV_SUPPORT_IP_CONFIG: return putVal<uint32_t>(INFO_DATATYPE_UINT32, 0x7, piType, pBuffer, piSize);
    case DEVICE_INFO_GEV_CURRENT_IP_CONFIG: return putVal<uint32_t>(INFO_DATATYPE_UINT32, 0x5, piType, pBuffer, piSize);
    case DEVICE_INFO_GEV_IP_ADDRESS: return putVal<uint32_t>(INFO_DATATYPE_UINT32, ip, piType, pBuffer, piSize);
    case DEVICE_INFO_GEV_SUBNET_MASK: return putVal<uint32_t>(INFO_DATATYPE_UINT32, 0xFFFFFF00U, piType, pBuffer, piSize);
    case DEVICE_INFO_GEV_DEFAULT_GATEWAY: return putVal<uint32_t>(INFO_DATATYPE_UINT32, 0xC0A80101U, piType, pBuffer, piSize);
    case DEVICE_INFO_GEV_HOST_PORT: return putVal<uint32_t>(INFO_DATATYPE_UINT32, 0xC0A80102U, piType, pBuffer, piSize);
    case DEVICE_INFO_GEV_MAC_ADDRESS:
      return putVal<uint64_t>(INFO_DATATYPE_UINT64, 0x0030535A0000ULL + dm->index, piType, pBuffer, piSize);
    case DEVICE_INFO_GEV_DEVICE_PORT: return putVal<uint32_t>(INFO_DATATYPE_UINT32, 3956, piType, pBuffer, piSize);
    default: return GC_ERR_NOT_IMPLEMENTED;
  }
}

// ---------------------------------------------------------------------------
// Closing (no lock held on entry)
// ---------------------------------------------------------------------------
static void killEvent(const std::shared_ptr<EventObj> &ev) {
  if (!ev) return;
  {
    std::lock_guard<std::mutex> l(G().mu);
    eraseHandle(ev->h);
  }
  std::lock_guard<std::mutex> l(*ev->mu);
  ev->closed = true;
  ev->cv.notify_all();
}

// Stops production and returns once no fill is running. Clearing grabbing makes later produceFrame
// calls return at once, and a second stop finds no thread to join.
void stopGenerator(StreamObj &s) {
  std::thread t;
  {
    std::lock_guard<std::mutex> l(s.mu);
    s.stopReq = true;
    s.grabbing = false;
    s.genCv.notify_all();
    // Moved out under the lock so that just one caller joins the thread. The join itself must run
    // unlocked, because the generator needs s.mu to notice stopReq.
    t = std::move(s.gen);
  }
  if (t.joinable()) t.join();
  // Frames asked for on other threads (step mode) finish before the stop
  // returns: after it, no buffer memory is written.
  std::unique_lock<std::mutex> l(s.mu);
  s.genCv.wait(l, [&] { return s.filling == 0; });
}

// Works in phases: hide the handles and mark the stream dead, stop the generator, detach event and
// queues, then release memory. Freeing before stopGenerator returned would let a running fill
// write into freed memory.
void closeStream(const std::shared_ptr<StreamObj> &s) {
  {
    // Stream lock first: the buffer list changes under it.
    std::lock_guard<std::mutex> ls(s->mu);
    std::lock_guard<std::mutex> l(G().mu);
    eraseHandle(s->h);
    for (auto &b : s->buffers) eraseHandle(b->h);
    // Clears the model's link only when it still points to this stream, so a stream opened on the
    // same model since then keeps its entry.
    if (s->m->open.lock() == s) s->m->open.reset();
    s->alive = false;  // no buffer is announced from here on
  }
  stopGenerator(*s);
  std::shared_ptr<EventObj> ev;
  std::vector<std::shared_ptr<BufObj>> bufs;
  {
    std::lock_guard<std::mutex> l(s->mu);
    ev = s->ev;
    s->ev.reset();
    bufs.swap(s->buffers);
    s->input.clear();
    s->output.clear();
  }
  // Called without the stream lock, because killEvent takes G().mu and the event's own lock
  // itself.
  if (ev) {
    killEvent(ev);
    std::lock_guard<std::mutex> l(s->mu);
    ev->stream.reset();
  }
  for (auto &b : bufs) {
    // Readers of buffer information use infoMu, so alive changes under it together with the memory
    // pointer. Memory that the stream does not own is left to its owner.
    std::lock_guard<InfoLock> l(b->infoMu);
    b->alive = false;
    if (b->own) {
      free(b->base);
      b->base = nullptr;
    }
  }
}

// Collects strong references under the lock and closes the streams after releasing it: closeStream
// takes the stream lock before G().mu, and holding mu here would reverse that order. The remote
// port's handle goes with the device.
void closeDevice(const std::shared_ptr<DevObj> &d) {
  std::vector<std::shared_ptr<StreamObj>> streams;
  std::shared_ptr<EventObj> ev;
  {
    std::lock_guard<std::mutex> l(G().mu);
    eraseHandle(d->h);
    eraseHandle(d->remote);
    if (d->m->open.lock() == d) d->m->open.reset();
    for (auto &w : d->streams)
      if (auto s = w.lock()) streams.push_back(s);
    d->streams.clear();
    ev = d->ev;
    d->ev.reset();
  }
  for (auto &s : streams) closeStream(s);
  killEvent(ev);
}

// Same pattern as closeDevice one level up: the weak list is turned into strong references, then
// the devices are closed without the lock. Devices already gone are skipped.
void closeInterface(const std::shared_ptr<IfObj> &i) {
  std::vector<std::shared_ptr<DevObj>> devs;
  std::shared_ptr<EventObj> ev;
  {
    std::lock_guard<std::mutex> l(G().mu);
    eraseHandle(i->h);
    if (i->m->open.lock() == i) i->m->open.reset();
    for (auto &w : i->devices)
      if (auto d = w.lock()) devs.push_back(d);
    i->devices.clear();
    ev = i->ev;
    i->ev.reset();
  }
  for (auto &d : devs) closeDevice(d);
  killEvent(ev);
}

void closeSystem() {
  std::shared_ptr<SysObj> sys;
  std::vector<std::shared_ptr<IfObj>> ifs;
  {
    std::lock_guard<std::mutex> l(G().mu);
    sys = G().sys;
    G().sys.reset();
    // Taking sys out of the global state under the lock means that a second or concurrent close
    // finds null and returns.
    if (!sys) return;
    eraseHandle(sys->h);
    for (auto &w : sys->ifaces)
      if (auto i = w.lock()) ifs.push_back(i);
  }
  for (auto &i : ifs) closeInterface(i);
}

// Everything still alive (objects whose parents were closed are closed with them).
void closeEverything() {
  closeSystem();
  std::vector<std::shared_ptr<Obj>> rest;
  {
    std::lock_guard<std::mutex> l(G().mu);
    // Works from a copy of the table, since closing erases entries from it. Streams and events
    // need their threads and waiters stopped; other kinds merely lose their handles when the table
    // is cleared.
    for (auto &kv : G().handles) rest.push_back(kv.second);
  }
  for (auto &o : rest) {
    if (o->kind == HK::Stream) closeStream(std::static_pointer_cast<StreamObj>(o));
    if (o->kind == HK::Event) killEvent(std::static_pointer_cast<EventObj>(o));
  }
  std::lock_guard<std::mutex> l(G().mu);
  clearHandles();
}

// ---------------------------------------------------------------------------
// Register access
// ---------------------------------------------------------------------------
static uint64_t imageBytes(const PortModel &rp) {
  const uint64_t w = rp.reg("Width"), h = rp.reg("Height"), pf = rp.reg("PixelFormat");
  // Rounds up to whole bytes: 3 by 3 pixels of 12 bits are 108 bits, and (108 + 7) / 8 gives 14.
  return (w * h * pixelBits(pf) + 7) / 8;
}
// Largest JT frame of the current format, 0 when JT cannot carry it.
static uint64_t jtBound(const PortModel &rp) {
  const uint64_t w = rp.reg("Width"), h = rp.reg("Height"), pf = rp.reg("PixelFormat");
  if (w > UINT32_MAX || h > UINT32_MAX || pf > UINT32_MAX) return 0;
  return PxJtEncodeBound(static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(pf));
}
// Bytes a buffer needs for the image: the raw image, or the largest JT frame.
static uint64_t imageRoom(const PortModel &rp, bool jt) {
  const uint64_t bound = jt ? jtBound(rp) : 0;
  // A bound of 0 means that JT cannot carry the format. The raw size is used then, as fillBuffer
  // also falls back to the raw image.
  return bound ? bound : imageBytes(rp);
}
// Five default chunks of 4 data bytes plus an 8-byte tag, 60 bytes in total. It must follow
// changes to defaultChunks(), or the announced payload no longer fits the frames.
static const uint64_t kDefaultChunkBytes = 5 * (4 + 8);

// Derived registers, refreshed before every read. Under G().mu.
void refreshDerived(PortModel &pm) {
  if (pm.kind == ModuleKind::Remote) {
    uint64_t ps = imageRoom(pm, pm.jtPayload);
    if (pm.reg("ChunkModeActive")) ps += kDefaultChunkBytes;
    pm.setReg("PayloadSize", ps);
    pm.setRegF("ResultingFrameRate", pm.regF("AcquisitionFrameRate"));
  }
  if (pm.layout.find("FileSize")) {
    const char *name = pm.reg("FileSelector") == 1 ? "DeviceLog" : "UserData";
    pm.setReg("FileSize", pm.files[name].size());
  }
}

// Carries out the file command from the selector registers and leaves its outcome in
// FileOperationStatus, 0 for success and 1 for failure, and the number of bytes moved in
// FileOperationResult. An unknown operation counts as a failure.
static void fileOperation(PortModel &pm) {
  const uint64_t op = pm.reg("FileOperationSelector");
  const uint32_t sel = static_cast<uint32_t>(pm.reg("FileSelector"));
  const char *name = sel == 1 ? "DeviceLog" : "UserData";
  const bool writable = sel != 1;
  auto &file = pm.files[name];
  bool ok = false;
  uint64_t result = 0;
  const FeatureDef *bufDef = pm.layout.find("FileAccessBuffer");
  const uint64_t off = pm.reg("FileAccessOffset");
  // Limits a transfer to the size of the buffer register, so one Execute moves at most that much
  // and longer files need several steps with a growing offset.
  const uint64_t len = std::min<uint64_t>(pm.reg("FileAccessLength"), bufDef ? bufDef->length : 0);
  switch (op) {
    case 0: {  // Open
      const uint64_t mode = pm.reg("FileOpenMode");
      // One file can be open per port. The log, selected by 1, opens in mode 0 alone, as it is not
      // writable.
      if (!pm.fileOpen && (mode == 0 || writable)) {
        ok = true;
        pm.fileOpen = true;
        pm.openFile = sel;
        pm.openMode = static_cast<uint32_t>(mode);
        if (mode == 1) file.clear();  // opening for writing starts an empty file
      }
      break;
    }
    case 1:  // Close
      ok = pm.fileOpen && pm.openFile == sel;
      if (ok) pm.fileOpen = false;
      break;
    case 2:  // Read
      if (pm.fileOpen && pm.openFile == sel && pm.openMode != 1 && bufDef) {
        // Reading exactly at the end succeeds with 0 bytes, which signals the end of the file.
        // With 5000 bytes, offset 4990 and length 64, the result is 10.
        ok = off <= file.size();
        if (ok) {
          result = std::min<uint64_t>(len, file.size() - off);
          memcpy(pm.regs.data() + bufDef->address, file.data() + off, result);
        }
      }
      break;
    case 3:  // Write
      if (pm.fileOpen && pm.openFile == sel && pm.openMode != 0 && bufDef && off + len <= (1u << 20)) {
        ok = true;
        // Grows the file when needed; a gap between the old end and the offset is filled with
        // zeros. Writing inside the file leaves its length alone.
        if (file.size() < off + len) file.resize(off + len);
        memcpy(file.data() + off, pm.regs.data() + bufDef->address, len);
        result = len;
      }
      break;
    case 4:  // Delete
      ok = writable && !(pm.fileOpen && pm.openFile == sel);
      if (ok) file.clear();
      break;
    default: break;
  }
  pm.setReg("FileOperationStatus", ok ? 0 : 1);
  pm.setReg("FileOperationResult", result);
}

// Looks for an injected fault whose address lies in the accessed range; UINT64_MAX matches every
// address. A length of 0 is treated as 1, so an empty access can still hit. A positive count runs
// down and removes the fault at 0, otherwise it stays.
static bool takeFault(std::vector<PortModel::AddrFault> &faults, uint64_t addr, size_t len, int32_t &code) {
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    const bool hit = it->address == UINT64_MAX || (it->address >= addr && it->address < addr + std::max<size_t>(len, 1));
    if (!hit) continue;
    code = it->code;
    if (it->count > 0 && --it->count == 0) faults.erase(it);
    return true;
  }
  return false;
}

// Serves two address ranges, the registers from 0 and the XML document from SIM_XML_ADDRESS. A
// read must lie completely within one of them. Reads stopped by a fault are not counted, whereas
// reads of an invalid address are.
GC_ERROR portRead(PortModel &pm, uint64_t addr, void *buf, size_t *piSize) {
  std::lock_guard<std::mutex> l(G().mu);
  const size_t len = *piSize;
  int32_t code;
  if (takeFault(pm.readFaults, addr, len, code)) return code;
  pm.readCount[addr]++;
  // The first comparison rejects a sum that wraps around at the top of the address space and would
  // otherwise look small enough.
  if (addr + len >= addr && addr + len <= pm.regs.size()) {
    refreshDerived(pm);
    memcpy(buf, pm.regs.data() + addr, len);
    return GC_ERR_SUCCESS;
  }
  if (addr >= SIM_XML_ADDRESS && addr - SIM_XML_ADDRESS <= pm.served.size() &&
      len <= pm.served.size() - (addr - SIM_XML_ADDRESS)) {
    memcpy(buf, pm.served.data() + (addr - SIM_XML_ADDRESS), len);
    // Simulates a short read: the reported size is halved, so 100 requested bytes come back as 50.
    if (pm.shortRead && len > 1) *piSize = len / 2;
    return GC_ERR_SUCCESS;
  }
  return GC_ERR_INVALID_ADDRESS;
}

GC_ERROR portWrite(PortModel &pm, uint64_t addr, const void *buf, size_t len) {
  std::lock_guard<std::mutex> l(G().mu);
  int32_t code;
  if (takeFault(pm.writeFaults, addr, len, code)) return code;
  if (addr >= SIM_XML_ADDRESS) return addr - SIM_XML_ADDRESS < pm.served.size() ? GC_ERR_ACCESS_DENIED : GC_ERR_INVALID_ADDRESS;
  if (addr + len < addr || addr + len > pm.regs.size()) return GC_ERR_INVALID_ADDRESS;
  // Two ranges overlap when each starts before the other ends: 8 bytes at 100 touch a 4-byte
  // register at 104. The check covers the whole range before anything is copied, so a refused
  // write changes nothing.
  for (const auto &f : pm.layout.features)
    if (f.access == "RO" && addr < f.address + f.length && f.address < addr + len) return GC_ERR_ACCESS_DENIED;
  pm.writeCount[addr]++;
  memcpy(pm.regs.data() + addr, buf, len);
  for (const auto &f : pm.layout.features) {
    if (f.kind != FeatureKind::Command || !(addr < f.address + f.length && f.address < addr + len)) continue;
    // Writing 0 to a command register triggers nothing. A nonzero value runs the command before
    // the register is cleared, and the lock is held throughout, so a reader finds the result
    // already in place.
    if (pm.reg(f.name.c_str()) == 0) continue;
    if (f.name == "FileOperationExecute") fileOperation(pm);
    pm.setReg(f.name.c_str(), 0);  // self-clearing: reads back as done
  }
  return GC_ERR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Frame generation
// ---------------------------------------------------------------------------
static void put32le(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Most significant byte first: 12 becomes 00 00 00 0C here and 0C 00 00 00 in put32le.
static void put32be(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A copy of the settings for one frame, taken by frameSpec under the locks, so that fillBuffer can
// run unlocked and a register write during the fill cannot mix two image sizes.
struct FrameSpec {
  uint64_t width, height, pixelFormat, imageSize;
  uint32_t pattern;
  std::vector<SimChunkSpec> chunks;
  bool chunkFlag;
  uint32_t incompleteEvery;
  SimFrameEncoder encoder;
  void *encoderUser;
  uint32_t jtMode;
};

static bool isBigEndianChunk(uint64_t id) { return id >= 0xA5A50001ULL && id <= 0xA5A50009ULL; }

// Leaves the data words at zero, which fillBuffer takes as a request to insert the frame's real
// values.
static std::vector<SimChunkSpec> defaultChunks() {
  std::vector<SimChunkSpec> c(5);
  const uint64_t ids[5] = {0xA5A50105ULL, 0xA5A50106ULL, QZ_CHUNK_ID_WIDTH, QZ_CHUNK_ID_HEIGHT, 0xA5A5010EULL};
  for (int i = 0; i < 5; ++i) {
    c[i] = SimChunkSpec{};
    c[i].id = ids[i];
    c[i].length = 4;
  }
  return c;
}

// Under the stream lock (G().mu is taken inside).
static FrameSpec frameSpec(StreamObj &s) {
  FrameSpec fs{};
  std::lock_guard<std::mutex> l(G().mu);
  PortModel &rp = *s.dm->remote;
  fs.width = rp.reg("Width");
  fs.height = rp.reg("Height");
  fs.pixelFormat = rp.reg("PixelFormat");
  fs.imageSize = imageBytes(rp);
  fs.pattern = static_cast<uint32_t>(rp.reg("TestPattern"));
  // Custom chunks replace the chunk mode register entirely. An empty custom list can still set the
  // chunk flag through emptyButFlagged, giving a frame that claims chunks and has none.
  if (s.m->customChunks) {
    fs.chunks = s.m->chunks;
    fs.chunkFlag = !fs.chunks.empty() || s.m->emptyButFlagged;
  } else if (rp.reg("ChunkModeActive")) {
    fs.chunks = defaultChunks();
    fs.chunkFlag = true;
  }
  fs.incompleteEvery = s.m->incompleteEvery;
  fs.encoder = s.m->encoder;
  fs.encoderUser = s.m->encoderUser;
  fs.jtMode = s.m->jtMode;
  return fs;
}

// Size a buffer should have for the current settings. An override is returned as it is; otherwise
// the image room is increased by 8 tag bytes plus the data length per chunk, matching the layout
// that fillBuffer writes.
uint64_t payloadSize(StreamObj &s) {
  std::lock_guard<std::mutex> l(G().mu);
  if (s.m->payloadOverride) return s.m->payloadOverride;
  PortModel &rp = *s.dm->remote;
  uint64_t size = imageRoom(rp, s.m->jtMode != SIM_JT_OFF);
  if (s.m->customChunks) {
    for (const auto &c : s.m->chunks) size += c.length + 8;
  } else if (rp.reg("ChunkModeActive")) {
    size += kDefaultChunkBytes;
  }
  return size;
}

// Writes n bytes of test image that shift with the frame ID, so successive frames differ. It stops
// at n even within a row or pixel, because the buffer may be smaller than the image.
static void fillPattern(uint8_t *p, size_t n, const FrameSpec &fs, uint64_t fid) {
  if (fs.pattern == 0) {
    memset(p, 0, n);
    return;
  }
  const uint32_t bits = pixelBits(fs.pixelFormat);
  // A width of 0 is raised to 1, since a row of zero bytes would not advance the offset and the
  // loops would not end.
  const size_t w = fs.width ? fs.width : 1;
  const bool diagonal = fs.pattern == 2;
  if (bits == 8 || (bits != 16 && (fs.pixelFormat >> 24) != 0x02)) {
    // 8-bit and packed formats: a byte ramp per row, copied from a table.
    static const struct Ramp {
      // Twice 256 entries, so a copy of 256 bytes may begin at any start from 0 to 255 without
      // wrapping: the last byte read is at most index 511.
      uint8_t b[512];
      Ramp() {
        for (int i = 0; i < 512; ++i) b[i] = static_cast<uint8_t>(i);
      }
    } ramp;
    // Rounded up to a whole byte: 10 pixels of 12 bits take 15 bytes. A 640-byte row is then
    // copied in steps of 256, 256 and 128, with the ramp continuing across them.
    const size_t rowBytes = (w * bits + 7) / 8;
    for (size_t y = 0, off = 0; off < n; ++y) {
      const size_t start = (fid + (diagonal ? y : 0)) & 0xFF;
      size_t left = std::min(rowBytes, n - off), x = 0;
      while (left) {
        const size_t k = std::min<size_t>(left, 256);
        memcpy(p + off, ramp.b + ((start + x) & 0xFF), k);
        off += k;
        x += k;
        left -= k;
      }
    }
    return;
  }
  const bool rgb = (fs.pixelFormat >> 24) == 0x02;
  const uint32_t depth = fs.pixelFormat == 0x01100007 ? 16 : fs.pixelFormat == 0x01100003 ? 10 : 12;
  // Keeps values within the pixel depth: 1023 for 10 bits, 4095 for 12 and 65535 for 16, so the
  // ramp starts again at 0 instead of setting unused high bits.
  const uint32_t mask = (depth == 16 ? 0x10000u : (1u << depth)) - 1;
  const size_t comps = bits / 8;
  for (size_t y = 0, off = 0; off < n; ++y) {
    for (size_t x = 0; x < w && off < n; ++x) {
      if (rgb) {
        for (size_t c = 0; c < comps && off < n; ++c)
          p[off++] = static_cast<uint8_t>(c == 0 ? x + fid : c == 1 ? y : fid);
      } else {
        const uint32_t v = static_cast<uint32_t>(x + (diagonal ? y : 0) + fid) & mask;
        p[off++] = static_cast<uint8_t>(v);
        if (off < n) p[off++] = static_cast<uint8_t>(v >> 8);
      }
    }
  }
}

// JT output: the plain frame (frame header and pattern) encoded into the
// buffer. A frame larger than the buffer is encoded aside and cut at the
// buffer's end, as a device sends it. False when JT cannot carry the format.
static bool fillJt(StreamObj &s, const BufObj &b, FrameInfo &fi, const FrameSpec &fs, uint64_t fid, uint64_t ts,
                   size_t &image) {
  if (fs.width > UINT32_MAX || fs.height > UINT32_MAX || fs.pixelFormat > UINT32_MAX) return false;
  const uint32_t w = static_cast<uint32_t>(fs.width), h = static_cast<uint32_t>(fs.height),
                 pf = static_cast<uint32_t>(fs.pixelFormat);
  const uint64_t bound = PxJtEncodeBound(w, h, pf);
  if (!bound) return false;
  // The scratch buffers belong to the stream, and a generator and step calls can fill different
  // buffers at the same time, so the lock is kept until the encoded bytes have been copied.
  std::lock_guard<std::mutex> l(s.scratchMu);
  s.scratch.resize(fs.imageSize);
  fillPattern(s.scratch.data(), fs.imageSize, fs, fid);
  // The header must go in before encoding, because writing it into the finished buffer would
  // damage the encoded data.
  if (fs.imageSize >= 16) {
    memcpy(s.scratch.data(), &fid, 8);
    memcpy(s.scratch.data() + 8, &ts, 8);
  }
  const uint32_t codec = fs.jtMode == SIM_JT_STORED ? PX_JT_CODEC_STORED : PX_JT_CODEC_LZ4;
  // Encodes straight into the buffer when even the largest result fits; otherwise jtScratch takes
  // the full frame and the start of it is copied. A buffer below the bound can still receive a
  // complete frame if the data compresses well.
  const bool direct = b.size >= bound;
  if (!direct) s.jtScratch.resize(bound);
  uint8_t *dst = direct ? b.base : s.jtScratch.data();
  uint64_t written = 0;
  PxJtEncode(s.scratch.data(), s.scratch.size(), w, h, pf, codec, dst, direct ? b.size : bound, &written);
  if (!written) return false;
  if (!direct) {
    memcpy(b.base, dst, std::min<uint64_t>(written, b.size));
    if (written > b.size) fi.larger = true;
  }
  // The full encoded length, which may exceed the buffer; fillBuffer limits it to the capacity.
  image = static_cast<size_t>(written);
  fi.pixelFormat = PX_JT_FLAG | pf;
  return true;
}

// Fills one buffer's memory outside every lock and describes the frame in fi
// (the buffer's own record is left to the caller, under the stream lock). The
// frame counter and index of the acquisition go into the frame header and the
// chunks.
static void fillBuffer(StreamObj &s, const BufObj &b, FrameInfo &fi, const FrameSpec &fs, uint64_t fid,
                       uint64_t index, bool fast) {
  uint8_t *p = b.base;
  const size_t cap = b.size;
  fi.width = static_cast<uint32_t>(fs.width);  // 32-bit registers
  fi.height = static_cast<uint32_t>(fs.height);
  fi.pixelFormat = fs.pixelFormat;
  fi.frameId = fid;
  fi.incomplete = false;
  fi.larger = false;
  fi.chunks.clear();
  size_t image = fs.imageSize;
  bool encoded = false;
  uint64_t ts = 0;
  if (fs.encoder) {
    std::lock_guard<std::mutex> l(s.scratchMu);
    s.scratch.resize(image);
    fillPattern(s.scratch.data(), image, fs, fid);
    uint64_t pf = fs.pixelFormat;
    int64_t r = fs.encoder(fs.encoderUser, s.scratch.data(), image, static_cast<uint32_t>(fs.width),
                           static_cast<uint32_t>(fs.height), &pf, p, cap);
    if (r > 0) {
      image = static_cast<size_t>(r);
      fi.pixelFormat = pf;
      encoded = true;
    }
  } else if (fs.jtMode != SIM_JT_OFF) {
    ts = nowNs();
    encoded = fillJt(s, b, fi, fs, fid, ts, image);
  }
  if (!encoded) {
    const size_t n = std::min(image, cap);
    // Fast mode skips the pattern to save time, so apart from the header and chunks the buffer
    // keeps its earlier contents.
    if (!fast) fillPattern(p, n, fs, fid);
    if (image > cap) fi.larger = true;
  }
  size_t used = std::min(image, cap);
  // JT frames took their time before encoding, since it is part of the encoded header; others are
  // stamped here, after the fill.
  if (!ts) ts = nowNs();
  if (!encoded && used >= 16) {
    memcpy(p, &fid, 8);  // frame header: frame ID and completion time stamp
    memcpy(p + 8, &ts, 8);
  }
  fi.imageSize = used;
  fi.containsChunks = fs.chunkFlag;
  for (const auto &c : fs.chunks) {
    // Chunks are written whole or not at all. The first one that does not fit ends the list, even
    // if a shorter one behind it would.
    if (used + c.length + 8 > cap) {
      fi.larger = true;
      break;
    }
    uint8_t *d = p + used;
    memset(d, 0, c.length);
    uint32_t w0 = c.word0, w1 = c.word1;
    const uint64_t item = c.id & 0xFFFF;
    // A nonzero word from the chunk settings is kept, so tests can force a value; zero is replaced
    // by the frame ID, the index or the pixel format.
    if (w0 == 0 && (c.id & 0xFFFFFF00ULL) == 0xA5A50100ULL) {
      if (item == 0x105) w0 = static_cast<uint32_t>(fid);
      if (item == 0x106) w0 = static_cast<uint32_t>(index);
      if (item == 0x10E) w0 = static_cast<uint32_t>(fi.pixelFormat);
    }
    if (w0 == 0 && (c.id & 0xFFFFFF00ULL) == 0xA5A50000ULL) {
      if (item == 0x05) w0 = static_cast<uint32_t>(fid);
      if (item == 0x06) w0 = static_cast<uint32_t>(index);
    }
    if (w0 == 0 && c.id == QZ_CHUNK_ID_WIDTH) w0 = static_cast<uint32_t>(fs.width);
    if (w0 == 0 && c.id == QZ_CHUNK_ID_HEIGHT) w0 = static_cast<uint32_t>(fs.height);
    uint8_t words[8];
    if (isBigEndianChunk(c.id)) {
      put32be(words, w0);
      put32be(words + 4, w1);
    } else {
      put32le(words, w0);
      put32le(words + 4, w1);
    }
    // Data beyond the two words stays zero from the memset, and a 4-byte chunk takes just the
    // first word.
    memcpy(d, words, std::min<size_t>(c.length, 8));
    // The tag follows its data, so a parser walks backwards from the end of the frame. A 4-byte
    // chunk at offset 307200 has its tag at 307204 and ends at 307212.
    put32be(d + c.length, static_cast<uint32_t>(c.id));  // trailing tag: ID and length
    put32be(d + c.length + 4, c.length);
    SINGLE_CHUNK_DATA rec;
    rec.ChunkID = c.id;
    rec.ChunkOffset = c.offsetOverride ? static_cast<ptrdiff_t>(c.offsetOverride) : static_cast<ptrdiff_t>(used);
    rec.ChunkLength = c.lengthOverride ? static_cast<size_t>(c.lengthOverride) : c.length;
    fi.chunks.push_back(rec);
    used += c.length + 8;
  }
  // With incompleteEvery 3, frames with index 3, 6 and 9 are cut to half their bytes. The chunk
  // records stay as they were, although their data may lie behind the reported end.
  if (fs.incompleteEvery && index % fs.incompleteEvery == 0) {
    fi.incomplete = true;
    used /= 2;
  }
  if (fi.larger) fi.incomplete = true;
  fi.filled = used;
  fi.timestamp = ts;
}

// Produces one frame: takes an input buffer, fills it with the lock released
// and moves it to the output queue. Returns false for an underrun.
bool produceFrame(StreamObj &s, std::unique_lock<std::mutex> &lk) {
  if (!s.grabbing) return false;
  // Counted before the queue is checked, so an underrun leaves a gap in the frame IDs by which
  // lost frames can be seen. The acquisition index below skips such frames.
  const uint64_t fid = ++s.frameCounter;
  if (s.input.empty()) {
    s.underruns++;
    return false;
  }
  BufObj *b = s.input.front();
  s.input.pop_front();
  b->state = B_FILLING;
  const uint64_t index = ++s.acquired;
  const bool last = s.toAcquire != GENTL_INFINITE && index >= s.toAcquire;
  // Cleared before the lock is released, so another thread cannot start a further frame: with
  // toAcquire 10, the frame with index 10 ends it while it is still being filled.
  if (last) s.grabbing = false;  // the acquisition ends with its last frame
  FrameSpec fs = frameSpec(s);
  const bool fast = s.mode == SIM_GEN_FAST;
  FrameInfo fi;
  {
    std::lock_guard<InfoLock> li(b->infoMu);
    fi.chunks.swap(b->info.chunks);  // reuses the list's storage
  }
  // Raised before unlocking: stopGenerator waits for this count, which keeps the buffer's memory
  // in place during the unlocked fill.
  s.filling++;
  lk.unlock();
  fillBuffer(s, *b, fi, fs, fid, index, fast);
  lk.lock();
  // A waiter woken here still needs the stream lock, so it goes on after the buffer has reached
  // the output queue.
  if (--s.filling == 0) s.genCv.notify_all();
  {
    std::lock_guard<InfoLock> li(b->infoMu);
    b->info = std::move(fi);
  }
  b->lastFrame = last;
  b->newData = true;
  b->state = B_OUTPUT;
  if (b->info.incomplete) s.incompleteCount++;
  s.output.push_back(b);
  s.delivered++;
  if (s.ev) {
    s.ev->fired++;
    s.ev->cv.notify_all();
  }
  return true;
}

// Thread body that runs until a stop is requested or the acquisition ends. The mode and the frame
// rate are read anew on each pass, so a change takes effect without a restart.
void generatorLoop(StreamObj *s) {
  std::unique_lock<std::mutex> lk(s->mu);
  auto next = std::chrono::steady_clock::now();
  while (!s->stopReq) {
    if (s->mode == SIM_GEN_FAST) {
      // Fast mode has no clock; it waits for a free buffer and so does not lose frames to an empty
      // queue. It also wakes when grabbing ends, since no buffer may arrive after that.
      s->genCv.wait(lk, [&] { return s->stopReq || (!s->input.empty() && s->grabbing) || !s->grabbing; });
      if (s->stopReq || !s->grabbing) break;
      produceFrame(*s, lk);
      continue;
    }
    const double fps = s->fps > 0 ? s->fps : 30.0;
    const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 / fps));
    // Advances a fixed schedule instead of sleeping one period after each frame, so the time spent
    // filling does not slow the rate. At 30 frames per second a period is 33333333 ns.
    next += period;
    const auto now = std::chrono::steady_clock::now();
    // With a period of 10 ms, a frame due at 100 ms and the clock at 125 ms, the schedule restarts
    // at 125; a delay of up to one period is caught up instead.
    if (next < now - period) next = now;  // no burst after a stall
    s->genCv.wait_until(lk, next, [&] { return s->stopReq; });
    if (s->stopReq) break;
    if (!s->grabbing) break;
    produceFrame(*s, lk);
  }
}

}  // namespace qzsim
