// Feature layouts of the simulated modules and their GenICam descriptions.
#include "SimXml.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "QzSim.h"

namespace qzsim {

// Builds the feature table of a simulated GenTL module and derives from it a register image and a
// GenICam XML description, which can then be wrapped in a ZIP archive. makeLayout picks features
// by module kind, transport type and flags, and its Builder assigns each one an address as it is
// added. initialRegisters and generateXml both read those addresses from the finished Layout, so
// image and XML agree only when made from the same one. makeZip is independent of the layout and
// packs any text as a single deflated entry. Lookups by name or address return pointers into the
// layout's feature vector, which stay valid only while that vector is unchanged.
const FeatureDef *Layout::find(const std::string &name) const {
  for (const auto &f : features)
    if (f.name == name) return &f;
  return nullptr;
}

// Maps any byte inside a register, not just its first, back to the owning feature. The range is
// half open: a 4-byte feature at 0x1080 matches 0x1080 to 0x1083. Alignment gaps and addresses
// below the first register give nullptr.
const FeatureDef *Layout::at(uint64_t address) const {
  for (const auto &f : features)
    if (f.length && address >= f.address && address < f.address + f.length) return &f;
  return nullptr;
}

// Value published in the TLType, DeviceType and StreamType features. The strings differ from
// tlShortName for type 4 ("CL" here, "CML" there) and for unlisted types, so the two functions are
// not interchangeable.
const char *tlTypeName(uint32_t tlType) {
  switch (tlType) {
    case 1: return "GEV";
    case 4: return "CL";
    case 8: return "CXP";
    default: return "Custom";
  }
}

// Fragment used in model names and the TLID. Type 4 on a system layout gives "QzFG_CML_System",
// while any type other than 1, 4 or 8 gives "QzFG_XoF_System".
const char *tlShortName(uint32_t tlType) {
  switch (tlType) {
    case 1: return "GEV";
    case 4: return "CML";
    case 8: return "CXP";
    default: return "XoF";
  }
}

// A plain array: nothing to destroy when the file is unloaded.
static const PixelFormatDef kPixelFormats[] = {
    {"Mono8", 0x01080001},       {"Mono10", 0x01100003},       {"Mono12", 0x01100005},
    {"Mono16", 0x01100007},      {"Mono10Packed", 0x010C0004}, {"Mono12Packed", 0x010C0006},
    {"Mono10p", 0x010A0046},     {"Mono12p", 0x010C0047},      {"BayerGR8", 0x01080008},
    {"BayerRG8", 0x01080009},    {"BayerGB8", 0x0108000A},     {"BayerBG8", 0x0108000B},
    {"BayerRG10", 0x0110000D},   {"BayerRG12", 0x01100011},    {"RGB8", 0x02180014},
    {"BGR8", 0x02180015},        {"RGBa8", 0x02200016},        {"YUV422_8", 0x02100032}};

// Hands out the static table itself, so the caller must not free it. The entry count is written
// through count, which must point to valid storage.
const PixelFormatDef *pixelFormats(size_t *count) {
  *count = sizeof kPixelFormats / sizeof kPixelFormats[0];
  return kPixelFormats;
}

namespace {

// Collects features in call order, which also fixes their addresses and their order in the XML.
// Each helper fills a FeatureDef for one kind and passes it to add.
struct Builder {
  Layout layout;
  // The first feature lands at 0x1000, so the first 4 KiB of the register space belong to no
  // feature and stay zero in the initial image.
  uint64_t next = 0x1000;

  // Places the feature at the next free aligned address and stores it. The returned reference
  // points into a vector, so it may dangle after the next add; callers finish adjusting a feature
  // before they add another.
  FeatureDef &add(FeatureDef f) {
    // Registers of 8 bytes or more are aligned to 8, shorter ones to 4. With next at 0x1084, an
    // 8-byte register moves up to (0x1084 + 7) / 8 * 8 = 0x1088, while a 4-byte one stays at
    // 0x1084.
    uint32_t align = f.length >= 8 ? 8 : 4;
    next = (next + align - 1) / align * align;
    f.address = next;
    next += f.length;
    layout.features.push_back(std::move(f));
    return layout.features.back();
  }
  // The default length is 4 bytes, and initialRegisters stores just that many low bytes of the
  // value. Features whose maximum goes beyond 32 bits, such as DeviceUptime, must pass len 8.
  FeatureDef &integer(const std::string &cat, const std::string &name, const char *access, int64_t value,
                      int64_t mn, int64_t mx, int64_t inc = 1, uint32_t len = 4, bool streamable = false) {
    FeatureDef f;
    f.name = name;
    f.kind = FeatureKind::Integer;
    f.category = cat;
    f.access = access;
    f.ivalue = value;
    f.imin = mn;
    f.imax = mx;
    f.iinc = inc;
    f.length = len;
    f.streamable = streamable;
    return add(std::move(f));
  }
  // The length is fixed at 8 because initialRegisters copies a whole double into the register.
  FeatureDef &flt(const std::string &cat, const std::string &name, const char *access, double value, double mn,
                  double mx, const char *unit = "", bool streamable = false) {
    FeatureDef f;
    f.name = name;
    f.kind = FeatureKind::Float;
    f.category = cat;
    f.access = access;
    f.fvalue = value;
    f.fmin = mn;
    f.fmax = mx;
    f.unit = unit;
    f.length = 8;
    f.streamable = streamable;
    return add(std::move(f));
  }
  // len is the register size including a terminating zero, so the default of 64 holds at most 63
  // characters of initial text.
  FeatureDef &str(const std::string &cat, const std::string &name, const char *access, const std::string &value,
                  bool streamable = false, uint32_t len = 64) {
    FeatureDef f;
    f.name = name;
    f.kind = FeatureKind::String;
    f.category = cat;
    f.access = access;
    f.svalue = value;
    f.length = len;
    f.streamable = streamable;
    return add(std::move(f));
  }
  FeatureDef &enumeration(const std::string &cat, const std::string &name, const char *access,
                          std::vector<EnumEntryDef> entries, int64_t value, bool streamable = false) {
    FeatureDef f;
    f.name = name;
    f.kind = FeatureKind::Enumeration;
    f.category = cat;
    f.access = access;
    f.entries = std::move(entries);
    f.ivalue = value;
    f.length = 4;
    f.streamable = streamable;
    return add(std::move(f));
  }
  FeatureDef &boolean(const std::string &cat, const std::string &name, bool value, bool streamable = false) {
    FeatureDef f;
    f.name = name;
    f.kind = FeatureKind::Boolean;
    f.category = cat;
    f.access = "RW";
    f.ivalue = value ? 1 : 0;
    f.length = 4;
    f.streamable = streamable;
    return add(std::move(f));
  }
  // Access is stored as RW here, but regElements publishes every command register as WO, so the
  // layout and the XML differ on purpose-built commands such as AcquisitionStart.
  FeatureDef &command(const std::string &cat, const std::string &name) {
    FeatureDef f;
    f.name = name;
    f.kind = FeatureKind::Command;
    f.category = cat;
    f.access = "RW";
    f.length = 4;
    return add(std::move(f));
  }
  // Raw byte block without an initial value. It is marked noCache so that a GenApi client reads
  // the buffer again on each access instead of reusing earlier bytes.
  FeatureDef &reg(const std::string &cat, const std::string &name, uint32_t len) {
    FeatureDef f;
    f.name = name;
    f.kind = FeatureKind::Register;
    f.category = cat;
    f.access = "RW";
    f.length = len;
    f.noCache = true;
    return add(std::move(f));
  }
};

// Adds the register set for file transfer, shared by the interface and remote layouts. A client
// selects file and operation, sets mode, offset and length, fills or reads the buffer, and
// triggers FileOperationExecute. Execute, status, result, size, offset, length and buffer are
// uncached because their contents can change without a client write to that same node.
void addFileAccess(Builder &b) {
  const std::string cat = "FileAccessControl";
  auto &sel = b.enumeration(cat, "FileSelector", "RW", {{"UserData", 0}, {"DeviceLog", 1}}, 0);
  // The selected names become pSelected links, which tell a GenApi client which nodes depend on
  // the selector. They must match the feature names added below exactly, since nothing checks
  // them.
  sel.selected = {"FileOperationSelector", "FileOpenMode", "FileAccessOffset", "FileAccessLength",
                  "FileAccessBuffer", "FileOperationExecute", "FileOperationStatus", "FileOperationResult",
                  "FileSize"};
  auto &op = b.enumeration(cat, "FileOperationSelector", "RW",
                           {{"Open", 0}, {"Close", 1}, {"Read", 2}, {"Write", 3}, {"Delete", 4}}, 0);
  op.selected = {"FileOperationExecute", "FileOperationStatus", "FileOperationResult"};
  b.enumeration(cat, "FileOpenMode", "RW", {{"Read", 0}, {"Write", 1}, {"ReadWrite", 2}}, 0);
  b.command(cat, "FileOperationExecute").noCache = true;
  b.integer(cat, "FileAccessOffset", "RW", 0, 0, 0xFFFFFFFFLL).noCache = true;
  // The maximum equals the 4096-byte length of FileAccessBuffer, so one operation cannot ask for
  // more than the buffer holds. Change both together.
  b.integer(cat, "FileAccessLength", "RW", 0, 0, 4096).noCache = true;
  b.reg(cat, "FileAccessBuffer", 4096);
  auto &st = b.enumeration(cat, "FileOperationStatus", "RO", {{"Success", 0}, {"Failure", 1}}, 0);
  st.noCache = true;
  b.integer(cat, "FileOperationResult", "RO", 0, 0, 0xFFFFFFFFLL).noCache = true;
  b.integer(cat, "FileSize", "RO", 0, 0, 0xFFFFFFFFLL).noCache = true;
}

// Formats without padding, in upper case: 0x127 becomes "127", or "0x127" when with0x is set.
std::string hexId(uint64_t v, bool with0x) {
  char buf[32];
  snprintf(buf, sizeof buf, with0x ? "0x%llX" : "%llX", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

// Flags remove or add features, and because addresses are handed out in order, leaving one out
// shifts those behind it. On an interface, DeviceTemperature sits at 0x1148 after the 8-byte
// DeviceUptime, but at 0x1140 when that feature is suppressed. Code should therefore find features
// by name and not assume fixed addresses.
Layout makeLayout(ModuleKind kind, uint32_t tlType, uint32_t flags) {
  Builder b;
  b.layout.kind = kind;
  const std::string tl = tlShortName(tlType);
  switch (kind) {
    case ModuleKind::System: {
      b.layout.modelName = "QzFG_" + tl + "_System";
      b.str("SystemInformation", "TLVendorName", "RO", "QZVision");
      b.str("SystemInformation", "TLModelName", "RO", "QzFG simulated " + tl + " producer");
      b.str("SystemInformation", "TLID", "RO", "QzFGProducer" + tl);
      b.str("SystemInformation", "TLVersion", "RO", "1.0.0");
      b.str("SystemInformation", "TLType", "RO", tlTypeName(tlType));
      b.integer("SystemInformation", "GenTLVersionMajor", "RO", 1, 0, 255);
      b.integer("SystemInformation", "GenTLVersionMinor", "RO", 5, 0, 255);
      b.integer("SystemInformation", "TLUserValue", "RW", 0, 0, 1000000, 1, 4, true);
      break;
    }
    case ModuleKind::Interface: {
      b.layout.modelName = "QzFG_" + tl + "_Card";
      const std::string cat = "DeviceControl";
      b.str(cat, "DeviceVendorName", "RO", "QZVision");
      b.str(cat, "DeviceModelName", "RO", "QzFG-" + tl + " frame grabber");
      b.str(cat, "DeviceVersion", "RO", "1.2");
      b.str(cat, "DeviceFirmwareVersion", "RO", "2.3.1");
      b.str(cat, "DeviceSerialNumber", "RO", "FG00000000");
      if (!(flags & SIM_XMLF_NO_DEVICE_UPTIME))
        b.integer(cat, "DeviceUptime", "RO", 3600, 0, 0x7FFFFFFFFFFFFFFFLL, 1, 8);
      b.flt(cat, "DeviceTemperature", "RO", 45.5, -40, 125, "C");
      const std::string cc = "CardControl";
      b.integer(cc, "CardUserValue", "RW", 7, 0, 1000000, 1, 4, true);
      b.integer(cc, "CardLineDebounce", "RW", 100, 0, 10000, 10, 4, true);
      b.flt(cc, "CardGain", "RW", 1.0, 0, 24, "dB", true);
      b.enumeration(cc, "CardTriggerMode", "RW", {{"Off", 0}, {"On", 1}}, 0, true);
      b.boolean(cc, "CardLedEnable", false, true);
      b.str(cc, "CardUserName", "RW", "Card", true);
      b.command(cc, "CardReset");
      // Suppressing the selector also drops the event ports, and then SIM_XMLF_MANY_EVENTS has no
      // effect.
      if (!(flags & SIM_XMLF_NO_EVENT_SELECTOR)) {
        std::vector<EnumEntryDef> entries{{"FrameTrigger", 0}, {"LineInput0", 1}, {"TimerEnd", 2}};
        // Selector values (0, 1, 2) and event IDs are separate numbers on the interface module;
        // the entry name is what links them.
        b.layout.eventPorts = {{"FrameTrigger", 0x25}, {"LineInput0", 0x26}, {"TimerEnd", 0x127}};
        if (flags & SIM_XMLF_MANY_EVENTS) {
          // Adds 297 events, for 300 in total. UserEvent003 has selector value 3 and ID 0x1000 + 3
          // * 0x100 = 0x1300; the last, UserEvent299, reaches 0x13B00, so IDs here need more than
          // 16 bits.
          for (int i = 3; i < 300; ++i) {
            char name[32];
            snprintf(name, sizeof name, "UserEvent%03d", i);
            entries.push_back({name, i});
            b.layout.eventPorts.push_back({name, static_cast<uint64_t>(0x1000 + i * 0x100)});
          }
        }
        b.enumeration("EventControl", "EventSelector", "RW", std::move(entries), 0);
      }
      addFileAccess(b);
      break;
    }
    case ModuleKind::LocalDevice: {
      b.layout.modelName = "QzFG_" + tl + "_DeviceModule";
      const std::string cat = "DeviceInformation";
      b.str(cat, "DeviceID", "RO", "");
      b.str(cat, "DeviceVendorName", "RO", "QZVision");
      b.str(cat, "DeviceModelName", "RO", "");
      b.str(cat, "DeviceType", "RO", tlTypeName(tlType));
      b.integer(cat, "DeviceTimestampFrequency", "RO", 1000000000LL, 0, 0x7FFFFFFFFFFFFFFFLL, 1, 8);
      b.str(cat, "DeviceUserName", "RW", "", true);
      break;
    }
    case ModuleKind::Stream: {
      b.layout.modelName = "QzFG_" + tl + "_Stream";
      b.str("StreamInformation", "StreamID", "RO", "Stream0");
      b.str("StreamInformation", "StreamType", "RO", tlTypeName(tlType));
      b.integer("StreamInformation", "StreamBufferAlignment", "RO", 64, 0, 0x7FFFFFFF);
      b.integer("StreamInformation", "StreamUserValue", "RW", 0, 0, 1000000, 1, 4, true);
      break;
    }
    case ModuleKind::Remote: {
      b.layout.modelName = "QzFG_" + tl + "_Camera";
      const std::string dc = "DeviceControl";
      b.str(dc, "DeviceVendorName", "RO", "QZVision");
      b.str(dc, "DeviceModelName", "RO", "QzCam-" + tl);
      b.str(dc, "DeviceVersion", "RO", "1.0");
      b.str(dc, "DeviceFirmwareVersion", "RO", "4.5.6");
      b.str(dc, "DeviceSerialNumber", "RO", "CAM0000000");
      b.str(dc, "DeviceUserID", "RW", "", true);
      if (!(flags & SIM_XMLF_NO_DEVICE_UPTIME))
        b.integer(dc, "DeviceUptime", "RO", 1000, 0, 0x7FFFFFFFFFFFFFFFLL, 1, 8);
      b.flt(dc, "DeviceTemperature", "RO", 38.0, -40, 125, "C");
      b.integer(dc, "TLParamsLocked", "RW", 0, 0, 1);
      const std::string ifc = "ImageFormatControl";
      b.integer(ifc, "SensorWidth", "RO", 4096, 0, 65535);
      b.integer(ifc, "SensorHeight", "RO", 3072, 0, 65535);
      auto &w = b.integer(ifc, "Width", "RW", 640, 16, 4096, 4, 4, true);
      // Publishes a pInvalidator, so a write to TLParamsLocked makes a GenApi client discard its
      // cached Width. TLParamsLocked is added earlier in this layout, and regElements would
      // silently skip a name it could not find.
      w.invalidators = {"TLParamsLocked"};
      b.integer(ifc, "Height", "RW", 480, 16, 3072, 2, 4, true);
      // The offset limits are the maximum size less the minimum size: 4096 - 16 = 4080 here and
      // 3072 - 16 = 3056 for OffsetY.
      b.integer(ifc, "OffsetX", "RW", 0, 0, 4080, 4, 4, true);
      b.integer(ifc, "OffsetY", "RW", 0, 0, 3056, 2, 4, true);
      std::vector<EnumEntryDef> pfs;
      size_t nFormats = 0;
      const PixelFormatDef *formats = pixelFormats(&nFormats);
      // Takes the choices from the shared table, so a format added there appears in the XML as
      // well. The initial value passed below must stay one of these entries; 0x01080001 is Mono8.
      for (size_t i = 0; i < nFormats; ++i) pfs.push_back({formats[i].name, formats[i].value});
      b.enumeration(ifc, "PixelFormat", "RW", std::move(pfs), 0x01080001, true);
      b.boolean(ifc, "ReverseX", false, true);
      b.enumeration(ifc, "TestPattern", "RW",
                    {{"Off", 0}, {"GreyHorizontalRamp", 1}, {"GreyDiagonalRamp", 2}}, 1, true);
      const std::string ac = "AcquisitionControl";
      b.enumeration(ac, "AcquisitionMode", "RW", {{"Continuous", 0}, {"SingleFrame", 1}, {"MultiFrame", 2}}, 0,
                    true);
      b.command(ac, "AcquisitionStart");
      b.command(ac, "AcquisitionStop");
      b.flt(ac, "AcquisitionFrameRate", "RW", 30.0, 1.0, 1000.0, "Hz", true);
      b.flt(ac, "ResultingFrameRate", "RO", 30.0, 0.0, 100000.0, "Hz").noCache = true;
      b.flt(ac, "ExposureTime", "RW", 10000.0, 10.0, 1000000.0, "us", true);
      b.flt(ac, "Gain", "RW", 0.0, 0.0, 24.0, "dB", true);
      const std::string tc = "TransportLayerControl";
      // The starting value fits the defaults above: 640 x 480 pixels at one byte each for Mono8,
      // or 307200 bytes. It is uncached because the size depends on other features.
      auto &ps = b.integer(tc, "PayloadSize", "RO", 640 * 480, 0, 0x7FFFFFFFFFFFFFFFLL, 1, 8);
      ps.noCache = true;
      // Only transport type 1 gets the packet size feature, and the flag can remove it even there.
      if (tlType == 1 && !(flags & SIM_XMLF_NO_PACKET_SIZE))
        b.integer(tc, "GevSCPSPacketSize", "RW", 1500, 576, 9000, 4, 4, true);
      if (!(flags & SIM_XMLF_NO_HEARTBEAT)) b.integer(tc, "GevHeartbeatTimeout", "RW", 3000, 500, 60000, 1, 4, false);
      if (!(flags & SIM_XMLF_NO_FRAME_SPEC)) b.integer(tc, "FrameSpecInfo_Reg", "RO", 0x00010001, 0, 0xFFFFFFFFLL);
      if (!(flags & SIM_XMLF_NO_EVENT_SELECTOR)) {
        // Unlike on the interface module, the selector values themselves are the large event
        // numbers, and no event ports are added to the layout. Overflow16 has a value above
        // 0xFFFF, which still fits the 4-byte selector register.
        std::vector<EnumEntryDef> entries{{"ExposureEnd", 0x9001}, {"FrameStart", 0x9002}, {"Overflow16", 0x19003}};
        // With the flag set, UserEvent003 to UserEvent299 get the values 0xA003 to 0xA12B.
        if (flags & SIM_XMLF_MANY_EVENTS)
          for (int i = 3; i < 300; ++i) {
            char name[32];
            snprintf(name, sizeof name, "UserEvent%03d", i);
            entries.push_back({name, 0xA000 + i});
          }
        b.enumeration("EventControl", "EventSelector", "RW", std::move(entries), 0x9001);
      }
      b.boolean("ChunkDataControl", "ChunkModeActive", false, true);
      // Chunk values are not features: they take no address in the register space and Layout::find
      // does not see them. generateXml writes their nodes from this list, each on a port of its
      // own.
      b.layout.chunkPorts = {{"ChunkFrameCounter", 0xA5A50105ULL, 4, false},
                             {"ChunkTriggerIndex", 0xA5A50106ULL, 4, false},
                             {"ChunkWidth", 0xA5A53D01ULL, 4, false},
                             {"ChunkHeight", 0xA5A53D02ULL, 4, false},
                             {"ChunkPixelFormat", 0xA5A5010EULL, 4, false}};
      addFileAccess(b);
      break;
    }
  }
  // Rounds the end of the last register up to a multiple of 4 KiB. The stream layout ends at
  // 0x1088, so (0x1088 + 0xFFF) / 0x1000 * 0x1000 gives 0x2000. initialRegisters relies on this
  // size to cover every feature.
  b.layout.registerSpace = (b.next + 0xFFF) / 0x1000 * 0x1000;
  return b.layout;
}

// Builds the power-on image by writing each feature's default at its address into a zeroed buffer,
// so the index into the result is the register address. Gaps, commands and raw registers stay
// zero.
std::vector<uint8_t> initialRegisters(const Layout &layout) {
  std::vector<uint8_t> regs(layout.registerSpace, 0);
  for (const auto &f : layout.features) {
    uint8_t *p = regs.data() + f.address;
    switch (f.kind) {
      case FeatureKind::Integer:
      case FeatureKind::Enumeration:
      case FeatureKind::Boolean: {
        uint64_t v = static_cast<uint64_t>(f.ivalue);
        // Stores the low byte first, matching the LittleEndian tag in the XML. A Width of 640
        // (0x280) becomes 80 02 00 00. The limit of 8 avoids shifting a 64-bit value by 64 or
        // more.
        for (uint32_t i = 0; i < f.length && i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
        break;
      }
      case FeatureKind::Float:
        // Copies the double in the host's own byte order, unlike the integers above, which are
        // split byte by byte.
        memcpy(p, &f.fvalue, 8);
        break;
      case FeatureKind::String:
        // Copies at most length - 1 bytes, so the last byte of the zeroed register always remains
        // as the terminator. Longer text is cut without notice.
        memcpy(p, f.svalue.data(), std::min<size_t>(f.svalue.size(), f.length - 1));
        break;
      default:
        break;
    }
  }
  return regs;
}

namespace {

// Appends the address, length, access, port and cache elements common to all register nodes. The
// caller opens the node first and closes it afterwards, adding sign or endianness where the node
// type needs them.
void regElements(std::string &x, const FeatureDef &f, const std::string &portName, const Layout &layout) {
  char buf[64];
  snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(f.address));
  x += "    <Address>";
  x += buf;
  x += "</Address>\n    <Length>" + std::to_string(f.length) + "</Length>\n";
  const std::string access = f.kind == FeatureKind::Command ? "WO" : f.access;
  x += "    <AccessMode>" + access + "</AccessMode>\n    <pPort>" + portName + "</pPort>\n";
  if (f.noCache) x += "    <Cachable>NoCache</Cachable>\n";
  for (const auto &inv : f.invalidators) {
    const FeatureDef *src = layout.find(inv);
    // An invalidator that this layout does not contain is left out, since a reference to an
    // undefined node would break the description.
    if (!src) continue;
    // The link must name the node that holds the register. Strings and raw registers are register
    // nodes themselves, while other kinds keep theirs in a separate node with the suffix Reg:
    // TLParamsLocked becomes TLParamsLockedReg.
    x += "    <pInvalidator>" + (src->kind == FeatureKind::String || src->kind == FeatureKind::Register
                                      ? src->name
                                      : src->name + "Reg") +
         "</pInvalidator>\n";
  }
}

void nodeHead(std::string &x, const FeatureDef &f) {
  if (!f.tooltip.empty()) x += "    <ToolTip>" + f.tooltip + "</ToolTip>\n";
  x += "    <DisplayName>" + f.name + "</DisplayName>\n";
  x += "    <Visibility>Beginner</Visibility>\n";
  if (f.streamable) x += "    <Streamable>Yes</Streamable>\n";
}

// 17 significant digits are enough for a double to survive the trip through text unchanged, and %g
// drops trailing zeros: 45.5 stays "45.5" and 24.0 becomes "24".
std::string num(double d) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

}  // namespace

// Writes the document in one pass: header, category tree, feature nodes with their registers,
// event and chunk ports, and last the Device port. Text is inserted without escaping, so names,
// units and tooltips must not contain XML markup characters. flags affect only the form of event
// IDs here; the choice of features was already made in makeLayout.
std::string generateXml(const Layout &layout, uint32_t flags) {
  std::string x;
  x.reserve(32768);
  x += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  x += "<RegisterDescription ModelName=\"" + layout.modelName + "\" VendorName=\"" + layout.vendorName +
       "\" ToolTip=\"Simulated frame-grabber module\" StandardNameSpace=\"None\" SchemaMajorVersion=\"1\" "
       "SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" MinorVersion=\"0\" "
       "SubMinorVersion=\"0\" ProductGuid=\"6F1C2A7E-35B4-4E0B-9C51-2D8E7A4B1C01\" "
       "VersionGuid=\"6F1C2A7E-35B4-4E0B-9C51-2D8E7A4B1C02\" "
       "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\" "
       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
       "xsi:schemaLocation=\"http://www.genicam.org/GenApi/Version_1_1 "
       "http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd\">\n";

  // Categories in first-appearance order.
  std::vector<std::string> cats;
  for (const auto &f : layout.features) {
    bool seen = false;
    // A linear search keeps the order of first appearance, which a sorted set would lose.
    // Categories exist only through their features, so without an event selector EventControl
    // disappears too.
    for (const auto &c : cats) seen = seen || c == f.category;
    if (!seen) cats.push_back(f.category);
  }
  x += "  <Category Name=\"Root\" NameSpace=\"Standard\">\n";
  for (const auto &c : cats) x += "    <pFeature>" + c + "</pFeature>\n";
  x += "  </Category>\n";
  for (const auto &c : cats) {
    x += "  <Category Name=\"" + c + "\" NameSpace=\"Standard\">\n";
    // Scans all features for each category, so members are grouped even if they were not added
    // next to each other.
    for (const auto &f : layout.features)
      if (f.category == c) x += "    <pFeature>" + f.name + "</pFeature>\n";
    // Chunk features are missing from layout.features, so they are linked here by hand. They are
    // reachable from the tree only if some feature, such as ChunkModeActive, creates this
    // category.
    if (c == "ChunkDataControl")
      for (const auto &cp : layout.chunkPorts) x += "    <pFeature>" + cp.feature + "</pFeature>\n";
    x += "  </Category>\n";
  }

  const std::string port = "Device";
  for (const auto &f : layout.features) {
    // Numeric kinds are written as two nodes: the feature a client sees and the register behind
    // it, joined by pValue. The suffix is added whatever the name, so FrameSpecInfo_Reg is backed
    // by FrameSpecInfo_RegReg.
    const std::string reg = f.name + "Reg";
    switch (f.kind) {
      case FeatureKind::Integer:
        x += "  <Integer Name=\"" + f.name + "\" NameSpace=\"Standard\">\n";
        nodeHead(x, f);
        x += "    <pValue>" + reg + "</pValue>\n";
        x += "    <Min>" + std::to_string(f.imin) + "</Min>\n    <Max>" + std::to_string(f.imax) + "</Max>\n";
        x += "    <Inc>" + std::to_string(f.iinc) + "</Inc>\n";
        x += "    <Representation>Linear</Representation>\n  </Integer>\n";
        x += "  <IntReg Name=\"" + reg + "\">\n";
        regElements(x, f, port, layout);
        // A negative minimum makes the register signed; otherwise a client would read stored
        // negative values as large positive ones.
        x += "    <Sign>" + std::string(f.imin < 0 ? "Signed" : "Unsigned") +
             "</Sign>\n    <Endianess>LittleEndian</Endianess>\n  </IntReg>\n";
        break;
      case FeatureKind::Float:
        x += "  <Float Name=\"" + f.name + "\" NameSpace=\"Standard\">\n";
        nodeHead(x, f);
        x += "    <pValue>" + reg + "</pValue>\n";
        x += "    <Min>" + num(f.fmin) + "</Min>\n    <Max>" + num(f.fmax) + "</Max>\n";
        if (!f.unit.empty()) x += "    <Unit>" + f.unit + "</Unit>\n";
        x += "    <Representation>Linear</Representation>\n  </Float>\n";
        x += "  <FloatReg Name=\"" + reg + "\">\n";
        regElements(x, f, port, layout);
        x += "    <Endianess>LittleEndian</Endianess>\n  </FloatReg>\n";
        break;
      case FeatureKind::Enumeration:
        x += "  <Enumeration Name=\"" + f.name + "\" NameSpace=\"Standard\">\n";
        nodeHead(x, f);
        for (const auto &e : f.entries) {
          x += "    <EnumEntry Name=\"" + e.name + "\" NameSpace=\"Standard\">\n";
          x += "      <Value>" + std::to_string(e.value) + "</Value>\n    </EnumEntry>\n";
        }
        x += "    <pValue>" + reg + "</pValue>\n";
        for (const auto &s : f.selected) x += "    <pSelected>" + s + "</pSelected>\n";
        x += "  </Enumeration>\n";
        x += "  <IntReg Name=\"" + reg + "\">\n";
        regElements(x, f, port, layout);
        x += "    <Sign>Unsigned</Sign>\n    <Endianess>LittleEndian</Endianess>\n  </IntReg>\n";
        break;
      case FeatureKind::Boolean:
        x += "  <Boolean Name=\"" + f.name + "\" NameSpace=\"Standard\">\n";
        nodeHead(x, f);
        x += "    <pValue>" + reg + "</pValue>\n    <OnValue>1</OnValue>\n    <OffValue>0</OffValue>\n";
        x += "  </Boolean>\n";
        x += "  <IntReg Name=\"" + reg + "\">\n";
        regElements(x, f, port, layout);
        x += "    <Sign>Unsigned</Sign>\n    <Endianess>LittleEndian</Endianess>\n  </IntReg>\n";
        break;
      case FeatureKind::Command:
        x += "  <Command Name=\"" + f.name + "\" NameSpace=\"Standard\">\n";
        nodeHead(x, f);
        x += "    <pValue>" + reg + "</pValue>\n    <CommandValue>1</CommandValue>\n  </Command>\n";
        x += "  <IntReg Name=\"" + reg + "\">\n";
        regElements(x, f, port, layout);
        x += "    <Sign>Unsigned</Sign>\n    <Endianess>LittleEndian</Endianess>\n  </IntReg>\n";
        break;
      case FeatureKind::String:
        // StringReg is both feature and register, so it carries the plain name and needs no pValue
        // link. The same holds for Register below.
        x += "  <StringReg Name=\"" + f.name + "\" NameSpace=\"Standard\">\n";
        nodeHead(x, f);
        regElements(x, f, port, layout);
        x += "  </StringReg>\n";
        break;
      case FeatureKind::Register:
        x += "  <Register Name=\"" + f.name + "\" NameSpace=\"Standard\">\n";
        nodeHead(x, f);
        regElements(x, f, port, layout);
        x += "  </Register>\n";
        break;
    }
  }

  for (const auto &ep : layout.eventPorts) {
    x += "  <Port Name=\"Event" + ep.name + "Port\">\n";
    // The flag switches between "0x25" and "25" for the same ID, which lets a client's parsing of
    // both forms be exercised.
    x += "    <EventID>" + hexId(ep.id, (flags & SIM_XMLF_EVENTID_0X) != 0) + "</EventID>\n  </Port>\n";
  }
  // Each chunk gets its own port identified by ChunkID, an integer feature and a register at
  // address 0, meaning the start of that chunk's data and not of the module's register space.
  // NoCache matters because every new buffer brings other values.
  for (const auto &cp : layout.chunkPorts) {
    const std::string portName = cp.feature + "Port";
    x += "  <Port Name=\"" + portName + "\">\n    <ChunkID>" + hexId(cp.chunkId, false) + "</ChunkID>\n  </Port>\n";
    x += "  <Integer Name=\"" + cp.feature + "\" NameSpace=\"Standard\">\n";
    x += "    <Visibility>Expert</Visibility>\n    <pValue>" + cp.feature + "Reg</pValue>\n  </Integer>\n";
    x += "  <IntReg Name=\"" + cp.feature + "Reg\">\n    <Address>0x0</Address>\n    <Length>" +
         std::to_string(cp.length) + "</Length>\n    <AccessMode>RO</AccessMode>\n    <pPort>" + portName +
         "</pPort>\n    <Cachable>NoCache</Cachable>\n    <Sign>Unsigned</Sign>\n    <Endianess>" +
         (cp.bigEndian ? "BigEndian" : "LittleEndian") + "</Endianess>\n  </IntReg>\n";
  }
  // Defines the port that every register written by regElements refers to; its name must equal the
  // port constant above.
  x += "  <Port Name=\"Device\" NameSpace=\"Standard\"/>\n";
  x += "</RegisterDescription>\n";
  return x;
}

namespace {

// Appends the low 16 bits, low byte first, as ZIP requires, and discards higher bits.
void put16(std::vector<uint8_t> &v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t> &v, uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}

}  // namespace

// Returns a complete archive with one entry: local header, name, data, central directory and end
// record. Sizes are stored in 32 bits and the name length in 16, so content and name must fit
// those fields.
std::vector<uint8_t> makeZip(const std::string &entryName, const std::string &content) {
  // Raw deflate of the entry.
  std::vector<uint8_t> packed(compressBound(content.size()) + 64);
  z_stream zs{};
  // Negative window bits select raw deflate without the zlib header and checksum, which is the
  // form a ZIP entry holds. Plain compress() output would not be readable there.
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(content.data()));
  zs.avail_in = static_cast<uInt>(content.size());
  zs.next_out = packed.data();
  zs.avail_out = static_cast<uInt>(packed.size());
  // All input is present and the output buffer has been sized for the worst case, so a single call
  // with Z_FINISH can complete the stream.
  deflate(&zs, Z_FINISH);
  packed.resize(zs.total_out);
  deflateEnd(&zs);
  // ZIP wants the CRC of the uncompressed content, not of the packed bytes.
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef *>(content.data()), static_cast<uInt>(content.size())));
  // A constant time stamp keeps the clock out of the archive, so equal input gives equal bytes
  // with the same zlib. The hour sits from bit 11 up; the year, counted from 1980, from bit 9.
  const uint32_t dosTime = (12u << 11), dosDate = ((2024u - 1980u) << 9) | (1u << 5) | 1u;

  std::vector<uint8_t> z;
  put32(z, 0x04034b50);
  put16(z, 20);
  // Flags of zero tell readers that CRC and sizes are in this header, which is possible because
  // the data was compressed beforehand.
  put16(z, 0);
  put16(z, 8);
  put16(z, dosTime);
  put16(z, dosDate);
  put32(z, crc);
  put32(z, static_cast<uint32_t>(packed.size()));
  put32(z, static_cast<uint32_t>(content.size()));
  put16(z, static_cast<uint32_t>(entryName.size()));
  put16(z, 0);
  z.insert(z.end(), entryName.begin(), entryName.end());
  z.insert(z.end(), packed.begin(), packed.end());
  // The directory begins right after the data. An 8-character name and 1000 packed bytes give 30 +
  // 8 + 1000 = 1038.
  const uint32_t cdOffset = static_cast<uint32_t>(z.size());
  // The directory entry repeats method, time, CRC, sizes and name from the local header; the two
  // must agree, so change them together.
  put32(z, 0x02014b50);
  put16(z, 20);
  put16(z, 20);
  put16(z, 0);
  put16(z, 8);
  put16(z, dosTime);
  put16(z, dosDate);
  put32(z, crc);
  put32(z, static_cast<uint32_t>(packed.size()));
  put32(z, static_cast<uint32_t>(content.size()));
  put16(z, static_cast<uint32_t>(entryName.size()));
  put16(z, 0);
  put16(z, 0);
  put16(z, 0);
  put16(z, 0);
  put32(z, 0);
  // Offset of the local header, zero because the only entry starts the archive.
  put32(z, 0);
  z.insert(z.end(), entryName.begin(), entryName.end());
  // Must be taken before the end record is appended: 46 fixed bytes plus the name, so 54 for 8
  // characters.
  const uint32_t cdSize = static_cast<uint32_t>(z.size()) - cdOffset;
  put32(z, 0x06054b50);
  put16(z, 0);
  put16(z, 0);
  // Entry counts for this disk and for the whole archive, both one.
  put16(z, 1);
  put16(z, 1);
  put32(z, cdSize);
  put32(z, cdOffset);
  put16(z, 0);
  return z;
}

}  // namespace qzsim
