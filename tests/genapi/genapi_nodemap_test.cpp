// Node map construction, interfaces, access modes, Verify/IgnoreCache, registers and caching.
#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

#include "GenApiMapTest.h"

using namespace GenApi;
using GenICam::gcstring;

namespace {

using MapFixture = qztest::MapTest;

// ------------------------------------------------------------------ CNodeMapRef life cycle
TEST(GenApiNodeMapRef, WithoutMapEveryCallThrowsAccessException) {
    // A default-constructed reference owns no map, so _Ptr is null until a build succeeds. The
    // calls below must report that state as an exception rather than dereference the null pointer.
    CNodeMapRef ref;
    qztest::MemoryPort port;
    EXPECT_EQ(ref._Ptr, nullptr);
    // Only AccessException is caught here, so an exception of another type leaves the lambda and
    // fails the test by itself. Both accessors are checked because a caller that catches
    // std::exception can see only what(), and it must find the same text there as in
    // GetDescription().
    auto expectAccess = [](auto&& f) {
        try {
            f();
            ADD_FAILURE() << "no exception";
        } catch (const GenICam::AccessException& e) {
            EXPECT_STREQ(e.GetDescription(), "Feature not present (reference not valid)");
            EXPECT_STREQ(e.what(), "Feature not present (reference not valid)");
        }
    };
    expectAccess([&] { ref._GetNode("Width"); });
    expectAccess([&] { ref._InvalidateNodes(); });
    // The port pointer is valid here, so the exception can only come from the absent map.
    expectAccess([&] { ref._Connect(&port, "Device"); });
}

// A reference accepts one successful build. A further one is refused as a whole, so it neither
// replaces the nodes of the first map nor merges new ones into them.
TEST(GenApiNodeMapRef, SecondBuildIsRefusedAndFirstMapStays) {
    CNodeMapRef ref;
    ref._LoadXMLFromString(qztest::Xml("<Integer Name=\"A\"><Value>7</Value></Integer>"));
    try {
        ref._LoadXMLFromString(qztest::Xml("<Integer Name=\"B\"><Value>8</Value></Integer>"));
        FAIL() << "second build accepted";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_STREQ(e.GetDescription(), "Node map already created");
    }
    // A is still found and B is not, which shows that the refused text left no nodes behind.
    EXPECT_NE(ref._GetNode("A"), nullptr);
    EXPECT_EQ(ref._GetNode("B"), nullptr);
    EXPECT_EQ(ref._GetDeviceName(), "Device");
}

// A build that throws must leave the reference as if it had not been tried: _Ptr stays null, and
// the "already created" refusal does not apply to the next attempt.
TEST(GenApiNodeMapRef, FailedBuildLeavesNoMapAndAllowsAnotherBuild) {
    CNodeMapRef ref;
    // The three texts fail in different ways. The first is cut off before its closing tags, the
    // second is well-formed XML with the wrong root element, and the third is empty. For the empty
    // text only the common base class is required, so the exact exception type is left open.
    EXPECT_THROW(ref._LoadXMLFromString("<RegisterDescription><Integer Name=\"A\">"), GenICam::RuntimeException);
    EXPECT_EQ(ref._Ptr, nullptr);
    EXPECT_THROW(ref._LoadXMLFromString("<Other/>"), GenICam::RuntimeException);
    EXPECT_THROW(ref._LoadXMLFromString(""), GenICam::GenericException);
    ref._LoadXMLFromString(qztest::Xml("<Integer Name=\"A\"><Value>7</Value></Integer>"));
    EXPECT_NE(ref._GetNode("A"), nullptr);
}

// The description ends at its first NUL, even though the std::string that carries it is longer.
TEST(GenApiNodeMapRef, TextAfterTheFirstNulIsIgnored) {
    std::string text = qztest::Xml("<Integer Name=\"A\"><Value>7</Value></Integer>");
    // The explicit count of 9 covers the NUL and the eight characters of "<garbage". Without it
    // the string constructor would stop at the leading NUL and append nothing, and the test would
    // prove nothing.
    text += std::string("\0<garbage", 9);
    // A run of trailing NULs must be ignored too, like the padding of a fixed-size buffer.
    text += std::string(16, '\0');
    CNodeMapRef ref;
    ref._LoadXMLFromString(text);
    EXPECT_EQ(CIntegerPtr(ref._GetNode("A"))->GetValue(), 7);
}

// The map keeps every text it needs: the description's text is overwritten and freed before the
// map is used, and the first evaluation of each formula comes after that (formulas compile lazily).
TEST(GenApiNodeMapRef, MapOutlivesTheTextItWasBuiltFrom) {
    // The reference is declared outside the inner block so that it outlives the text, which is
    // destroyed at the closing brace.
    CNodeMapRef ref;
    {
        std::string text = qztest::Xml(R"(
          <Integer Name="W" NameSpace="Standard"><ToolTip>Width &amp; tip</ToolTip><Value>5</Value></Integer>
          <Enumeration Name="E"><EnumEntry Name="One"><Value>1</Value></EnumEntry>
            <EnumEntry Name="Two"><Value>2</Value></EnumEntry><Value>2</Value></Enumeration>
          <IntSwissKnife Name="K"><pVariable Name="V">W</pVariable><pVariable Name="E">E</pVariable><Constant Name="c">3</Constant>
            <Expression Name="twice">V * 2</Expression><Formula>twice + c + E.One</Formula></IntSwissKnife>
          <Converter Name="C"><pVariable Name="V">W</pVariable><FormulaTo>FROM - V</FormulaTo>
            <FormulaFrom>TO + V</FormulaFrom><pValue>F</pValue></Converter>
          <Float Name="F"><Value>1.5</Value></Float>
          <StructReg Comment="shared"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode>
            <pPort>Device</pPort><Endianess>BigEndian</Endianess>
            <StructEntry Name="Low"><Bit>0</Bit></StructEntry><StructEntry Name="High"><Bit>31</Bit></StructEntry>
          </StructReg>
          <IntReg Name="R"><Address>0x20</Address>
            <IntSwissKnife Name="Off"><pVariable Name="V">W</pVariable><Formula>V * 4</Formula></IntSwissKnife>
            <Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
        )");
        ref._LoadXMLFromString(text);
        // Overwriting comes before the destructor because freed memory often keeps its old bytes.
        // A map that still pointed into the buffer could then seem to work, whereas now it would
        // read a row of x characters.
        std::fill(text.begin(), text.end(), 'x');
    }
    qztest::MemoryPort port;
    // The bytes at 0x10 become 80 00 00 00. In a big-endian register bit 0 is the most significant
    // bit, so the entry Low (bit 0) reads 1 and High (bit 31) reads 0.
    port.PutBE(0x10, 0x80000000u, 4);
    // R has two address parts that are added: the fixed 0x20 and the nested formula Off, which is
    // W * 4 = 20 = 0x14. The register therefore lies at 0x34, where 77 is stored.
    port.PutLE(0x34, 77, 4);
    ASSERT_TRUE(ref._Connect(&port, "Device"));
    INode* w = ref._GetNode("W");
    ASSERT_NE(w, nullptr);
    // Passing true asks for the qualified name, which puts the prefix for the Standard name space
    // in front of the node's name.
    EXPECT_EQ(w->GetName(true), "Std::W");
    EXPECT_EQ(w->GetToolTip(), "Width & tip");
    // The formula is twice + c + E.One. The named expression twice is W * 2 = 10, the constant c
    // is 3 and the entry One has the value 1, which gives 14. E.One is the value of that entry,
    // not the current value of E, which is 2.
    EXPECT_EQ(CIntegerPtr(ref._GetNode("K"))->GetValue(), 5 * 2 + 3 + 1);
    // A constant inside a formula node is also reachable as a node of its own, named with an
    // underscore, the owner's name, another underscore and the constant's name. The nested formula
    // _R_Off below follows the same pattern.
    EXPECT_EQ(CIntegerPtr(ref._GetNode("_K_c"))->GetValue(), 3);
    // Reading a converter evaluates FormulaFrom, where TO is the value of the pValue node. F holds
    // 1.5 and W holds 5, so TO + V is 6.5.
    EXPECT_EQ(CFloatPtr(ref._GetNode("C"))->GetValue(), 6.5);
    EXPECT_EQ(CFloatPtr(ref._GetNode("C_ConvertFrom"))->GetValue(), 5.0);
    CEnumerationPtr e(ref._GetNode("E"));
    EXPECT_EQ(e->ToString(), "Two");
    // Entries are nodes as well. Their node name joins EnumEntry, the enumeration's name and the
    // entry's name, while GetSymbolic returns the short name alone.
    EXPECT_EQ(CEnumEntryPtr(ref._GetNode("EnumEntry_E_One"))->GetSymbolic(), "One");
    EXPECT_EQ(CIntegerPtr(ref._GetNode("Low"))->GetValue(), 1);
    EXPECT_EQ(CIntegerPtr(ref._GetNode("High"))->GetValue(), 0);
    EXPECT_EQ(CIntegerPtr(ref._GetNode("_R_Off"))->GetValue(), 20);
    EXPECT_EQ(CIntegerPtr(ref._GetNode("R"))->GetValue(), 77);
    gcstring value, attr;
    // GetProperty returns the element's text in value and its attributes, as name=value pairs, in
    // attr.
    ASSERT_TRUE(ref._GetNode("K")->GetProperty("Constant", value, attr));
    EXPECT_EQ(value, "3");
    EXPECT_EQ(attr, "Name=c");
    // High has no pPort element of its own. The property is taken over from the StructReg that
    // encloses the entry.
    ASSERT_TRUE(ref._GetNode("High")->GetProperty("pPort", value, attr));
    EXPECT_EQ(value, "Device");
}

// _Connect looks a port up by its node name and answers with a bool, so an unknown name is not an
// exception as long as a map exists.
TEST(GenApiNodeMapRef, ConnectsByPortNameAndReportsUnknownNames) {
    // The constructor argument sets only the name that _GetDeviceName returns. It does not rename
    // any port, so the port below is still connected as "Device" and not as "MyDevice".
    CNodeMapRef ref("MyDevice");
    ref._LoadXMLFromString(qztest::Xml("<Port Name=\"Other\"/><Integer Name=\"A\"><Value>1</Value></Integer>"));
    qztest::MemoryPort p;
    EXPECT_TRUE(ref._Connect(&p, "Device"));
    // One port object may serve several port nodes at the same time.
    EXPECT_TRUE(ref._Connect(&p, "Other"));
    EXPECT_FALSE(ref._Connect(&p, "Missing"));
    EXPECT_FALSE(ref._Connect(&p, "A"));  // not a port
    EXPECT_EQ(ref._GetDeviceName(), "MyDevice");
    // The body above sets neither attribute, so both values come from the text that qztest::Xml
    // puts around it.
    EXPECT_EQ(ref._Ptr->GetDescriptionAttribute("ModelName"), "TestModel");
    EXPECT_EQ(ref._Ptr->GetDescriptionAttribute("VendorName"), "TestVendor");
}

// ------------------------------------------------------------------ interfaces and principal types
TEST_F(MapFixture, EachKindImplementsExactlyItsInterfaces) {
    // The description holds one node for each element kind under test. IntR and Masked share
    // address 0, which does no harm here because the test inspects types and does not read values.
    Load(R"(
      <Integer Name="Int"><Value>1</Value></Integer>
      <IntReg Name="IntR"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <MaskedIntReg Name="Masked"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Bit>3</Bit></MaskedIntReg>
      <IntSwissKnife Name="ISK"><Formula>1</Formula></IntSwissKnife>
      <IntConverter Name="IConv"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>Int</pValue></IntConverter>
      <Float Name="Flt"><Value>1.5</Value></Float>
      <FloatReg Name="FltR"><Address>8</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></FloatReg>
      <SwissKnife Name="SK"><Formula>1.5</Formula></SwissKnife>
      <Converter Name="Conv"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>Flt</pValue></Converter>
      <Boolean Name="Bool"><pValue>Int</pValue></Boolean>
      <Command Name="Cmd"><pValue>Int</pValue><CommandValue>1</CommandValue></Command>
      <String Name="Str"><Value>abc</Value></String>
      <StringReg Name="StrR"><Address>16</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>
      <Register Name="Reg"><Address>32</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></Register>
      <Category Name="Root"><pFeature>Int</pFeature></Category>
      <Enumeration Name="Enum"><EnumEntry Name="A"><Value>1</Value></EnumEntry><Value>1</Value></Enumeration>
      <StructReg Comment="s"><Address>40</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
        <StructEntry Name="SE"><Bit>0</Bit></StructEntry></StructReg>
      <ConfRom Name="Legacy"/>
    )");
    // The bool columns stand in the same order as the dynamic_cast checks in the loop. The rows
    // are filled by position with plain 0 and 1, so a column that is added or moved must be
    // changed in every row, or the compiler will silently accept the wrong meaning.
    struct Row {
        const char* name;
        EInterfaceType principal;
        bool integer, flt, boolean, command, str, enumeration, reg, category, entry, port;
    };
    // Each row sets at most one flag, so a node must offer its principal interface and none of the
    // others listed. Register-backed kinds follow this too: IntR is an IInteger but not an
    // IRegister, and Enum is not an IInteger. Legacy sets no flag and has only the base type.
    const Row rows[] = {
        {"Int", intfIInteger, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"IntR", intfIInteger, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"Masked", intfIInteger, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"ISK", intfIInteger, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"IConv", intfIInteger, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"SE", intfIInteger, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"Flt", intfIFloat, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
        {"FltR", intfIFloat, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
        {"SK", intfIFloat, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
        {"Conv", intfIFloat, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
        {"Bool", intfIBoolean, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
        {"Cmd", intfICommand, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0},
        {"Str", intfIString, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0},
        {"StrR", intfIString, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0},
        {"Enum", intfIEnumeration, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},
        {"Reg", intfIRegister, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
        {"Root", intfICategory, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0},
        {"EnumEntry_Enum_A", intfIEnumEntry, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},
        {"Device", intfIPort, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
        {"Legacy", intfIBase, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        INode* n = ref._GetNode(r.name);
        // ASSERT ends the whole test when a node is absent, because the checks that follow would
        // dereference a null pointer.
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->GetPrincipalInterfaceType(), r.principal);
        // These are cross casts from INode to a sibling interface of the same object. Comparing
        // the result with the flag tests both directions, so an interface that a node offers by
        // mistake fails as surely as one it lacks.
        EXPECT_EQ(dynamic_cast<IInteger*>(n) != nullptr, r.integer);
        EXPECT_EQ(dynamic_cast<IFloat*>(n) != nullptr, r.flt);
        EXPECT_EQ(dynamic_cast<IBoolean*>(n) != nullptr, r.boolean);
        EXPECT_EQ(dynamic_cast<ICommand*>(n) != nullptr, r.command);
        EXPECT_EQ(dynamic_cast<IString*>(n) != nullptr, r.str);
        EXPECT_EQ(dynamic_cast<IEnumeration*>(n) != nullptr, r.enumeration);
        EXPECT_EQ(dynamic_cast<IRegister*>(n) != nullptr, r.reg);
        EXPECT_EQ(dynamic_cast<ICategory*>(n) != nullptr, r.category);
        EXPECT_EQ(dynamic_cast<IEnumEntry*>(n) != nullptr, r.entry);
        EXPECT_EQ(dynamic_cast<IPort*>(n) != nullptr, r.port);
        EXPECT_EQ(n->GetName(), r.name);
    }
    // The ConfRom element still becomes a node that can be looked up, but it reports itself as not
    // implemented.
    EXPECT_EQ(ref._GetNode("Legacy")->GetAccessMode(), NI);
    // A node counts as a feature when a category lists it. Root names Int in a pFeature element,
    // and no category names Flt.
    EXPECT_TRUE(ref._GetNode("Int")->IsFeature());
    EXPECT_FALSE(ref._GetNode("Flt")->IsFeature());
}

// The enumerator values are pinned one by one because they are part of the public interface.
// Inserting a new enumerator in the middle would shift all later numbers, and code that stores or
// compares them as integers would break without a compile error.
TEST(GenApiTypes, PublicNumbersAndExceptionHierarchy) {
    EXPECT_EQ(NI, 0);
    EXPECT_EQ(NA, 1);
    EXPECT_EQ(WO, 2);
    EXPECT_EQ(RO, 3);
    EXPECT_EQ(RW, 4);
    EXPECT_EQ(intfIValue, 0);
    EXPECT_EQ(intfIBase, 1);
    EXPECT_EQ(intfIInteger, 2);
    EXPECT_EQ(intfIBoolean, 3);
    EXPECT_EQ(intfICommand, 4);
    EXPECT_EQ(intfIFloat, 5);
    EXPECT_EQ(intfIString, 6);
    EXPECT_EQ(intfIRegister, 7);
    EXPECT_EQ(intfICategory, 8);
    EXPECT_EQ(intfIEnumeration, 9);
    EXPECT_EQ(intfIEnumEntry, 10);
    EXPECT_EQ(intfIPort, 11);
    using namespace GenICam;
    // Handlers are ordered on the assumption that no subclass derives from another.
    static_assert(std::is_base_of<GenericException, AccessException>::value, "");
    // Deriving from std::exception lets a caller without any GenICam handler still catch these
    // errors and read what().
    static_assert(std::is_base_of<std::exception, GenericException>::value, "");
    // If one of these classes derived from the other, a handler for the base placed first would
    // swallow the derived type, and the order of the catch clauses would start to matter.
    static_assert(!std::is_base_of<RuntimeException, AccessException>::value, "");
    static_assert(!std::is_base_of<LogicalErrorException, OutOfRangeException>::value, "");
    static_assert(!std::is_base_of<InvalidArgumentException, OutOfRangeException>::value, "");
    static_assert(!std::is_base_of<RuntimeException, TimeoutException>::value, "");
    try {
        // The macro formats its arguments in printf style, so the description becomes "waited 20
        // ms". The exception is caught through a reference to its base class, which shows that the
        // type name and source line travel with the object.
        GCTHROW(TimeoutException, "waited %d ms", 20);
    } catch (const GenericException& e) {
        EXPECT_STREQ(e.GetDescription(), "waited 20 ms");
        EXPECT_STREQ(e.GetExceptionType(), "TimeoutException");
        EXPECT_GT(e.GetSourceLine(), 0u);
    }
}

// ------------------------------------------------------------------ access modes
TEST_F(MapFixture, AccessModeRules) {
    port.PutLE(0x100, 0, 4);  // flag registers: 0 = false
    port.PutLE(0x104, 1, 4);  // 1 = true
    // Most of the registers share address 0 because their access mode comes from the description
    // and the flag nodes, not from the bytes stored there. Several nodes refer to others that are
    // declared further down, such as Unconnected and AvailFlag, so references must not depend on
    // the order of declaration.
    Load(R"(
      <IntReg Name="False"><Address>0x100</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="True"><Address>0x104</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="RwReg"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="RoReg"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="WoReg"><Address>0</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="NotImpl"><pIsImplemented>False</pIsImplemented><pIsAvailable>False</pIsAvailable><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="NotAvail"><pIsImplemented>True</pIsImplemented><pIsAvailable>False</pIsAvailable><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="Locked"><pIsLocked>True</pIsLocked><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="LockedWo"><pIsLocked>True</pIsLocked><Address>0</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="Unlocked"><pIsLocked>False</pIsLocked><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="ImposedRo"><ImposedAccessMode>RO</ImposedAccessMode><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="ImposedWoOnRo"><ImposedAccessMode>WO</ImposedAccessMode><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="NoPort"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Unconnected</pPort></IntReg>
      <Port Name="Unconnected"/>
      <Integer Name="ViaRo"><pValue>RoReg</pValue></Integer>
      <Integer Name="ViaWo"><pValue>WoReg</pValue></Integer>
      <Integer Name="ViaMissing"><pValue>DoesNotExist</pValue></Integer>
      <Integer Name="Const"><Value>3</Value></Integer>
      <Integer Name="ConstRo"><ImposedAccessMode>RO</ImposedAccessMode><Value>3</Value></Integer>
      <IntSwissKnife Name="Knife"><Formula>2</Formula></IntSwissKnife>
      <Boolean Name="AvailFlag"><pValue>True</pValue></Boolean>
      <Integer Name="AvailByBool"><pIsAvailable>AvailFlag</pIsAvailable><Value>1</Value></Integer>
    )");
    // Restrictions combine by taking away rights. A lock removes writing, so RW becomes RO and WO
    // becomes NA. Imposing WO on an RO register leaves nothing in common, hence NA. Not
    // implemented outranks not available, as NotImpl shows with both flags false. An unconnected
    // port or a pValue that names no node also gives NI, and an indirect node takes over the mode
    // of its target.
    const std::pair<const char*, EAccessMode> rows[] = {
        {"RwReg", RW},       {"RoReg", RO},        {"WoReg", WO},        {"NotImpl", NI},      {"NotAvail", NA},
        {"Locked", RO},      {"LockedWo", NA},     {"Unlocked", RW},     {"ImposedRo", RO},    {"ImposedWoOnRo", NA},
        {"NoPort", NI},      {"ViaRo", RO},        {"ViaWo", WO},        {"ViaMissing", NI},   {"Const", RW},
        {"ConstRo", RO},     {"Knife", RO},        {"AvailByBool", RW},  {"Device", RW},       {"Unconnected", NI},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.first);
        EXPECT_EQ(ref._GetNode(r.first)->GetAccessMode(), r.second);
    }
    // Each of these calls needs a right that the node lacks in the table above, and all of them
    // must fail with the same exception type.
    EXPECT_THROW(Node<IInteger>("NotImpl")->GetValue(), GenICam::AccessException);
    EXPECT_THROW(Node<IInteger>("WoReg")->GetValue(), GenICam::AccessException);
    EXPECT_THROW(Node<IInteger>("RoReg")->SetValue(1), GenICam::AccessException);
    EXPECT_THROW(Node<IInteger>("Locked")->SetValue(1), GenICam::AccessException);
    EXPECT_THROW(Node<IInteger>("NoPort")->GetValue(), GenICam::AccessException);
    // The second argument switches Verify off. That skips range checks only, so writing to a
    // formula node is still refused.
    EXPECT_THROW(Node<IInteger>("Knife")->SetValue(1, false), GenICam::AccessException);
    // A write-only register accepts the write although its old value can never be read back
    // through the node, so the result is checked in the port's memory.
    EXPECT_NO_THROW(Node<IInteger>("WoReg")->SetValue(5));
    EXPECT_EQ(port.GetLE(0, 4), 5u);

    // Access follows the flag registers as they change.
    port.PutLE(0x104, 0, 4);
    // The flag was changed directly in the port, which the map cannot notice. Without this call
    // the cached value 1 of the node True would still decide the access modes.
    ref._InvalidateNodes();
    // True now reads 0. NotAvail uses it as pIsImplemented and drops from NA to NI, while Locked
    // uses it as pIsLocked and regains write access.
    EXPECT_EQ(ref._GetNode("NotAvail")->GetAccessMode(), NI);
    EXPECT_EQ(ref._GetNode("Locked")->GetAccessMode(), RW);
    // A user-imposed mode restricts further.
    ref._GetNode("RwReg")->ImposeAccessMode(RO);
    EXPECT_EQ(ref._GetNode("RwReg")->GetAccessMode(), RO);
}

// ------------------------------------------------------------------ Verify and ranges
TEST_F(MapFixture, VerifyChecksRangeIncrementAndLength) {
    // 500 lies above the maximum of 256 that Width declares, so a plain read and a verifying read
    // must behave differently.
    port.PutLE(0, 500, 4);
    Load(R"(
      <IntReg Name="Raw"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <Integer Name="Width"><pValue>Raw</pValue><Min>16</Min><Max>256</Max><Inc>4</Inc></Integer>
      <Integer Name="Free"><Value>0</Value></Integer>
      <Float Name="Gain"><Value>1.0</Value><Min>0.5</Min><Max>8</Max></Float>
      <String Name="Text"><Value>x</Value></String>
      <StringReg Name="Short"><Address>0x40</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>
      <Enumeration Name="Mode"><EnumEntry Name="Off"><Value>0</Value></EnumEntry>
        <EnumEntry Name="On"><Value>1</Value></EnumEntry>
        <EnumEntry Name="Hidden"><pIsAvailable>Zero</pIsAvailable><Value>2</Value></EnumEntry><Value>0</Value></Enumeration>
      <Integer Name="Zero"><Value>0</Value></Integer>
    )");
    IInteger* w = Node<IInteger>("Width");
    EXPECT_EQ(w->GetValue(), 500);  // out of range, but reads do not verify
    EXPECT_THROW(w->GetValue(true), GenICam::OutOfRangeException);
    EXPECT_EQ(w->GetMin(), 16);
    EXPECT_EQ(w->GetMax(), 256);
    EXPECT_EQ(w->GetInc(), 4);
    // The increment is counted from the minimum: 20 is 16 + 4 and valid, 18 is off the grid. 12
    // and 260 are on the grid but outside the limits, and 256 is accepted because the maximum is
    // inclusive. The two INT64 extremes must be refused as well, although a difference such as
    // INT64_MIN - 16 does not fit into 64 bits.
    const std::pair<int64_t, bool> writes[] = {{16, true}, {20, true}, {256, true}, {18, false}, {12, false},
                                               {260, false}, {-4, false}, {INT64_MIN, false}, {INT64_MAX, false}};
    for (const auto& wr : writes) {
        SCOPED_TRACE(wr.first);
        if (wr.second) {
            EXPECT_NO_THROW(w->SetValue(wr.first));
            EXPECT_EQ(port.GetLE(0, 4), static_cast<uint64_t>(wr.first));
        } else {
            EXPECT_THROW(w->SetValue(wr.first), GenICam::OutOfRangeException);
        }
    }
    EXPECT_NO_THROW(w->SetValue(18, false));  // no verify: written as given
    EXPECT_EQ(port.GetLE(0, 4), 18u);
    // Free declares neither limits nor an increment, so the whole int64 range is open, down to its
    // smallest value.
    EXPECT_NO_THROW(Node<IInteger>("Free")->SetValue(INT64_MIN));

    IFloat* g = Node<IFloat>("Gain");
    EXPECT_THROW(g->SetValue(8.5), GenICam::OutOfRangeException);
    // NaN compares false with every number, so a check that only asks whether the value is below
    // the minimum or above the maximum would let it through. It has to be refused explicitly.
    EXPECT_THROW(g->SetValue(std::nan("")), GenICam::OutOfRangeException);
    EXPECT_NO_THROW(g->SetValue(8.0));
    EXPECT_DOUBLE_EQ(g->GetValue(), 8.0);

    IString* t = Node<IString>("Text");
    t->SetValue("hello");
    EXPECT_EQ(t->GetValue(), "hello");
    IString* s = Node<IString>("Short");
    // A string register takes its maximum length from its Length element, so a text of five
    // characters does not fit into these four bytes.
    EXPECT_EQ(s->GetMaxLength(), 4);
    EXPECT_THROW(s->SetValue("12345"), GenICam::OutOfRangeException);
    s->SetValue("ab");
    // The port holds 61 62 00 00, which read as a little-endian number is 0x6261. The padding
    // matters because it wipes whatever a longer earlier text left behind.
    EXPECT_EQ(port.GetLE(0x40, 4), 0x6261u);  // NUL-padded
    EXPECT_EQ(s->GetValue(), "ab");

    IEnumeration* e = Node<IEnumeration>("Mode");
    // A number that no entry has is an OutOfRangeException, whereas an unknown name below is an
    // InvalidArgumentException. Callers that tell the two apart rely on this difference.
    EXPECT_THROW(e->SetIntValue(7), GenICam::OutOfRangeException);
    EXPECT_THROW(e->SetIntValue(2), GenICam::OutOfRangeException);  // entry not available
    EXPECT_THROW(e->FromString("Bogus"), GenICam::InvalidArgumentException);
    EXPECT_THROW(e->FromString("on"), GenICam::InvalidArgumentException);  // names are case-sensitive
    e->FromString("On");
    EXPECT_EQ(e->GetIntValue(), 1);
    EXPECT_EQ(e->ToString(), "On");
    e->SetIntValue(7, false);  // no verify: written as given, and no entry matches
    // With 7 stored no entry is current. GetCurrentEntry reports that as null, so its result must
    // be tested before use, while ToString has no name to return and throws.
    EXPECT_EQ(e->GetCurrentEntry(), nullptr);
    EXPECT_THROW(e->ToString(), GenICam::InvalidArgumentException);
}

// ------------------------------------------------------------------ enumerations, booleans, commands, categories
TEST_F(MapFixture, EnumerationEntriesAndSymbolics) {
    // The integer No holds 0 and serves as a false flag: it makes B not implemented and C not
    // available. The value of D needs more than 31 bits, so any step that goes through a 32-bit
    // signed integer would change it.
    Load(R"(
      <Integer Name="No"><Value>0</Value></Integer>
      <Enumeration Name="Sel">
        <EnumEntry Name="A"><Value>10</Value></EnumEntry>
        <EnumEntry Name="B"><pIsImplemented>No</pIsImplemented><Value>20</Value></EnumEntry>
        <EnumEntry Name="C"><pIsAvailable>No</pIsAvailable><Value>30</Value></EnumEntry>
        <EnumEntry Name="D"><Value>0x80000000</Value><NumericValue>2.5</NumericValue></EnumEntry>
        <Value>10</Value>
      </Enumeration>
    )");
    IEnumeration* e = Node<IEnumeration>("Sel");
    StringList_t names;
    // GetSymbolics lists only the entries that can be used at the moment, which leaves out B and
    // C. GetEntries returns all four whatever their access mode.
    e->GetSymbolics(names);
    EXPECT_EQ(names, (StringList_t{"A", "D"}));
    NodeList_t all;
    e->GetEntries(all);
    EXPECT_EQ(all.size(), 4u);
    ASSERT_NE(e->GetEntryByName("B"), nullptr);
    // Lookup by name ignores availability, and so does lookup by value further down, where 30
    // finds C. A caller that wants to select the entry must check its access mode.
    EXPECT_EQ(e->GetEntryByName("B")->GetValue(), 20);
    EXPECT_EQ(e->GetEntryByName("Z"), nullptr);
    EXPECT_EQ(e->GetEntry(30)->GetSymbolic(), "C");
    EXPECT_EQ(e->GetCurrentEntry()->GetSymbolic(), "A");
    IEnumEntry* d = e->GetEntryByName("D");
    EXPECT_EQ(d->GetValue(), 0x80000000LL);
    // NumericValue is kept apart from Value: the first is 2.5, while the integer that is written
    // to the enumeration stays 0x80000000.
    EXPECT_DOUBLE_EQ(d->GetNumericValue(), 2.5);
    // The entry found through the enumeration and the node found in the map are one object.
    // Casting to INode first makes the two pointers comparable.
    EXPECT_EQ(ref._GetNode("EnumEntry_Sel_D"), dynamic_cast<INode*>(d));
    e->SetIntValue(0x80000000LL);
    EXPECT_EQ(e->GetCurrentEntry(), d);
}

// Booleans and commands translate between a logical state and the integer in the register behind
// them, so the checks look at the port's memory as well as at the interface.
TEST_F(MapFixture, BooleanCommandAndCategory) {
    // 5 is the OnValue declared for Flag below, so the node starts out true. OnValue and OffValue
    // are both nonzero, which shows that the stored number is compared with them and not merely
    // tested against zero.
    port.PutLE(0x10, 5, 4);
    Load(R"(
      <IntReg Name="BoolReg"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <Boolean Name="Flag"><pValue>BoolReg</pValue><OnValue>5</OnValue><OffValue>9</OffValue></Boolean>
      <IntReg Name="CmdReg"><Address>0x20</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable></IntReg>
      <Command Name="Start"><pValue>CmdReg</pValue><CommandValue>3</CommandValue></Command>
      <IntReg Name="WoCmdReg"><Address>0x30</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort></IntReg>
      <Command Name="Fire"><pValue>WoCmdReg</pValue><CommandValue>1</CommandValue></Command>
      <Category Name="Root"><pFeature>Sub</pFeature><pFeature>Missing</pFeature></Category>
      <Category Name="Sub"><pFeature>Flag</pFeature><pFeature>Start</pFeature></Category>
    )");
    IBoolean* b = Node<IBoolean>("Flag");
    EXPECT_TRUE(b->GetValue());
    // A true value is printed as "1" and not as the register's 5. FromString below also
    // understands the word "true" and writes the OnValue.
    EXPECT_EQ(dynamic_cast<IValue*>(b)->ToString(), "1");
    b->SetValue(false);
    EXPECT_EQ(port.GetLE(0x10, 4), 9u);
    dynamic_cast<IValue*>(b)->FromString("true");
    EXPECT_EQ(port.GetLE(0x10, 4), 5u);
    port.PutLE(0x10, 7, 4);
    // 7 is neither 5 nor 9, so the register has no logical meaning and the read throws even with
    // Verify off. IgnoreCache is needed because the port was changed directly, and the cached 5
    // would still answer true.
    EXPECT_THROW(b->GetValue(false, true), GenICam::LogicalErrorException);

    ICommand* c = Node<ICommand>("Start");
    // The register already holds the command value. If IsDone looked only at the register it would
    // report a running command that nobody started.
    port.PutLE(0x20, 3, 4);
    EXPECT_TRUE(c->IsDone());  // never executed: done, whatever the register holds
    c->Execute();
    EXPECT_EQ(port.GetLE(0x20, 4), 3u);
    // After Execute the register is compared with the command value. It still holds 3, so the
    // command counts as running. CmdReg is declared NoCache so that the next poll sees the 0 put
    // into the port.
    EXPECT_FALSE(c->IsDone());
    port.PutLE(0x20, 0, 4);  // the device clears the register when done
    EXPECT_TRUE(c->IsDone());
    ICommand* f = Node<ICommand>("Fire");
    f->Execute();
    EXPECT_EQ(port.GetLE(0x30, 4), 1u);
    EXPECT_TRUE(f->IsDone());  // write-only: done at once

    FeatureList_t features;
    Node<ICategory>("Root")->GetFeatures(features);
    // Root also names Missing, for which there is no node. Such a reference is dropped from the
    // list rather than returned as null.
    ASSERT_EQ(features.size(), 1u);
    EXPECT_EQ(features[0]->GetNode()->GetName(), "Sub");
    // The list from the previous call is passed in again. A size of 2 and not 3 shows that
    // GetFeatures replaces the content instead of appending to it.
    Node<ICategory>("Sub")->GetFeatures(features);
    EXPECT_EQ(features.size(), 2u);
    // Start is listed by the category Sub. CmdReg is only reached through the pValue of Start,
    // which does not make it a feature.
    EXPECT_TRUE(ref._GetNode("Start")->IsFeature());
    EXPECT_FALSE(ref._GetNode("CmdReg")->IsFeature());
}

// ------------------------------------------------------------------ registers
TEST_F(MapFixture, IntRegEndiannessSignAndLength) {
    // The top bit is set in every byte, so a signed read comes out negative for each length and
    // byte order, and all bytes differ, so a swapped order shows. The first two bytes give 0x8281
    // in little-endian and 0x8182 in big-endian order.
    port.Put(0x0, {0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88});
    std::string body;
    struct Row {
        const char* name;
        int len;
        const char* endian;
        const char* sign;
        int64_t expected;
    };
    // The casts produce the sign-extended values, for example 0x81 as int8_t is -127. B8U is
    // expected to be negative although it is unsigned, because the interface carries int64_t and
    // the eight bytes are passed on as a bit pattern. L3U covers a length that matches no built-in
    // integer type.
    const Row rows[] = {
        {"L1U", 1, "LittleEndian", "Unsigned", 0x81},
        {"L1S", 1, "LittleEndian", "Signed", static_cast<int8_t>(0x81)},
        {"L2U", 2, "LittleEndian", "Unsigned", 0x8281},
        {"B2U", 2, "BigEndian", "Unsigned", 0x8182},
        {"B2S", 2, "BigEndian", "Signed", static_cast<int16_t>(0x8182)},
        {"L4U", 4, "LittleEndian", "Unsigned", 0x84838281LL},
        {"L4S", 4, "LittleEndian", "Signed", static_cast<int32_t>(0x84838281u)},
        {"B4U", 4, "BigEndian", "Unsigned", 0x81828384LL},
        {"L8S", 8, "LittleEndian", "Signed", static_cast<int64_t>(0x8887868584838281ull)},
        {"B8U", 8, "BigEndian", "Unsigned", static_cast<int64_t>(0x8182838485868788ull)},
        {"L3U", 3, "LittleEndian", "Unsigned", 0x838281},
    };
    for (const Row& r : rows)
        body += std::string("<IntReg Name=\"") + r.name + "\"><Address>0</Address><Length>" + std::to_string(r.len) +
                "</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>" + r.sign + "</Sign><Endianess>" +
                r.endian + "</Endianess></IntReg>";
    Load(body);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        IInteger* n = Node<IInteger>(r.name);
        EXPECT_EQ(n->GetValue(), r.expected);
    }
    // The limits follow from length and sign without any Min or Max element: one signed byte gives
    // -128 to 127, and two unsigned bytes end at 65535.
    EXPECT_EQ(Node<IInteger>("L1S")->GetMin(), -128);
    EXPECT_EQ(Node<IInteger>("L1S")->GetMax(), 127);
    EXPECT_EQ(Node<IInteger>("L2U")->GetMax(), 65535);
    EXPECT_EQ(Node<IInteger>("L8S")->GetMin(), INT64_MIN);
    // Writes use the register's byte order.
    Node<IInteger>("B4U")->SetValue(0x01020304);
    // The big-endian register stores 0x01020304 as the bytes 01 02 03 04, which this little-endian
    // helper reads back as 0x04030201.
    EXPECT_EQ(port.GetLE(0, 4), 0x04030201u);
    Node<IInteger>("L2U")->SetValue(0xBEEF);
    EXPECT_EQ(port.GetLE(0, 2), 0xBEEFu);
    // The two-byte write replaced bytes 0 and 1 only. Bytes 2 and 3 still hold 03 04 from the
    // write before, which reads as 0x0403.
    EXPECT_EQ(port.GetLE(2, 2), 0x0403u);  // bytes beyond the length stay
}

// Writing a bit field means reading the whole register, replacing the field's bits and writing
// everything back. The bits outside the field must survive, also when another node has written
// them in the meantime.
TEST_F(MapFixture, MaskedRegistersReadModifyWriteTheirField) {
    // The same number is stored in both byte orders, as A5 C3 F0 0F at 0x10 and as 0F F0 C3 A5 at
    // 0x20. Bit numbers depend on the byte order: big-endian registers count from the most
    // significant bit, little-endian ones from the least significant. BeHigh with bits 0 to 7 is
    // therefore the top byte 0xA5, while LeNibble with bits 4 to 7 is the upper half of the lowest
    // byte, which is 0.
    port.PutBE(0x10, 0xA5C3F00Full, 4);
    port.PutLE(0x20, 0xA5C3F00Full, 4);
    Load(R"(
      <MaskedIntReg Name="BeHigh"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><LSB>7</LSB><MSB>0</MSB><Endianess>BigEndian</Endianess></MaskedIntReg>
      <MaskedIntReg Name="BeLow"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><LSB>31</LSB><MSB>24</MSB><Endianess>BigEndian</Endianess></MaskedIntReg>
      <MaskedIntReg Name="BeBit0"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Bit>0</Bit><Endianess>BigEndian</Endianess></MaskedIntReg>
      <MaskedIntReg Name="LeNibble"><Address>0x20</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><LSB>4</LSB><MSB>7</MSB><Endianess>LittleEndian</Endianess></MaskedIntReg>
      <MaskedIntReg Name="LeSigned"><Address>0x20</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><LSB>28</LSB><MSB>31</MSB><Sign>Signed</Sign></MaskedIntReg>
      <MaskedIntReg Name="LeBit1"><Address>0x20</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Bit>1</Bit></MaskedIntReg>
      <StructReg Comment="shared"><Address>0x30</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>LittleEndian</Endianess>
        <StructEntry Name="Lo"><LSB>0</LSB><MSB>7</MSB></StructEntry>
        <StructEntry Name="Hi"><LSB>8</LSB><MSB>15</MSB></StructEntry>
        <StructEntry Name="RoBit"><AccessMode>RO</AccessMode><Bit>31</Bit></StructEntry>
      </StructReg>
    )");
    EXPECT_EQ(Node<IInteger>("BeHigh")->GetValue(), 0xA5);
    EXPECT_EQ(Node<IInteger>("BeLow")->GetValue(), 0x0F);
    EXPECT_EQ(Node<IInteger>("BeBit0")->GetValue(), 1);
    EXPECT_EQ(Node<IInteger>("LeNibble")->GetValue(), 0x0);
    // The four bits 28 to 31 hold 10. With the sign bit of the field set this means 10 - 16 = -6,
    // and the range of such a field starts at -8.
    EXPECT_EQ(Node<IInteger>("LeSigned")->GetValue(), -6);  // 0xA as a signed nibble
    EXPECT_EQ(Node<IInteger>("LeSigned")->GetMin(), -8);
    EXPECT_EQ(Node<IInteger>("LeBit1")->GetValue(), 1);
    EXPECT_EQ(Node<IInteger>("BeHigh")->GetMax(), 255);

    Node<IInteger>("BeHigh")->SetValue(0x3C);
    // Only the first byte changes from A5 to 3C. Read in little-endian order the four bytes give
    // 0x0FF0C33C.
    EXPECT_EQ(port.GetLE(0x10, 4), 0x0FF0C33Cu);  // bytes 3C C3 F0 0F
    Node<IInteger>("LeNibble")->SetValue(0x9);
    EXPECT_EQ(port.GetLE(0x20, 4), 0xA5C3F09Full);
    // The limit comes from the width of the field: four unsigned bits hold 0 to 15. Without the
    // check, 16 would lose its top bit or spill into the neighbouring field.
    EXPECT_THROW(Node<IInteger>("LeNibble")->SetValue(16), GenICam::OutOfRangeException);

    // Two fields of one cached register: writing one must not bring back an old copy of the other.
    EXPECT_EQ(Node<IInteger>("Lo")->GetValue(), 0);
    // Reading both fields first fills both caches with 0, so the writes below start with old
    // copies in place.
    EXPECT_EQ(Node<IInteger>("Hi")->GetValue(), 0);
    Node<IInteger>("Hi")->SetValue(0x12);
    Node<IInteger>("Lo")->SetValue(0x34);
    // Writing Hi makes the register 0x1200. Writing Lo must start from that value to reach 0x1234,
    // whereas starting from the 0 that was cached earlier would give 0x0034 and undo the first
    // write.
    EXPECT_EQ(port.GetLE(0x30, 4), 0x1234u);
    // An access mode given on the entry applies to that entry alone. Lo has none and takes RW from
    // the enclosing StructReg.
    EXPECT_EQ(ref._GetNode("RoBit")->GetAccessMode(), RO);
    EXPECT_EQ(ref._GetNode("Lo")->GetAccessMode(), RW);
}

// Floating-point, string and raw registers read the same kind of memory, but each interprets the
// bytes in its own way. The string and the raw register share one address so that the two views
// can be compared.
TEST_F(MapFixture, FloatStringAndRawRegisters) {
    float f = 1.25f;
    uint32_t fu;
    // The port helpers take integers, so the bit pattern of the float is moved over with memcpy. A
    // numeric conversion would store 1 instead of the bits of 1.25.
    std::memcpy(&fu, &f, 4);
    port.PutBE(0x0, fu, 4);
    double d = -2.5e10;
    uint64_t du;
    std::memcpy(&du, &d, 8);
    port.PutLE(0x8, du, 8);
    // The NUL in the middle ends the text for the string register at "cam". The bytes x and y
    // behind it remain visible to the raw register.
    port.Put(0x20, {'c', 'a', 'm', 0, 'x', 'y'});
    Load(R"(
      <FloatReg Name="F32"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>
      <FloatReg Name="F64"><Address>8</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>LittleEndian</Endianess></FloatReg>
      <FloatReg Name="F3"><Address>8</Address><Length>3</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></FloatReg>
      <StringReg Name="Name"><Address>0x20</Address><Length>6</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>
      <Register Name="Buf"><Address>0x20</Address><Length>6</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></Register>
    )");
    EXPECT_FLOAT_EQ(static_cast<float>(Node<IFloat>("F32")->GetValue()), 1.25f);
    EXPECT_DOUBLE_EQ(Node<IFloat>("F64")->GetValue(), -2.5e10);
    // A length of 3 matches no floating-point format. The map still builds with such a node, and
    // the error appears only when its value is read.
    EXPECT_THROW(Node<IFloat>("F3")->GetValue(), GenICam::OutOfRangeException);
    Node<IFloat>("F32")->SetValue(-0.5);
    // -0.5 as a 32-bit float is 0xBF000000. Its big-endian bytes are BF 00 00 00, so the
    // little-endian helper returns 0xBF.
    EXPECT_EQ(port.GetLE(0, 4), 0x0000BFu);  // BE bytes BF 00 00 00
    EXPECT_EQ(Node<IString>("Name")->GetValue(), "cam");
    // The maximum length is the full register length of 6, not the length of the text that happens
    // to be stored now.
    EXPECT_EQ(Node<IString>("Name")->GetMaxLength(), 6);

    IRegister* r = Node<IRegister>("Buf");
    EXPECT_EQ(r->GetLength(), 6);
    EXPECT_EQ(r->GetAddress(), 0x20);
    uint8_t buf[6] = {};
    r->Get(buf, 6);
    EXPECT_EQ(buf[4], 'x');
    uint8_t part[3] = {};
    // A buffer shorter than the register is allowed and receives the first bytes. Lengths above
    // the register's size or below zero are refused.
    r->Get(part, 3);
    EXPECT_EQ(part[0], 'c');
    EXPECT_THROW(r->Get(buf, 7), GenICam::OutOfRangeException);
    EXPECT_THROW(r->Get(buf, -1), GenICam::OutOfRangeException);
    const uint8_t in[2] = {'Q', 'R'};
    r->Set(in, 2);
    // Only the two bytes passed in reach the port. The rest of the register is not rewritten, so
    // the m that follows them survives.
    EXPECT_EQ(port.lastWriteLen, 2);
    EXPECT_EQ(Node<IString>("Name")->GetValue(false, true), "QRm");
    // The string form of a raw register is 0x followed by two hex digits for each byte in address
    // order, including the NUL: 51 52 6d 00 78 79.
    EXPECT_EQ(dynamic_cast<IValue*>(r)->ToString(false, true), "0x51526d007879");
}

// The address of a register is the sum of all its parts: fixed addresses, addresses read from
// other nodes, and index times offset. It is worked out from current node values, so it moves when
// one of them changes.
TEST_F(MapFixture, AddressesAddUpWithPointersAndIndexes) {
    port.PutLE(0x1000, 3, 4);       // index
    port.PutLE(0x1004, 0x40, 4);    // pointer part of the address
    port.PutLE(0x1008, 0x10, 4);    // offset per index
    Load(R"(
      <IntReg Name="Index"><Address>0x1000</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="Base"><Address>0x1004</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="Step"><Address>0x1008</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
      <Register Name="Summed"><Address>0x100</Address><Address>0x20</Address><pAddress>Base</pAddress><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></Register>
      <Register Name="Indexed"><Address>0x200</Address><pIndex Offset="8">Index</pIndex><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></Register>
      <Register Name="IndexedByNode"><Address>0x200</Address><pIndex pOffset="Step">Index</pIndex><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></Register>
      <Register Name="IndexedByLength"><Address>0x200</Address><pIndex>Index</pIndex><Length>2</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></Register>
    )");
    // The parts are 0x100 + 0x20 plus the 0x40 that Base reads from the port, which makes 0x160.
    EXPECT_EQ(Node<IRegister>("Summed")->GetAddress(), 0x160);
    // The index is 3, so an offset of 8 adds 0x18.
    EXPECT_EQ(Node<IRegister>("Indexed")->GetAddress(), 0x218);
    // The offset itself comes from the node Step, which reads 0x10. Three steps add 0x30.
    EXPECT_EQ(Node<IRegister>("IndexedByNode")->GetAddress(), 0x230);
    // Without an offset the register's own length is the step, so a length of 2 adds 3 * 2 = 6.
    EXPECT_EQ(Node<IRegister>("IndexedByLength")->GetAddress(), 0x206);
    // Setting the index to 1 must move the register to 0x208. The read that follows checks that
    // the port is really asked at the new address and that GetAddress does not merely report it.
    Node<IInteger>("Index")->SetValue(1);
    EXPECT_EQ(Node<IRegister>("Indexed")->GetAddress(), 0x208);
    uint8_t b[4];
    Node<IRegister>("Indexed")->Get(b, 4);
    EXPECT_EQ(port.lastReadAddr, 0x208);
}

// ------------------------------------------------------------------ caching
TEST_F(MapFixture, CachingModesAndIgnoreCache) {
    // Through has no Cachable element and shows the default behaviour, which keeps a written value
    // in the cache. Front has no register of its own and reads through to Through.
    Load(R"(
      <IntReg Name="Through"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="Around"><Address>4</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>WriteAround</Cachable></IntReg>
      <IntReg Name="None"><Address>8</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable></IntReg>
      <Integer Name="Front"><pValue>Through</pValue></Integer>
    )");
    IInteger* t = Node<IInteger>("Through");
    IInteger* a = Node<IInteger>("Around");
    IInteger* n = Node<IInteger>("None");
    // The lambda fetches the port's read counter anew at each call. The counts tell a cached
    // answer from a real read even when both give the same value.
    auto reads = [&] { return port.reads.load(); };

    int r0 = reads();
    EXPECT_EQ(t->GetValue(), 0);
    EXPECT_EQ(reads(), r0 + 1);
    port.PutLE(0, 11, 4);             // changed behind the map's back
    EXPECT_EQ(t->GetValue(), 0);      // cached
    EXPECT_TRUE(dynamic_cast<IValue*>(t)->IsValueCacheValid());
    EXPECT_EQ(reads(), r0 + 1);
    EXPECT_EQ(t->GetValue(false, true), 11);  // IgnoreCache reads and refreshes
    EXPECT_EQ(reads(), r0 + 2);
    // Front gets the refreshed 11 out of the cache of Through, so the read counter stays where it
    // was.
    EXPECT_EQ(Node<IInteger>("Front")->GetValue(), 11);
    EXPECT_EQ(reads(), r0 + 2);
    t->SetValue(12);
    EXPECT_EQ(t->GetValue(), 12);  // write-through keeps the written value
    EXPECT_EQ(reads(), r0 + 2);

    a->SetValue(5);
    // The counter is taken after the write, so a read that the write itself might cause is not
    // counted. The first read afterwards goes to the device and fills the cache, and the second is
    // answered from it.
    r0 = reads();
    EXPECT_EQ(a->GetValue(), 5);
    EXPECT_EQ(reads(), r0 + 1);  // write-around reads again after a write
    EXPECT_EQ(a->GetValue(), 5);
    EXPECT_EQ(reads(), r0 + 1);

    n->GetValue();
    n->GetValue();
    // One read came from the write-around register and two from this one, because each read of a
    // NoCache node goes to the port.
    EXPECT_EQ(reads(), r0 + 3);
    EXPECT_FALSE(dynamic_cast<IValue*>(n)->IsValueCacheValid());

    port.PutLE(0, 99, 4);
    // Invalidating the map drops the cached 12, and the next read fetches the 99 that was put into
    // the port directly.
    ref._InvalidateNodes();
    EXPECT_FALSE(dynamic_cast<IValue*>(t)->IsValueCacheValid());
    EXPECT_EQ(t->GetValue(), 99);
    port.PutLE(0, 98, 4);
    ref._GetNode("Front")->InvalidateNode();  // reaches the register it reads from
    EXPECT_EQ(t->GetValue(), 98);
}

// Three kinds of links must drop a cache here: a selector and the nodes it selects, a pInvalidator
// element, and a write that arrives through a front node. Registers outside these links keep their
// values.
TEST_F(MapFixture, InvalidatorsAndSelectorsDropDependentCaches) {
    port.PutLE(0x100, 10, 4);  // size of file 0
    // FileSize is a register itself, while FileSizeView only points to SizeReg2. Moving the
    // selector must therefore also reach the register behind a selected node. SizeReg2 is not
    // named in the selector, so nothing else links the two.
    Load(R"(
      <Enumeration Name="FileSelector"><pSelected>FileSize</pSelected><pSelected>FileSizeView</pSelected>
        <EnumEntry Name="A"><Value>0</Value></EnumEntry><EnumEntry Name="B"><Value>1</Value></EnumEntry>
        <pValue>SelReg</pValue></Enumeration>
      <IntReg Name="SelReg"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="FileSize"><Address>0x100</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
      <Integer Name="FileSizeView"><pValue>SizeReg2</pValue></Integer>
      <IntReg Name="SizeReg2"><Address>0x200</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="Gain"><Address>0x300</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="GainAbs"><Address>0x304</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><pInvalidator>Gain</pInvalidator></IntReg>
      <Integer Name="GainFront"><pValue>Gain</pValue></Integer>
      <IntReg Name="Unrelated"><Address>0x308</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
    )");
    IInteger* size = Node<IInteger>("FileSize");
    // This read and the next one fill the caches. Without them the later checks would pass even if
    // the selector invalidated nothing.
    EXPECT_EQ(size->GetValue(), 10);
    EXPECT_EQ(Node<IInteger>("FileSizeView")->GetValue(), 0);
    // The device now shows another file's size at the same address once the selector moves.
    port.PutLE(0x100, 20, 4);
    port.PutLE(0x200, 21, 4);
    // Selecting B writes 1 to SelReg and drops the caches of both selected features, so 20 and 21
    // are read from the port.
    Node<IEnumeration>("FileSelector")->FromString("B");
    EXPECT_EQ(size->GetValue(), 20);
    EXPECT_EQ(Node<IInteger>("FileSizeView")->GetValue(), 21);

    // GainAbs and Unrelated are both cached as 0, and then both change to 7 in the port. Only
    // GainAbs names Gain as its invalidator, so only it may show the new value after the write.
    EXPECT_EQ(Node<IInteger>("GainAbs")->GetValue(), 0);
    EXPECT_EQ(Node<IInteger>("Unrelated")->GetValue(), 0);
    port.PutLE(0x304, 7, 4);
    port.PutLE(0x308, 7, 4);
    Node<IInteger>("GainFront")->SetValue(3);  // writes Gain through its front node
    EXPECT_EQ(Node<IInteger>("GainAbs")->GetValue(), 7);
    EXPECT_EQ(Node<IInteger>("Unrelated")->GetValue(), 0);  // still cached

    FeatureList_t selected;
    dynamic_cast<ISelector*>(ref._GetNode("FileSelector"))->GetSelectedFeatures(selected);
    // The selector lists its two pSelected targets. The same list is then reused for the opposite
    // direction, where FileSize names its single selector, so the call must replace the old
    // content.
    EXPECT_EQ(selected.size(), 2u);
    EXPECT_TRUE(dynamic_cast<ISelector*>(ref._GetNode("FileSelector"))->IsSelector());
    dynamic_cast<ISelector*>(ref._GetNode("FileSize"))->GetSelectingFeatures(selected);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0]->GetNode()->GetName(), "FileSelector");
}

// ------------------------------------------------------------------ properties and text
TEST_F(MapFixture, PropertiesAndDescriptiveTexts) {
    // The formula node binds two variables to the same node W. This gives it two pVariable
    // elements, which the property lookup has to return together.
    Load(R"(
      <Integer Name="W" NameSpace="Standard"><ToolTip>Width tip</ToolTip><DisplayName>Width</DisplayName>
        <Visibility>Expert</Visibility><Streamable>Yes</Streamable><Unit>px</Unit><Representation>HexNumber</Representation><Value>5</Value></Integer>
      <IntSwissKnife Name="K"><pVariable Name="A">W</pVariable><pVariable Name="B">W</pVariable><Formula>A+B</Formula></IntSwissKnife>
    )");
    INode* w = ref._GetNode("W");
    EXPECT_EQ(w->GetToolTip(), "Width tip");
    EXPECT_EQ(w->GetDisplayName(), "Width");
    EXPECT_EQ(w->GetVisibility(), Expert);
    EXPECT_EQ(w->GetNameSpace(), Standard);
    EXPECT_EQ(w->GetName(true), "Std::W");
    EXPECT_TRUE(w->IsStreamable());
    EXPECT_EQ(Node<IInteger>("W")->GetUnit(), "px");
    EXPECT_EQ(Node<IInteger>("W")->GetRepresentation(), HexNumber);
    gcstring value, attr;
    ASSERT_TRUE(ref._GetNode("K")->GetProperty("pVariable", value, attr));
    // Elements that occur more than once are joined with tabs, and the attributes are joined the
    // same way in the same order. The parts at equal positions belong together, here W with Name=A
    // and W with Name=B.
    EXPECT_EQ(value, "W\tW");
    EXPECT_EQ(attr, "Name=A\tName=B");
    // An unknown property name gives false, so a caller must look at the return value before it
    // uses the two strings.
    EXPECT_FALSE(ref._GetNode("K")->GetProperty("Nope", value, attr));
    NodeList_t parents;
    w->GetParents(parents);
    EXPECT_EQ(parents.size(), 2u);
    EXPECT_EQ(Node<IInteger>("K")->GetValue(), 10);
}

}  // namespace

namespace {

// A node with pIndex has a separate value for each index. Its value, its access mode and the
// target of a write all follow whichever index the selector holds at that moment.
TEST_F(MapFixture, IndexedIntegerValuesFollowTheirSelector) {
    port.PutLE(0x500, 11, 4);
    port.PutLE(0x504, 22, 4);
    // Index 0 is a number stored in the node, index 1 is a read-only register, and any other index
    // falls back to the default of -1.
    Load(R"(
      <Integer Name="Selector"><Value>0</Value></Integer>
      <IntReg Name="RegB"><Address>0x504</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
      <Integer Name="PerIndex"><pIndex>Selector</pIndex>
        <ValueIndexed Index="0">100</ValueIndexed><pValueIndexed Index="1">RegB</pValueIndexed><ValueDefault>-1</ValueDefault></Integer>
    )");
    IInteger* v = Node<IInteger>("PerIndex");
    IInteger* sel = Node<IInteger>("Selector");
    EXPECT_EQ(v->GetValue(), 100);
    // The mode belongs to the value now selected. The stored number can be written, while index 1
    // below takes over RO from RegB.
    EXPECT_EQ(ref._GetNode("PerIndex")->GetAccessMode(), RW);
    // The write goes to the value stored for index 0 alone. The selector then visits 1 and 7 and
    // returns to 0, where 101 must still be found.
    v->SetValue(101);
    sel->SetValue(1);
    EXPECT_EQ(v->GetValue(), 22);
    EXPECT_EQ(ref._GetNode("PerIndex")->GetAccessMode(), RO);
    sel->SetValue(7);
    // No value is declared for index 7, so the read gives the default and does not throw.
    EXPECT_EQ(v->GetValue(), -1);
    sel->SetValue(0);
    EXPECT_EQ(v->GetValue(), 101);
}

}  // namespace

namespace {

// A write through one node must drop every other cached value over the bytes it wrote, on the same
// port, however the two registers were reached, and leave the caches of other bytes alone.
TEST(CacheInvalidation, WritesDropExactlyTheOverlappingCaches) {
    // The addresses are chosen to touch or just miss each other. Wide covers 0x100 to 0x107, Low
    // its upper half, and Next starts right behind at 0x108. Straddle covers 0x13C to 0x143 and
    // shares 0x140 and 0x141 with Bits. Lut ends at 0x11FFF, where LutTail also ends and AfterLut
    // follows. Huge is 300000 = 0x493E0 bytes long, so it ends at 0x1493DF, and HugeTail is its
    // last four bytes.
    const std::string body = R"(
      <Port Name="Aux"/>
      <IntReg Name="Wide"><Address>0x100</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="Low"><Address>0x104</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <Integer Name="LowFront"><pValue>Low</pValue></Integer>
      <IntReg Name="Next"><Address>0x108</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="Straddle"><Address>0x13C</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
      <MaskedIntReg Name="Bits"><Address>0x140</Address><Length>2</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><LSB>0</LSB><MSB>3</MSB></MaskedIntReg>
      <Register Name="Lut"><Address>0x10000</Address><Length>8192</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></Register>
      <IntReg Name="LutTail"><Address>0x11FFC</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="AfterLut"><Address>0x12000</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <Integer Name="Sel"><Value>0</Value><Min>0</Min><Max>1</Max></Integer>
      <IntReg Name="PerSel"><Address>0x200</Address><pIndex Offset="0x1000">Sel</pIndex><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="AtSel0"><Address>0x200</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="AtSel1"><Address>0x1200</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="AuxReg"><Address>0x104</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Aux</pPort></IntReg>
      <Register Name="Huge"><Address>0x100000</Address><Length>300000</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></Register>
      <IntReg Name="HugeTail"><Address>0x1493DC</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="Status"><Address>0x500</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><pInvalidator>Mode</pInvalidator></IntReg>
      <Integer Name="Mode"><Value>0</Value></Integer>
    )";
    // A write can go through an integer node, through a raw register with its full length, or
    // straight through a port node with a free address and length.
    enum How { Int, Reg, PortWrite };
    // The victim is the node whose cache is watched and the writer is the node that is written.
    // The last three members have defaults, so most rows can leave them out.
    struct Case {
        const char* victim;
        const char* writer;  // for PortWrite: the port node written
        How how;
        bool dropped;
        int64_t address = 0, length = 0;  // for PortWrite
        bool selectOne = false;          // Sel = 1 (after a first read at Sel = 0) before the victim is read
    };
    // Pairs of rows probe both sides of a limit. A port write of one byte at 0x107 hits the last
    // byte of Wide, while one at 0x108 just misses it. With Sel at 1, PerSel lies at 0x1200, so
    // AtSel1 must drop it and AtSel0 at the old address 0x200 must not. With Sel at 0 the opposite
    // row shows that AtSel0 does hit.
    const Case cases[] = {
        {"Wide", "LowFront", Int, true},     // through a front node, into the middle
        {"Low", "Wide", Int, true},          // written over by a wider register
        {"Next", "LowFront", Int, false},    // adjacent bytes
        {"Wide", "Next", Int, false},
        {"Straddle", "Bits", Int, true},     // across a bucket boundary
        {"Straddle", "Next", Int, false},
        {"Lut", "LutTail", Int, true},       // a long register, its last bytes
        {"Lut", "AfterLut", Int, false},
        {"LutTail", "Lut", Reg, true},       // a long write over a short register
        {"AfterLut", "Lut", Reg, false},
        {"HugeTail", "Huge", Reg, true},     // a write longer than the index covers
        {"PerSel", "AtSel1", Int, true, 0, 0, true},  // the cache moved with its selector
        {"PerSel", "AtSel0", Int, false, 0, 0, true},
        {"PerSel", "AtSel0", Int, true},
        {"Wide", "Device", PortWrite, true, 0x107, 1},
        {"Wide", "Device", PortWrite, false, 0x108, 4},
        {"AuxReg", "Device", PortWrite, false, 0x104, 4},  // same address, other port
        {"AuxReg", "LowFront", Int, false},
        {"AuxReg", "Aux", PortWrite, true, 0x100, 8},
        {"Status", "Mode", Int, true},       // pInvalidator
        {"Next", "Mode", Int, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.victim) + " by " + c.writer);
        // Ports and map are built anew for each case, so no cached value or changed register
        // carries over. The ports are declared before the map reference and are destroyed after
        // it, so the map never outlives the ports it is connected to.
        qztest::MemoryPort device, aux;
        CNodeMapRef ref;
        ref._LoadXMLFromString(qztest::Xml(body));
        ASSERT_TRUE(ref._Connect(&device, "Device"));
        ASSERT_TRUE(ref._Connect(&aux, "Aux"));
        INode* victim = ref._GetNode(c.victim);
        ASSERT_NE(victim, nullptr);
        // The first read caches PerSel at its address for Sel = 0. Only then does the selector
        // move, so the case also covers any bookkeeping that was left behind for the old address.
        if (c.selectOne) {
            CIntegerPtr(victim)->GetValue();
            CIntegerPtr(ref._GetNode("Sel"))->SetValue(1);
        }
        // The smart pointer is null when the node is not an integer. Raw registers such as Lut
        // then take the other branch and are read in full length, so that the whole range is
        // cached.
        if (CIntegerPtr i = victim) {
            i->GetValue();
        } else {
            CRegisterPtr r(victim);
            std::vector<uint8_t> b(static_cast<size_t>(r->GetLength()));
            r->Get(b.data(), r->GetLength());
        }
        // The cache must be valid before the write. Otherwise a case that expects a dropped value
        // would pass without the write having done anything.
        ASSERT_TRUE(dynamic_cast<IValue*>(victim)->IsValueCacheValid());
        INode* writer = ref._GetNode(c.writer);
        ASSERT_NE(writer, nullptr);
        if (c.how == Int) {
            // The value 1 is within the limits of every integer writer in the table, including the
            // four-bit field Bits, so the range check never gets in the way.
            CIntegerPtr(writer)->SetValue(1);
        } else if (c.how == Reg) {
            CRegisterPtr r(writer);
            std::vector<uint8_t> b(static_cast<size_t>(r->GetLength()), 0x5A);
            r->Set(b.data(), r->GetLength());
        } else {
            std::vector<uint8_t> b(static_cast<size_t>(c.length), 0x5A);
            // The write goes through the port node of the map and not to the MemoryPort object.
            // Changing the object directly would bypass the map, which then could not know that a
            // cache is out of date.
            dynamic_cast<IPort*>(writer)->Write(b.data(), c.address, c.length);
        }
        EXPECT_EQ(dynamic_cast<IValue*>(victim)->IsValueCacheValid(), !c.dropped);
        if (CIntegerPtr i = victim) {
            // A dropped value is read from the device again, a kept one is not.
            const int reads = device.reads + aux.reads;
            // The validity flag alone could be wrong, so the read counters confirm it: exactly one
            // more read after a drop and none otherwise. The counters of both ports are added
            // because the victim may live on either of them. Raw register victims are covered by
            // the flag check alone.
            i->GetValue();
            EXPECT_EQ(device.reads + aux.reads, reads + (c.dropped ? 1 : 0));
        }
    }
}

}  // namespace
