// The event selector list: names and 16-bit values of the "EventSelector" entries, its limits
// and its failures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

#include "DeviceXml.h"
#include "QzTransportLayer.h"
#include "QzXmlParse.h"
#include "XmlParsePeer.h"
#include "XmlTestSupport.h"

using namespace xmltest;

namespace {

// Every test here ends in GetEventSelectorList and compares its return code with the filled list
// or the captured log. SetUp ties the port to a register space and fills the list with the byte
// 0x6B, so that fields the call did not write can be recognised. The plain cases go through
// LoadAndList, which loads a node map from XML text and asks for the list. The later ones build
// the parser themselves, to fail register reads or to put a scripted node map in its place. The
// failure tests that preset nEventCount expect it back unchanged.
class EventSelectorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port.SetCtiInfo(MakeCtiInfo());
        port.SetPortHandle(&space);
        list.reset(new EVENT_SELECTOR_LIST);
        std::memset(list.get(), 0x6B, sizeof *list);
        // The count needs a defined start, as the fill above would leave 0x6B bytes in it too.
        list->nEventCount = 0;
    }
    // The capture starts after the load, so the lines handed back belong to the list call alone.
    // Pass no pLines when only the code matters.
    uint32_t LoadAndList(const std::string& xml, std::vector<LogLine>* pLines = nullptr) {
        CQzXmlParse p("IF0", "DEV0");
        EXPECT_EQ(p.XML_LoadFromData(&port, xml.data(), static_cast<uint32_t>(xml.size())), 0u);
        LogCapture log;
        const uint32_t r = p.GetEventSelectorList(list.get());
        const auto lines = log.Finish();
        if (pLines) *pLines = lines;
        return r;
    }
    // Declared before port and so destroyed after it, since port is given this address in SetUp.
    RegisterSpace space{0x1000};
    CTransportLayer port;
    std::unique_ptr<EVENT_SELECTOR_LIST> list;
};

}  // namespace

TEST_F(EventSelectorTest, NamesAndValuesInTheNodeMapsOrder) {
    const std::string xml = XmlDoc(
        "<Enumeration Name=\"EventSelector\">"
        "<EnumEntry Name=\"FrameStart\"><Value>36866</Value></EnumEntry>"
        "<EnumEntry Name=\"ExposureEnd\"><Value>74565</Value></EnumEntry>"  // 0x12345
        "<Value>36866</Value></Enumeration>");
    std::vector<LogLine> lines;
    ASSERT_EQ(LoadAndList(xml, &lines), 0u);
    EXPECT_TRUE(lines.empty());
    ASSERT_EQ(list->nEventCount, 2u);
    EXPECT_STREQ(list->entries[0].chEventName, "FrameStart");
    // 36866 is 0x9002, which has the top bit of 16 set: a signed field would read back as -28670.
    EXPECT_EQ(list->entries[0].nEventValue, 36866);
    EXPECT_STREQ(list->entries[1].chEventName, "ExposureEnd");
    EXPECT_EQ(list->entries[1].nEventValue, 0x2345);                         // low 16 bits only
    EXPECT_EQ(static_cast<uint8_t>(list->entries[2].chEventName[0]), 0x6B);  // the rest untouched
}

TEST_F(EventSelectorTest, AtMost256EntriesWithAWarningFromThe256th) {
    struct Case {
        int n;
        bool bWarn;
    };
    // 256 entries all fit and still warn, so the warning marks a full list and not a lost entry.
    // 255 is the largest quiet count.
    for (const Case& c : {Case{255, false}, Case{256, true}, Case{300, true}}) {
        SCOPED_TRACE(c.n);
        // SetUp runs once for the three cases, so names left by the case before are cleared here.
        std::memset(list.get(), 0, sizeof *list);
        std::vector<LogLine> lines;
        ASSERT_EQ(LoadAndList(ManyEntriesXml("EventSelector", c.n, 0x9000), &lines), 0u);
        // For 300 entries stored is 256, so the last one checked is index 255: name "E255", value
        // 0x9000 + 255 = 0x90FF.
        const uint32_t stored = c.n < 256 ? c.n : 256;
        ASSERT_EQ(list->nEventCount, stored);
        EXPECT_STREQ(list->entries[0].chEventName, "E0");
        EXPECT_STREQ(list->entries[stored - 1].chEventName, ("E" + std::to_string(stored - 1)).c_str());
        EXPECT_EQ(list->entries[stored - 1].nEventValue, 0x9000 + stored - 1);
        if (c.bWarn) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, "Warning");
            EXPECT_EQ(lines[0].method, "GetEventSelectorList");
            // The line gives the number of entries found, 300 in the last case, while the list's
            // own count stops at 256.
            EXPECT_EQ(lines[0].message, "Too many EventEntries, EventCount[" + std::to_string(c.n) +
                                            "], MaxCountSupported[256]");
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST_F(EventSelectorTest, LongNamesAreCutInsideTheirField) {
    ASSERT_EQ(LoadAndList(ManyEntriesXml("EventSelector", 2, 1, 200)), 0u);
    ASSERT_EQ(list->nEventCount, 2u);
    // The names are 200 characters long, "E0" and 198 times 'x'. 127 of them are kept, which
    // leaves index 127 for the terminator.
    EXPECT_EQ(std::string(list->entries[0].chEventName), ("E0" + std::string(198, 'x')).substr(0, 127));
    EXPECT_EQ(list->entries[0].chEventName[127], '\0');
    EXPECT_EQ(list->entries[0].nEventValue, 1);  // the field after the name is intact
}

TEST_F(EventSelectorTest, MissingOrMistypedSelectorIsNotImplemented) {
    const std::string none = XmlDoc("<Integer Name=\"Other\"><Value>1</Value></Integer>");
    const std::string integer = XmlDoc("<Integer Name=\"EventSelector\"><Value>1</Value></Integer>");
    for (const std::string* xml : {&none, &integer}) {
        // Neither map could produce 7, so finding it afterwards shows that the count was not
        // written.
        list->nEventCount = 7;
        std::vector<LogLine> lines;
        EXPECT_EQ(LoadAndList(*xml, &lines), 0x80190003u);
        EXPECT_EQ(Messages(lines),
                  std::vector<std::string>{"Get Node value, Node does not exist, NodeName[EventSelector]"});
        EXPECT_EQ(list->nEventCount, 7u);
    }
}

TEST_F(EventSelectorTest, ArgumentAndMapChecks) {
    CQzXmlParse p("IF0", "DEV0");
    LogCapture log;
    // This parser has no map either, yet the null list decides the code: the argument is checked
    // before the map.
    EXPECT_EQ(p.GetEventSelectorList(nullptr), 0x80190009u);
    EXPECT_EQ(p.GetEventSelectorList(list.get()), 0x80190002u);  // no map, no line
    EXPECT_EQ(Messages(log.Finish()), std::vector<std::string>{"pEventSelectorList[null], nRet[80190009]"});
}

// Entries whose availability sits behind a register: what the port throws ends the walk
// with the generic code, and the count keeps its previous value.
TEST_F(EventSelectorTest, FailuresInsideTheWalkKeepTheCount) {
    // NoCache makes the availability a fresh register read on each query, so the result set on the
    // register space below takes effect at once, both when it fails and when it recovers.
    const std::string xml =
        XmlDoc(Reg("IntReg", "EvAvail", 0x40, 4, "RO", "<Cachable>NoCache</Cachable>") +
               "<Enumeration Name=\"EventSelector\">"
               "<EnumEntry Name=\"FrameStart\"><Value>1</Value></EnumEntry>"
               "<EnumEntry Name=\"Late\"><pIsAvailable>EvAvail</pIsAvailable><Value>2</Value></EnumEntry>"
               "<Value>1</Value></Enumeration>");
    space.Put32(0x40, 1);
    CQzXmlParse p("IF0", "DEV0");
    ASSERT_EQ(p.XML_LoadFromData(&port, xml.data(), static_cast<uint32_t>(xml.size())), 0u);
    list->nEventCount = 3;
    // Set after the load, so that only the walk meets the failing read.
    space.nReadResult = -1011;  // the producer times out: a result code is "other" here
    LogCapture log;
    EXPECT_EQ(p.GetEventSelectorList(list.get()), 0x80190100u);
    EXPECT_EQ(Messages(log.Finish()),
              std::vector<std::string>{"Get Event Selector List failed, Other error."});
    EXPECT_EQ(list->nEventCount, 3u);
    space.nReadResult = 0;
    // The same parser works again once reads succeed. The register holds 1, so "Late" is available
    // and both entries are counted.
    ASSERT_EQ(p.GetEventSelectorList(list.get()), 0u);
    EXPECT_EQ(list->nEventCount, 2u);
}

// Every exception class ends the same way here, unlike the typed accesses.
TEST_F(EventSelectorTest, NoFinerMappingByExceptionClass) {
    struct Case {
        std::function<void()> raise;
        const char* line;
    };
    // GenICam exceptions put their own text in the brackets. A thrown result code and a standard
    // exception share the fixed "Other error." line, so neither 80190011 nor "x" shows up in the
    // log.
    const Case cases[] = {
        {[] { throw GenICam::TimeoutException("t"); }, "Get Event Selector List failed, GenericException[t]"},
        {[] { throw GenICam::InvalidArgumentException("i"); },
         "Get Event Selector List failed, GenericException[i]"},
        {[] { throw GenICam::GenericException("g"); }, "Get Event Selector List failed, GenericException[g]"},
        {[] { QzThrowCode(0x80190011u); }, "Get Event Selector List failed, Other error."},
        {[] { throw std::logic_error("x"); }, "Get Event Selector List failed, Other error."},
    };
    for (const Case& c : cases) {
        CQzXmlParse p("IF0", "DEV0");
        auto* ref = new ScriptedRef;
        ref->script = c.raise;
        CQzXmlParseTestPeer::SetRef(p, ref);
        list->nEventCount = 4;
        LogCapture log;
        EXPECT_EQ(p.GetEventSelectorList(list.get()), 0x80190100u);
        EXPECT_EQ(Messages(log.Finish()), std::vector<std::string>{c.line});
        EXPECT_EQ(list->nEventCount, 4u);
    }
}

// A listed name without an entry is treated as a missing selector, not followed.
TEST_F(EventSelectorTest, ListedNameWithoutEntryIsAMissingNode) {
    FakeEntry a("FrameStart", 5);
    FakeEnum e("EventSelector");
    // The fake names two entries but can hand out only one of them. "FrameStart" comes first and
    // resolves, so the walk has already met a good entry when it reaches "Ghost".
    e.listed = {"FrameStart", "Ghost"};
    e.entries = {&a};
    CQzXmlParse p("IF0", "DEV0");
    auto* ref = new ScriptedRef;
    ref->pNode = &e;
    CQzXmlParseTestPeer::SetRef(p, ref);
    list->nEventCount = 0;
    LogCapture log;
    EXPECT_EQ(p.GetEventSelectorList(list.get()), 0x80190003u);
    EXPECT_EQ(Messages(log.Finish()),
              std::vector<std::string>{"Get Node value, Node does not exist, NodeName[EventSelector]"});
    // Still 0 although the first entry was good: the count is not raised entry by entry.
    EXPECT_EQ(list->nEventCount, 0u);
}
