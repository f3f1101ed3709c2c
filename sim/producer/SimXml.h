// Feature layouts, register maps and GenICam descriptions of the simulated modules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qzsim {

enum class FeatureKind { Integer, Float, Enumeration, Boolean, Command, String, Register };

struct EnumEntryDef {
  std::string name;
  int64_t value;
};

struct FeatureDef {
  std::string name;
  FeatureKind kind = FeatureKind::Integer;
  std::string category;
  std::string access = "RW";  // RO, RW, WO
  uint64_t address = 0;
  uint32_t length = 4;
  bool streamable = false;
  bool noCache = false;
  int64_t imin = 0, imax = 0x7FFFFFFF, iinc = 1;
  double fmin = 0, fmax = 1e9;
  std::string unit;
  std::vector<EnumEntryDef> entries;
  std::vector<std::string> selected;      // features selected by this one
  std::vector<std::string> invalidators;  // features whose change invalidates this one
  int64_t ivalue = 0;
  double fvalue = 0;
  std::string svalue;
  std::string tooltip;
};

struct EventPortDef {
  std::string name;  // event name, port is "Event<name>Port"
  uint64_t id;
};

struct ChunkPortDef {
  std::string feature;  // e.g. "ChunkFrameCounter"
  uint64_t chunkId;
  uint32_t length;
  bool bigEndian;
};

// Which module a layout describes.
enum class ModuleKind { System, Interface, LocalDevice, Remote, Stream };

struct Layout {
  ModuleKind kind = ModuleKind::System;
  std::string modelName;
  std::string vendorName = "QZVision";
  std::vector<FeatureDef> features;
  std::vector<EventPortDef> eventPorts;
  std::vector<ChunkPortDef> chunkPorts;
  uint64_t registerSpace = 0;  // bytes of feature registers from address 0

  const FeatureDef *find(const std::string &name) const;
  // The feature whose register holds the byte at address, or nullptr.
  const FeatureDef *at(uint64_t address) const;
};

// Content variants (SIM_XMLF_* of QzSim.h).
Layout makeLayout(ModuleKind kind, uint32_t tlType, uint32_t flags);

// Initial register contents of a layout.
std::vector<uint8_t> initialRegisters(const Layout &layout);

// GenICam (schema 1.1) description of a layout.
std::string generateXml(const Layout &layout, uint32_t flags);

// A zip archive holding one stored-deflated entry.
std::vector<uint8_t> makeZip(const std::string &entryName, const std::string &content);

const char *tlTypeName(uint32_t tlType);    // "GEV", "CL", ...
const char *tlShortName(uint32_t tlType);   // "GEV", "CML", "CXP", "XoF"

// Pixel formats the simulated cameras offer (PFNC values).
struct PixelFormatDef {
  const char *name;
  uint32_t value;
};
// count receives the number of entries.
const PixelFormatDef *pixelFormats(size_t *count);
// Bits per pixel of a PFNC/GEV value (bits 16..23).
inline uint32_t pixelBits(uint64_t pf) { return static_cast<uint32_t>((pf >> 16) & 0xFF); }

}  // namespace qzsim
