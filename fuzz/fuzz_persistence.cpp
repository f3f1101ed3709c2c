// Fuzz target: parse arbitrary persistence text into a feature bag, write it out and parse it
// again (the same bag must come back), then load it into a small node map with verification.
#include <GenApi/GenApi.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace {

// 4 KiB of register memory; addresses outside it are refused like a device would.
class SmallPort : public GenApi::IPort {
public:
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* b, int64_t a, int64_t l) override {
        // The end is exclusive: with l = 4, address 4092 is accepted and 4093 is refused. The code
        // is thrown as a plain uint32_t, which a GenericException handler does not catch, hence
        // the second handler around the bag load.
        if (a < 0 || l < 0 || a + l > static_cast<int64_t>(sizeof m)) throw 0x80190011u;
        std::memcpy(b, m + a, static_cast<size_t>(l));
    }
    void Write(const void* b, int64_t a, int64_t l) override {
        if (a < 0 || l < 0 || a + l > static_cast<int64_t>(sizeof m)) throw 0x80190011u;
        std::memcpy(m + a, b, static_cast<size_t>(l));
    }
    // Starts zeroed, then keeps what earlier inputs wrote, because one port serves the whole
    // process.
    uint8_t m[4096] = {};
};

// Several nodes depend on the same bytes: Width, Reverse and Go share the register at address 0,
// and Level moves with the selector, to 32 + 0 * 4 = 32 for A and 32 + 1 * 4 = 36 for B. Gain is
// big-endian while the integer registers are little-endian.
const char kXml[] = R"(<?xml version="1.0"?>
<RegisterDescription ModelName="M" VendorName="V" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0">
<Port Name="Device"/>
<Integer Name="Width"><Streamable>Yes</Streamable><pValue>WidthReg</pValue><Min>0</Min><Max>4096</Max><Inc>2</Inc></Integer>
<IntReg Name="WidthReg"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<Float Name="Gain"><Streamable>Yes</Streamable><pValue>GainReg</pValue><Min>-10</Min><Max>48</Max></Float>
<FloatReg Name="GainReg"><Address>8</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>
<Boolean Name="Reverse"><Streamable>Yes</Streamable><pValue>WidthReg</pValue></Boolean>
<Enumeration Name="Sel"><EnumEntry Name="A"><Value>0</Value></EnumEntry><EnumEntry Name="B"><Value>1</Value></EnumEntry>
  <pValue>SelReg</pValue><pSelected>Level</pSelected></Enumeration>
<IntReg Name="SelReg"><Address>16</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<Integer Name="Level"><Streamable>Yes</Streamable><pValue>LevelReg</pValue></Integer>
<IntReg Name="LevelReg"><pIndex Offset="4">SelReg</pIndex><Address>32</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Signed</Sign><Endianess>LittleEndian</Endianess></IntReg>
<StringReg Name="Name"><Streamable>Yes</Streamable><Address>64</Address><Length>16</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>
<Register Name="Lut"><Streamable>Yes</Streamable><Address>128</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></Register>
<Command Name="Go"><Streamable>Yes</Streamable><pValue>WidthReg</pValue><CommandValue>1</CommandValue></Command>
</RegisterDescription>)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    GenApi::CFeatureBag bag;
    try {
        in >> bag;
    } catch (const GenICam::GenericException&) {
        // Text the parser refuses is an expected outcome, not a finding.
        return 0;
    }
    std::ostringstream out;
    out << bag;
    std::istringstream again(out.str());
    GenApi::CFeatureBag copy;
    // This stands outside any try: text the bag wrote itself must parse, so an exception here
    // escapes and ends the run as a crash.
    again >> copy;
    // Entries holding a CR are not written, so compare what was written.
    std::ostringstream out2;
    out2 << copy;
    // A mismatch has to abort, since the fuzzer notices crashes and not a wrong result.
    if (out2.str() != out.str()) std::abort();

    static SmallPort* port = new SmallPort;
    // The lambda runs once, for the first input that gets this far, so the XML is not parsed again
    // for later ones. It connects port, which must therefore be initialized before it.
    static GenApi::CNodeMapRef* map = [] {
        auto* m = new GenApi::CNodeMapRef;
        m->_LoadXMLFromString(kXml);
        m->_Connect(port, "Device");
        return m;
    }();
    GenICam::gcstring_vector errors;
    try {
        // Errors are collected but not inspected, so a refused value is no failure. If the load
        // throws, the store below is skipped.
        bag.LoadFromBag(map->_Ptr, true, &errors);
        GenApi::CFeatureBag stored;
        // Reads the features back through the port; the resulting bag is dropped, as only the
        // reading itself is exercised.
        stored.StoreToBag(map->_Ptr);
    } catch (const GenICam::GenericException&) {
    } catch (uint32_t) {
    }
    return 0;
}
