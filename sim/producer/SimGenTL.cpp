// The exported GenTL functions of the simulated producer.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "SimCore.h"
#include "SimInternal.h"

using namespace qzsim;

// Opens an exported call. fid_ is declared outside the do block so that RET and NEED_INIT further
// down the function can use it, which also means BEGIN fits once per scope. enterCall runs before
// any argument or the library state is looked at, so a code it returns is answered even for null
// pointers, bad handles or a library that is not initialised.
#define BEGIN(fn)                                             \
  const int fid_ = F_##fn;                                    \
  do {                                                        \
    GC_ERROR fc_ = enterCall(fid_);                           \
    if (fc_ != GC_ERR_SUCCESS) return finishCall(fid_, fc_, "injected"); \
  } while (0)
// Ends a call through finishCall, so the result and its log text go the same way for each entry
// point. Many calls end while holding G().mu or a stream's mutex, and one while holding a buffer's
// InfoLock; those locks are not recursive, so finishCall must not take any of them.
#define RET(rc, ...) return finishCall(fid_, (rc), __VA_ARGS__)
// Needs fid_ in scope, from BEGIN or from a parameter as in stackedCall. GCGetInfo, GCGetLastError
// and GCInitLib leave this check out, so they can be called before the library is initialised.
#define NEED_INIT()                                                               \
  do {                                                                            \
    if (!G().initialized.load()) return finishCall(fid_, GC_ERR_NOT_INITIALIZED, "not initialised"); \
  } while (0)

namespace {

// Passing a null pointer for %s is undefined in printf-style formatting, so ID and path arguments
// that may still be null go through here before they are logged.
const char *s_or(const char *s) { return s ? s : "(null)"; }

// Answers a text with the two-call size pattern: a null dst asks for the size, and the size counts
// the terminator. For "abc" the need is 4: with *piSize = 3 nothing is copied, *piSize becomes 4
// and the result is GC_ERR_BUFFER_TOO_SMALL; with 4 or more, the text and its terminator are
// copied and *piSize is set to 4.
GC_ERROR copyText(const std::string &text, char *dst, size_t *piSize) {
  if (!piSize) return GC_ERR_INVALID_PARAMETER;
  const size_t need = text.size() + 1;
  if (!dst) {
    *piSize = need;
    return GC_ERR_SUCCESS;
  }
  if (*piSize < need) {
    *piSize = need;
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  memcpy(dst, text.c_str(), need);
  *piSize = need;
  return GC_ERR_SUCCESS;
}

// The module type text answered for PORT_INFO_MODULE. The camera's own port has no case here and
// gets "Device" from the default, while the local device module answers "TLDevice".
const char *moduleName(ModuleKind k) {
  switch (k) {
    case ModuleKind::System: return "TLSystem";
    case ModuleKind::Interface: return "TLInterface";
    case ModuleKind::LocalDevice: return "TLDevice";
    case ModuleKind::Stream: return "TLDataStream";
    default: return "Device";
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Library
// ---------------------------------------------------------------------------
GC_API GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  BEGIN(GCGetInfo);
  RET(systemInfo(iInfoCmd, piType, pBuffer, piSize), "cmd=%d", iInfoCmd);
}

// A null sErrText still gives the error code together with the size its text needs, as copyText
// treats it as a size query. With a text buffer that is too small the code is also set, since it
// is written before the copy.
GC_API GCGetLastError(GC_ERROR *piErrorCode, char *sErrText, size_t *piSize) {
  BEGIN(GCGetLastError);
  if (!piErrorCode || !piSize) RET(GC_ERR_INVALID_PARAMETER, "-");
  *piErrorCode = t_lastError;
  GC_ERROR rc = copyText(t_lastText, sErrText, piSize);
  RET(rc, "-");
}

GC_API GCInitLib(void) {
  BEGIN(GCInitLib);
  // exchange sets the flag and reads its earlier value in one step, so of two threads initialising
  // at once exactly one gets success and the other GC_ERR_RESOURCE_IN_USE. There is no use count:
  // a second GCInitLib is refused, and one GCCloseLib ends the library.
  if (G().initialized.exchange(true)) RET(GC_ERR_RESOURCE_IN_USE, "-");
  RET(GC_ERR_SUCCESS, "-");
}

GC_API GCCloseLib(void) {
  BEGIN(GCCloseLib);
  NEED_INIT();
  // The live objects are closed first and the flag is cleared after that, so GCInitLib keeps
  // answering GC_ERR_RESOURCE_IN_USE until the closing is done.
  closeEverything();
  G().initialized = false;
  RET(GC_ERR_SUCCESS, "-");
}

// ---------------------------------------------------------------------------
// Ports
// ---------------------------------------------------------------------------
GC_API GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void *pBuffer, size_t *piSize) {
  BEGIN(GCReadPort);
  NEED_INIT();
  std::shared_ptr<PortModel> pm;
  // The handle is resolved before the pointers are checked, so a call with both a bad handle and a
  // null buffer reports the handle's error. Up to this point the log can name just the raw handle;
  // afterwards it uses the module ID.
  GC_ERROR rc = portOf(hPort, pm);
  if (rc) RET(rc, "port=%p, addr=0x%" PRIx64, hPort, iAddress);
  if (!pBuffer || !piSize) RET(GC_ERR_INVALID_PARAMETER, "port=%p, addr=0x%" PRIx64, hPort, iAddress);
  // The requested length is kept for the log, because portRead gets piSize itself and may change
  // the value behind it.
  const size_t len = *piSize;
  rc = portRead(*pm, iAddress, pBuffer, piSize);
  RET(rc, "port=%s, addr=0x%" PRIx64 ", len=%zu", pm->moduleId.c_str(), iAddress, len);
}

GC_API GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void *pBuffer, size_t *piSize) {
  BEGIN(GCWritePort);
  NEED_INIT();
  std::shared_ptr<PortModel> pm;
  GC_ERROR rc = portOf(hPort, pm);
  if (rc) RET(rc, "port=%p, addr=0x%" PRIx64, hPort, iAddress);
  if (!pBuffer || !piSize) RET(GC_ERR_INVALID_PARAMETER, "port=%p, addr=0x%" PRIx64, hPort, iAddress);
  // Holds a copy of the register's feature name for the log line. The layout is looked up under
  // G().mu and the name copied there, so that nothing points into the layout once the lock is
  // released. The text stays empty, logged as [], when no feature is found at the address.
  std::string feature;
  {
    std::lock_guard<std::mutex> l(G().mu);
    if (const FeatureDef *f = pm->layout.at(iAddress)) feature = f->name;
  }
  rc = portWrite(*pm, iAddress, pBuffer, *piSize);
  RET(rc, "port=%s, addr=0x%" PRIx64 " [%s], len=%zu", pm->moduleId.c_str(), iAddress, feature.c_str(), *piSize);
}

// Stacked accesses run entry by entry and stop at the first failure;
// *piNumEntries then tells how many succeeded.
static GC_ERROR stacked(PortModel &pm, PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries, bool write) {
  // Entries before the failing one keep their effect, as nothing is rolled back. With five entries
  // of which the third fails, done stops at 2, *piNumEntries becomes 2 and the third entry's error
  // is returned. Zero entries succeed with a count of 0.
  GC_ERROR rc = GC_ERR_SUCCESS;
  size_t done = 0;
  for (; done < *piNumEntries; ++done) {
    PORT_REGISTER_STACK_ENTRY &e = pEntries[done];
    // portRead takes its size by pointer and may change it; the copy keeps the caller's entry as
    // it was.
    size_t sz = e.Size;
    if (!e.pBuffer) rc = GC_ERR_INVALID_PARAMETER;
    else rc = write ? portWrite(pm, e.Address, e.pBuffer, e.Size) : portRead(pm, e.Address, e.pBuffer, &sz);
    if (rc != GC_ERR_SUCCESS) break;
  }
  *piNumEntries = done;
  return rc;
}

// The body both stacked entry points share; fid_ is the caller's, so the call is logged under its own name.
static GC_ERROR stackedCall(const int fid_, PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries,
                            size_t *piNumEntries, bool write) {
  NEED_INIT();
  std::shared_ptr<PortModel> pm;
  GC_ERROR rc = portOf(hPort, pm);
  if (rc) RET(rc, "port=%p", hPort);
  if (!pEntries || !piNumEntries) RET(GC_ERR_INVALID_PARAMETER, "port=%p", hPort);
  // stacked overwrites *piNumEntries with the number done, and the order in which function
  // arguments are evaluated is not fixed, so the requested count has to be saved before the call
  // for the log to show it.
  const size_t asked = *piNumEntries;
  RET(stacked(*pm, pEntries, piNumEntries, write), "port=%s, entries=%zu", pm->moduleId.c_str(), asked);
}

GC_API GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries) {
  BEGIN(GCReadPortStacked);
  return stackedCall(fid_, hPort, pEntries, piNumEntries, false);
}

GC_API GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries) {
  BEGIN(GCWritePortStacked);
  return stackedCall(fid_, hPort, pEntries, piNumEntries, true);
}

// Resolves a port and reads its URL and URL count together under G().mu, so both belong to the
// same state. On an error url and count are left untouched, and callers must look at the return
// code before using them. A negative numUrls means that no count was set, and counts as 1; a set
// value of 0 makes the port one without any URL.
static GC_ERROR urlOf(void *hPort, std::shared_ptr<PortModel> &pm, std::string &url, uint32_t &count) {
  GC_ERROR rc = portOf(hPort, pm);
  if (rc) return rc;
  std::lock_guard<std::mutex> l(G().mu);
  url = pm->url();
  count = pm->numUrls >= 0 ? static_cast<uint32_t>(pm->numUrls) : 1;
  return GC_ERR_SUCCESS;
}

GC_API GCGetPortURL(PORT_HANDLE hPort, char *sURL, size_t *piSize) {
  BEGIN(GCGetPortURL);
  NEED_INIT();
  std::shared_ptr<PortModel> pm;
  std::string url;
  uint32_t n;
  GC_ERROR rc = urlOf(hPort, pm, url, n);
  // n was not initialised, but it is read just when urlOf succeeded and therefore set it. A port
  // whose count is 0 has no URL to give, even though url() still returned a text.
  if (!rc && n == 0) rc = GC_ERR_NOT_AVAILABLE;
  if (!rc) rc = copyText(url, sURL, piSize);
  RET(rc, "port=%p", hPort);
}

GC_API GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t *piNumURLs) {
  BEGIN(GCGetNumPortURLs);
  NEED_INIT();
  std::shared_ptr<PortModel> pm;
  std::string url;
  uint32_t n = 0;
  GC_ERROR rc = urlOf(hPort, pm, url, n);
  if (rc) RET(rc, "port=%p", hPort);
  if (!piNumURLs) RET(GC_ERR_INVALID_PARAMETER, "port=%p", hPort);
  *piNumURLs = n;
  RET(GC_ERR_SUCCESS, "port=%s, n=%u", pm->moduleId.c_str(), n);
}

GC_API GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                        void *pBuffer, size_t *piSize) {
  BEGIN(GCGetPortURLInfo);
  NEED_INIT();
  std::shared_ptr<PortModel> pm;
  std::string url;
  uint32_t n = 0;
  GC_ERROR rc = urlOf(hPort, pm, url, n);
  if (rc) RET(rc, "port=%p", hPort);
  // The index is checked against the count and then used for the log alone: with numUrls set to 3,
  // indexes 0 to 2 all describe the same URL and file, and index 3 is refused. With a count of 0
  // each index is refused.
  if (iURLIndex >= n) RET(GC_ERR_INVALID_INDEX, "port=%s, index=%u", pm->moduleId.c_str(), iURLIndex);
  uint64_t fileSize;
  bool zipped;
  {
    // Size and zipped flag are read under one lock, so that they describe the same served bytes:
    // the size answers URL_INFO_FILE_SIZE and the flag picks the extension for URL_INFO_FILENAME.
    std::lock_guard<std::mutex> l(G().mu);
    fileSize = pm->served.size();
    zipped = pm->served_zipped;
  }
  switch (iInfoCmd) {
    case URL_INFO_URL:
      if (url.empty()) {
        // An empty URL is reported with a size of 0.
        if (!piSize) rc = GC_ERR_INVALID_PARAMETER;
        else {
          if (piType) *piType = INFO_DATATYPE_STRING;
          // *piSize still holds the caller's capacity here. It has to be tested before it is set
          // to 0 below, and the terminator is written just when there is room for at least one
          // byte.
          if (pBuffer && *piSize) static_cast<char *>(pBuffer)[0] = 0;
          *piSize = 0;
        }
      } else {
        rc = putStr(url, piType, pBuffer, piSize);
      }
      break;
    case URL_INFO_SCHEMA_VER_MAJOR: rc = putVal<int32_t>(INFO_DATATYPE_INT32, 1, piType, pBuffer, piSize); break;
    case URL_INFO_SCHEMA_VER_MINOR: rc = putVal<int32_t>(INFO_DATATYPE_INT32, 1, piType, pBuffer, piSize); break;
    case URL_INFO_FILE_VER_MAJOR: rc = putVal<int32_t>(INFO_DATATYPE_INT32, 1, piType, pBuffer, piSize); break;
    case URL_INFO_FILE_VER_MINOR:
    case URL_INFO_FILE_VER_SUBMINOR: rc = putVal<int32_t>(INFO_DATATYPE_INT32, 0, piType, pBuffer, piSize); break;
    case URL_INFO_FILE_REGISTER_ADDRESS:
      rc = putVal<uint64_t>(INFO_DATATYPE_UINT64, SIM_XML_ADDRESS, piType, pBuffer, piSize);
      break;
    case URL_INFO_FILE_SIZE: rc = putVal<uint64_t>(INFO_DATATYPE_UINT64, fileSize, piType, pBuffer, piSize); break;
    case URL_INFO_SCHEME: rc = putVal<int32_t>(INFO_DATATYPE_INT32, URL_SCHEME_LOCAL, piType, pBuffer, piSize); break;
    case URL_INFO_FILENAME: rc = putStr(pm->fileName + (zipped ? ".zip" : ".xml"), piType, pBuffer, piSize); break;
    default: rc = GC_ERR_NOT_IMPLEMENTED; break;
  }
  RET(rc, "port=%s, index=%u, cmd=%d", pm->moduleId.c_str(), iURLIndex, iInfoCmd);
}

GC_API GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                     size_t *piSize) {
  BEGIN(GCGetPortInfo);
  NEED_INIT();
  std::shared_ptr<PortModel> pm;
  GC_ERROR rc = portOf(hPort, pm);
  if (rc) RET(rc, "port=%p, cmd=%d", hPort, iInfoCmd);
  // putVal takes its value type from the argument in the calls below, so the answers need
  // variables of type bool8_t; a bare 1 or 0 would make it an int.
  const bool8_t yes = 1, no = 0;
  switch (iInfoCmd) {
    case PORT_INFO_ID: rc = putStr(pm->moduleId, piType, pBuffer, piSize); break;
    case PORT_INFO_VENDOR: rc = putStr("QZVision", piType, pBuffer, piSize); break;
    case PORT_INFO_MODEL: rc = putStr(pm->layout.modelName, piType, pBuffer, piSize); break;
    case PORT_INFO_TLTYPE: rc = putStr(tlTypeName(tlType()), piType, pBuffer, piSize); break;
    case PORT_INFO_MODULE: rc = putStr(moduleName(pm->kind), piType, pBuffer, piSize); break;
    case PORT_INFO_LITTLE_ENDIAN: rc = putVal(INFO_DATATYPE_BOOL8, yes, piType, pBuffer, piSize); break;
    case PORT_INFO_BIG_ENDIAN: rc = putVal(INFO_DATATYPE_BOOL8, no, piType, pBuffer, piSize); break;
    case PORT_INFO_ACCESS_READ: rc = putVal(INFO_DATATYPE_BOOL8, yes, piType, pBuffer, piSize); break;
    case PORT_INFO_ACCESS_WRITE: rc = putVal(INFO_DATATYPE_BOOL8, yes, piType, pBuffer, piSize); break;
    case PORT_INFO_ACCESS_NA: rc = putVal(INFO_DATATYPE_BOOL8, no, piType, pBuffer, piSize); break;
    case PORT_INFO_ACCESS_NI: rc = putVal(INFO_DATATYPE_BOOL8, no, piType, pBuffer, piSize); break;
    case PORT_INFO_VERSION: rc = putStr("1.0", piType, pBuffer, piSize); break;
    // The name the port has in the module's description ("Device" in every
    // one), under which a consumer connects its node map.
    case PORT_INFO_PORTNAME: rc = putStr("Device", piType, pBuffer, piSize); break;
    default: rc = GC_ERR_NOT_IMPLEMENTED; break;
  }
  RET(rc, "port=%s, cmd=%d", pm->moduleId.c_str(), iInfoCmd);
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------
GC_API GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE *phEvent) {
  BEGIN(GCRegisterEvent);
  NEED_INIT();
  // o is declared before streamLock and so is destroyed after it. This matters for a stream
  // source: the mutex is part of the stream object, which must outlive the lock held on it.
  auto o = findAny(hEventSrc);
  if (!o || o->kind == HK::Event) RET(GC_ERR_INVALID_HANDLE, "src=%p, type=%d", hEventSrc, iEventID);
  if (!phEvent) RET(GC_ERR_INVALID_PARAMETER, "src=%p, type=%d", hEventSrc, iEventID);
  auto ev = std::make_shared<EventObj>();
  ev->type = iEventID;
  ev->source = hEventSrc;
  // Points at the one event slot of the source object. Each supported pairing of source kind and
  // event type sets it; any other pairing, a system handle included, ends with
  // GC_ERR_NOT_IMPLEMENTED, so slot is not null from there on.
  std::shared_ptr<EventObj> *slot = nullptr;
  std::unique_lock<std::mutex> streamLock;
  if (o->kind == HK::Interface && iEventID == EVENT_INTERFACE_CUSTOM) {
    slot = &static_cast<IfObj *>(o.get())->ev;
    ev->maxSize = sizeof(INTERFACE_EVENT_RECORD);
  } else if (o->kind == HK::Device && iEventID == EVENT_REMOTE_DEVICE) {
    slot = &static_cast<DevObj *>(o.get())->ev;
    ev->maxSize = QZ_DEVICE_EVENT_DATA_SIZE;
  } else if (o->kind == HK::Stream && iEventID == EVENT_NEW_BUFFER) {
    auto s = std::static_pointer_cast<StreamObj>(o);
    // The stream's lock is taken before G().mu, the same order as in announce and DSRevokeBuffer.
    // Taking them the other way round could deadlock with those calls.
    streamLock = std::unique_lock<std::mutex>(s->mu);
    // A new-buffer event has no queue of its own: waiters look at the stream's output queue, which
    // this mutex guards. Sharing it lets a wait test the queue and go to sleep without missing a
    // frame put in between. It must be set before the event is published through its handle, since
    // EventGetData locks whatever mu points to.
    ev->mu = &s->mu;
    // muOwner is kept apart from stream because the two end at different times: unregistering
    // resets stream, while a call still inside EventGetData needs the mutex of the stream object
    // until it has left.
    ev->muOwner = s;
    ev->stream = s;
    ev->maxSize = sizeof(EVENT_NEW_BUFFER_DATA);
    slot = &s->ev;
  } else {
    RET(GC_ERR_NOT_IMPLEMENTED, "src=%p, type=%d", hEventSrc, iEventID);
  }
  std::lock_guard<std::mutex> l(G().mu);
  // The source may have been closed between findAny and this lock. o keeps the object's memory
  // alive, but an event attached now would belong to a source that can no longer be reached by its
  // handle.
  if (!G().handles.count(hEventSrc)) {
    ev->stream.reset();
    return finishCall(fid_, GC_ERR_INVALID_HANDLE, "src=%p, type=%d", hEventSrc, iEventID);
  }
  // A source holds one event. A second registration is refused, and not shared, until
  // GCUnregisterEvent has emptied the slot.
  if (*slot) {
    ev->stream.reset();
    return finishCall(fid_, GC_ERR_RESOURCE_IN_USE, "src=%p, type=%d", hEventSrc, iEventID);
  }
  *slot = ev;
  *phEvent = addHandle(ev);
  return finishCall(fid_, GC_ERR_SUCCESS, "src=%p, type=%d", hEventSrc, iEventID);
}

GC_API GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID) {
  BEGIN(GCUnregisterEvent);
  NEED_INIT();
  auto o = findAny(hEventSrc);
  if (!o || o->kind == HK::Event) RET(GC_ERR_INVALID_HANDLE, "src=%p, type=%d", hEventSrc, iEventID);
  std::shared_ptr<EventObj> ev;
  if (o->kind == HK::Stream) {
    // The slot of a stream is changed under the stream's lock, those of interfaces and devices
    // under G().mu, matching what registration holds. In both branches the event is taken out just
    // when its type matches, so asking for another type ends with GC_ERR_NOT_AVAILABLE and leaves
    // the registered event in place.
    auto s = std::static_pointer_cast<StreamObj>(o);
    std::lock_guard<std::mutex> ls(s->mu);
    // The swap also breaks a reference cycle: the stream owns the event through this slot, and the
    // event owns the stream through stream and muOwner.
    if (s->ev && s->ev->type == iEventID) ev.swap(s->ev);
  } else {
    std::lock_guard<std::mutex> l(G().mu);
    std::shared_ptr<EventObj> *slot = nullptr;
    if (o->kind == HK::Interface) slot = &static_cast<IfObj *>(o.get())->ev;
    if (o->kind == HK::Device) slot = &static_cast<DevObj *>(o.get())->ev;
    if (slot && *slot && (*slot)->type == iEventID) ev.swap(*slot);
  }
  if (!ev) RET(GC_ERR_NOT_AVAILABLE, "src=%p, type=%d", hEventSrc, iEventID);
  {
    // The handle goes first, so that new calls can no longer find the event, and the waiters are
    // woken after that. The two locks are taken one after the other and not nested, because ev->mu
    // may be the stream's lock, which must not be taken while G().mu is held.
    std::lock_guard<std::mutex> l(G().mu);
    eraseHandle(ev->h);
  }
  {
    // Waiters wake up with GC_ERR_ABORT; they keep the object alive.
    std::lock_guard<std::mutex> l(*ev->mu);
    ev->closed = true;
    ev->cv.notify_all();
    // The stream's mutex is held at this moment, and muOwner still refers to the stream, so
    // dropping this reference cannot destroy the mutex under the lock.
    ev->stream.reset();
  }
  RET(GC_ERR_SUCCESS, "src=%p, type=%d", hEventSrc, iEventID);
}

GC_API EventGetData(EVENT_HANDLE hEvent, void *pBuffer, size_t *piSize, uint64_t iTimeout) {
  BEGIN(EventGetData);
  NEED_INIT();
  auto ev = findAs<EventObj>(hEvent, HK::Event);
  if (!ev) RET(GC_ERR_INVALID_HANDLE, "ev=%p", hEvent);
  if (!pBuffer || !piSize) RET(GC_ERR_INVALID_PARAMETER, "ev=%p", hEvent);
  std::unique_lock<std::mutex> lk(*ev->mu);
  // Unregistering resets ev->stream while this call sleeps, so the loop works with its own
  // reference. For interface and device events it is null, and their records come from ev->q.
  std::shared_ptr<StreamObj> s = ev->stream;  // kept alive while waiting
  // Besides the GenTL constant, waits of more than 100000000 ms, nearly 28 hours, count as
  // endless. This also keeps such values out of the deadline sum below, where they could overflow
  // the clock's range.
  const bool infinite = iTimeout == GENTL_INFINITE || iTimeout > 100000000ULL;
  // A timeout of 0 makes the deadline now. The loop still looks at the queue once before it waits,
  // so such a call works as a poll: it returns a waiting event or GC_ERR_TIMEOUT. The steady clock
  // keeps the wait independent of changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(infinite ? 0 : iTimeout);
  GC_ERROR rc = GC_ERR_SUCCESS;
  ev->waiters++;
  // The order of the tests sets the priority: a closed event first, then a pending kill, then
  // data. A kill therefore aborts a call even when a frame is ready, and that frame stays queued
  // for the next call. Each wake-up starts again from the top, which covers spurious wake-ups and
  // a frame already taken by another waiter.
  for (;;) {
    if (ev->closed) {
      rc = GC_ERR_ABORT;
      break;
    }
    if (ev->kills) {
      ev->kills--;
      rc = GC_ERR_ABORT;
      break;
    }
    if (ev->type == EVENT_NEW_BUFFER && s && !s->output.empty()) {
      // The frame is left at the front of the queue when the caller's buffer is too small, so a
      // repeated call with the size reported here still gets it.
      if (*piSize < sizeof(EVENT_NEW_BUFFER_DATA)) {
        *piSize = sizeof(EVENT_NEW_BUFFER_DATA);
        rc = GC_ERR_BUFFER_TOO_SMALL;
        break;
      }
      BufObj *b = s->output.front();
      s->output.pop_front();
      // From here on the buffer belongs to the consumer. In this state DSQueueBuffer accepts it
      // again and DSRevokeBuffer may remove it, both of which refuse a buffer that is still in the
      // output queue.
      b->state = B_DELIVERED;
      EVENT_NEW_BUFFER_DATA d;
      d.BufferHandle = b->h;
      d.pUserPointer = b->priv;
      memcpy(pBuffer, &d, sizeof d);
      *piSize = sizeof d;
      break;
    }
    if (ev->type != EVENT_NEW_BUFFER && !ev->q.empty()) {
      // data refers to the record inside the queue, so the bytes and their size must be copied out
      // before pop_front destroys it. As with frames, a buffer that is too small leaves the record
      // queued.
      const auto &data = ev->q.front();
      if (*piSize < data.size()) {
        *piSize = data.size();
        rc = GC_ERR_BUFFER_TOO_SMALL;
        break;
      }
      memcpy(pBuffer, data.data(), data.size());
      *piSize = data.size();
      ev->q.pop_front();
      break;
    }
    if (infinite) {
      ev->cv.wait(lk);
    } else if (ev->cv.wait_until(lk, deadline) == std::cv_status::timeout) {
      // One last look before giving up.
      if (ev->closed || ev->kills || (s && !s->output.empty()) || !ev->q.empty()) continue;
      rc = GC_ERR_TIMEOUT;
      break;
    }
  }
  ev->waiters--;
  // Unlocked before finishCall so that logging does not hold up the generator, which shares this
  // mutex in the case of a new-buffer event.
  lk.unlock();
  RET(rc, "ev=%p, size=%zu, timeout=%" PRIu64, hEvent, *piSize, iTimeout);
}

GC_API EventGetDataInfo(EVENT_HANDLE hEvent, const void *pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                        INFO_DATATYPE *piType, void *pOutBuffer, size_t *piOutSize) {
  BEGIN(EventGetDataInfo);
  NEED_INIT();
  auto ev = findAs<EventObj>(hEvent, HK::Event);
  if (!ev) RET(GC_ERR_INVALID_HANDLE, "ev=%p", hEvent);
  if (!pInBuffer) RET(GC_ERR_INVALID_PARAMETER, "ev=%p", hEvent);
  const uint8_t *in = static_cast<const uint8_t *>(pInBuffer);
  // Stays in place for a command the event's type has no answer for, such as EVENT_DATA_NUMID on a
  // new-buffer event, which has no numeric ID.
  GC_ERROR rc = GC_ERR_NOT_IMPLEMENTED;
  if (ev->type == EVENT_NEW_BUFFER) {
    if (iInSize < sizeof(EVENT_NEW_BUFFER_DATA)) RET(GC_ERR_INVALID_PARAMETER, "ev=%p", hEvent);
    EVENT_NEW_BUFFER_DATA d;
    // The record is copied and not cast, because the caller's buffer may have any alignment. The
    // data comes from the caller, so the size check before it is what keeps the copy within the
    // input.
    memcpy(&d, in, sizeof d);
    if (iInfoCmd == EVENT_DATA_ID) rc = putVal(INFO_DATATYPE_PTR, d.BufferHandle, piType, pOutBuffer, piOutSize);
    if (iInfoCmd == EVENT_DATA_VALUE) rc = putVal(INFO_DATATYPE_PTR, d.pUserPointer, piType, pOutBuffer, piOutSize);
  } else if (ev->type == EVENT_INTERFACE_CUSTOM) {
    // The record read here is two 64-bit values in host byte order, the ID in bytes 0 to 7 and the
    // value in bytes 8 to 15, hence the minimum of 16. EVENT_DATA_ID and EVENT_DATA_NUMID give the
    // same number.
    if (iInSize < 16) RET(GC_ERR_INVALID_PARAMETER, "ev=%p", hEvent);
    uint64_t id, value;
    memcpy(&id, in, 8);
    memcpy(&value, in + 8, 8);
    if (iInfoCmd == EVENT_DATA_ID) rc = putVal(INFO_DATATYPE_UINT64, id, piType, pOutBuffer, piOutSize);
    if (iInfoCmd == EVENT_DATA_VALUE) rc = putVal(INFO_DATATYPE_UINT64, value, piType, pOutBuffer, piOutSize);
    if (iInfoCmd == EVENT_DATA_NUMID) rc = putVal(INFO_DATATYPE_UINT64, id, piType, pOutBuffer, piOutSize);
  } else if (ev->type == EVENT_REMOTE_DEVICE) {
    if (iInSize < 2) RET(GC_ERR_INVALID_PARAMETER, "ev=%p", hEvent);
    // The ID is put together byte by byte, low byte first, so the result does not depend on the
    // host's byte order: bytes 0x34 0x12 give 0x1234. EVENT_DATA_VALUE below returns the whole
    // input, these two bytes included.
    const uint64_t id = static_cast<uint64_t>(in[0]) | (static_cast<uint64_t>(in[1]) << 8);
    if (iInfoCmd == EVENT_DATA_ID) rc = putVal(INFO_DATATYPE_UINT64, id, piType, pOutBuffer, piOutSize);
    if (iInfoCmd == EVENT_DATA_VALUE) rc = putInfo(INFO_DATATYPE_BUFFER, in, iInSize, piType, pOutBuffer, piOutSize);
    if (iInfoCmd == EVENT_DATA_NUMID) rc = putVal(INFO_DATATYPE_UINT64, id, piType, pOutBuffer, piOutSize);
  }
  RET(rc, "ev=%p, cmd=%d", hEvent, iInfoCmd);
}

GC_API EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                    size_t *piSize) {
  BEGIN(EventGetInfo);
  NEED_INIT();
  auto ev = findAs<EventObj>(hEvent, HK::Event);
  if (!ev) RET(GC_ERR_INVALID_HANDLE, "ev=%p", hEvent);
  size_t inQueue;
  uint64_t fired;
  {
    std::lock_guard<std::mutex> l(*ev->mu);
    // For a new-buffer event the count is the length of the stream's output queue, as its own q is
    // not used for delivery. It is 0 once the event has been unregistered and has let go of its
    // stream.
    inQueue = ev->type == EVENT_NEW_BUFFER ? (ev->stream ? ev->stream->output.size() : 0) : ev->q.size();
    fired = ev->fired;
  }
  GC_ERROR rc;
  switch (iInfoCmd) {
    case EVENT_EVENT_TYPE: rc = putVal<int32_t>(INFO_DATATYPE_INT32, ev->type, piType, pBuffer, piSize); break;
    case EVENT_NUM_IN_QUEUE: rc = putVal<size_t>(INFO_DATATYPE_SIZET, inQueue, piType, pBuffer, piSize); break;
    case EVENT_NUM_FIRED: rc = putVal<uint64_t>(INFO_DATATYPE_UINT64, fired, piType, pBuffer, piSize); break;
    case EVENT_SIZE_MAX: rc = putVal<size_t>(INFO_DATATYPE_SIZET, ev->maxSize, piType, pBuffer, piSize); break;
    case EVENT_INFO_DATA_SIZE_MAX:
      // Largest EVENT_DATA_VALUE answer: a device event gives its whole record.
      rc = putVal<size_t>(INFO_DATATYPE_SIZET, ev->type == EVENT_REMOTE_DEVICE ? ev->maxSize : 8, piType, pBuffer,
                          piSize);
      break;
    default: rc = GC_ERR_NOT_IMPLEMENTED; break;
  }
  RET(rc, "ev=%p, cmd=%d", hEvent, iInfoCmd);
}

GC_API EventFlush(EVENT_HANDLE hEvent) {
  BEGIN(EventFlush);
  NEED_INIT();
  auto ev = findAs<EventObj>(hEvent, HK::Event);
  if (!ev) RET(GC_ERR_INVALID_HANDLE, "ev=%p", hEvent);
  {
    std::lock_guard<std::mutex> l(*ev->mu);
    // Flushing drops what is queued and nothing else: kills that are still pending stay, so an
    // EventGetData after the flush may return GC_ERR_ABORT.
    ev->q.clear();
    if (ev->type == EVENT_NEW_BUFFER && ev->stream) {
      // Flushed new-buffer events hand their buffers back to the consumer.
      for (BufObj *b : ev->stream->output) b->state = B_DELIVERED;
      ev->stream->output.clear();
    }
  }
  RET(GC_ERR_SUCCESS, "ev=%p", hEvent);
}

GC_API EventKill(EVENT_HANDLE hEvent) {
  BEGIN(EventKill);
  NEED_INIT();
  auto ev = findAs<EventObj>(hEvent, HK::Event);
  if (!ev) RET(GC_ERR_INVALID_HANDLE, "ev=%p", hEvent);
  {
    // Aborts one wait: the running one, or the next one if none runs now.
    std::lock_guard<std::mutex> l(*ev->mu);
    // Kills add up: three calls with nobody waiting make the next three EventGetData calls return
    // GC_ERR_ABORT. All waiters are woken, but the first one to get the lock uses up the kill and
    // the others go back to waiting.
    ev->kills++;
    ev->cv.notify_all();
  }
  RET(GC_ERR_SUCCESS, "ev=%p", hEvent);
}

// ---------------------------------------------------------------------------
// System
// ---------------------------------------------------------------------------
GC_API TLOpen(TL_HANDLE *phTL) {
  BEGIN(TLOpen);
  NEED_INIT();
  if (!phTL) RET(GC_ERR_INVALID_PARAMETER, "-");
  std::lock_guard<std::mutex> l(G().mu);
  Global &g = G();
  // One system object exists at a time. Test and creation happen under the same lock, so two
  // concurrent calls cannot both create it. g.sys keeps the object next to its entry in the handle
  // table, and IFGetParentTL answers from it.
  if (g.sys) return finishCall(fid_, GC_ERR_RESOURCE_IN_USE, "-");
  g.sys = std::make_shared<SysObj>();
  *phTL = addHandle(g.sys);
  return finishCall(fid_, GC_ERR_SUCCESS, "h=%p", *phTL);
}

GC_API TLClose(TL_HANDLE hTL) {
  BEGIN(TLClose);
  NEED_INIT();
  auto sys = findAs<SysObj>(hTL, HK::System);
  if (!sys) RET(GC_ERR_INVALID_HANDLE, "h=%p", hTL);
  // closeSystem takes no argument because it works on the one system there is; the lookup above
  // just makes sure that the caller's handle is a live one.
  closeSystem();
  RET(GC_ERR_SUCCESS, "h=%p", hTL);
}

GC_API TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  BEGIN(TLGetInfo);
  NEED_INIT();
  if (!findAs<SysObj>(hTL, HK::System)) RET(GC_ERR_INVALID_HANDLE, "h=%p, cmd=%d", hTL, iInfoCmd);
  // Gives the same answers as GCGetInfo, which needs neither an open system nor an initialised
  // library.
  RET(systemInfo(iInfoCmd, piType, pBuffer, piSize), "h=%p, cmd=%d", hTL, iInfoCmd);
}

GC_API TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t *pbChanged, uint64_t iTimeout) {
  BEGIN(TLUpdateInterfaceList);
  NEED_INIT();
  if (!findAs<SysObj>(hTL, HK::System)) RET(GC_ERR_INVALID_HANDLE, "h=%p", hTL);
  bool changed = false;
  {
    std::lock_guard<std::mutex> l(G().mu);
    // An update makes hidden interfaces visible and removes none, so a second call reports no
    // change unless another hidden one was added meanwhile. Until then such an interface is left
    // out of the counts and indexes. The timeout is not waited for, just logged.
    for (auto &im : G().ifaces)
      if (!im->visible) {
        im->visible = true;
        changed = true;
      }
  }
  if (pbChanged) *pbChanged = changed ? 1 : 0;
  RET(GC_ERR_SUCCESS, "h=%p, timeout=%" PRIu64 ", changed=%d", hTL, iTimeout, changed ? 1 : 0);
}

GC_API TLGetNumInterfaces(TL_HANDLE hTL, uint32_t *piNumIfaces) {
  BEGIN(TLGetNumInterfaces);
  NEED_INIT();
  if (!findAs<SysObj>(hTL, HK::System)) RET(GC_ERR_INVALID_HANDLE, "h=%p", hTL);
  if (!piNumIfaces) RET(GC_ERR_INVALID_PARAMETER, "h=%p", hTL);
  uint32_t n = 0;
  {
    std::lock_guard<std::mutex> l(G().mu);
    for (auto &im : G().ifaces) n += im->visible ? 1 : 0;
  }
  *piNumIfaces = n;
  RET(GC_ERR_SUCCESS, "h=%p, n=%u", hTL, n);
}

GC_API TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char *sID, size_t *piSize) {
  BEGIN(TLGetInterfaceID);
  NEED_INIT();
  if (!findAs<SysObj>(hTL, HK::System)) RET(GC_ERR_INVALID_HANDLE, "h=%p, index=%u", hTL, iIndex);
  std::string id;
  {
    std::lock_guard<std::mutex> l(G().mu);
    // Counts visible interfaces, as k++ is not reached for a hidden one. With A, hidden B and C,
    // index 0 gives A, index 1 gives C, and index 2 finds nothing. This keeps the indexes in line
    // with TLGetNumInterfaces.
    uint32_t k = 0;
    for (auto &im : G().ifaces)
      if (im->visible && k++ == iIndex) id = im->id;
  }
  // An empty ID stands for an index that was not found, so an interface model must have a
  // non-empty ID to be reachable here.
  if (id.empty()) RET(GC_ERR_INVALID_INDEX, "h=%p, index=%u", hTL, iIndex);
  RET(copyText(id, sID, piSize), "h=%p, index=%u", hTL, iIndex);
}

GC_API TLGetInterfaceInfo(TL_HANDLE hTL, const char *sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                          void *pBuffer, size_t *piSize) {
  BEGIN(TLGetInterfaceInfo);
  NEED_INIT();
  if (!findAs<SysObj>(hTL, HK::System)) RET(GC_ERR_INVALID_HANDLE, "h=%p, id=%s, cmd=%d", hTL, s_or(sIfaceID), iInfoCmd);
  if (!sIfaceID) RET(GC_ERR_INVALID_PARAMETER, "h=%p, id=(null), cmd=%d", hTL, iInfoCmd);
  std::shared_ptr<InterfaceModel> im;
  {
    std::lock_guard<std::mutex> l(G().mu);
    im = findIfModel(sIfaceID, true);
  }
  if (!im) RET(GC_ERR_INVALID_ID, "h=%p, id=%s, cmd=%d", hTL, sIfaceID, iInfoCmd);
  RET(interfaceInfo(im, iInfoCmd, piType, pBuffer, piSize), "id=%s, cmd=%d", sIfaceID, iInfoCmd);
}

// Shared by both open functions, which differ in the access value and in the name they are logged
// under. It returns plain codes and leaves finishCall to them.
static GC_ERROR openInterface(TL_HANDLE hTL, const char *sIfaceID, IF_HANDLE *phIface, uint32_t access) {
  auto sys = findAs<SysObj>(hTL, HK::System);
  if (!sys) return GC_ERR_INVALID_HANDLE;
  if (!sIfaceID || !phIface) return GC_ERR_INVALID_PARAMETER;
  if (access != INTERFACE_ACCESS_READONLY && access != INTERFACE_ACCESS_CONTROL) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> l(G().mu);
  auto im = findIfModel(sIfaceID, true);
  if (!im) return GC_ERR_INVALID_ID;
  // open is a weak reference, so the interface counts as taken for as long as its IfObj lives. A
  // call on another thread that still holds the object can keep it alive for a moment after its
  // handle is gone.
  if (!im->open.expired()) return GC_ERR_RESOURCE_IN_USE;
  auto io = std::make_shared<IfObj>();
  io->m = im;
  io->access = access;
  im->open = io;
  sys->ifaces.push_back(io);
  *phIface = addHandle(io);
  return GC_ERR_SUCCESS;
}

GC_API TLOpenInterface(TL_HANDLE hTL, const char *sIfaceID, IF_HANDLE *phIface) {
  BEGIN(TLOpenInterface);
  NEED_INIT();
  GC_ERROR rc = openInterface(hTL, sIfaceID, phIface, INTERFACE_ACCESS_CONTROL);
  RET(rc, "h=%p, id=%s", hTL, s_or(sIfaceID));
}

namespace qzsim {
// Kept apart from the exported name because a build can leave the export out; the GC_API function
// of that name just forwards to this one. BEGIN is here and not in the wrapper, so the call is
// counted and logged once.
GC_ERROR implTLOpenInterfaceWithAccessFlag(TL_HANDLE hTL, const char *sIfaceID, IF_HANDLE *phIface, uint32_t iAccess) {
  BEGIN(TLOpenInterfaceWithAccessFlag);
  NEED_INIT();
  GC_ERROR rc = openInterface(hTL, sIfaceID, phIface, iAccess);
  RET(rc, "h=%p, id=%s, access=%u", hTL, s_or(sIfaceID), iAccess);
}
}  // namespace qzsim

// ---------------------------------------------------------------------------
// Interface
// ---------------------------------------------------------------------------
GC_API IFClose(IF_HANDLE hIface) {
  BEGIN(IFClose);
  NEED_INIT();
  auto io = findAs<IfObj>(hIface, HK::Interface);
  if (!io) RET(GC_ERR_INVALID_HANDLE, "h=%p", hIface);
  // io still holds the object after closing, which is why its ID can be logged below.
  closeInterface(io);
  RET(GC_ERR_SUCCESS, "id=%s", io->m->id.c_str());
}

GC_API IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                 size_t *piSize) {
  BEGIN(IFGetInfo);
  NEED_INIT();
  auto io = findAs<IfObj>(hIface, HK::Interface);
  if (!io) RET(GC_ERR_INVALID_HANDLE, "h=%p, cmd=%d", hIface, iInfoCmd);
  RET(interfaceInfo(io->m, iInfoCmd, piType, pBuffer, piSize), "id=%s, cmd=%d", io->m->id.c_str(), iInfoCmd);
}

GC_API IFGetVersionString(IF_HANDLE hIface, char *sProducerVersion, uint32_t iProducerSize, char *sDriverVersion,
                          uint32_t iDriverSize) {
  BEGIN(IFGetVersionString);
  NEED_INIT();
  auto io = findAs<IfObj>(hIface, HK::Interface);
  if (!io) RET(GC_ERR_INVALID_HANDLE, "h=%p", hIface);
  // The sizes must not be 0, since snprintf would then write nothing, not even a terminator.
  if (!sProducerVersion || !sDriverVersion || !iProducerSize || !iDriverSize)
    RET(GC_ERR_INVALID_PARAMETER, "h=%p, sizes=%u,%u", hIface, iProducerSize, iDriverSize);
  std::string pv, dv;
  {
    std::lock_guard<std::mutex> l(G().mu);
    pv = G().producerVersion;
    dv = G().driverVersion;
  }
  snprintf(sProducerVersion, iProducerSize, "%s", pv.c_str());
  snprintf(sDriverVersion, iDriverSize, "%s", dv.c_str());
  RET(GC_ERR_SUCCESS, "id=%s, sizes=%u,%u", io->m->id.c_str(), iProducerSize, iDriverSize);
}

GC_API IFUpdateDeviceList(IF_HANDLE hIface, bool8_t *pbChanged, uint64_t iTimeout) {
  BEGIN(IFUpdateDeviceList);
  NEED_INIT();
  auto io = findAs<IfObj>(hIface, HK::Interface);
  if (!io) RET(GC_ERR_INVALID_HANDLE, "h=%p", hIface);
  bool changed = false;
  {
    std::lock_guard<std::mutex> l(G().mu);
    // As with the interface list, devices are made visible here and none are taken away; indexes
    // can shift when a device in the middle of the list appears.
    for (auto &dm : io->m->devices)
      if (!dm->visible) {
        dm->visible = true;
        changed = true;
      }
  }
  if (pbChanged) *pbChanged = changed ? 1 : 0;
  RET(GC_ERR_SUCCESS, "id=%s, timeout=%" PRIu64 ", changed=%d", io->m->id.c_str(), iTimeout, changed ? 1 : 0);
}

GC_API IFGetNumDevices(IF_HANDLE hIface, uint32_t *piNumDevices) {
  BEGIN(IFGetNumDevices);
  NEED_INIT();
  auto io = findAs<IfObj>(hIface, HK::Interface);
  if (!io) RET(GC_ERR_INVALID_HANDLE, "h=%p", hIface);
  if (!piNumDevices) RET(GC_ERR_INVALID_PARAMETER, "id=%s", io->m->id.c_str());
  uint32_t n = 0;
  {
    std::lock_guard<std::mutex> l(G().mu);
    for (auto &dm : io->m->devices) n += dm->visible ? 1 : 0;
  }
  *piNumDevices = n;
  RET(GC_ERR_SUCCESS, "id=%s, n=%u", io->m->id.c_str(), n);
}

// Finds a device by index or by ID among the visible ones, so a hidden device cannot be queried or
// opened even by a caller who knows its ID. The index skips hidden devices in the same way as
// IFGetNumDevices. The lock is released on return, and a caller that then changes the model has to
// take it again, as IFOpenDevice does.
static std::shared_ptr<DeviceModel> visibleDevice(const std::shared_ptr<IfObj> &io, const char *id, uint32_t index,
                                                  bool byIndex) {
  std::lock_guard<std::mutex> l(G().mu);
  uint32_t k = 0;
  for (auto &dm : io->m->devices) {
    if (!dm->visible) continue;
    if (byIndex ? k++ == index : (id && dm->id == id)) return dm;
  }
  return nullptr;
}

GC_API IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char *sIDeviceID, size_t *piSize) {
  BEGIN(IFGetDeviceID);
  NEED_INIT();
  auto io = findAs<IfObj>(hIface, HK::Interface);
  if (!io) RET(GC_ERR_INVALID_HANDLE, "h=%p, index=%u", hIface, iIndex);
  auto dm = visibleDevice(io, nullptr, iIndex, true);
  if (!dm) RET(GC_ERR_INVALID_INDEX, "id=%s, index=%u", io->m->id.c_str(), iIndex);
  RET(copyText(dm->id, sIDeviceID, piSize), "id=%s, index=%u", io->m->id.c_str(), iIndex);
}

GC_API IFGetDeviceInfo(IF_HANDLE hIface, const char *sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                       void *pBuffer, size_t *piSize) {
  BEGIN(IFGetDeviceInfo);
  NEED_INIT();
  auto io = findAs<IfObj>(hIface, HK::Interface);
  if (!io) RET(GC_ERR_INVALID_HANDLE, "h=%p, dev=%s, cmd=%d", hIface, s_or(sDeviceID), iInfoCmd);
  if (!sDeviceID) RET(GC_ERR_INVALID_PARAMETER, "dev=(null), cmd=%d", iInfoCmd);
  auto dm = visibleDevice(io, sDeviceID, 0, false);
  if (!dm) RET(GC_ERR_INVALID_ID, "dev=%s, cmd=%d", sDeviceID, iInfoCmd);
  RET(deviceInfo(dm, iInfoCmd, piType, pBuffer, piSize), "dev=%s, cmd=%d", sDeviceID, iInfoCmd);
}

GC_API IFOpenDevice(IF_HANDLE hIface, const char *sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE *phDevice) {
  BEGIN(IFOpenDevice);
  NEED_INIT();
  auto io = findAs<IfObj>(hIface, HK::Interface);
  if (!io) RET(GC_ERR_INVALID_HANDLE, "h=%p, dev=%s, access=%d", hIface, s_or(sDeviceID), iOpenFlags);
  if (!sDeviceID || !phDevice || iOpenFlags < DEVICE_ACCESS_NONE || iOpenFlags > DEVICE_ACCESS_EXCLUSIVE)
    RET(GC_ERR_INVALID_PARAMETER, "dev=%s, access=%d", s_or(sDeviceID), iOpenFlags);
  auto dm = visibleDevice(io, sDeviceID, 0, false);
  if (!dm) RET(GC_ERR_INVALID_ID, "dev=%s, access=%d", sDeviceID, iOpenFlags);
  std::lock_guard<std::mutex> l(G().mu);
  // The interface may have been closed since its lookup at the top. Without this second test under
  // the lock, a device could be opened below an interface whose closing has already gone through
  // its devices.
  if (!G().handles.count(hIface)) return finishCall(fid_, GC_ERR_INVALID_HANDLE, "dev=%s", sDeviceID);
  // A device can be open once, whatever access the first opener asked for: a read-only request is
  // refused as well while another DevObj lives.
  if (!dm->open.expired()) return finishCall(fid_, GC_ERR_RESOURCE_IN_USE, "dev=%s, access=%d", sDeviceID, iOpenFlags);
  auto d = std::make_shared<DevObj>();
  d->m = dm;
  d->parent = hIface;
  d->access = iOpenFlags;
  // Opening a device makes two objects with a handle each, the local device module and the
  // camera's remote port. Both refer to the same model and know each other by handle, not by
  // pointer, so neither keeps the other alive.
  auto r = std::make_shared<RemoteObj>();
  r->m = dm;
  // The remote handle is filled in before the device gets its own, since a device can be looked up
  // from then on and DevGetPort reads this field without a lock.
  d->remote = addHandle(r);
  *phDevice = addHandle(d);
  // Relies on addHandle having stored the new handle in d->h, so it cannot move up before that
  // call.
  r->dev = d->h;
  dm->open = d;
  io->devices.push_back(d);
  return finishCall(fid_, GC_ERR_SUCCESS, "dev=%s, access=%d", sDeviceID, iOpenFlags);
}

GC_API IFGetParentTL(IF_HANDLE hIface, TL_HANDLE *phSystem) {
  BEGIN(IFGetParentTL);
  NEED_INIT();
  auto io = findAs<IfObj>(hIface, HK::Interface);
  if (!io) RET(GC_ERR_INVALID_HANDLE, "h=%p", hIface);
  if (!phSystem) RET(GC_ERR_INVALID_PARAMETER, "h=%p", hIface);
  std::lock_guard<std::mutex> l(G().mu);
  *phSystem = G().sys ? G().sys->h : nullptr;
  return finishCall(fid_, *phSystem ? GC_ERR_SUCCESS : GC_ERR_INVALID_HANDLE, "h=%p", hIface);
}

// ---------------------------------------------------------------------------
// Device
// ---------------------------------------------------------------------------
GC_API DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE *phRemoteDevice) {
  BEGIN(DevGetPort);
  NEED_INIT();
  auto d = findAs<DevObj>(hDevice, HK::Device);
  if (!d) RET(GC_ERR_INVALID_HANDLE, "h=%p", hDevice);
  if (!phRemoteDevice) RET(GC_ERR_INVALID_PARAMETER, "dev=%s", d->m->id.c_str());
  *phRemoteDevice = d->remote;
  RET(GC_ERR_SUCCESS, "dev=%s", d->m->id.c_str());
}

GC_API DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t *piNumDataStreams) {
  BEGIN(DevGetNumDataStreams);
  NEED_INIT();
  auto d = findAs<DevObj>(hDevice, HK::Device);
  if (!d) RET(GC_ERR_INVALID_HANDLE, "h=%p", hDevice);
  if (!piNumDataStreams) RET(GC_ERR_INVALID_PARAMETER, "dev=%s", d->m->id.c_str());
  *piNumDataStreams = static_cast<uint32_t>(d->m->streams.size());
  RET(GC_ERR_SUCCESS, "dev=%s, n=%u", d->m->id.c_str(), *piNumDataStreams);
}

GC_API DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char *sDataStreamID, size_t *piSize) {
  BEGIN(DevGetDataStreamID);
  NEED_INIT();
  auto d = findAs<DevObj>(hDevice, HK::Device);
  if (!d) RET(GC_ERR_INVALID_HANDLE, "h=%p, index=%u", hDevice, iIndex);
  if (iIndex >= d->m->streams.size()) RET(GC_ERR_INVALID_INDEX, "dev=%s, index=%u", d->m->id.c_str(), iIndex);
  RET(copyText(d->m->streams[iIndex]->id, sDataStreamID, piSize), "dev=%s, index=%u", d->m->id.c_str(), iIndex);
}

GC_API DevOpenDataStream(DEV_HANDLE hDevice, const char *sDataStreamID, DS_HANDLE *phDataStream) {
  BEGIN(DevOpenDataStream);
  NEED_INIT();
  auto d = findAs<DevObj>(hDevice, HK::Device);
  if (!d) RET(GC_ERR_INVALID_HANDLE, "h=%p, id=%s", hDevice, s_or(sDataStreamID));
  if (!sDataStreamID || !phDataStream) RET(GC_ERR_INVALID_PARAMETER, "dev=%s", d->m->id.c_str());
  std::shared_ptr<StreamModel> sm;
  for (auto &m : d->m->streams)
    if (m->id == sDataStreamID) sm = m;
  if (!sm) RET(GC_ERR_INVALID_ID, "dev=%s, id=%s", d->m->id.c_str(), sDataStreamID);
  std::lock_guard<std::mutex> l(G().mu);
  // Checked again under the lock for the same reason as in IFOpenDevice: the device may have been
  // closed while the stream was being looked up.
  if (!G().handles.count(hDevice)) return finishCall(fid_, GC_ERR_INVALID_HANDLE, "h=%p", hDevice);
  // With allowReopen set, a stream that is already open gets a further StreamObj. The model's open
  // reference then points to the newest one, while the earlier object stays listed in the device.
  if (!sm->open.expired() && !G().allowReopen)
    return finishCall(fid_, GC_ERR_RESOURCE_IN_USE, "dev=%s, id=%s", d->m->id.c_str(), sDataStreamID);
  auto s = std::make_shared<StreamObj>();
  s->m = sm;
  // The stream keeps the device's model, from which DSStartAcquisition later reads the camera's
  // frame rate.
  s->dm = d->m;
  s->dev = hDevice;
  sm->open = s;
  d->streams.push_back(s);
  *phDataStream = addHandle(s);
  return finishCall(fid_, GC_ERR_SUCCESS, "dev=%s, id=%s", d->m->id.c_str(), sDataStreamID);
}

GC_API DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                  size_t *piSize) {
  BEGIN(DevGetInfo);
  NEED_INIT();
  auto d = findAs<DevObj>(hDevice, HK::Device);
  if (!d) RET(GC_ERR_INVALID_HANDLE, "h=%p, cmd=%d", hDevice, iInfoCmd);
  RET(deviceInfo(d->m, iInfoCmd, piType, pBuffer, piSize), "dev=%s, cmd=%d", d->m->id.c_str(), iInfoCmd);
}

GC_API DevClose(DEV_HANDLE hDevice) {
  BEGIN(DevClose);
  NEED_INIT();
  auto d = findAs<DevObj>(hDevice, HK::Device);
  if (!d) RET(GC_ERR_INVALID_HANDLE, "h=%p", hDevice);
  closeDevice(d);
  RET(GC_ERR_SUCCESS, "dev=%s", d->m->id.c_str());
}

GC_API DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE *phIface) {
  BEGIN(DevGetParentIF);
  NEED_INIT();
  auto d = findAs<DevObj>(hDevice, HK::Device);
  if (!d) RET(GC_ERR_INVALID_HANDLE, "h=%p", hDevice);
  if (!phIface) RET(GC_ERR_INVALID_PARAMETER, "h=%p", hDevice);
  *phIface = d->parent;
  RET(GC_ERR_SUCCESS, "dev=%s", d->m->id.c_str());
}

// ---------------------------------------------------------------------------
// Data stream
// ---------------------------------------------------------------------------
static std::shared_ptr<StreamObj> stream(DS_HANDLE h) { return findAs<StreamObj>(h, HK::Stream); }

// The buffer of a stream, under the stream lock; nullptr when the handle is
// not a live buffer of that stream.
static std::shared_ptr<BufObj> bufferOf(StreamObj &s, BUFFER_HANDLE hb) {
  // The lookup accepts any live buffer handle, so the owner is compared as well: a buffer of
  // another stream is refused. The returned reference keeps the object alive, but its alive flag
  // can be relied on just while the stream lock is held.
  auto b = findAs<BufObj>(hb, HK::Buffer);
  if (!b || b->ds != s.h || !b->alive) return nullptr;
  return b;
}

// Registers memory as a buffer of the stream, idle at first and in neither queue until it is
// queued. When own is set the memory passes to the buffer object on success, and DSRevokeBuffer
// frees it; on an error it stays with the caller.
static GC_ERROR announce(DS_HANDLE hDataStream, void *pBuffer, size_t iSize, void *pPrivate, BUFFER_HANDLE *phBuffer,
                         bool own) {
  auto s = stream(hDataStream);
  if (!s) return GC_ERR_INVALID_HANDLE;
  if (!pBuffer || !iSize || !phBuffer) return GC_ERR_INVALID_PARAMETER;
  auto b = std::make_shared<BufObj>();
  b->ds = hDataStream;
  b->base = static_cast<uint8_t *>(pBuffer);
  b->size = iSize;
  b->priv = pPrivate;
  b->own = own;
  std::lock_guard<std::mutex> ls(s->mu);
  // The stream can be closed between the lookup and this lock. A buffer added after that would be
  // missed by the closing.
  if (!s->alive) return GC_ERR_INVALID_HANDLE;
  // Start addresses are compared, so announcing the same memory twice is refused. Overlapping
  // ranges with different start addresses are not detected.
  for (auto &o : s->buffers)
    if (o->base == b->base) return GC_ERR_RESOURCE_IN_USE;
  {
    std::lock_guard<std::mutex> l(G().mu);
    *phBuffer = addHandle(b);
  }
  s->buffers.push_back(b);
  return GC_ERR_SUCCESS;
}

GC_API DSAnnounceBuffer(DS_HANDLE hDataStream, void *pBuffer, size_t iSize, void *pPrivate, BUFFER_HANDLE *phBuffer) {
  BEGIN(DSAnnounceBuffer);
  NEED_INIT();
  GC_ERROR rc = announce(hDataStream, pBuffer, iSize, pPrivate, phBuffer, false);
  RET(rc, "ds=%p, p=%p, size=%zu, priv=%p", hDataStream, pBuffer, iSize, pPrivate);
}

GC_API DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void *pPrivate, BUFFER_HANDLE *phBuffer) {
  BEGIN(DSAllocAndAnnounceBuffer);
  NEED_INIT();
  auto s = stream(hDataStream);
  if (!s) RET(GC_ERR_INVALID_HANDLE, "ds=%p, size=%zu", hDataStream, iSize);
  if (!iSize || !phBuffer) RET(GC_ERR_INVALID_PARAMETER, "ds=%p, size=%zu", hDataStream, iSize);
  uint64_t align;
  {
    std::lock_guard<std::mutex> l(G().mu);
    align = s->m->alignment;
  }
  // aligned_alloc needs a supported power of two. A set value below the size of a pointer, or one
  // with more than one bit set such as 96, is replaced by 64.
  if (align < sizeof(void *) || (align & (align - 1))) align = 64;
  // The size is rounded up to a multiple of the alignment, as aligned_alloc asks for: 100 bytes at
  // an alignment of 64 become 128. The buffer is still announced with the 100 bytes the caller
  // asked for.
  void *p = aligned_alloc(align, (iSize + align - 1) / align * align);
  if (!p) RET(GC_ERR_OUT_OF_MEMORY, "ds=%p, size=%zu", hDataStream, iSize);
  GC_ERROR rc = announce(hDataStream, p, iSize, pPrivate, phBuffer, true);
  // announce took no ownership when it failed, so the memory is released here.
  if (rc) free(p);
  RET(rc, "ds=%p, size=%zu, priv=%p", hDataStream, iSize, pPrivate);
}

GC_API DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation) {
  BEGIN(DSFlushQueue);
  NEED_INIT();
  auto s = stream(hDataStream);
  if (!s) RET(GC_ERR_INVALID_HANDLE, "ds=%p, op=%d", hDataStream, iOperation);
  std::lock_guard<std::mutex> ls(s->mu);
  // Takes the buffers out of a queue and leaves them idle, which makes them eligible for
  // unqueuedToInput, queueing and revoking. The state has to change together with the queue,
  // because the other calls judge by the state alone whether a buffer is queued.
  auto toIdle = [](std::deque<BufObj *> &q) {
    for (BufObj *b : q) b->state = B_IDLE;
    q.clear();
  };
  // Appends idle and delivered buffers in the order they were announced, behind those already
  // waiting. A buffer being filled is skipped, as the generator is still writing to it. With A in
  // the input, B delivered, C being filled and D idle, the input becomes A, B, D.
  auto unqueuedToInput = [&] {
    for (auto &b : s->buffers)
      if (b->state == B_IDLE || b->state == B_DELIVERED) {
        b->state = B_INPUT;
        b->newData = false;
        s->input.push_back(b.get());
      }
  };
  switch (iOperation) {
    case ACQ_QUEUE_INPUT_TO_OUTPUT:
      // These buffers reach the consumer without a new frame, so newData is cleared to tell them
      // from filled ones. The waiters are woken as for a real delivery.
      for (BufObj *b : s->input) {
        b->state = B_OUTPUT;
        b->newData = false;
        s->output.push_back(b);
      }
      s->input.clear();
      if (s->ev) s->ev->cv.notify_all();
      break;
    case ACQ_QUEUE_OUTPUT_DISCARD: toIdle(s->output); break;
    case ACQ_QUEUE_ALL_TO_INPUT:
      // The output is emptied first, so that its buffers are idle and get picked up by the next
      // step; in the other order they would end up in no queue.
      toIdle(s->output);
      unqueuedToInput();
      break;
    case ACQ_QUEUE_UNQUEUED_TO_INPUT: unqueuedToInput(); break;
    case ACQ_QUEUE_ALL_DISCARD:
      toIdle(s->input);
      toIdle(s->output);
      break;
    default: return finishCall(fid_, GC_ERR_INVALID_PARAMETER, "ds=%p, op=%d", hDataStream, iOperation);
  }
  // The input queue may have gained buffers, so a generator waiting for one has to look again.
  s->genCv.notify_all();
  return finishCall(fid_, GC_ERR_SUCCESS, "ds=%p, op=%d", hDataStream, iOperation);
}

GC_API DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
  BEGIN(DSStartAcquisition);
  NEED_INIT();
  auto s = stream(hDataStream);
  if (!s) RET(GC_ERR_INVALID_HANDLE, "ds=%p", hDataStream);
  if (iNumToAcquire == 0) RET(GC_ERR_INVALID_PARAMETER, "ds=%p, flags=%d, n=0", hDataStream, iStartFlags);
  uint32_t mode;
  double fps;
  {
    std::lock_guard<std::mutex> l(G().mu);
    // Mode and rate are read under G().mu and copied into the stream below, so a test control
    // changing the model later does not affect a running acquisition.
    mode = s->m->mode;
    fps = s->m->fps;
    // Free run follows the camera's frame-rate feature unless a test control set the rate.
    if (!s->m->fpsSet && s->dm && s->dm->remote && s->dm->remote->layout.find("AcquisitionFrameRate")) {
      const double cameraFps = s->dm->remote->regF("AcquisitionFrameRate");
      // A rate of 0 or less is ignored and the model's own rate stays, which keeps an unusable
      // value away from the generator.
      if (cameraFps > 0) fps = cameraFps;
    }
  }
  // Receives a generator thread that has run out but was not joined. Assigning a new thread to a
  // std::thread that is still joinable ends the program, so the old one must be moved out first.
  // It is joined after the stream lock is released, since a thread on its way out may still need
  // that lock.
  std::thread old;
  {
    std::lock_guard<std::mutex> ls(s->mu);
    if (s->grabbing) return finishCall(fid_, GC_ERR_RESOURCE_IN_USE, "ds=%p", hDataStream);
    old = std::move(s->gen);  // a generator that ended with its last frame
  }
  if (old.joinable()) old.join();
  {
    std::lock_guard<std::mutex> ls(s->mu);
    // The lock was released for the join, during which the stream may have been closed.
    if (!s->alive) return finishCall(fid_, GC_ERR_INVALID_HANDLE, "ds=%p", hDataStream);
    s->grabbing = true;
    s->stopReq = false;
    s->toAcquire = iNumToAcquire;
    s->acquired = 0;
    s->started++;
    s->mode = mode;
    s->fps = fps;
    // Step mode starts no thread; its frames come from triggers. The generator gets a plain
    // pointer and does not keep the stream alive, so it must have ended before the StreamObj is
    // destroyed.
    if (mode != SIM_GEN_STEP) s->gen = std::thread(generatorLoop, s.get());
  }
  RET(GC_ERR_SUCCESS, "ds=%p, flags=%d, n=%" PRIu64, hDataStream, iStartFlags, iNumToAcquire);
}

GC_API DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags) {
  BEGIN(DSStopAcquisition);
  NEED_INIT();
  auto s = stream(hDataStream);
  if (!s) RET(GC_ERR_INVALID_HANDLE, "ds=%p", hDataStream);
  // stopGenerator is called without the stream lock held. The stop flags make no difference here;
  // they are just logged.
  stopGenerator(*s);
  RET(GC_ERR_SUCCESS, "ds=%p, flags=%d", hDataStream, iStopFlags);
}

GC_API DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                 size_t *piSize) {
  BEGIN(DSGetInfo);
  NEED_INIT();
  auto s = stream(hDataStream);
  if (!s) RET(GC_ERR_INVALID_HANDLE, "ds=%p, cmd=%d", hDataStream, iInfoCmd);
  GC_ERROR rc;
  const uint64_t payload = payloadSize(*s);
  uint64_t align;
  {
    std::lock_guard<std::mutex> l(G().mu);
    align = s->m->alignment;
  }
  std::lock_guard<std::mutex> ls(s->mu);
  size_t queued = 0;
  // A buffer being filled has left the input queue but still counts as queued. With two buffers
  // waiting, one being filled and one delivered to the output queue, NUM_QUEUED is 3 and
  // NUM_AWAIT_DELIVERY is 1.
  for (auto &b : s->buffers) queued += (b->state == B_INPUT || b->state == B_FILLING) ? 1 : 0;
  switch (iInfoCmd) {
    case STREAM_INFO_ID: rc = putStr(s->m->id, piType, pBuffer, piSize); break;
    case STREAM_INFO_NUM_DELIVERED: rc = putVal<uint64_t>(INFO_DATATYPE_UINT64, s->delivered, piType, pBuffer, piSize); break;
    case STREAM_INFO_NUM_UNDERRUN: rc = putVal<uint64_t>(INFO_DATATYPE_UINT64, s->underruns, piType, pBuffer, piSize); break;
    case STREAM_INFO_NUM_ANNOUNCED: rc = putVal<size_t>(INFO_DATATYPE_SIZET, s->buffers.size(), piType, pBuffer, piSize); break;
    case STREAM_INFO_NUM_QUEUED: rc = putVal<size_t>(INFO_DATATYPE_SIZET, queued, piType, pBuffer, piSize); break;
    case STREAM_INFO_NUM_AWAIT_DELIVERY: rc = putVal<size_t>(INFO_DATATYPE_SIZET, s->output.size(), piType, pBuffer, piSize); break;
    case STREAM_INFO_NUM_STARTED: rc = putVal<uint64_t>(INFO_DATATYPE_UINT64, s->started, piType, pBuffer, piSize); break;
    case STREAM_INFO_PAYLOAD_SIZE: rc = putVal<size_t>(INFO_DATATYPE_SIZET, static_cast<size_t>(payload), piType, pBuffer, piSize); break;
    case STREAM_INFO_IS_GRABBING: rc = putVal<bool8_t>(INFO_DATATYPE_BOOL8, s->grabbing ? 1 : 0, piType, pBuffer, piSize); break;
    case STREAM_INFO_DEFINES_PAYLOADSIZE: rc = putVal<bool8_t>(INFO_DATATYPE_BOOL8, 1, piType, pBuffer, piSize); break;
    case STREAM_INFO_TLTYPE: rc = putStr(tlTypeName(tlType()), piType, pBuffer, piSize); break;
    case STREAM_INFO_NUM_CHUNKS_MAX: rc = putVal<size_t>(INFO_DATATYPE_SIZET, 64, piType, pBuffer, piSize); break;
    case STREAM_INFO_BUF_ANNOUNCE_MIN: rc = putVal<size_t>(INFO_DATATYPE_SIZET, 1, piType, pBuffer, piSize); break;
    case STREAM_INFO_BUF_ALIGNMENT: rc = putVal<size_t>(INFO_DATATYPE_SIZET, static_cast<size_t>(align), piType, pBuffer, piSize); break;
    default: rc = GC_ERR_NOT_IMPLEMENTED; break;
  }
  return finishCall(fid_, rc, "ds=%p, cmd=%d", hDataStream, iInfoCmd);
}

GC_API DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE *phBuffer) {
  BEGIN(DSGetBufferID);
  NEED_INIT();
  auto s = stream(hDataStream);
  if (!s) RET(GC_ERR_INVALID_HANDLE, "ds=%p, index=%u", hDataStream, iIndex);
  if (!phBuffer) RET(GC_ERR_INVALID_PARAMETER, "ds=%p, index=%u", hDataStream, iIndex);
  std::lock_guard<std::mutex> ls(s->mu);
  // Indexes follow the order of announcement and close up when a buffer is revoked: after the
  // first of three is gone, the second one has index 0.
  if (iIndex >= s->buffers.size()) return finishCall(fid_, GC_ERR_INVALID_INDEX, "ds=%p, index=%u", hDataStream, iIndex);
  *phBuffer = s->buffers[iIndex]->h;
  return finishCall(fid_, GC_ERR_SUCCESS, "ds=%p, index=%u", hDataStream, iIndex);
}

GC_API DSClose(DS_HANDLE hDataStream) {
  BEGIN(DSClose);
  NEED_INIT();
  auto s = stream(hDataStream);
  if (!s) RET(GC_ERR_INVALID_HANDLE, "ds=%p", hDataStream);
  closeStream(s);
  RET(GC_ERR_SUCCESS, "ds=%p", hDataStream);
}

GC_API DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void **ppBuffer, void **ppPrivate) {
  BEGIN(DSRevokeBuffer);
  NEED_INIT();
  auto s = stream(hDataStream);
  if (!s) RET(GC_ERR_INVALID_HANDLE, "ds=%p, buf=%p", hDataStream, hBuffer);
  int64_t offset;
  {
    std::lock_guard<std::mutex> l(G().mu);
    offset = s->m->revokeOffset;
  }
  std::shared_ptr<BufObj> b;
  {
    std::lock_guard<std::mutex> ls(s->mu);
    b = bufferOf(*s, hBuffer);
    if (!b) return finishCall(fid_, GC_ERR_INVALID_HANDLE, "ds=%p, buf=%p", hDataStream, hBuffer);
    // The queues hold plain pointers to the buffers, so one that is queued or being filled must
    // not go away. The consumer first takes it back through the event or flushes the queues.
    if (b->state == B_INPUT || b->state == B_FILLING || b->state == B_OUTPUT)
      return finishCall(fid_, GC_ERR_BUSY, "ds=%p, buf=%p (queued)", hDataStream, hBuffer);
    // Flag, list entry and handle go in one step under the stream lock. A call that found the
    // buffer just before still holds the object, and sees from the flag that it has been revoked.
    b->alive = false;
    for (auto it = s->buffers.begin(); it != s->buffers.end(); ++it)
      if (it->get() == b.get()) {
        s->buffers.erase(it);
        break;
      }
    std::lock_guard<std::mutex> l(G().mu);
    eraseHandle(hBuffer);
  }
  // Memory the producer allocated is freed below, so no address is handed out for it. For
  // announced memory the caller gets its own pointer back, moved by the stream's revokeOffset,
  // which is 0 unless set.
  if (ppBuffer) *ppBuffer = b->own ? nullptr : static_cast<void *>(b->base + offset);
  if (ppPrivate) *ppPrivate = b->priv;
  if (b->own) free(b->base);
  RET(GC_ERR_SUCCESS, "ds=%p, buf=%p", hDataStream, hBuffer);
}

GC_API DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer) {
  BEGIN(DSQueueBuffer);
  NEED_INIT();
  auto s = stream(hDataStream);
  if (!s) RET(GC_ERR_INVALID_HANDLE, "ds=%p, buf=%p", hDataStream, hBuffer);
  std::lock_guard<std::mutex> ls(s->mu);
  auto b = bufferOf(*s, hBuffer);
  if (!b) return finishCall(fid_, GC_ERR_INVALID_HANDLE, "ds=%p, buf=%p", hDataStream, hBuffer);
  // Queueing a buffer twice would put it into the input deque twice, and two frames could then be
  // written to the same memory.
  if (b->state == B_INPUT || b->state == B_FILLING || b->state == B_OUTPUT)
    return finishCall(fid_, GC_ERR_RESOURCE_IN_USE, "ds=%p, buf=%p", hDataStream, hBuffer);
  b->state = B_INPUT;
  // Cleared at once, so that a buffer waiting for its next frame no longer reports the previous
  // one as new. The rest of the frame record is left as it was.
  b->newData = false;
  s->input.push_back(b.get());
  s->genCv.notify_all();
  return finishCall(fid_, GC_ERR_SUCCESS, "ds=%p, buf=%p", hDataStream, hBuffer);
}

GC_API DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                       void *pBuffer, size_t *piSize) {
  BEGIN(DSGetBufferInfo);
  NEED_INIT();
  // Neither the stream nor its lock is touched: the generator holds that lock while it makes frames (see
  // BufObj). A buffer of the stream vouches for the stream's handle, which is closed together with it.
  auto b = findAs<BufObj>(hBuffer, HK::Buffer);
  if (!b || b->ds != hDataStream) {
    // With a valid stream and a bad buffer handle the call goes on with an empty b, so a fault set
    // for this command is answered before the invalid handle is. With a bad stream handle the call
    // ends here.
    if (!stream(hDataStream)) RET(GC_ERR_INVALID_HANDLE, "ds=%p, buf=%p, cmd=%d", hDataStream, hBuffer, iInfoCmd);
    b.reset();
  }
  // This flag spares the usual case G().mu, which would otherwise be taken for each piece of
  // information a consumer asks for. The map itself is read under the lock.
  if (G().bufInfoFaultsSet.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> l(G().mu);
    auto it = G().bufInfoFaults.find(iInfoCmd);
    if (it != G().bufInfoFaults.end())
      return finishCall(fid_, it->second, "ds=%p, buf=%p, cmd=%d", hDataStream, hBuffer, iInfoCmd);
  }
  if (!b) return finishCall(fid_, GC_ERR_INVALID_HANDLE, "ds=%p, buf=%p, cmd=%d", hDataStream, hBuffer, iInfoCmd);
  // Held to the end of the call, through finishCall as well, so the frame record cannot change
  // while an answer is copied out. No other lock than the log's may be taken below this point.
  std::lock_guard<InfoLock> lb(b->infoMu);
  if (!b->alive) return finishCall(fid_, GC_ERR_INVALID_HANDLE, "ds=%p, buf=%p, cmd=%d", hDataStream, hBuffer, iInfoCmd);
  // Loaded once, so that the comparisons below judge the same state; the generator may change it
  // at any moment, because the stream lock is not held.
  const BufState st = b->state;
  // A buffer waiting in the output queue counts as queued here, as it is not yet back with the
  // consumer. STREAM_INFO_NUM_QUEUED in DSGetInfo leaves such buffers out.
  const bool queued = st == B_INPUT || st == B_FILLING || st == B_OUTPUT;
  GC_ERROR rc;
  auto boolv = [&](bool v) { return putVal<bool8_t>(INFO_DATATYPE_BOOL8, v ? 1 : 0, piType, pBuffer, piSize); };
  auto sizet = [&](size_t v) { return putVal<size_t>(INFO_DATATYPE_SIZET, v, piType, pBuffer, piSize); };
  switch (iInfoCmd) {
    case BUFFER_INFO_BASE: rc = putVal<void *>(INFO_DATATYPE_PTR, b->base, piType, pBuffer, piSize); break;
    case BUFFER_INFO_SIZE: rc = sizet(b->size); break;
    case BUFFER_INFO_USER_PTR: rc = putVal<void *>(INFO_DATATYPE_PTR, b->priv, piType, pBuffer, piSize); break;
    // Both commands give the same stored value; no conversion is made between them.
    case BUFFER_INFO_TIMESTAMP:
    case BUFFER_INFO_TIMESTAMP_NS: rc = putVal<uint64_t>(INFO_DATATYPE_UINT64, b->info.timestamp, piType, pBuffer, piSize); break;
    case BUFFER_INFO_NEW_DATA: rc = boolv(b->newData); break;
    case BUFFER_INFO_IS_QUEUED: rc = boolv(queued); break;
    case BUFFER_INFO_IS_ACQUIRING: rc = boolv(st == B_FILLING); break;
    case BUFFER_INFO_IS_INCOMPLETE: rc = boolv(b->info.incomplete); break;
    case BUFFER_INFO_TLTYPE: rc = putStr(tlTypeName(tlType()), piType, pBuffer, piSize); break;
    case BUFFER_INFO_SIZE_FILLED: rc = sizet(b->info.filled); break;
    case BUFFER_INFO_DATA_SIZE: rc = sizet(b->info.imageSize); break;
    case BUFFER_INFO_WIDTH: rc = sizet(b->info.width); break;
    case BUFFER_INFO_HEIGHT: rc = sizet(b->info.height); break;
    case BUFFER_INFO_XOFFSET:
    case BUFFER_INFO_YOFFSET:
    case BUFFER_INFO_XPADDING:
    case BUFFER_INFO_YPADDING:
    case BUFFER_INFO_IMAGEOFFSET: rc = sizet(0); break;
    case BUFFER_INFO_FRAMEID: rc = putVal<uint64_t>(INFO_DATATYPE_UINT64, b->info.frameId, piType, pBuffer, piSize); break;
    case BUFFER_INFO_IMAGEPRESENT: rc = boolv(true); break;
    case BUFFER_INFO_PAYLOADTYPE:
      rc = putVal<size_t>(INFO_DATATYPE_SIZET, b->info.containsChunks ? PAYLOAD_TYPE_CHUNK_DATA : PAYLOAD_TYPE_IMAGE, piType,
                          pBuffer, piSize);
      break;
    case BUFFER_INFO_PIXELFORMAT: rc = putVal<uint64_t>(INFO_DATATYPE_UINT64, b->info.pixelFormat, piType, pBuffer, piSize); break;
    case BUFFER_INFO_PIXELFORMAT_NAMESPACE:
      rc = putVal<uint64_t>(INFO_DATATYPE_UINT64, PIXELFORMAT_NAMESPACE_PFNC_32BIT, piType, pBuffer, piSize);
      break;
    case BUFFER_INFO_PIXEL_ENDIANNESS: rc = putVal<int32_t>(INFO_DATATYPE_INT32, PIXELENDIANNESS_LITTLE, piType, pBuffer, piSize); break;
    // An incomplete frame is reported as half its height, rounded down: 1080 lines become 540.
    // BUFFER_INFO_HEIGHT still gives the full 1080.
    case BUFFER_INFO_DELIVERED_IMAGEHEIGHT: rc = sizet(b->info.incomplete ? b->info.height / 2 : b->info.height); break;
    case BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE: {
      size_t n = 0;
      // Adds 8 bytes to the length of each chunk: chunks of 4 and 8 bytes give 12 + 16 = 28.
      // Without chunks the answer is 0.
      for (auto &c : b->info.chunks) n += c.ChunkLength + 8;
      rc = sizet(n);
      break;
    }
    case BUFFER_INFO_DATA_LARGER_THAN_BUFFER: rc = boolv(b->info.larger); break;
    case BUFFER_INFO_CONTAINS_CHUNKDATA: rc = boolv(b->info.containsChunks); break;
    // The type of the answer depends on the caller's buffer: 8 bytes or more get a UINT64,
    // anything smaller a UINT32. A size query with a null pBuffer is answered as UINT32. *piSize
    // is needed for this choice, so a null piSize is refused before it is read.
    case BUFFER_INFO_LAST_FRAME_FLAG:
      if (!piSize) rc = GC_ERR_INVALID_PARAMETER;
      else if (pBuffer && *piSize >= 8) rc = putVal<uint64_t>(INFO_DATATYPE_UINT64, b->lastFrame ? 1 : 0, piType, pBuffer, piSize);
      else rc = putVal<uint32_t>(INFO_DATATYPE_UINT32, b->lastFrame ? 1 : 0, piType, pBuffer, piSize);
      break;
    default: rc = GC_ERR_NOT_IMPLEMENTED; break;
  }
  return finishCall(fid_, rc, "ds=%p, buf=%p, cmd=%d", hDataStream, hBuffer, iInfoCmd);
}

namespace qzsim {
// The body behind the optional export DSGetBufferChunkData. Unlike DSGetBufferInfo it takes the
// stream lock, so it can wait while the generator holds that lock.
GC_ERROR implDSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA *pChunkData,
                                  size_t *piNumChunks) {
  BEGIN(DSGetBufferChunkData);
  NEED_INIT();
  auto s = stream(hDataStream);
  if (!s) RET(GC_ERR_INVALID_HANDLE, "ds=%p, buf=%p", hDataStream, hBuffer);
  if (!piNumChunks) RET(GC_ERR_INVALID_PARAMETER, "ds=%p, buf=%p", hDataStream, hBuffer);
  std::lock_guard<std::mutex> ls(s->mu);
  auto b = bufferOf(*s, hBuffer);
  if (!b) return finishCall(fid_, GC_ERR_INVALID_HANDLE, "ds=%p, buf=%p", hDataStream, hBuffer);
  if (!b->info.containsChunks) return finishCall(fid_, GC_ERR_NO_DATA, "ds=%p, buf=%p", hDataStream, hBuffer);
  const size_t n = b->info.chunks.size();
  GC_ERROR rc = GC_ERR_SUCCESS;
  if (pChunkData) {
    // *piNumChunks counts entries, not bytes. With three chunks and room for two, nothing is
    // copied, the count becomes 3 and the result is GC_ERR_BUFFER_TOO_SMALL; a null pChunkData
    // gives the same count with success.
    if (*piNumChunks < n) rc = GC_ERR_BUFFER_TOO_SMALL;
    else std::copy(b->info.chunks.begin(), b->info.chunks.end(), pChunkData);
  }
  *piNumChunks = n;
  return finishCall(fid_, rc, "ds=%p, buf=%p, n=%zu", hDataStream, hBuffer, n);
}
}  // namespace qzsim

GC_API DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE *phDevice) {
  BEGIN(DSGetParentDev);
  NEED_INIT();
  auto s = stream(hDataStream);
  if (!s) RET(GC_ERR_INVALID_HANDLE, "ds=%p", hDataStream);
  if (!phDevice) RET(GC_ERR_INVALID_PARAMETER, "ds=%p", hDataStream);
  *phDevice = s->dev;
  RET(GC_ERR_SUCCESS, "ds=%p", hDataStream);
}

GC_API DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t *piNumParts) {
  BEGIN(DSGetNumBufferParts);
  NEED_INIT();
  auto s = stream(hDataStream);
  if (!s) RET(GC_ERR_INVALID_HANDLE, "ds=%p", hDataStream);
  if (!piNumParts) RET(GC_ERR_INVALID_PARAMETER, "ds=%p", hDataStream);
  std::lock_guard<std::mutex> ls(s->mu);
  if (!bufferOf(*s, hBuffer)) return finishCall(fid_, GC_ERR_INVALID_HANDLE, "ds=%p, buf=%p", hDataStream, hBuffer);
  *piNumParts = 0;  // single-part payload
  return finishCall(fid_, GC_ERR_SUCCESS, "ds=%p, buf=%p", hDataStream, hBuffer);
}

GC_API DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                           BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE *, void *, size_t *) {
  BEGIN(DSGetBufferPartInfo);
  NEED_INIT();
  auto s = stream(hDataStream);
  if (!s) RET(GC_ERR_INVALID_HANDLE, "ds=%p", hDataStream);
  {
    std::lock_guard<std::mutex> ls(s->mu);
    if (!bufferOf(*s, hBuffer)) return finishCall(fid_, GC_ERR_INVALID_HANDLE, "ds=%p, buf=%p", hDataStream, hBuffer);
  }
  // DSGetNumBufferParts answers 0 parts, so no part index can be valid, 0 included. The handles
  // are still checked first, so that a wrong buffer is reported as such.
  RET(GC_ERR_INVALID_INDEX, "ds=%p, buf=%p, part=%u, cmd=%d", hDataStream, hBuffer, iPartIndex, iInfoCmd);
}

// ---------------------------------------------------------------------------
// Extensions
// ---------------------------------------------------------------------------
namespace qzsim {
GC_ERROR implGCSetConfigIntValue(void *hModule, uint32_t iKey, int64_t iValue) {
  BEGIN(GCSetConfigIntValue);
  NEED_INIT();
  auto o = findAny(hModule);
  // System, buffer and event handles are refused. The check must come before portOf, whose result
  // is used below without a further test.
  if (!o || (o->kind != HK::Remote && o->kind != HK::Stream && o->kind != HK::Device && o->kind != HK::Interface))
    RET(GC_ERR_INVALID_HANDLE, "h=%p, key=%u, value=%" PRId64, hModule, iKey, iValue);
  std::shared_ptr<PortModel> pm;
  portOf(hModule, pm);
  {
    std::lock_guard<std::mutex> l(G().mu);
    // The value is stored under its key without any check of either; a later call with the same
    // key replaces it.
    pm->config[iKey] = iValue;
  }
  RET(GC_ERR_SUCCESS, "%s, key=%u, value=%" PRId64, pm->moduleId.c_str(), iKey, iValue);
}
}  // namespace qzsim

GC_API GCLoadUpgradeFile(void *hModule, const char *sFilePath) {
  BEGIN(GCLoadUpgradeFile);
  NEED_INIT();
  auto o = findAny(hModule);
  if (!o || (o->kind != HK::Interface && o->kind != HK::Remote && o->kind != HK::Device))
    RET(GC_ERR_INVALID_HANDLE, "h=%p, path=%s", hModule, s_or(sFilePath));
  if (!sFilePath || !*sFilePath) RET(GC_ERR_INVALID_PARAMETER, "h=%p, path=%s", hModule, s_or(sFilePath));
  std::shared_ptr<PortModel> pm;
  portOf(hModule, pm);
  // An upgrade started through a device handle is recorded at the camera's remote port.
  // GCGetUpgradeProcess redirects in the same way, so the progress can be asked for through either
  // handle of the device.
  if (o->kind == HK::Device) pm = static_cast<DevObj *>(o.get())->m->remote;
  {
    std::lock_guard<std::mutex> l(G().mu);
    // The path is recorded and the file is not opened here, so a path that does not exist is
    // accepted too. A new call during an upgrade starts it over from 0.
    pm->upgradePath = sFilePath;
    pm->upgrading = true;
    pm->upgradeEnded = false;
    pm->progress = 0;
  }
  RET(GC_ERR_SUCCESS, "%s, path=%s", pm->moduleId.c_str(), sFilePath);
}

GC_API GCGetUpgradeProcess(void *hModule, uint32_t *piProgress) {
  BEGIN(GCGetUpgradeProcess);
  NEED_INIT();
  auto o = findAny(hModule);
  if (!o || (o->kind != HK::Interface && o->kind != HK::Remote && o->kind != HK::Device))
    RET(GC_ERR_INVALID_HANDLE, "h=%p", hModule);
  if (!piProgress) RET(GC_ERR_INVALID_PARAMETER, "h=%p", hModule);
  std::shared_ptr<PortModel> pm;
  portOf(hModule, pm);
  const bool device = o->kind != HK::Interface;
  if (o->kind == HK::Device) pm = static_cast<DevObj *>(o.get())->m->remote;
  GC_ERROR rc = GC_ERR_SUCCESS;
  {
    std::lock_guard<std::mutex> l(G().mu);
    // Progress moves with the polls and not with time. With the default step of 40, the first four
    // calls report 0, 40, 80 and 100: the third one raises the stored value from 80 to 100 and
    // ends the upgrade, the fourth one finds it ended. Later calls keep answering 100 until a new
    // file is loaded.
    if (!pm->upgrading && !pm->upgradeEnded) {
      rc = GC_ERR_NOT_AVAILABLE;  // no upgrade was started
    } else if (pm->upgradeEnded) {
      *piProgress = 100;
      // The progress has been set to 100 already, so a caller gets the value along with the error
      // code. An interface ends with 100 and success.
      if (device) rc = GC_ERR_INVALID_HANDLE;  // a device reports the end this way
    } else {
      *piProgress = pm->progress;
      // The value reported is the one from before this step, and the sum is capped so that it does
      // not pass 100.
      pm->progress = std::min<uint32_t>(100, pm->progress + G().upgradeStep);
      if (pm->progress >= 100) {
        pm->upgrading = false;
        pm->upgradeEnded = true;
      }
    }
  }
  // When no upgrade was started *piProgress was not written, so it is read for the log on success
  // alone. The end of a device upgrade is therefore logged as 0, though the caller received 100.
  RET(rc, "%s, progress=%u", pm->moduleId.c_str(), rc ? 0u : *piProgress);
}

