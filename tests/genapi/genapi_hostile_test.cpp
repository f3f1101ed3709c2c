// Device-supplied descriptions can be hostile: every case ends in an exception or is ignored,
// never in a crash, a hang or unbounded memory.
#include <gtest/gtest.h>

#include "GenApiTestSupport.h"

using namespace GenApi;

namespace {

// Loads malformed, contradictory, cyclic and oversized descriptions and pins down where each one
// fails. A document that cannot be parsed fails on loading and leaves no map behind. Otherwise the
// map is built, and a faulty node throws or reports itself unusable only when it is used, so that
// its neighbours keep working. Nesting, link chains and formulas are tested well beyond their
// limits, with smaller inputs beside some of them to show that ordinary descriptions still pass.
const char* kReg = "<Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>";

// Builds the deep and huge inputs. Opening and closing parts need the same count, or a case would
// fail for being unbalanced instead of too deep.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(GenApiHostile, DescriptionsThatMustNotBuild) {
    // The first four rows write out their own root element because the document structure is what
    // they test; the 5000 nested groups are well formed and are refused for depth alone. The last
    // two have a sound document around one bad number: 12abc must be refused as a whole, not read
    // as 12.
    const std::pair<const char*, std::string> rows[] = {
        {"not xml", "hello world"},
        {"unterminated", "<RegisterDescription><Integer Name=\"A\">"},
        {"wrong root", "<Foo><Integer Name=\"A\"><Value>1</Value></Integer></Foo>"},
        {"deep nesting", "<RegisterDescription>" + Repeat("<Group>", 5000) + Repeat("</Group>", 5000) +
                             "</RegisterDescription>"},
        {"bad number", qztest::Xml("<Integer Name=\"A\"><Value>12abc</Value></Integer>")},
        {"bad address", qztest::Xml(std::string("<IntReg Name=\"A\"><Address>zz</Address>") + kReg + "</IntReg>")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.first);
        CNodeMapRef ref;
        EXPECT_THROW(ref._LoadXMLFromString(r.second), GenICam::GenericException);
        // A failed load must not leave a half-built map for the caller to use.
        EXPECT_EQ(ref._Ptr, nullptr);
    }
}

TEST(GenApiHostile, UnknownElementsKindsAndDanglingLinksAreTolerated) {
    CNodeMapRef ref;
    // A link to a node that does not exist affects just what depends on it. Elements of unknown
    // kind, nodes without a name and the second node of a repeated name are left out, and the
    // loading goes on.
    ASSERT_NO_THROW(ref._LoadXMLFromString(qztest::Xml(std::string(R"(
      <FancyNewKind Name="X"><Value>1</Value></FancyNewKind>
      <Integer Name="A"><Value>1</Value><UnknownElement>zz</UnknownElement><pInvalidator>Nowhere</pInvalidator>
        <pSelected>Nowhere</pSelected><Extension><Deep><Deeper/></Deep></Extension></Integer>
      <Integer Name="A"><Value>2</Value></Integer>
      <Integer><Value>3</Value></Integer>
      <Category Name="Root"><pFeature>Nowhere</pFeature><pFeature>A</pFeature></Category>
      <Integer Name="Dangling"><pValue>Nowhere</pValue></Integer>
      <Integer Name="DanglingMin"><Value>1</Value><pMin>Nowhere</pMin></Integer>
      <IntReg Name="DanglingPort"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Nowhere</pPort></IntReg>
      <IntReg Name="NotAPort"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>A</pPort></IntReg>
      <IntSwissKnife Name="DanglingVar"><pVariable Name="Q">Nowhere</pVariable><Formula>Q</Formula></IntSwissKnife>
      <Enumeration Name="E"><EnumEntry><Value>1</Value></EnumEntry><EnumEntry Name="Ok"><Value>2</Value></EnumEntry><Value>2</Value></Enumeration>
    )"))));
    qztest::MemoryPort port;
    ref._Connect(&port);
    EXPECT_EQ(ref._GetNode("X"), nullptr);
    EXPECT_EQ(CIntegerPtr(ref._GetNode("A"))->GetValue(), 1);  // the first of two same names
    // A missing value target makes the node not implemented, and so does a pPort that names
    // something other than a port. A port that is merely missing gives NA instead.
    EXPECT_EQ(ref._GetNode("Dangling")->GetAccessMode(), NI);
    // The missing link is noticed when the minimum is asked for, not on loading.
    EXPECT_THROW(CIntegerPtr(ref._GetNode("DanglingMin"))->GetMin(), GenICam::PropertyException);
    EXPECT_EQ(ref._GetNode("DanglingPort")->GetAccessMode(), NA);  // as an unconnected port
    EXPECT_EQ(ref._GetNode("NotAPort")->GetAccessMode(), NI);
    EXPECT_THROW(CIntegerPtr(ref._GetNode("DanglingVar"))->GetValue(), GenICam::GenericException);
    StringList_t names;
    CEnumerationPtr(ref._GetNode("E"))->GetSymbolics(names);
    // The entry without a name is left out, and the enumeration goes on with the other one.
    EXPECT_EQ(names, StringList_t{"Ok"});
}


// Entries are tied to their enumeration before names are checked: a refused name must not leave
// either side pointing at a freed node (ASan shows it).
TEST(GenApiHostile, RepeatedEnumerationAndEntryNamesKeepTheFirst) {
    CNodeMapRef ref;
    // Three clashes in one description: entry A twice within E, the enumeration E itself twice,
    // and entry X of F, whose node name EnumEntry_F_X already belongs to an Integer.
    ASSERT_NO_THROW(ref._LoadXMLFromString(qztest::Xml(R"(
      <Enumeration Name="E"><EnumEntry Name="A"><Value>0</Value></EnumEntry><EnumEntry Name="A"><Value>1</Value></EnumEntry>
        <Value>0</Value></Enumeration>
      <Enumeration Name="E"><EnumEntry Name="B"><Value>1</Value></EnumEntry><Value>1</Value></Enumeration>
      <Integer Name="EnumEntry_F_X"><Value>5</Value></Integer>
      <Enumeration Name="F"><EnumEntry Name="X"><Value>3</Value></EnumEntry><Value>0</Value></Enumeration>
    )")));
    CEnumerationPtr e(ref._GetNode("E"));
    StringList_t names;
    e->GetSymbolics(names);
    EXPECT_EQ(names, StringList_t{"A"});
    // The first A has value 0 and the refused one has 1, so this shows which of them was kept.
    EXPECT_EQ(e->GetEntryByName("A")->GetValue(), 0);
    EXPECT_EQ(ref._GetNode("EnumEntry_E_B"), nullptr);  // went with its refused enumeration
    e->FromString("A");
    EXPECT_EQ(e->ToString(), "A");

    CEnumerationPtr f(ref._GetNode("F"));
    // F starts at 0, which none of its entries has, so the 3 read next can only come from looking
    // up X.
    f->FromString("X");  // the entry whose node name was taken still serves its enumeration
    EXPECT_EQ(f->GetIntValue(), 3);
    EXPECT_EQ(CIntegerPtr(ref._GetNode("EnumEntry_F_X"))->GetValue(), 5);
}
TEST(GenApiHostile, EntityDefinitionsAreNotExpanded) {
    CNodeMapRef ref;
    // Expanded, b is 8 times 16 = 128 characters, and the value uses it four times, 512 in all.
    // The bound of 64 below is smaller than a single b, so even one expansion would fail the test.
    std::string doc = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                      "<RegisterDescription><String Name=\"S\"><Value>&b;&b;&b;&b;</Value></String></RegisterDescription>";
    try {
        ref._LoadXMLFromString(doc);
    } catch (const GenICam::GenericException&) {
        return;  // refusing the document is fine too
    }
    EXPECT_LT(CStringPtr(ref._GetNode("S"))->GetValue().size(), 64u);
}

TEST(GenApiHostile, ReferenceCyclesAndFanOutEndInExceptions) {
    std::string fanOut;
    // Each level refers three times to the next: evaluating the top would take 3^40 steps.
    for (int i = 0; i < 40; ++i) {
        // Level i refers to level i + 1, and F40 is the constant that ends the descent. There is
        // no cycle here, so looking for repeated nodes would not stop the evaluation; the amount
        // of work itself has to be bounded.
        const std::string n = "F" + std::to_string(i), next = "F" + std::to_string(i + 1);
        fanOut += "<IntSwissKnife Name=\"" + n + "\"><pVariable Name=\"A\">" + next + "</pVariable><pVariable Name=\"B\">" +
                  next + "</pVariable><pVariable Name=\"C\">" + next + "</pVariable><Formula>A+B+C</Formula></IntSwissKnife>";
    }
    fanOut += "<Integer Name=\"F40\"><Value>1</Value></Integer>";
    CNodeMapRef ref;
    ASSERT_NO_THROW(ref._LoadXMLFromString(qztest::Xml(std::string(R"(
      <Integer Name="Self"><pValue>Self</pValue></Integer>
      <Integer Name="PingA"><pValue>PingB</pValue></Integer>
      <Integer Name="PingB"><pValue>PingA</pValue></Integer>
      <Integer Name="AvailSelf"><pIsAvailable>AvailSelf</pIsAvailable><Value>1</Value></Integer>
      <Integer Name="MinCycle"><Value>1</Value><pMin>MinCycle</pMin></Integer>
      <IntSwissKnife Name="KnifeCycle"><pVariable Name="K">KnifeCycle</pVariable><Formula>K+1</Formula></IntSwissKnife>
      <IntReg Name="AddrCycle"><pAddress>AddrCycle</pAddress><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="IndexCycle"><Address>0</Address><pIndex>IndexCycle</pIndex><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <Integer Name="LockCycle"><pIsLocked>LockCycle</pIsLocked><Value>1</Value></Integer>
      <Converter Name="ConvCycle"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>ConvCycle</pValue></Converter>
      <Enumeration Name="EnumCycle"><EnumEntry Name="A"><pIsAvailable>EnumCycle</pIsAvailable><Value>0</Value></EnumEntry><pValue>EnumCycle</pValue></Enumeration>
    )") + fanOut)));
    qztest::MemoryPort port;
    ref._Connect(&port);
    // These cover the different ways a value can depend on itself: directly, through a partner,
    // through a formula variable, through an address and through an index. F0 adds the fan-out
    // without a cycle.
    const char* readers[] = {"Self", "PingA", "KnifeCycle", "AddrCycle", "IndexCycle", "F0"};
    for (const char* n : readers) {
        SCOPED_TRACE(n);
        EXPECT_THROW(CIntegerPtr(ref._GetNode(n))->GetValue(), GenICam::GenericException);
    }
    // Writing follows the links too and needs the same protection as reading. Verification is off,
    // so the test does not lean on the checks made before a write.
    EXPECT_THROW(CIntegerPtr(ref._GetNode("PingA"))->SetValue(1, false), GenICam::GenericException);
    // A condition or limit that refers to its own constant value is no cycle.
    EXPECT_EQ(CIntegerPtr(ref._GetNode("AvailSelf"))->GetValue(), 1);
    // Its own value of 1 counts as locked, which leaves the node readable but not writable.
    EXPECT_EQ(ref._GetNode("LockCycle")->GetAccessMode(), RO);
    EXPECT_EQ(CIntegerPtr(ref._GetNode("MinCycle"))->GetMin(), 1);
    EXPECT_THROW(CFloatPtr(ref._GetNode("ConvCycle"))->GetValue(), GenICam::GenericException);
    EXPECT_THROW(ref._GetNode("EnumCycle")->GetAccessMode(), GenICam::GenericException);
    StringList_t names;
    // Listing the names has to ask whether each entry is available, and here that question leads
    // back to the enumeration.
    EXPECT_THROW(CEnumerationPtr(ref._GetNode("EnumCycle"))->GetSymbolics(names), GenICam::GenericException);
    // Writes that invalidate along cycles terminate too.
    EXPECT_NO_THROW(ref._InvalidateNodes());
    // After all the failed evaluations the map still answers for a node outside the cycles.
    EXPECT_EQ(CIntegerPtr(ref._GetNode("F40"))->GetValue(), 1);
}

TEST(GenApiHostile, AbsurdLengthsAndAddressesAreRefused) {
    CNodeMapRef ref;
    // Some of these look valid until the arithmetic is done. Overflow adds two addresses to one
    // past the largest signed 64-bit value. AtTheEnd starts within range, but its four bytes run
    // past the end. IndexOverflow multiplies 2^62 by 8. BadBits names bits that a 32-bit register
    // does not have, and Float2 has a length that fits neither a 4-byte nor an 8-byte float.
    ASSERT_NO_THROW(ref._LoadXMLFromString(qztest::Xml(R"(
      <Register Name="Huge"><Address>0</Address><Length>1000000000000</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></Register>
      <Register Name="Negative"><Address>0</Address><Length>-4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></Register>
      <StringReg Name="HugeText"><Address>0</Address><Length>0x7fffffffffffffff</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>
      <IntReg Name="Int9"><Address>0</Address><Length>9</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="Overflow"><Address>0x7fffffffffffffff</Address><Address>1</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="AtTheEnd"><Address>0x7ffffffffffffffe</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="NegAddr"><Address>-16</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <Integer Name="Big"><Value>0x4000000000000000</Value></Integer>
      <IntReg Name="IndexOverflow"><Address>0</Address><pIndex Offset="8">Big</pIndex><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <MaskedIntReg Name="BadBits"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><LSB>70</LSB><MSB>80</MSB></MaskedIntReg>
      <MaskedIntReg Name="SwappedBits"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><LSB>5</LSB><MSB>2</MSB></MaskedIntReg>
      <FloatReg Name="Float2"><Address>0</Address><Length>2</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></FloatReg>
      <Integer Name="ZeroInc"><Value>5</Value><Min>0</Min><Max>10</Max><Inc>0</Inc></Integer>
      <Integer Name="NegInc"><Value>5</Value><Min>0</Min><Max>10</Max><Inc>-3</Inc></Integer>
    )")));
    qztest::MemoryPort port;
    ref._Connect(&port);
    uint8_t b[8] = {};
    EXPECT_THROW(CRegisterPtr(ref._GetNode("Huge"))->Get(b, 8), GenICam::OutOfRangeException);
    // A request for no bytes must still fail, because the register's own length of -4 is what is
    // wrong.
    EXPECT_THROW(CRegisterPtr(ref._GetNode("Negative"))->Get(b, 0), GenICam::OutOfRangeException);
    EXPECT_THROW(CStringPtr(ref._GetNode("HugeText"))->GetValue(), GenICam::OutOfRangeException);
    const char* ints[] = {"Int9", "Overflow", "AtTheEnd", "NegAddr", "IndexOverflow", "BadBits", "SwappedBits"};
    for (const char* n : ints) {
        SCOPED_TRACE(n);
        EXPECT_THROW(CIntegerPtr(ref._GetNode(n))->GetValue(), GenICam::GenericException);
        // With verification off, the address, length and bit checks must still hold, or the write
        // would go out to the port.
        EXPECT_THROW(CIntegerPtr(ref._GetNode(n))->SetValue(0, false), GenICam::GenericException);
    }
    EXPECT_THROW(CFloatPtr(ref._GetNode("Float2"))->GetValue(), GenICam::OutOfRangeException);
    // The counters show that the refusals came before any transfer, not from an error the port
    // reported.
    EXPECT_EQ(port.reads.load(), 0);  // nothing reached the port
    EXPECT_EQ(port.writes.load(), 0);
    // A zero or negative increment must not divide by zero.
    EXPECT_NO_THROW(CIntegerPtr(ref._GetNode("ZeroInc"))->SetValue(7));
    EXPECT_NO_THROW(CIntegerPtr(ref._GetNode("NegInc"))->SetValue(7));
    EXPECT_EQ(CIntegerPtr(ref._GetNode("ZeroInc"))->GetInc(), 0);  // reported as read
}

TEST(GenApiHostile, OversizedAndDeeplyNestedFormulas) {
    // The first three rows are valid formulas that nest 10000 levels and would exhaust the stack
    // of a parser that recursed without a limit. The last does not nest at all; its 400001
    // characters are refused for size.
    const std::pair<const char*, std::string> rows[] = {
        {"deep parentheses", Repeat("(", 10000) + "1" + Repeat(")", 10000)},
        {"deep unary", Repeat("-", 10000) + "1"},
        {"deep ternary", Repeat("1?", 10000) + "1" + Repeat(":0", 10000)},
        {"huge", Repeat("1+", 200000) + "1"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.first);
        CNodeMapRef ref;
        // The formula is not judged on loading, so the limits show up only when K is read.
        ASSERT_NO_THROW(ref._LoadXMLFromString(
            qztest::Xml("<IntSwissKnife Name=\"K\"><Formula>" + r.second + "</Formula></IntSwissKnife>")));
        EXPECT_THROW(CIntegerPtr(ref._GetNode("K"))->GetValue(), GenICam::RuntimeException);
    }
    // A long chain of powers goes left to right without nesting and saturates.
    CNodeMapRef chain;
    chain._LoadXMLFromString(qztest::Xml("<IntSwissKnife Name=\"K\"><Formula>" + Repeat("2**", 10000) + "1</Formula></IntSwissKnife>"));
    // From the left the value runs 2, 4, 16, 256, 65536, 2^32 and then beyond 64 bits, where it
    // stays at the largest integer; the final power of 1 does not change it.
    EXPECT_EQ(CIntegerPtr(chain._GetNode("K"))->GetValue(), INT64_MAX);
    // Nesting within the limit still works.
    CNodeMapRef ok;
    ok._LoadXMLFromString(qztest::Xml("<IntSwissKnife Name=\"K\"><Formula>" + Repeat("(", 40) + "2" + Repeat(")", 40) +
                                      "</Formula></IntSwissKnife>"));
    EXPECT_EQ(CIntegerPtr(ok._GetNode("K"))->GetValue(), 2);
}

TEST(GenApiHostile, ManyNodesAndLongChainsStayBounded) {
    // A chain longer than the link limit fails cleanly; a shorter one works.
    auto chain = [](int n) {
        std::string s = "<Integer Name=\"C0\"><Value>9</Value></Integer>";
        for (int i = 1; i <= n; ++i)
            s += "<Integer Name=\"C" + std::to_string(i) + "\"><pValue>C" + std::to_string(i - 1) + "</pValue></Integer>";
        return s;
    };
    CNodeMapRef shortRef, longRef;
    shortRef._LoadXMLFromString(qztest::Xml(chain(20)));
    EXPECT_EQ(CIntegerPtr(shortRef._GetNode("C20"))->GetValue(), 9);
    longRef._LoadXMLFromString(qztest::Xml(chain(5000)));
    EXPECT_THROW(CIntegerPtr(longRef._GetNode("C5000"))->GetValue(), GenICam::RuntimeException);
    // The same map that refuses C5000 answers for C10: the limit counts the links followed in one
    // read, not the nodes in the map.
    EXPECT_EQ(CIntegerPtr(longRef._GetNode("C10"))->GetValue(), 9);
    // C0 to C5000 are 5001 nodes, and the port makes 5002.
    EXPECT_EQ(longRef._Ptr->GetNumNodes(), 5002);  // the chain and the port
}

}  // namespace
