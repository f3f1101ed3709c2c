// Functions shared between the producer's source files.
#pragma once

#include <memory>
#include <mutex>

#include "SimCore.h"

namespace qzsim {

// Ties the producer's sources together: a call is bracketed by enterCall and finishCall, turns its
// handle into an object with findAs or portOf, and then reads information, accesses registers or
// closes objects. Lookups hand out shared pointers, so an object outlives the erasing of its
// handle while a call still uses it. Functions marked as under G().mu expect the caller to hold
// that lock; portOf, portRead, portWrite and the close functions take it themselves and must be
// entered without it.
uint64_t nowNs();
void buildModels();
std::shared_ptr<PortModel> newPort(ModuleKind kind, const std::string &file, const std::string &id);
std::shared_ptr<InterfaceModel> newInterface(uint32_t i, uint32_t devices, uint32_t streams);
std::shared_ptr<DeviceModel> newDevice(InterfaceModel &im, uint32_t d, uint32_t streams);

GC_ERROR enterCall(int f);
// Returns rc unchanged, so a call can end by returning this result directly. The attribute counts
// arguments from 1: fmt is the third and its values start at the fourth.
GC_ERROR finishCall(int f, GC_ERROR rc, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

void *addHandle(const std::shared_ptr<Obj> &o);
void eraseHandle(void *h);  // under G().mu
void clearHandles();        // under G().mu
std::shared_ptr<Obj> findAny(void *h);
// The cast itself checks nothing, so T has to be the class that belongs to kind. A null, erased or
// differently typed handle gives nullptr.
template <class T>
std::shared_ptr<T> findAs(void *h, HK kind) {
  auto o = findAny(h);
  if (!o || o->kind != kind) return nullptr;
  return std::static_pointer_cast<T>(o);
}

GC_ERROR putInfo(INFO_DATATYPE type, const void *data, size_t n, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
GC_ERROR putStr(const std::string &s, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
template <class T>
GC_ERROR putVal(INFO_DATATYPE type, T v, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) {
  return putInfo(type, &v, sizeof v, piType, pBuffer, piSize);
}
GC_ERROR portOf(void *h, std::shared_ptr<PortModel> &pm);
GC_ERROR systemInfo(TL_INFO_CMD cmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
std::shared_ptr<InterfaceModel> findIfModel(const char *id, bool visibleOnly);  // under G().mu
GC_ERROR interfaceInfo(const std::shared_ptr<InterfaceModel> &im, INTERFACE_INFO_CMD cmd, INFO_DATATYPE *piType,
                       void *pBuffer, size_t *piSize);
GC_ERROR deviceInfo(const std::shared_ptr<DeviceModel> &dm, DEVICE_INFO_CMD cmd, INFO_DATATYPE *piType,
                    void *pBuffer, size_t *piSize);
extern thread_local GC_ERROR t_lastError;
extern thread_local char t_lastText[256];

void stopGenerator(StreamObj &s);
void closeStream(const std::shared_ptr<StreamObj> &s);
void closeDevice(const std::shared_ptr<DevObj> &d);
void closeInterface(const std::shared_ptr<IfObj> &i);
void closeSystem();
void closeEverything();

void refreshDerived(PortModel &pm);  // under G().mu
GC_ERROR portRead(PortModel &pm, uint64_t addr, void *buf, size_t *piSize);
GC_ERROR portWrite(PortModel &pm, uint64_t addr, const void *buf, size_t len);

uint64_t payloadSize(StreamObj &s);
// lk must hold s.mu on entry; it is released during the fill and held again on return, so stream
// state read before the call may be stale.
bool produceFrame(StreamObj &s, std::unique_lock<std::mutex> &lk);
void generatorLoop(StreamObj *s);

// Bodies of the exports that some builds leave out.
GC_ERROR implTLOpenInterfaceWithAccessFlag(TL_HANDLE hTL, const char *sIfaceID, IF_HANDLE *phIface, uint32_t iAccess);
GC_ERROR implGCSetConfigIntValue(void *hModule, uint32_t iKey, int64_t iValue);
GC_ERROR implDSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA *pChunkData,
                                  size_t *piNumChunks);

}  // namespace qzsim
