// A minimal GenTL consumer for the producer tests: loads one producer file by
// path and resolves its GenTL and Sim* functions.
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QzGenTL.h"
#include "QzSim.h"

// Turns a GenTL producer file into a struct of typed function pointers that tests can call
// directly. This name list and QZ_GENTL_FUNC_TABLE are both expanded twice inside Cti, once to
// declare the pointers and once to look the same names up with dlsym, so a name added to a list
// gets both. producer() loads a file on its first request and hands the same Cti to later callers,
// so state inside the module lasts from test to test until it is reset.
#define QZ_SIM_CONTROL_FUNCS(X)                                                                                      \
  X(SimReset) X(SimSetTopology) X(SimAddDeviceOnNextUpdate) X(SimAddInterfaceOnNextUpdate) X(SimGetProducerType)   \
  X(SimSetInterfaceText) X(SimSetInterfacePcie) X(SimSetDeviceText) X(SimSetVersionStrings) X(SimSetRegister)      \
  X(SimGetRegister) X(SimSetRegister64) X(SimGetRegister64) X(SimGetFeatureAddress) X(SimGetRegisterReadCount)     \
  X(SimGetRegisterWriteCount) X(SimSetXmlFormat) X(SimSetXmlFlags) X(SimSetXml) X(SimGetXml) X(SimSetPortUrl)      \
  X(SimSetNumPortUrls) X(SimSetShortXmlRead) X(SimSetDeviceFile) X(SimGetDeviceFile) X(SimInjectInterfaceEvent)    \
  X(SimInjectDeviceEvent) X(SimInjectDeviceEventFields) X(SimGetEventWaiters) X(SimSetFault) X(SimSetPortReadFault) \
  X(SimSetPortWriteFault) X(SimSetBufferInfoFault) X(SimClearFaults) X(SimSetLatency) X(SimGetCallCount)           \
  X(SimGetLiveHandleCount) X(SimGetCallLog) X(SimClearCallLog) X(SimSetCallLogEnabled) X(SimGetUpgradePath)        \
  X(SimSetUpgradeStep) X(SimGetConfigValue) X(SimSetGenerator) X(SimTriggerFrames) X(SimSetIncompleteEvery)        \
  X(SimSetStreamParams) X(SimSetRevokeAddressOffset) X(SimSetAllowStreamReopen) X(SimSetChunks)                   \
  X(SimSetFrameEncoder) X(SimSetJtOutput) X(SimGetStreamStats)

struct Cti {
  void *module = nullptr;
  std::string path;
#define QZ_T_MEMBER(slot, name, step, req) P##name name = nullptr;
  QZ_GENTL_FUNC_TABLE(QZ_T_MEMBER)
#undef QZ_T_MEMBER
  PDSGetNumBufferParts DSGetNumBufferParts = nullptr;
  PDSGetBufferPartInfo DSGetBufferPartInfo = nullptr;
#define QZ_T_SIM(name) decltype(&::name) name = nullptr;
  QZ_SIM_CONTROL_FUNCS(QZ_T_SIM)
#undef QZ_T_SIM

  // Number of table functions the file does not export.
  int missing = 0;
  std::vector<std::string> missingNames;

  bool load(const std::string &file) {
    path = file;
    // RTLD_LOCAL keeps one producer's exports from resolving symbols of another, which matters as
    // the files export the same names. RTLD_NOW makes an unresolved symbol fail here and not at a
    // first call.
    module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return false;
#define QZ_T_RESOLVE(slot, name, step, req)                                  \
  name = reinterpret_cast<P##name>(dlsym(module, #name));                   \
  if (!name) {                                                              \
    ++missing;                                                              \
    missingNames.push_back(#name);                                          \
  }
    QZ_GENTL_FUNC_TABLE(QZ_T_RESOLVE)
#undef QZ_T_RESOLVE
    DSGetNumBufferParts = reinterpret_cast<PDSGetNumBufferParts>(dlsym(module, "DSGetNumBufferParts"));
    // A failed lookup here or in the Sim list leaves a null pointer without adding to missing.
    DSGetBufferPartInfo = reinterpret_cast<PDSGetBufferPartInfo>(dlsym(module, "DSGetBufferPartInfo"));
#define QZ_T_SIMR(name) name = reinterpret_cast<decltype(&::name)>(dlsym(module, #name));
    QZ_SIM_CONTROL_FUNCS(QZ_T_SIMR)
#undef QZ_T_SIMR
    return true;
  }
};

inline std::string libDir() {
  const char *b = getenv("QZ_TEST_BINARY_DIR");
  return std::string(b ? b : ".") + "/lib";
}

// One loaded copy per file for the whole test binary.
inline Cti &producer(const std::string &file) {
  // The map is never deleted, and it holds pointers, so a returned reference stays valid when more
  // files are added. It has no lock: ask for a file before starting threads.
  static auto *loaded = new std::map<std::string, std::unique_ptr<Cti>>;
  auto &slot = (*loaded)[file];
  if (!slot) {
    slot.reset(new Cti);
    // The slot is filled even if the load fails, so a failed file is not tried again and shows as
    // a null module.
    slot->load(file.find('/') == std::string::npos ? libDir() + "/" + file : file);
  }
  return *slot;
}

inline const std::vector<std::string> &producerFiles() {
  static const std::vector<std::string> files{"QzFGProducerGEV.cti", "QzFGProducerCML.cti", "QzFGProducerCXP.cti",
                                              "QzFGProducerXoF.cti"};
  return files;
}

// The handles of a fully opened first camera.
struct Opened {
  TL_HANDLE tl = nullptr;
  IF_HANDLE itf = nullptr;
  DEV_HANDLE dev = nullptr;
  PORT_HANDLE remote = nullptr;
  DS_HANDLE ds = nullptr;
  std::string ifId, devId;
};

inline std::string infoText(GC_ERROR rc, const char *buf) { return rc == GC_ERR_SUCCESS ? std::string(buf) : "<error>"; }

inline std::string callLog(Cti &c) {
  for (;;) {  // other threads may make calls between the size and the copy
    size_t n = 0;
    c.SimGetCallLog(nullptr, &n);
    std::string s(n, '\0');
    if (n != 0 && c.SimGetCallLog(&s[0], &n) != GC_ERR_SUCCESS) continue;
    // The size counts the terminating zero: a log of "ab" gives n = 3 and a string of length 2.
    s.resize(n ? n - 1 : 0);
    return s;
  }
}
