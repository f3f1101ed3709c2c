// Loading a node map and typed feature access over the register space: values, ranges,
// the enumeration rules, caching and invalidation.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <thread>

#include "DeviceXml.h"
#include "QzTransportLayer.h"
#include "QzXmlParse.h"
#include "XmlTestSupport.h"

using namespace xmltest;

// One nothrow allocation can be made to fail: the node-map reference is made that way.
static int g_failNothrowNew = 0;
// Replaces the global nothrow new for the whole test program. While the counter is above zero,
// each such allocation takes one off it and returns null, so setting it to 1 hits the very next
// nothrow allocation and lets later ones through.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (g_failNothrowNew > 0) {
        --g_failNothrowNew;
        return nullptr;
    }
    // Normal requests go to the throwing operator new. Its exception has to be turned into null
    // here, because an exception leaving a noexcept function would end the process.
    try {
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}

namespace {

// Fixture with one register space, one port over it and one parser object without a node map.
// Members are destroyed in reverse order, so the parser goes before the port, and the port before
// the space it points to. Keep that order when adding members.
class NodeMapTest : public ::testing::Test {
  protected:
    // The parser is built here but nothing is loaded, so a test can still fill registers or try
    // failing loads first.
    void SetUp() override {
        port.SetCtiInfo(MakeCtiInfo());
        port.SetPortHandle(&space);
        parse.reset(new CQzXmlParse("IF0", "DEV0"));
    }
    // A fatal assertion in a helper returns from the helper, not from the test. After a failed
    // load the test body goes on, and its later expectations fail as well; the first reported
    // failure is the one to read.
    void Load(const std::string& xml) {
        ASSERT_EQ(parse->XML_LoadFromData(&port, xml.data(), static_cast<uint32_t>(xml.size())), 0u);
    }

    RegisterSpace space{0x1000};
    CTransportLayer port;  // outlives the node map, as the layers keep it
    std::unique_ptr<CQzXmlParse> parse;
};

// Fills the whole object with one byte value, padding and reserved words included, so a later
// check can tell which fields a call wrote. T has to be a plain structure, as its bytes are
// overwritten directly.
template <class T>
T Filled(uint8_t byte) {
    T v;
    std::memset(&v, byte, sizeof v);
    return v;
}

// Compares padding as well as fields, so it suits records that began as copies of one Filled
// value. Two records with equal fields but different padding would count as different.
template <class T>
bool SameBytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

// ------------------------------------------------------------------------------- loads

TEST_F(NodeMapTest, PlainLoadConnectsThePortAndReadsGoThroughIt) {
    // The register is set before the load. 640 lies between 16 and 4096 and is a multiple of 16,
    // so it passes the range check of the read.
    space.Put32(kWidthAddr, 640);
    Load(DeviceXml());
    QZFG_INT_VALUE v{};
    ASSERT_EQ(parse->GetIntValue("Width", &v, false), 0u);
    EXPECT_EQ(v.nValue, 640);
    EXPECT_EQ(v.nMax, 4096);
    EXPECT_EQ(v.nMin, 16);
    EXPECT_EQ(v.nInc, 16);
    // Value, limits and increment together cost a single access to the register; a second read at
    // this address would mean that the value is fetched twice.
    EXPECT_EQ(space.ReadsAt(kWidthAddr), 1u);
}

// Packs the same description into an archive and expects the same node to answer. 320 differs from
// the value in the plain-text test, and it too has to come from the register.
TEST_F(NodeMapTest, ZippedLoadBuildsTheSameMap) {
    space.Put32(kWidthAddr, 320);
    const std::vector<uint8_t> zip = MakeZip("Device.xml", DeviceXml());
    ASSERT_EQ(parse->XML_LoadFromZip(&port, zip.data(), static_cast<uint32_t>(zip.size())), 0u);
    QZFG_INT_VALUE v{};
    ASSERT_EQ(parse->GetIntValue("Width", &v, false), 0u);
    EXPECT_EQ(v.nValue, 320);
}

// Each row breaks one argument and keeps the others valid, so a refusal can be traced to that
// check. A null data pointer, for example, still comes with the full length.
TEST_F(NodeMapTest, LoadArgumentsAreCheckedWithoutLineOrReference) {
    const std::string xml = DeviceXml();
    const std::vector<uint8_t> zip = MakeZip("Device.xml", xml);
    struct Case {
        const char* what;
        bool bZip;
        bool bNullPort;
        bool bNullData;
        bool bZeroLength;
    };
    const Case cases[] = {
        {"text, null port", false, true, false, false}, {"text, null data", false, false, true, false},
        {"text, length 0", false, false, false, true},  {"zip, null port", true, true, false, false},
        {"zip, null data", true, false, true, false},   {"zip, length 0", true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each row, so no earlier row can have left a reference behind that would
        // change the code of the read below.
        CQzXmlParse p("IF0", "DEV0");
        LogCapture log;
        GenApi::IPort* pPort = c.bNullPort ? nullptr : &port;
        const uint32_t n = c.bZeroLength ? 0u : static_cast<uint32_t>(c.bZip ? zip.size() : xml.size());
        const uint32_t r = c.bZip ? p.XML_LoadFromZip(pPort, c.bNullData ? nullptr : zip.data(), n)
                                  : p.XML_LoadFromData(pPort, c.bNullData ? nullptr : xml.c_str(), n);
        EXPECT_EQ(r, 0x80190009u);
        QZFG_INT_VALUE v{};
        // 0x80190002 tells that the object has no node-map reference. Had the load got as far as
        // making one and then failed, this read would give 0x80190106, as the unbuildable
        // description does further down.
        EXPECT_EQ(p.GetIntValue("Width", &v, false), 0x80190002u);  // no reference was made
        EXPECT_TRUE(log.Finish().empty());
    }
}

// The second description also has a Width, but as the constant 1. Reading 64 with a maximum of
// 4096 afterwards therefore proves that the first map still answers, not merely that some map
// does.
TEST_F(NodeMapTest, SecondLoadIsRefusedAndTheFirstMapStays) {
    space.Put32(kWidthAddr, 64);
    Load(DeviceXml());
    const std::string other = XmlDoc("<Integer Name=\"Width\"><Value>1</Value></Integer>");
    const std::vector<uint8_t> zip = MakeZip("Other.xml", other);
    LogCapture log;
    EXPECT_EQ(parse->XML_LoadFromData(&port, other.data(), static_cast<uint32_t>(other.size())), 0x80190100u);
    EXPECT_EQ(parse->XML_LoadFromZip(&port, zip.data(), static_cast<uint32_t>(zip.size())), 0x80190100u);
    const auto lines = log.Finish();
    // Fatal on a wrong count, because the lines are indexed right after it.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "Load XML failed, Exception[Node map already created]");
    EXPECT_EQ(lines[0].method, "XML_LoadFromData");
    EXPECT_EQ(lines[0].level, "Error");
    EXPECT_EQ(lines[1].message, "Load XML(zip) failed, Exception[Node map already created]");
    EXPECT_EQ(lines[1].method, "XML_LoadFromZip");
    QZFG_INT_VALUE v{};
    ASSERT_EQ(parse->GetIntValue("Width", &v, true), 0u);
    EXPECT_EQ(v.nValue, 64);
    EXPECT_EQ(v.nMax, 4096);
}

// The text handed over is exactly the given length: what follows a NUL is never parsed, and
// nothing past the length is read (the block below is exactly that long, so ASan would see it).
TEST_F(NodeMapTest, TextLoadStopsAtNulAndNeverReadsPastTheLength) {
    const std::string xml = DeviceXml();
    const std::string withGarbage = xml + std::string(1, '\0') + "<<<GARBAGE not xml";
    // The heap block is sized to the byte, unlike a std::string, whose data is followed by a
    // terminator that would hide a read one past the end. The length passed covers the garbage
    // too, so success shows that parsing ended at the embedded NUL.
    std::unique_ptr<char[]> block(new char[withGarbage.size()]);
    std::memcpy(block.get(), withGarbage.data(), withGarbage.size());
    ASSERT_EQ(parse->XML_LoadFromData(&port, block.get(), static_cast<uint32_t>(withGarbage.size())), 0u);

    // A text without any NUL in an exactly-sized block.
    CQzXmlParse p2("IF0", "DEV0");
    // Here no NUL lies inside the length at all, so the loader has to end the text by the length
    // alone. The type query then proves that a usable map was built: 2 is the integer interface.
    std::unique_ptr<char[]> exact(new char[xml.size()]);
    std::memcpy(exact.get(), xml.data(), xml.size());
    ASSERT_EQ(p2.XML_LoadFromData(&port, exact.get(), static_cast<uint32_t>(xml.size())), 0u);
    uint32_t type = 0;
    EXPECT_EQ(p2.GetNodeInterfaceType("Width", &type), 0u);
    EXPECT_EQ(type, 2u);
}

// A load that fails while building differs from one refused for its arguments: the reference stays
// behind without a map. Feature access then reports 0x80190106 instead of the 0x80190002 of an
// object that never got that far.
TEST_F(NodeMapTest, UnbuildableDescriptionLeavesAReferenceWithoutMap) {
    const std::string bad = "<RegisterDescription><Integer Name=\"x\">";  // not well formed
    {
        LogCapture log;
        EXPECT_EQ(parse->XML_LoadFromData(&port, bad.data(), static_cast<uint32_t>(bad.size())), 0x80190100u);
        const auto lines = log.Finish();
        ASSERT_EQ(lines.size(), 1u);
        // rfind with position 0 can match at the start only, so this is a prefix test. The rest of
        // the text comes from the XML engine and is left open.
        EXPECT_EQ(lines[0].message.rfind("Load XML failed, Exception[", 0), 0u) << lines[0].message;
    }
    LogCapture log;
    QZFG_INT_VALUE v{};
    EXPECT_EQ(parse->GetIntValue("Width", &v, false), 0x80190106u);
    // Invalidation does not pass on the access error that the read gets; it gives the generic code
    // and its own fixed line.
    EXPECT_EQ(parse->InvalidateNodes(), 0x80190100u);
    EXPECT_EQ(
        Messages(log.Finish()),
        (std::vector<std::string>{
            "Get Node Value, NodeName[Width], AccessException[Feature not present (reference not valid)]",
            "Invalidate Node failed"}));

    // Garbage instead of an archive fails inside the engine the same way.
    CQzXmlParse z("IF0", "DEV0");
    const char junk[] = "definitely not a zip archive, definitely not";
    EXPECT_EQ(z.XML_LoadFromZip(&port, junk, sizeof junk), 0x80190100u);
}

// Makes the allocation of the reference fail once in each kind of load. The log shows the same
// code in two forms: 0x80190020 as unsigned hex, and -2145845216, which is that value read as a
// signed 32-bit number (2149122080 - 4294967296).
TEST_F(NodeMapTest, FailedReferenceAllocationIsResourceExhausted) {
    const std::string xml = DeviceXml();
    const std::vector<uint8_t> zip = MakeZip("Device.xml", xml);
    LogCapture log;
    g_failNothrowNew = 1;
    EXPECT_EQ(parse->XML_LoadFromData(&port, xml.data(), static_cast<uint32_t>(xml.size())), 0x80190020u);
    // The first load used up the one failure, so the counter is armed again for the zip load.
    g_failNothrowNew = 1;
    EXPECT_EQ(parse->XML_LoadFromZip(&port, zip.data(), static_cast<uint32_t>(zip.size())), 0x80190020u);
    // Switches the failure off even if a load did not consume it; otherwise an unrelated nothrow
    // allocation later in the program would get null.
    g_failNothrowNew = 0;
    EXPECT_EQ(Messages(log.Finish()), (std::vector<std::string>{
                                          "new NodeMapRef failed, nRet[0x80190020]",
                                          "Load XML failed, ErrCode[-2145845216]",
                                          "new NodeMapRef failed, nRet[0x80190020]",
                                          "Load XML(zip) failed, ErrCode[-2145845216]",
                                      }));
    QZFG_INT_VALUE v{};
    // The failed loads left no reference, so this is the "not initialised" code and the load that
    // follows is not refused as a second one.
    EXPECT_EQ(parse->GetIntValue("Width", &v, false), 0x80190002u);
    // Once memory is there again the same object loads.
    Load(xml);
}

// A null node name is the cheapest way to get a line logged, as that check needs no node map. The
// 200-character interface ID comes out as its first 127 characters, and null IDs come out as empty
// text.
TEST(XmlParseIds, LinesCarryTheObjectsIdsCutToTheirFields) {
    const std::string longId(200, 'i');
    CQzXmlParse p(longId.c_str(), "DEV7");
    LogCapture log;
    QZFG_INT_VALUE v{};
    EXPECT_EQ(p.GetIntValue(nullptr, &v, false), 0x80190009u);
    const auto lines = log.Finish();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].ifaceId, std::string(127, 'i'));
    EXPECT_EQ(lines[0].devId, "DEV7");
    EXPECT_EQ(lines[0].method, "GetIntValue");

    CQzXmlParse none(nullptr, nullptr);  // an interface's object has no device ID
    LogCapture log2;
    EXPECT_EQ(none.GetIntValue(nullptr, &v, false), 0x80190009u);
    const auto lines2 = log2.Finish();
    ASSERT_EQ(lines2.size(), 1u);
    EXPECT_EQ(lines2[0].ifaceId, "");
    EXPECT_EQ(lines2[0].devId, "");
}

// ------------------------------------------------------------------------------- queries

TEST_F(NodeMapTest, AccessModesAndInterfaceTypesAreGenApisNumbers) {
    // Zero in this register makes the node Guarded unavailable, which the table below expects as
    // mode 1.
    space.Put32(kAvailAddr, 0);
    Load(DeviceXml());
    struct Mode {
        const char* name;
        uint32_t mode;
    };
    // The numbers are those of GenApi's EAccessMode: 0 not implemented, 1 not available, 3 read
    // only, 4 read and write. An unavailable or unimplemented node is still a successful query.
    for (const Mode& m : {Mode{"Width", 4}, Mode{"Constant", 3}, Mode{"Guarded", 1}, Mode{"Unimplemented", 0},
                          Mode{"LongText", 3}}) {
        // 99 is not a value of the enumeration, so an output left untouched cannot pass for a
        // mode.
        uint32_t got = 99;
        EXPECT_EQ(parse->GetNodeAccessMode(m.name, &got), 0u) << m.name;
        EXPECT_EQ(got, m.mode) << m.name;
    }
    space.Put32(kAvailAddr, 1);  // not cached: the next query sees it
    uint32_t got = 99;
    EXPECT_EQ(parse->GetNodeAccessMode("Guarded", &got), 0u);
    EXPECT_EQ(got, 4u);

    struct Type {
        const char* name;
        uint32_t type;
    };
    // These are GenApi's EInterfaceType values, from 2 for an integer to 11 for a port.
    // Categories, enumeration entries and the port node itself can be queried too, not just
    // features with a value.
    for (const Type& t : {Type{"Width", 2}, Type{"ReverseX", 3}, Type{"AcquisitionStart", 4}, Type{"Gain", 5},
                          Type{"DeviceUserID", 6}, Type{"Root", 8}, Type{"PixelFormat", 9},
                          Type{"EnumEntry_PixelFormat_Mono8", 10}, Type{"Device", 11}}) {
        uint32_t type = 99;
        EXPECT_EQ(parse->GetNodeInterfaceType(t.name, &type), 0u) << t.name;
        EXPECT_EQ(type, t.type) << t.name;
    }
}

// ------------------------------------------------------------------------------- integers

TEST_F(NodeMapTest, IntegerOutsideItsOwnRangeIsRefusedAndTheRecordKept) {
    // Offset allows -10 to 100. The register is signed while the log prints 64-bit hex, so -20
    // appears as 0xffffffffffffffec and the minimum -10 as 0xfffffffffffffff6.
    Load(DeviceXml());
    struct Case {
        int32_t reg;
        const char* line;
    };
    const Case cases[] = {
        {200, "Node[Offset] value error, NodeValue[0xc8], MinValue[0xfffffffffffffff6], MaxValue[0x64]"},
        {-20,
         "Node[Offset] value error, NodeValue[0xffffffffffffffec], MinValue[0xfffffffffffffff6], "
         "MaxValue[0x64]"},
    };
    for (const Case& c : cases) {
        space.Put32(kOffsetAddr, static_cast<uint32_t>(c.reg));
        const QZFG_INT_VALUE before = Filled<QZFG_INT_VALUE>(0xAB);
        QZFG_INT_VALUE v = before;
        LogCapture log;
        // IgnoreCache is set because the register changes behind the node map on each pass; the
        // read has to fetch the new number. The refusal logs twice: first the range that was
        // broken, then the node name with the code.
        EXPECT_EQ(parse->GetIntValue("Offset", &v, true), 0x80190100u);
        EXPECT_TRUE(SameBytes(v, before));
        EXPECT_EQ(
            Messages(log.Finish()),
            (std::vector<std::string>{c.line, "Get Node Value, NodeName[Offset], ErrCode[0x80190100]"}));
    }
    // The limits themselves are inside; only the four named fields are written.
    for (int32_t reg : {-10, 100}) {
        space.Put32(kOffsetAddr, static_cast<uint32_t>(reg));
        QZFG_INT_VALUE v = Filled<QZFG_INT_VALUE>(0xAB);
        ASSERT_EQ(parse->GetIntValue("Offset", &v, true), 0u);
        EXPECT_EQ(v.nValue, reg);
        EXPECT_EQ(v.nMin, -10);
        EXPECT_EQ(v.nMax, 100);
        EXPECT_EQ(v.nInc, 1);
        // The fill byte 0xAB still stands in each reserved word, so success does not clear or
        // touch them.
        for (uint32_t r : v.nReserved) EXPECT_EQ(r, 0xABABABABu);
    }
}

TEST_F(NodeMapTest, IntegerWritesVerifyAgainstTheNode) {
    Load(DeviceXml());
    EXPECT_EQ(parse->SetIntValue("Width", 1024), 0u);
    EXPECT_EQ(space.Get32(kWidthAddr), 1024u);
    LogCapture log;
    // With a minimum of 16 and an increment of 16, 1000 is not reachable: (1000 - 16) / 16 is
    // 61.5. It lies inside the limits, so the increment alone causes the refusal.
    EXPECT_EQ(parse->SetIntValue("Width", 1000), 0x80190102u);  // not on the increment
    EXPECT_EQ(parse->SetIntValue("Width", 8192), 0x80190102u);  // above the maximum
    EXPECT_EQ(parse->SetIntValue("Constant", 8), 0x80190106u);  // read only
    const auto lines = log.Finish();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message.rfind("Set Node Value, NodeName[Width], OutOfRangeException[", 0), 0u);
    EXPECT_EQ(lines[2].message.rfind("Set Node Value, NodeName[Constant], AccessException[", 0), 0u);
    EXPECT_EQ(lines[0].method, "SetIntValue");
    // The register still holds the 1024 from the accepted write, so neither refused Width value
    // reached the device side.
    EXPECT_EQ(space.Get32(kWidthAddr), 1024u);
}

// ------------------------------------------------------------------------------- floats

TEST_F(NodeMapTest, FloatRangeIsTestedInSinglePrecision) {
    Load(DeviceXml());
    struct Case {
        double reg;
        uint32_t expected;
    };
    const Case cases[] = {
        {0.25, 0},
        {1.0 + 1e-12, 0},  // above the maximum only in double precision
        {1.5, 0x80190105u},
        {-0.5, 0x80190105u},
        {std::numeric_limits<double>::quiet_NaN(), 0},  // neither comparison fails
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reg);
        space.PutDouble(kGainAddr, c.reg);
        const QZFG_FLOAT_VALUE before = Filled<QZFG_FLOAT_VALUE>(0xCD);
        QZFG_FLOAT_VALUE v = before;
        LogCapture log;
        EXPECT_EQ(parse->GetFloatValue("Gain", &v, true), c.expected);
        const auto lines = log.Finish();
        if (c.expected != 0) {
            EXPECT_TRUE(SameBytes(v, before));
            ASSERT_EQ(lines.size(), 1u);
            char expect[160];
            // The logged value is the narrowed one, so the expected text takes the same path from
            // double to float and back to the double that %f needs.
            std::snprintf(expect, sizeof expect,
                          "Logical error, fMin[%f], fMax[%f], fValue[%f], NodeName[Gain]", 0.0, 1.0,
                          static_cast<double>(static_cast<float>(c.reg)));
            EXPECT_EQ(lines[0].message, expect);
        } else {
            EXPECT_TRUE(lines.empty());
            // NaN is not equal to itself, so an equality check would fail here even for a correct
            // result.
            if (std::isnan(c.reg)) {
                EXPECT_TRUE(std::isnan(v.fValue));
            } else {
                EXPECT_EQ(v.fValue, static_cast<float>(c.reg));
            }
            EXPECT_EQ(v.fMin, 0.0f);
            EXPECT_EQ(v.fMax, 1.0f);
            for (uint32_t r : v.nReserved) EXPECT_EQ(r, 0xCDCDCDCDu);
        }
    }
}

// 0.125 is a power of two and exact in both widths, so the double in the register can be compared
// for equality. 2.0 is above the maximum of 1.0, and the write is refused as out of range.
TEST_F(NodeMapTest, FloatWriteWidensToDouble) {
    Load(DeviceXml());
    ASSERT_EQ(parse->SetFloatValue("Gain", 0.125f), 0u);
    uint64_t bits = space.Get64(kGainAddr);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    EXPECT_EQ(d, 0.125);
    EXPECT_EQ(parse->SetFloatValue("Gain", 2.0f), 0x80190102u);
}

// ------------------------------------------------------------------------------- enumerations

TEST_F(NodeMapTest, EnumerationReadFillsOnlyTheStoredEntries) {
    // The register has to hold the value of a listed entry, or the read would fail before any
    // field is filled.
    space.Put64(kPixelFormatAddr, 17825799);
    Load(DeviceXml());
    QZFG_ENUM_VALUE v = Filled<QZFG_ENUM_VALUE>(0xEE);
    ASSERT_EQ(parse->GetEnumValue("PixelFormat", &v, false), 0u);
    EXPECT_EQ(v.nValue, 17825799u);
    EXPECT_STREQ(v.chSymbolic, "Mono16");
    ASSERT_EQ(v.nEntryCount, 3u);
    EXPECT_STREQ(v.chEntrySymbolic[0], "Mono8");
    EXPECT_STREQ(v.chEntrySymbolic[1], "Mono16");
    EXPECT_STREQ(v.chEntrySymbolic[2], "HighBit");
    EXPECT_EQ(v.nEntryValue[0], 17301505u);
    // The top bit survives in the unsigned 32-bit field: 0x80000000 is neither clipped nor turned
    // negative.
    EXPECT_EQ(v.nEntryValue[2], 0x80000000u);
    // Elements past the count and the reserved words are not written.
    EXPECT_EQ(v.nEntryValue[3], 0xEEEEEEEEu);
    EXPECT_EQ(static_cast<uint8_t>(v.chEntrySymbolic[3][0]), 0xEE);
    for (uint32_t r : v.nReserved) EXPECT_EQ(r, 0xEEEEEEEEu);
}

// The record has room for 64 entries. 64 fills it silently; 65 still succeeds, keeps the first 64
// and logs one warning with the real count. Entry values start at 1, so the last kept entry's
// value equals the count: E63 holds 64.
TEST_F(NodeMapTest, EnumerationKeepsAtMost64EntriesAndWarnsBeyond) {
    struct Case {
        int n;
        bool bWarn;
    };
    for (const Case& c : {Case{63, false}, Case{64, false}, Case{65, true}, Case{70, true}}) {
        SCOPED_TRACE(c.n);
        // A new object for each count, because a second load into the same one is refused.
        CQzXmlParse p("IF0", "DEV0");
        const std::string xml = ManyEntriesXml("Many", c.n);
        ASSERT_EQ(p.XML_LoadFromData(&port, xml.data(), static_cast<uint32_t>(xml.size())), 0u);
        QZFG_ENUM_VALUE v{};
        LogCapture log;
        ASSERT_EQ(p.GetEnumValue("Many", &v, false), 0u);
        const auto lines = log.Finish();
        EXPECT_EQ(v.nEntryCount, static_cast<uint32_t>(c.n < 64 ? c.n : 64));
        EXPECT_STREQ(v.chEntrySymbolic[0], "E0");
        EXPECT_STREQ(v.chEntrySymbolic[v.nEntryCount - 1], ("E" + std::to_string(v.nEntryCount - 1)).c_str());
        EXPECT_EQ(v.nEntryValue[v.nEntryCount - 1], v.nEntryCount);
        if (c.bWarn) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, "Warning");
            EXPECT_EQ(lines[0].message, "Too many entries, EntryCount[" + std::to_string(c.n) +
                                            "], MaxCountSupported[64], strValue[Many]");
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

// Names of 100 characters meet fields of 64, so 63 characters and a terminator remain. The record
// starts filled with 0x55, so a missing terminator would show as extra characters instead of being
// hidden by zeros.
TEST_F(NodeMapTest, LongSymbolicNamesAreCutWithTheirTerminator) {
    const std::string xml = ManyEntriesXml("Long", 2, 1, 100);
    Load(xml);
    QZFG_ENUM_VALUE v = Filled<QZFG_ENUM_VALUE>(0x55);
    ASSERT_EQ(parse->GetEnumValue("Long", &v, false), 0u);
    ASSERT_EQ(v.nEntryCount, 2u);
    const std::string full0 = "E0" + std::string(98, 'x');
    EXPECT_EQ(std::string(v.chSymbolic), full0.substr(0, 63));
    EXPECT_EQ(std::string(v.chEntrySymbolic[1]), ("E1" + std::string(98, 'x')).substr(0, 63));
    EXPECT_EQ(v.chEntrySymbolic[1][63], '\0');
    EXPECT_EQ(v.nEntryValue[0], 1u);  // the field after the names is intact
}

TEST_F(NodeMapTest, EnumerationWrites) {
    Load(DeviceXml());
    // By value: widened without sign, so the top bit gives a positive 64-bit value.
    ASSERT_EQ(parse->SetEnumValue("PixelFormat", 0x80000000u), 0u);
    EXPECT_EQ(space.Get64(kPixelFormatAddr), 0x80000000ull);
    // An unknown number is out of range (0x80190102), whereas an unknown name below is an invalid
    // argument (0x80190009). Callers see two different codes for the two ways of missing an entry.
    EXPECT_EQ(parse->SetEnumValue("PixelFormat", 5), 0x80190102u);  // no such entry

    // By name: exact, case included; a miss writes nothing and says nothing.
    ASSERT_EQ(parse->SetEnumValueByString("PixelFormat", "Mono8"), 0u);
    EXPECT_EQ(space.Get64(kPixelFormatAddr), 17301505ull);
    // Forgets the two accepted writes, so the count checked below belongs to the three misses
    // alone. They cover a different case, a mere prefix and an empty name.
    space.ClearCalls();
    LogCapture log;
    EXPECT_EQ(parse->SetEnumValueByString("PixelFormat", "mono16"), 0x80190009u);
    EXPECT_EQ(parse->SetEnumValueByString("PixelFormat", "Mono"), 0x80190009u);
    EXPECT_EQ(parse->SetEnumValueByString("PixelFormat", ""), 0x80190009u);
    EXPECT_TRUE(log.Finish().empty());
    EXPECT_EQ(space.WritesAt(kPixelFormatAddr), 0u);
    EXPECT_EQ(space.Get64(kPixelFormatAddr), 17301505ull);
}

// 12345 belongs to no entry, so there is no symbolic name to report. The call fails with the
// generic code and leaves the record as it was, without a partly filled list.
TEST_F(NodeMapTest, EnumerationWhoseValueMatchesNoEntryIsGenericWithoutLine) {
    space.Put64(kPixelFormatAddr, 12345);
    Load(DeviceXml());
    QZFG_ENUM_VALUE v = Filled<QZFG_ENUM_VALUE>(0x11);
    const QZFG_ENUM_VALUE before = v;
    LogCapture log;
    EXPECT_EQ(parse->GetEnumValue("PixelFormat", &v, false), 0x80190100u);
    EXPECT_TRUE(log.Finish().empty());
    EXPECT_TRUE(SameBytes(v, before));
}

// ------------------------------------------------------------------------------- booleans, commands, strings

TEST_F(NodeMapTest, BooleanCommandAndStringAccess) {
    Load(DeviceXml());
    // Starts as true so that reading false proves the output was written.
    bool b = true;
    ASSERT_EQ(parse->GetBooleanValue("ReverseX", &b, false), 0u);
    EXPECT_FALSE(b);
    ASSERT_EQ(parse->SetBooleanValue("ReverseX", true), 0u);
    EXPECT_EQ(space.Get32(kReverseXAddr), 1u);
    ASSERT_EQ(parse->GetBooleanValue("ReverseX", &b, true), 0u);
    EXPECT_TRUE(b);

    ASSERT_EQ(parse->SetCommandValue("AcquisitionStart"), 0u);
    EXPECT_EQ(space.Get32(kStartAddr), 1u);

    ASSERT_EQ(parse->SetStringValue("DeviceUserID", "camera-left"), 0u);
    EXPECT_EQ(space.GetText(kUserIdAddr, 64), "camera-left");
    QZFG_STRING_VALUE s = Filled<QZFG_STRING_VALUE>(0x77);
    ASSERT_EQ(parse->GetStringValue("DeviceUserID", &s, true), 0u);
    EXPECT_STREQ(s.chValue, "camera-left");
    EXPECT_EQ(s.nMaxLength, 64);
    for (uint32_t r : s.nReserved) EXPECT_EQ(r, 0x77777777u);
    // The node holds 64 characters, so 80 are refused as out of range; a write is not shortened to
    // fit.
    EXPECT_EQ(parse->SetStringValue("DeviceUserID", std::string(80, 'n').c_str()), 0x80190102u);
}

// The register holds 299 characters and the result field 256 bytes. The read succeeds with the
// first 255, while nMaxLength reports the node's own 300, so a caller can notice that the text may
// be longer than what it got.
TEST_F(NodeMapTest, LongStringIsCutToTheFieldWithItsTerminator) {
    const std::string text(299, 'T');
    space.PutBytes(kLongTextAddr, text.data(), text.size());
    Load(DeviceXml());
    QZFG_STRING_VALUE s = Filled<QZFG_STRING_VALUE>(0x77);
    ASSERT_EQ(parse->GetStringValue("LongText", &s, false), 0u);
    EXPECT_EQ(std::string(s.chValue), text.substr(0, 255));
    EXPECT_EQ(s.chValue[255], '\0');
    EXPECT_EQ(s.nMaxLength, 300);
    for (uint32_t r : s.nReserved) EXPECT_EQ(r, 0x77777777u);
}

// ------------------------------------------------------------------------------- caching

// Each typed read hands its IgnoreCache on: set, the module is read again; clear, the value
// comes from the node map's cache (an interface reads with it set, a device with it clear).
TEST_F(NodeMapTest, IgnoreCacheDecidesWhetherTheModuleIsReadAgain) {
    struct Case {
        const char* what;
        uint64_t addr;
        std::function<uint32_t(CQzXmlParse&, bool)> read;
    };
    const Case cases[] = {
        {"int", kWidthAddr,
         [](CQzXmlParse& p, bool ic) {
             QZFG_INT_VALUE v{};
             return p.GetIntValue("Width", &v, ic);
         }},
        {"float", kGainAddr,
         [](CQzXmlParse& p, bool ic) {
             QZFG_FLOAT_VALUE v{};
             return p.GetFloatValue("Gain", &v, ic);
         }},
        {"enum", kPixelFormatAddr,
         [](CQzXmlParse& p, bool ic) {
             QZFG_ENUM_VALUE v{};
             return p.GetEnumValue("PixelFormat", &v, ic);
         }},
        {"bool", kReverseXAddr,
         [](CQzXmlParse& p, bool ic) {
             bool b;
             return p.GetBooleanValue("ReverseX", &b, ic);
         }},
        {"string", kUserIdAddr,
         [](CQzXmlParse& p, bool ic) {
             QZFG_STRING_VALUE v{};
             return p.GetStringValue("DeviceUserID", &v, ic);
         }},
    };
    const std::string xml = DeviceXml();
    // Width and PixelFormat need valid contents, as a value below the minimum or without an entry
    // would make the typed read fail before caching could be judged.
    space.Put32(kWidthAddr, 32);
    space.Put64(kPixelFormatAddr, 17301505);
    for (const Case& c : cases) {
        for (bool ic : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.what << " IgnoreCache " << ic);
            // Each combination gets its own node map, so the first read always starts from an
            // empty cache.
            CQzXmlParse p("IF0", "DEV0");
            ASSERT_EQ(p.XML_LoadFromData(&port, xml.data(), static_cast<uint32_t>(xml.size())), 0u);
            // Drops accesses made during the load, leaving the counters to the two reads that
            // follow.
            space.ClearCalls();
            ASSERT_EQ(c.read(p, ic), 0u);
            const size_t first = space.ReadsAt(c.addr);
            // One typed read may touch the register more than once, so the test takes the first
            // read's count as its unit and expects it doubled or unchanged.
            EXPECT_GE(first, 1u);
            ASSERT_EQ(c.read(p, ic), 0u);
            if (ic) {
                EXPECT_EQ(space.ReadsAt(c.addr), 2 * first);
            } else {
                EXPECT_EQ(space.ReadsAt(c.addr), first);
            }
        }
    }
}

// The middle read returns the old 32 although the register already holds 48, which proves that the
// cache was in use. Without that step the final 48 would say nothing about invalidation.
TEST_F(NodeMapTest, InvalidationMakesCachedReadsFetchAgain) {
    space.Put32(kWidthAddr, 32);
    Load(DeviceXml());
    QZFG_INT_VALUE v{};
    ASSERT_EQ(parse->GetIntValue("Width", &v, false), 0u);
    space.Put32(kWidthAddr, 48);  // changed behind the node map's back
    ASSERT_EQ(parse->GetIntValue("Width", &v, false), 0u);
    EXPECT_EQ(v.nValue, 32);
    ASSERT_EQ(parse->InvalidateNodes(), 0u);
    ASSERT_EQ(parse->GetIntValue("Width", &v, false), 0u);
    EXPECT_EQ(v.nValue, 48);
}

// A producer failure during a typed read comes back as its converted code.
TEST_F(NodeMapTest, ProducerFailureDuringAReadIsItsCode) {
    Load(DeviceXml());
    // The producer's -1011 reaches the caller as 0x80190011 through the typed read. The later
    // -1015 goes through an access-mode query, which has no handler for result codes and reports
    // 0x80190009 with the catch-all line.
    space.nReadResult = -1011;
    QZFG_INT_VALUE v = Filled<QZFG_INT_VALUE>(0x42);
    const QZFG_INT_VALUE before = v;
    LogCapture log;
    EXPECT_EQ(parse->GetIntValue("Width", &v, true), 0x80190011u);
    uint32_t mode = 0;
    space.nReadResult = -1015;
    EXPECT_EQ(parse->GetNodeAccessMode("Guarded", &mode), 0x80190009u);  // the queries know no codes
    EXPECT_EQ(Messages(log.Finish()),
              (std::vector<std::string>{"Get Node Value, NodeName[Width], ErrCode[0x80190011]",
                                        "Unknow Exception"}));
    EXPECT_TRUE(SameBytes(v, before));
}

// ------------------------------------------------------------------------------- concurrency

// A device's heartbeat reads its node with IgnoreCache while exported calls read, write and
// invalidate the same node map: they meet only inside the node map, which serialises them.
TEST_F(NodeMapTest, HeartbeatReadsBesideExportedCallsOnOneObject) {
    space.Put32(kWidthAddr, 64);
    Load(DeviceXml());
    // Both threads count into one atomic. The main loop has no fatal assertion between starting
    // the thread and joining it; an early return there would destroy a joinable thread and end the
    // process.
    std::atomic<uint32_t> failures{0};
    std::thread heartbeat([&] {
        for (int i = 0; i < 300; ++i) {
            QZFG_INT_VALUE v{};
            // The writer stores 16, 32 and so on up to 1600, all multiples of 16 inside the
            // limits, so any other remainder means a damaged value.
            if (parse->GetIntValue("Width", &v, true) != 0 || v.nValue % 16 != 0) ++failures;
        }
    });
    for (int i = 0; i < 300; ++i) {
        if (parse->SetIntValue("Width", 16 * (1 + i % 100)) != 0) ++failures;
        QZFG_ENUM_VALUE e{};
        // The write by name comes before the read by value, so the register holds a listed entry
        // when GetEnumValue looks it up.
        if (parse->SetEnumValueByString("PixelFormat", (i & 1) ? "Mono8" : "Mono16") != 0) ++failures;
        if (parse->GetEnumValue("PixelFormat", &e, false) != 0) ++failures;
        if (i % 50 == 0 && parse->InvalidateNodes() != 0) ++failures;
    }
    // Joining first makes the count final and keeps the thread from using the fixture after the
    // test ends.
    heartbeat.join();
    EXPECT_EQ(failures.load(), 0u);
}
