// The node map's register access over one GenTL port handle of a simulated producer, and the
// download of the description a port's first URL names.
#pragma once

#include <GenApi/GenApi.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Consumer.h"

class GenTLPort : public GenApi::IPort {
 public:
  GenTLPort(Cti &c, void *port) : c_(c), port_(port) {}
  GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
  void Read(void *buffer, int64_t address, int64_t length) override {
    size_t n = static_cast<size_t>(length);
    const GC_ERROR rc = c_.GCReadPort(port_, static_cast<uint64_t>(address), buffer, &n);
    if (rc != GC_ERR_SUCCESS || n != static_cast<size_t>(length)) fail("GCReadPort", rc, address, length);
  }
  void Write(const void *buffer, int64_t address, int64_t length) override {
    size_t n = static_cast<size_t>(length);
    const GC_ERROR rc = c_.GCWritePort(port_, static_cast<uint64_t>(address), buffer, &n);
    if (rc != GC_ERR_SUCCESS || n != static_cast<size_t>(length)) fail("GCWritePort", rc, address, length);
  }

 private:
  [[noreturn]] static void fail(const char *what, GC_ERROR rc, int64_t address, int64_t length) {
    std::ostringstream s;
    s << what << " = " << rc << " at 0x" << std::hex << address << std::dec << ", " << length << " bytes";
    throw std::runtime_error(s.str());
  }
  Cti &c_;
  void *port_;
};

// The bytes of the description named by the port's first "Local:" URL; false when it cannot be read.
inline bool downloadDescription(Cti &c, void *port, std::vector<uint8_t> &bytes, bool &zipped) {
  char url[512] = {};
  size_t sz = sizeof url;
  INFO_DATATYPE type = 0;
  if (c.GCGetPortURLInfo(port, 0, URL_INFO_URL, &type, url, &sz) != GC_ERR_SUCCESS) return false;
  const std::string u = url;
  const size_t a = u.find(';'), b = u.find(';', a + 1);
  if (u.rfind("Local:", 0) != 0 || a == std::string::npos || b == std::string::npos) return false;
  const std::string file = u.substr(6, a - 6);
  zipped = file.size() > 4 && file.compare(file.size() - 4, 4, ".zip") == 0;
  const uint64_t address = strtoull(u.substr(a + 1, b - a - 1).c_str(), nullptr, 16);
  bytes.assign(strtoull(u.substr(b + 1).c_str(), nullptr, 16), 0);
  size_t n = bytes.size();
  return c.GCReadPort(port, address, bytes.data(), &n) == GC_ERR_SUCCESS && n == bytes.size();
}

// Builds the node map of a module from its own description, connected to its port as "Device".
inline bool loadModuleMap(Cti &c, void *port, GenTLPort &genapiPort, GenApi::CNodeMapRef &map) {
  std::vector<uint8_t> bytes;
  bool zipped = false;
  if (!downloadDescription(c, port, bytes, zipped)) return false;
  if (zipped)
    map._LoadXMLFromZIPData(bytes.data(), bytes.size());
  else
    map._LoadXMLFromString(std::string(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
  return map._Connect(&genapiPort, "Device");
}
