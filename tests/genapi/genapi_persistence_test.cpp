// CFeatureBag: what is stored (and in which order), selector walks, the text form and its parser,
// loading with its error list and verification, and round trips over the shared descriptions.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "ReferenceScenario.h"

namespace {

using namespace GenApi;
using qztest::Lines;
using qztest::MemoryPort;
using qztest::Xml;

// Streamable RW features of every kind, a selector pair and things that must not be stored.
const char* const kFeatures = R"(
<Category Name="Root"><pFeature>Width</pFeature><pFeature>Gain</pFeature></Category>
<Integer Name="Width"><Streamable>Yes</Streamable><pValue>WidthReg</pValue><Min>0</Min><Max>4096</Max><Inc>2</Inc></Integer>
<IntReg Name="WidthReg"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<Float Name="Gain"><Streamable>Yes</Streamable><pValue>GainReg</pValue><Min>0</Min><Max>48</Max></Float>
<FloatReg Name="GainReg"><Address>0x18</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>LittleEndian</Endianess></FloatReg>
<Boolean Name="Reverse"><Streamable>Yes</Streamable><pValue>ReverseReg</pValue></Boolean>
<IntReg Name="ReverseReg"><Address>0x20</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<Enumeration Name="Mode"><Streamable>Yes</Streamable>
  <EnumEntry Name="Off"><Value>0</Value></EnumEntry><EnumEntry Name="On"><Value>1</Value></EnumEntry>
  <pValue>ModeReg</pValue></Enumeration>
<IntReg Name="ModeReg"><Address>0x24</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<StringReg Name="UserName"><Streamable>Yes</Streamable><Address>0x40</Address><Length>32</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>
<Integer Name="ReadOnly"><Streamable>Yes</Streamable><pValue>RoReg</pValue></Integer>
<IntReg Name="RoReg"><Address>0x28</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<Integer Name="NotStreamable"><pValue>WidthReg</pValue></Integer>
<Command Name="Start"><Streamable>Yes</Streamable><pValue>StartReg</pValue><CommandValue>1</CommandValue></Command>
<IntReg Name="StartReg"><Address>0x2C</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<Enumeration Name="LineSelector">
  <EnumEntry Name="Line0"><Value>0</Value></EnumEntry>
  <EnumEntry Name="Line1"><Value>1</Value></EnumEntry>
  <EnumEntry Name="Line2"><Value>2</Value><pIsAvailable>Never</pIsAvailable></EnumEntry>
  <EnumEntry Name="Line3"><Value>3</Value></EnumEntry>
  <pValue>LineSelReg</pValue><pSelected>LineInverter</pSelected></Enumeration>
<IntReg Name="LineSelReg"><Address>0x30</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<Integer Name="Never"><Value>0</Value></Integer>
<Integer Name="LineInverter"><Streamable>Yes</Streamable><pValue>InvReg</pValue><Min>0</Min><Max>100</Max></Integer>
<IntReg Name="InvReg"><pIndex Offset="4">LineSelReg</pIndex><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
)";

// Members are destroyed in reverse order, so the map goes before the port it is connected to; keep
// port declared ahead of map. The in-memory port also lets a test set up and inspect registers
// without going through the nodes.
struct Fixture {
    explicit Fixture(const std::string& body = kFeatures) {
        // Loading comes before connecting, because the port is attached to a node by its name
        // "Device" and that node has to exist by then.
        map._LoadXMLFromString(Xml(body));
        map._Connect(&port, "Device");
    }
    INodeMap* Map() { return map._Ptr; }
    template <class T>
    T* Node(const char* name) {
        // An unknown name or a node without the interface T gives null here. The tests dereference
        // the result directly, so a misspelt name ends in a crash and not in a failed expectation.
        return dynamic_cast<T*>(map._GetNode(name));
    }
    MemoryPort port;
    CNodeMapRef map;
};

std::string Text(const CFeatureBag& bag) {
    std::ostringstream s;
    s << bag;
    return s.str();
}

// A refused stream throws out of this helper, so it suits well-formed text only. The test for
// refused streams extracts into a bag of its own, to look at the bag after the exception.
CFeatureBag Parse(const std::string& text) {
    std::istringstream in(text);
    CFeatureBag bag;
    in >> bag;
    return bag;
}

// The nine entries are Width, Gain, Reverse, Mode and UserName, then LineInverter once for each of
// three selector entries, then LineSelector itself. ReadOnly is left out for its access mode,
// NotStreamable for the missing flag and Start as a command. LineSelector does not carry the
// Streamable flag; it is recorded because it selects a stored feature.
TEST(FeatureBagStore, StoresReadableWritableStreamablesInNodeOrderWithSelectorWalks) {
    Fixture f;
    f.port.PutLE(0x10, 640, 4);
    f.port.PutLE(0x24, 1, 4);
    f.port.PutLE(0x30, 1, 4);  // LineSelector starts at Line1
    // InvReg lies at 0x100 plus 4 times the selector register, so each line has its own register,
    // holding 10 to 13. The 12 belongs to Line2 and must not turn up in the text.
    for (int i = 0; i < 4; ++i) f.port.PutLE(0x100 + 4 * i, 10 + i, 4);
    // The register is 32 bytes long; the zero after "cam" ends the text, so the stored value has
    // three characters.
    f.port.Put(0x40, {'c', 'a', 'm', 0});
    f.Node<IFloat>("Gain")->SetValue(2.5);

    CFeatureBag bag;
    EXPECT_EQ(bag.StoreToBag(f.Map()), 9);
    const std::vector<std::string> lines = Lines(Text(bag));
    // Three header lines come first, then one line per entry with a tab after the name.
    // Enumerations are written by entry name, not number: register value 1 becomes On. An entry
    // under a selector carries that state in braces ahead of its value.
    const std::vector<std::string> want{
        "# {05D8C294-F295-4dfb-9D01-096BD04049F4}",
        "# GenApi persistence file (version 3.0.1)",
        "# Device = TestVendor::TestModel --  -- Device version = 1.0.0 -- Product GUID = "
        "00000000-0000-0000-0000-000000000000 -- Product version GUID = 00000000-0000-0000-0000-000000000001",
        "Width\t640",
        "Gain\t2.5",
        "Reverse\t0",
        "Mode\tOn",
        "UserName\tcam",
        // The unavailable Line2 is skipped; the selector ends where it was.
        "LineInverter\t{LineSelector=Line0}\t10",
        "LineInverter\t{LineSelector=Line1}\t11",
        "LineInverter\t{LineSelector=Line3}\t13",
        "LineSelector\tLine1",
    };
    EXPECT_EQ(lines, want);
    // The text could show Line1 even if the walk had left the hardware on Line3, so the register
    // is checked as well.
    EXPECT_EQ(f.port.GetLE(0x30, 4), 1u);
}

// Root is walked depth first: Sub comes first and gives C and A, and only then Root's own A, which
// is already stored. A breadth-first walk would put A ahead of C. B is in no category and follows
// at the end.
TEST(FeatureBagStore, CategoryTreeOrderFirstThenTheOtherNodes) {
    const std::string body = R"(
<Category Name="Root"><pFeature>Sub</pFeature><pFeature>A</pFeature></Category>
<Category Name="Sub"><pFeature>C</pFeature><pFeature>A</pFeature></Category>
<Integer Name="A"><Streamable>Yes</Streamable><Value>1</Value></Integer>
<Integer Name="B"><Streamable>Yes</Streamable><Value>2</Value></Integer>
<Integer Name="C"><Streamable>Yes</Streamable><Value>3</Value></Integer>
)";
    Fixture f(body);
    CFeatureBag bag;
    EXPECT_EQ(bag.StoreToBag(f.Map()), 3);
    EXPECT_EQ(bag.GetNames(), (gcstring_vector{"C", "A", "B"}));
}

TEST(FeatureBagStore, AFloatIsStoredOnlyWithReadableLimits) {
    const std::string body = R"(
<Float Name="Rate"><Streamable>Yes</Streamable><Value>2.5</Value><pMax>BadMax</pMax></Float>
<SwissKnife Name="BadMax"><pVariable Name="Z">Zero</pVariable><Formula>1 / Z</Formula></SwissKnife>
<Integer Name="Zero"><Value>0</Value></Integer>
<Float Name="Fine"><Streamable>Yes</Streamable><Value>1.5</Value></Float>
)";
    Fixture f(body);
    CFeatureBag bag;
    // Rate's maximum is 1 / Z with Z = 0, so reading the limit fails. That failure leaves
    // StoreToBag as an exception and ends the whole store; it does not just drop the one entry.
    EXPECT_THROW(bag.StoreToBag(f.Map()), GenICam::LogicalErrorException);
    // Its value alone reads.
    EXPECT_EQ(f.Node<IFloat>("Rate")->GetValue(), 2.5);
}

// Eight entries remain of the usual nine: the three LineInverter states are still walked, but the
// selector's own line is missing, since its starting entry Line2 is not available.
TEST(FeatureBagStore, ASelectorOnAnUnavailableEntryIsSetBackButNotRecorded) {
    Fixture f;
    f.port.PutLE(0x30, 2, 4);  // Line2, which is not available
    CFeatureBag bag;
    EXPECT_EQ(bag.StoreToBag(f.Map()), 8);
    const gcstring_vector& names = bag.GetNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "LineSelector"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "LineInverter"), 3);
    // The walk has to put back the raw value 2 although the entry behind it is unavailable;
    // otherwise a store would change the device.
    EXPECT_EQ(f.port.GetLE(0x30, 4), 2u);
}

// Bank selects Channel and Channel selects Level, so Level depends on both through the chain. The
// walk covers 2 banks times 3 channels, and the two selector entries bring the count from 6 to 8.
TEST(FeatureBagStore, NestedSelectorsWalkOuterFirstAndRestoreBoth) {
    const std::string body = R"(
<Integer Name="Bank"><pValue>BankReg</pValue><Min>0</Min><Max>1</Max><pSelected>Channel</pSelected></Integer>
<IntReg Name="BankReg"><Address>0x0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<Integer Name="Channel"><pValue>ChReg</pValue><Min>0</Min><Max>2</Max><pSelected>Level</pSelected></Integer>
<IntReg Name="ChReg"><Address>0x4</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<Integer Name="Level"><Streamable>Yes</Streamable><pValue>LevelReg</pValue></Integer>
<IntReg Name="LevelReg"><pIndex Offset="16">BankReg</pIndex><pIndex Offset="4">ChReg</pIndex><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
)";
    Fixture f(body);
    f.port.PutLE(0x0, 1, 4);
    f.port.PutLE(0x4, 2, 4);
    // Each state has its own address and value: Bank 1 with Channel 2 is 0x100 + 16 + 8 = 0x118
    // and holds 112. A walk that mixed up the selectors would therefore show a wrong number.
    for (int b = 0; b < 2; ++b)
        for (int c = 0; c < 3; ++c) f.port.PutLE(0x100 + 16 * b + 4 * c, 100 + 10 * b + c, 4);
    CFeatureBag bag;
    EXPECT_EQ(bag.StoreToBag(f.Map()), 8);
    std::vector<std::string> lines = Lines(Text(bag));
    // Drops the magic, version and device lines, so that only entries are compared.
    lines.erase(lines.begin(), lines.begin() + 3);
    // The outer selector is named first within the braces and changes slowest. The selectors' own
    // values, 1 and 2 as set up before the store, close the list, outer one first.
    const std::vector<std::string> want{
        "Level\t{Bank=0\tChannel=0}\t100", "Level\t{Bank=0\tChannel=1}\t101", "Level\t{Bank=0\tChannel=2}\t102",
        "Level\t{Bank=1\tChannel=0}\t110", "Level\t{Bank=1\tChannel=1}\t111", "Level\t{Bank=1\tChannel=2}\t112",
        "Bank\t1",                         "Channel\t2",
    };
    EXPECT_EQ(lines, want);
    EXPECT_EQ(f.port.GetLE(0x0, 4), 1u);
    EXPECT_EQ(f.port.GetLE(0x4, 4), 2u);

    // Loading into a map whose selectors and values are elsewhere restores every state.
    Fixture g(body);
    // The bag goes through its text form first, so the load below also depends on the braces with
    // two tab-separated selectors surviving the parser.
    CFeatureBag copy = Parse(Text(bag));
    gcstring_vector errors;
    EXPECT_TRUE(copy.LoadFromBag(g.Map(), true, &errors)) << (errors.empty() ? "" : errors[0]);
    for (int b = 0; b < 2; ++b)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(g.port.GetLE(0x100 + 16 * b + 4 * c, 4), 100u + 10 * b + c);
    // The fresh map began with both selector registers at 0. The closing Bank and Channel entries
    // must leave them at 1 and 2, whatever states the Level entries went through.
    EXPECT_EQ(g.port.GetLE(0x0, 4), 1u);
    EXPECT_EQ(g.port.GetLE(0x4, 4), 2u);
}

TEST(FeatureBagStore, LimitAndValuesWithLineBreaks) {
    Fixture f;
    CFeatureBag bag;
    EXPECT_EQ(bag.StoreToBag(f.Map(), 2), 2);
    EXPECT_EQ(bag.GetNames(), (gcstring_vector{"Width", "Gain"}));
    // A limit of 0 means no entries at all, not "unlimited". Each store also replaces what the bag
    // held, which the exact line count further down relies on when the same bag is used again.
    EXPECT_EQ(bag.StoreToBag(f.Map(), 0), 0);

    // A text holding a line break is never written: it would split its line.
    for (const char* bad : {"a\nWidth\t4", "a\rb"}) {
        f.Node<IString>("UserName")->SetValue(bad);
        EXPECT_EQ(bag.StoreToBag(f.Map()), 8);
        const std::string text = Text(bag);
        EXPECT_EQ(text.find("UserName"), std::string::npos);
        EXPECT_EQ(text.find('\r'), std::string::npos);
        // Three header lines and eight entries, the usual nine without UserName. A break that
        // slipped into a value would raise this count.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 8);
    }
}

TEST(FeatureBagStore, AFailedWalkRestoresTheSelectorAndPropagates) {
    // The selected feature is readable only for Line0: reading it under Line1 fails in the port.
    struct FailingPort : MemoryPort {
        void Read(void* b, int64_t a, int64_t l) override {
            // 0x104 is 0x100 + 4 * 1, the LineInverter register while the selector is on Line1, so
            // the walk gets through Line0 and fails at its second step.
            if (a == 0x104) throw 0x80190011u;
            MemoryPort::Read(b, a, l);
        }
    };
    FailingPort port;
    CNodeMapRef map;
    map._LoadXMLFromString(Xml(kFeatures));
    map._Connect(&port, "Device");
    // The start value 3 is one the walk has not reached when it fails. Finding 3 afterwards
    // therefore proves that the selector was written back, and not merely left where the walk
    // stopped, at 1.
    port.PutLE(0x30, 3, 4);
    CFeatureBag bag;
    // The port's own uint32_t must come out. An exception wrapped in a library type would not
    // match, and callers could no longer read the port's error code.
    EXPECT_THROW(bag.StoreToBag(map._Ptr), uint32_t);
    EXPECT_EQ(port.GetLE(0x30, 4), 3u);
}

// The input mixes what the parser has to accept: CR LF line ends, an unknown comment, an empty
// line, an empty value and a last line without an end. The version number in the header is not
// checked or kept: 3.4.0 goes in and 3.0.1 is written out.
TEST(FeatureBagText, ParserReadsCommentsCrLfAndKeepsTabsInValues) {
    const std::string text =
        "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\r\n"
        "# GenApi persistence file (version 3.4.0)\r\n"
        "# Device = V::M -- T\r\n"
        "# any other comment\r\n"
        "\r\n"
        "Width\t64\r\n"
        "UserName\t\r\n"
        "LineInverter\t{LineSelector=Line1}\t7\r\n"
        "Last\tno line end";
    const CFeatureBag bag = Parse(text);
    // The info is the device comment without its leading "# "; the unknown comment does not become
    // part of it.
    EXPECT_EQ(bag.GetInfo(), "Device = V::M -- T");
    EXPECT_EQ(bag.GetNames(), (gcstring_vector{"Width", "UserName", "LineInverter", "Last"}));
    // Only the first tab separates name and value. A selector state thus stays at the front of the
    // value, with its own tab, and is taken apart only when the bag is loaded.
    EXPECT_EQ(bag.GetValues(), (gcstring_vector{"64", "", "{LineSelector=Line1}\t7", "no line end"}));
    // Written again it is the same text, LF line ends.
    EXPECT_EQ(Text(bag),
              "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n# GenApi persistence file (version 3.0.1)\n"
              "# Device = V::M -- T\nWidth\t64\nUserName\t\nLineInverter\t{LineSelector=Line1}\t7\nLast\tno line end\n");
    // Only one CR is taken as part of the line end.
    EXPECT_EQ(Parse("# {05D8C294-F295-4dfb-9D01-096BD04049F4}\nA\tx\r\r\n").GetValues()[0], "x\r");
    // A bag that never held info writes the magic line alone.
    EXPECT_EQ(Text(CFeatureBag()), "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n");
}

TEST(FeatureBagText, RefusedStreams) {
    struct Case {
        std::string text;
        const char* message;
    };
    const std::string magic = "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n";
    const std::vector<Case> cases{
        {"", "The stream is eof"},
        {"Width\t4\n", "missing the magic GUID"},
        {"\n" + magic, "missing the magic GUID"},
        {std::string("\x89PNG\r\n\x1a\n\0\0\0", 11), "missing the magic GUID"},
        {magic + "Width 4\n", "Line 2"},                      // no tab
        {magic + "\tvalue\n", "Line 2"},                      // no name
        {magic + "A\t1\nB\t" + std::string(1, '\0') + "\n", "Line 3"},  // binary
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        // The bag already holds an entry, so the check after the failure can tell an untouched bag
        // from one that was cleared or partly filled.
        CFeatureBag bag = Parse(magic + "Kept\t1\n");
        try {
            in >> bag;
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const GenICam::RuntimeException& e) {
            // Only a part of the message is compared, which leaves the rest of the wording free to
            // change.
            EXPECT_NE(std::string(e.GetDescription()).find(c.message), std::string::npos) << e.GetDescription();
        }
        // A refused stream leaves the bag as it was.
        EXPECT_EQ(bag.GetNames(), gcstring_vector{"Kept"});
    }
}

// Ten entries, of which Width and Reverse are good. Reverse stands last on purpose: it is applied
// only if the load goes on after each of the eight failures before it.
TEST(FeatureBagLoad, AppliesWhatItCanAndListsEveryFailure) {
    Fixture f;
    const std::string text =
        "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n"
        "Width\t800\n"
        "Missing\t1\n"
        "ReadOnly\t5\n"
        "Width2\t{Nope=1}\t3\n"
        "Mode\tSideways\n"
        "Gain\t99\n"
        "Start\t1\n"
        "LineInverter\t{LineSelector=Line2}\t4\n"
        "LineInverter\t{LineSelector=Line3\n"
        "Reverse\t1\n";
    CFeatureBag bag = Parse(text);
    gcstring_vector errors;
    EXPECT_FALSE(bag.LoadFromBag(f.Map(), true, &errors));
    ASSERT_EQ(errors.size(), 8u);
    // The errors come in entry order. Width2 is reported by its own name, as the node is missing,
    // and not for its unknown selector Nope. Gain fails because 99 lies above the maximum of 48,
    // Mode because Sideways is no entry, and Start because it is a command.
    const char* const expect[] = {"'Missing'", "'ReadOnly' is not writable", "'Width2'", "'Mode'",
                                  "'Gain'",    "'Start'",                    "'LineSelector'", "malformed"};
    for (size_t i = 0; i < errors.size(); ++i)
        EXPECT_NE(errors[i].find(expect[i]), std::string::npos) << i << ": " << errors[i];
    // The good entries are applied; nothing was executed.
    EXPECT_EQ(f.port.GetLE(0x10, 4), 800u);
    EXPECT_EQ(f.port.GetLE(0x20, 4), 1u);
    // A stored command must not run on load: its register still holds 0, not the command value 1.
    EXPECT_EQ(f.port.GetLE(0x2C, 4), 0u);
    // Without an error list the result alone tells.
    EXPECT_FALSE(bag.LoadFromBag(f.Map(), true, nullptr));
}

TEST(FeatureBagLoad, VerifyReadsBackAndReportsWhatTheDeviceChanged) {
    // The device keeps only the low byte of Width.
    struct MaskingPort : MemoryPort {
        void Write(const void* b, int64_t a, int64_t l) override {
            MemoryPort::Write(b, a, l);
            // The mask is applied after the base class has stored the value, so the write itself
            // succeeds and only reading back shows the change: 258 & 0xFF is 2.
            if (a == 0x10) PutLE(0x10, GetLE(0x10, 4) & 0xFF, 4);
        }
    };
    MaskingPort port;
    CNodeMapRef map;
    map._LoadXMLFromString(Xml(kFeatures));
    map._Connect(&port, "Device");
    CFeatureBag bag = Parse("# {05D8C294-F295-4dfb-9D01-096BD04049F4}\nWidth\t0x10\nGain\t1.25\nWidth\t258\n");
    gcstring_vector errors;
    // Verification runs after all entries are written, not after each one. Checked at once, the
    // first Width would still read 16 and pass; at the end both Width entries find 2, while Gain
    // agrees.
    EXPECT_FALSE(bag.LoadFromBag(map._Ptr, true, &errors));
    ASSERT_EQ(errors.size(), 2u);  // 258 reads back as 2, twice (the first Width is now 2 as well)
    EXPECT_NE(errors[0].find("reads back '2'"), std::string::npos) << errors[0];
    errors.clear();
    // Without verification the same bag loads without an error, since no write was refused. The
    // altered Width then goes unnoticed.
    EXPECT_TRUE(bag.LoadFromBag(map._Ptr, false, &errors));
    EXPECT_TRUE(errors.empty());
    // "0x10" and "16" are the same value.
    CFeatureBag hex = Parse("# {05D8C294-F295-4dfb-9D01-096BD04049F4}\nWidth\t0x10\n");
    EXPECT_TRUE(hex.LoadFromBag(map._Ptr, true, &errors));
}

// A port error is not an entry that could not be applied: it ends the load or store at once and
// keeps its type, while refused values are collected as messages.
TEST(FeatureBagLoad, PortFailuresPassThroughUnchanged) {
    qztest::ThrowingPort<uint32_t> port(0x80190015u);
    CNodeMapRef map;
    map._LoadXMLFromString(Xml(kFeatures));
    map._Connect(&port, "Device");
    CFeatureBag bag = Parse("# {05D8C294-F295-4dfb-9D01-096BD04049F4}\nWidth\t16\n");
    EXPECT_THROW(bag.LoadFromBag(map._Ptr), uint32_t);
    EXPECT_THROW(bag.StoreToBag(map._Ptr), uint32_t);
    // A null map is refused with a library exception of its own, for storing and loading alike,
    // and the port plays no part in it.
    EXPECT_THROW(bag.StoreToBag(nullptr), GenICam::InvalidArgumentException);
    EXPECT_THROW(bag.LoadFromBag(nullptr), GenICam::InvalidArgumentException);
}

TEST(FeatureBagRoundTrip, HandMadeMapIntoAFreshMap) {
    Fixture f;
    f.Node<IInteger>("Width")->SetValue(1024);
    // 0.1 has no exact binary form. The exact comparison after the load holds only if the text
    // carries enough digits to give back the same double.
    f.Node<IFloat>("Gain")->SetValue(0.1);
    f.Node<IBoolean>("Reverse")->SetValue(true);
    f.Node<IEnumeration>("Mode")->FromString("On");
    // The tab and the '#' inside the name test the text form: just the first tab of a line
    // separates, and '#' marks a comment only at the start of a line.
    f.Node<IString>("UserName")->SetValue("left\tcamera #1");
    for (int i = 0; i < 4; ++i) f.port.PutLE(0x100 + 4 * i, 40 + i, 4);
    CFeatureBag bag;
    bag.StoreToBag(f.Map());
    const std::string text = Text(bag);

    Fixture g;
    CFeatureBag loaded = Parse(text);
    gcstring_vector errors;
    EXPECT_TRUE(loaded.LoadFromBag(g.Map(), true, &errors)) << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(g.Node<IInteger>("Width")->GetValue(), 1024);
    EXPECT_EQ(g.Node<IFloat>("Gain")->GetValue(), 0.1);
    EXPECT_TRUE(g.Node<IBoolean>("Reverse")->GetValue());
    EXPECT_EQ(g.Node<IString>("UserName")->GetValue(), "left\tcamera #1");
    for (int i : {0, 1, 3}) EXPECT_EQ(g.port.GetLE(0x100 + 4 * i, 4), 40u + i);
    EXPECT_EQ(g.port.GetLE(0x108, 4), 0u);  // Line2 was unavailable, so never stored
    CFeatureBag again;
    again.StoreToBag(g.Map());
    // Storing the second map gives the same text again, header, order and selector position
    // included, which also catches differences that the single checks above do not look at.
    EXPECT_EQ(Text(again), text);
}

// Every shared description over each reference image where a store succeeds: the text parses back
// to the same bag, and loading it into a fresh map over the same image does exactly what loading it
// back into the map it came from does (the same errors: images hold values a description refuses
// to be written, such as an entry that is not available), after which both store the same text.
TEST(FeatureBagRoundTrip, SharedDescriptions) {
    const std::string ref = qztest::ReferenceDir();
    const std::string xml = qztest::RealXmlDir();
    if (ref.empty() || xml.empty()) GTEST_SKIP() << "shared folders are absent";
    struct Side {
        CNodeMapRef map;
        std::unique_ptr<qztest::ImagePort> port;
        // The order matters: the port is created first, then the description is loaded, then both
        // are connected, and the scenario's settings come last, when there is a port behind the
        // nodes.
        Side(const std::string& path, const std::vector<uint8_t>& image, const qztest::Scenario& s)
            : port(new qztest::ImagePort(image)) {
            qztest::LoadDescription(map, path);
            map._Connect(port.get(), "Device");
            for (const auto& kv : s.sets) qztest::ApplySet(map._Ptr, kv.first, kv.second);
        }
    };
    int stored = 0, withEntries = 0, cleanLoads = 0;
    for (const qztest::Scenario& s : qztest::LoadScenarios(ref)) {
        // Scenarios without persistence data and those whose description cannot be opened are
        // passed over; the counters at the end keep this from emptying the test.
        if (s.persist.empty() || !std::ifstream(xml + "/" + s.xml)) continue;
        SCOPED_TRACE(s.output);
        const std::vector<uint8_t> image = qztest::MakeImage(s.mkregs);
        Side source(xml + "/" + s.xml, image, s);
        CFeatureBag bag;
        // Only library exceptions are taken as a reason to skip a scenario. Anything else, such as
        // an error thrown by a port, still fails the test.
        try {
            bag.StoreToBag(source.map._Ptr);
        } catch (const GenICam::GenericException&) {
            continue;  // the image holds a value the description cannot show
        }
        ++stored;
        if (!bag.GetNames().empty()) ++withEntries;
        const std::string text = Text(bag);
        CFeatureBag parsed = Parse(text);
        EXPECT_EQ(parsed.GetNames(), bag.GetNames());
        EXPECT_EQ(parsed.GetValues(), bag.GetValues());

        Side target(xml + "/" + s.xml, image, s);
        gcstring_vector selfErrors, errors;
        // Loading the source's own values back into it sets the yardstick. Whether it succeeds is
        // not asserted; the fresh map only has to give the same result and the same list of
        // errors.
        const bool selfOk = parsed.LoadFromBag(source.map._Ptr, true, &selfErrors);
        EXPECT_EQ(parsed.LoadFromBag(target.map._Ptr, true, &errors), selfOk);
        EXPECT_EQ(errors, selfErrors);
        if (selfOk) ++cleanLoads;
        CFeatureBag fromSource, fromTarget;
        fromSource.StoreToBag(source.map._Ptr);
        fromTarget.StoreToBag(target.map._Ptr);
        EXPECT_EQ(Text(fromTarget), Text(fromSource));
    }
    // Lower bounds keep the test from passing on nothing, if nearly every scenario were skipped,
    // stored an empty bag or loaded with errors.
    EXPECT_GT(stored, 20);
    EXPECT_GT(withEntries, 3);
    EXPECT_GT(cleanLoads, 10);
}

}  // namespace
