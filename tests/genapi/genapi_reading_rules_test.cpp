// How the engine reads descriptions as vendors write them: access modes that follow the nodes a
// node depends on, address formulas inside registers, implicit nodes, limits, values and errors.
#include <gtest/gtest.h>

#include "GenApiMapTest.h"

using namespace GenApi;

namespace {

// The base fixture supplies the loader, the typed node lookup, the map and an in-memory port. Each
// test loads a description of its own, so node names can be used again from test to test.
class Rules : public qztest::MapTest {
protected:
    EAccessMode Access(const char* name) { return Node(name)->GetAccessMode(); }
};

// Every way a node depends on another passes a missing or unavailable dependency on.
TEST_F(Rules, AccessFollowsTheNodesANodeDependsOn) {
    // Off is not implemented and Away is not available, both through a condition reading 0. The
    // nodes after them each reach one of the two by a different route: a formula variable, an
    // address, an index, a length, a limit, a value or a converter variable.
    Load(R"(
      <Integer Name="Off"><pIsImplemented>Zero</pIsImplemented><Value>1</Value></Integer>
      <Integer Name="Away"><pIsAvailable>Zero</pIsAvailable><Value>1</Value></Integer>
      <Integer Name="Zero"><Value>0</Value></Integer>
      <Integer Name="One"><Value>1</Value></Integer>
      <IntSwissKnife Name="KnifeOff"><pVariable Name="A">Off</pVariable><Formula>A</Formula></IntSwissKnife>
      <IntSwissKnife Name="KnifeAway"><pVariable Name="A">Away</pVariable><pVariable Name="B">One</pVariable><Formula>A+B</Formula></IntSwissKnife>
      <SwissKnife Name="FloatKnifeOff"><pVariable Name="A">Off</pVariable><Formula>A</Formula></SwissKnife>
      <IntReg Name="AddrOff"><pAddress>KnifeOff</pAddress><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="IndexAway"><Address>0</Address><pIndex>Away</pIndex><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <Register Name="LengthOff"><Address>0</Address><pLength>Off</pLength><AccessMode>RW</AccessMode><pPort>Device</pPort></Register>
      <Integer Name="MinOff"><Value>3</Value><pMin>Off</pMin></Integer>
      <Integer Name="MaxAway"><Value>3</Value><pMax>Away</pMax></Integer>
      <Integer Name="ValueOff"><pValue>Off</pValue></Integer>
      <Converter Name="ConvAway"><pVariable Name="K">Away</pVariable><FormulaTo>FROM</FormulaTo><FormulaFrom>TO*K</FormulaFrom><pValue>One</pValue></Converter>
      <Command Name="CmdOff"><pValue>Plain</pValue><pCommandValue>Off</pCommandValue></Command>
      <IntReg Name="Plain"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="WoFlag"><Address>4</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort></IntReg>
      <Integer Name="CondUnreadableImpl"><pIsImplemented>WoFlag</pIsImplemented><Value>1</Value></Integer>
      <Integer Name="CondUnreadableAvail"><pIsAvailable>WoFlag</pIsAvailable><Value>1</Value></Integer>
      <Integer Name="BothWays"><pValue>Away</pValue><pMin>Off</pMin></Integer>
    )");
    // The mode travels over several steps: AddrOff takes its address from KnifeOff, whose variable
    // is Off, and becomes NI itself. One bad dependency is enough, as KnifeAway shows with its
    // second variable in order. MinOff has a constant value of its own and is still NI because of
    // its limit.
    const std::pair<const char*, EAccessMode> rows[] = {
        {"Off", NI},        {"Away", NA},          {"KnifeOff", NI},     {"KnifeAway", NA},
        {"FloatKnifeOff", NI}, {"AddrOff", NI},    {"IndexAway", NA},    {"LengthOff", NI},
        {"MinOff", NI},     {"MaxAway", NA},       {"ValueOff", NI},     {"ConvAway", NA},
        {"CmdOff", RW},  // the command value does not restrict     {"CondUnreadableImpl", NI}, {"CondUnreadableAvail", NA}, {"BothWays", NI},
        {"Plain", RW},
    };
    for (const auto& r : rows) {
        // Names the row in a failure message, as the expectation below is the same line for every
        // row.
        SCOPED_TRACE(r.first);
        EXPECT_EQ(Access(r.first), r.second);
    }
}

// An enumeration is only as present as its entries, and a category only as present as its
// features. The descriptions go from no usable member to exactly one, to show where the mode
// changes.
TEST_F(Rules, EnumerationsAndCategoriesFollowTheirMembers) {
    Load(R"(
      <Integer Name="Zero"><Value>0</Value></Integer>
      <Enumeration Name="NoneImpl"><EnumEntry Name="A"><pIsImplemented>Zero</pIsImplemented><Value>0</Value></EnumEntry>
        <EnumEntry Name="B"><pIsImplemented>Zero</pIsImplemented><Value>1</Value></EnumEntry><Value>0</Value></Enumeration>
      <Enumeration Name="NoneAvail"><EnumEntry Name="A"><pIsAvailable>Zero</pIsAvailable><Value>0</Value></EnumEntry>
        <EnumEntry Name="B"><pIsImplemented>Zero</pIsImplemented><Value>1</Value></EnumEntry><Value>0</Value></Enumeration>
      <Enumeration Name="OneLeft"><EnumEntry Name="A"><pIsImplemented>Zero</pIsImplemented><Value>0</Value></EnumEntry>
        <EnumEntry Name="B"><Value>1</Value></EnumEntry><Value>0</Value></Enumeration>
      <Category Name="Empty"><pFeature>NoneImpl</pFeature></Category>
      <Category Name="Outer"><pFeature>Empty</pFeature></Category>
      <Category Name="Used"><pFeature>NoneImpl</pFeature><pFeature>OneLeft</pFeature></Category>
      <Port Name="Events"><EventID>9005</EventID></Port>
      <Port Name="Chunks"><ChunkID>6adbdbdc</ChunkID></Port>
    )");
    // With all entries NI the enumeration is NI, but one entry that is merely NA lifts it to NA.
    // OneLeft is RW although its current value 0 belongs to the missing entry A. A category
    // becomes RO as soon as one feature is present, and Outer turns NI through the nested Empty.
    const std::pair<const char*, EAccessMode> rows[] = {
        {"NoneImpl", NI}, {"NoneAvail", NA}, {"OneLeft", RW}, {"Empty", NI},
        {"Outer", NI},    {"Used", RO},      {"Events", NI},  {"Chunks", NA},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.first);
        EXPECT_EQ(Access(r.first), r.second);
    }
}

// The caching mode reported is the effective one: NoCache from any node read on the way, write
// around from the value's node; float registers and float or converter formulas write around.
TEST_F(Rules, CachingModeIsTheEffectiveOne) {
    Load(R"(
      <IntReg Name="Plain"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="Volatile"><Address>4</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable></IntReg>
      <IntReg Name="Around"><Address>8</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>WriteAround</Cachable></IntReg>
      <FloatReg Name="FReg"><Address>12</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></FloatReg>
      <Integer Name="OverVolatile"><pValue>Volatile</pValue></Integer>
      <Integer Name="OverAround"><pValue>Around</pValue></Integer>
      <Integer Name="LimitVolatile"><pValue>Plain</pValue><pMax>Volatile</pMax></Integer>
      <Integer Name="LimitAround"><pValue>Plain</pValue><pMax>Around</pMax></Integer>
      <IntSwissKnife Name="KnifeAround"><pVariable Name="A">Around</pVariable><Formula>A</Formula></IntSwissKnife>
      <IntSwissKnife Name="KnifeVolatile"><pVariable Name="A">Volatile</pVariable><Formula>A</Formula></IntSwissKnife>
      <SwissKnife Name="FloatKnife"><pVariable Name="A">Plain</pVariable><Formula>A</Formula></SwissKnife>
      <Float Name="FConst"><Value>1</Value></Float>
      <Converter Name="Conv"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>Plain</pValue></Converter>
      <Command Name="Cmd"><pValue>Plain</pValue><pCommandValue>Volatile</pCommandValue></Command>
    )");
    // NoCache passes through every kind of reference to a value or limit, so LimitVolatile is
    // NoCache. WriteAround passes only along pValue: OverAround takes it on, while LimitAround and
    // the integer formula KnifeAround stay WriteThrough. A command value does not count even when
    // volatile, as Cmd shows. FConst is WriteAround without reading any register.
    const std::pair<const char*, ECachingMode> rows[] = {
        {"Plain", WriteThrough},        {"Volatile", NoCache},          {"Around", WriteAround},
        {"FReg", WriteAround},          {"OverVolatile", NoCache},      {"OverAround", WriteAround},
        {"LimitVolatile", NoCache},     {"LimitAround", WriteThrough},  {"KnifeAround", WriteThrough},
        {"KnifeVolatile", NoCache},     {"FloatKnife", WriteAround},    {"FConst", WriteAround},
        {"Conv", WriteAround},          {"Conv_ConvertFrom", WriteAround}, {"Cmd", WriteThrough},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.first);
        EXPECT_EQ(Node(r.first)->GetCachingMode(), r.second);
    }
    // The flag has to agree with the effective mode: this node states no caching mode and gets
    // NoCache from its target.
    EXPECT_FALSE(Node("OverVolatile")->IsCachable());
}

// Raw is two bytes long and unsigned, so it runs from 0 to 65535. Most of the expected limits are
// that range, sent through a converter or passed on, or the full range of the number type where no
// mapping applies.
TEST_F(Rules, LimitsComeFromWhereTheReferenceTakesThem) {
    Load(R"(
      <IntReg Name="Raw"><Address>0</Address><Length>2</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <IntConverter Name="Varying"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO*2</FormulaFrom><pValue>Raw</pValue><Slope>Varying</Slope></IntConverter>
      <IntConverter Name="Rising"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO*2</FormulaFrom><pValue>Raw</pValue><Slope>Increasing</Slope></IntConverter>
      <Converter Name="FVarying"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO/2</FormulaFrom><pValue>Raw</pValue><Slope>Varying</Slope></Converter>
      <Integer Name="Zero"><Value>0</Value></Integer>
      <Converter Name="FBroken"><pVariable Name="Z">Zero</pVariable><FormulaTo>FROM</FormulaTo><FormulaFrom>TO/Z</FormulaFrom><pValue>Raw</pValue></Converter>
      <FloatReg Name="Single"><Address>8</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></FloatReg>
      <FloatReg Name="Double"><Address>16</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></FloatReg>
      <Integer Name="ZeroInc"><Value>4</Value><Inc>0</Inc></Integer>
      <Integer Name="Wide"><Value>1</Value></Integer>
      <Integer Name="Copying"><pValueCopy>Raw</pValueCopy><pValue>Wide</pValue></Integer>
    )");
    // With a varying slope the ends of the raw range need not map to the ends of the result, so
    // the raw range is not used and the full 64-bit range is reported.
    EXPECT_EQ(Node<IInteger>("Varying")->GetMin(), INT64_MIN);
    EXPECT_EQ(Node<IInteger>("Varying")->GetMax(), INT64_MAX);
    // A rising slope lets the upper raw limit go through the formula: 65535 * 2 = 131070.
    EXPECT_EQ(Node<IInteger>("Rising")->GetMax(), 2 * 65535);
    EXPECT_EQ(Node<IFloat>("FVarying")->GetMax(), 1.7976931348623157e308);
    // The limits of a converter are worked out by its formula, so a division by zero there already
    // fails when asking for the minimum, not only when reading the value.
    EXPECT_THROW(Node<IFloat>("FBroken")->GetMin(), GenICam::LogicalErrorException);
    // The limit of a four-byte register is that of a single-precision number, though the interface
    // returns a double. The comparison is made in single precision, as the decimal literal need
    // not match in the last digits of a double.
    EXPECT_FLOAT_EQ(static_cast<float>(Node<IFloat>("Single")->GetMax()), 3.40282347e38f);
    // The minimum is the negated maximum. The smallest positive number, which C++ calls the
    // minimum of a float type, would be wrong here.
    EXPECT_EQ(Node<IFloat>("Single")->GetMin(), -Node<IFloat>("Single")->GetMax());
    EXPECT_EQ(Node<IFloat>("Double")->GetMax(), 1.7976931348623157e308);
    // A stated increment of 0 is handed out as it is and is neither refused nor replaced by 1.
    // Code that divides by the increment has to expect this.
    EXPECT_EQ(Node<IInteger>("ZeroInc")->GetInc(), 0);
    // The range 0 to 65535 is that of Raw, the pValueCopy target. Wide, the pValue target, states
    // no limits.
    EXPECT_EQ(Node<IInteger>("Copying")->GetMax(), 65535);
    EXPECT_EQ(Node<IInteger>("Copying")->GetMin(), 0);
}

// Display properties a node does not state come from its pValue target; a category is as visible
// as its most visible feature.
TEST_F(Rules, PropertiesComeFromTheValueTargetAndCategoriesFromTheirFeatures) {
    // Raw states a unit, a representation and an increment, and Own overrides the first two. The
    // nodes above them state nothing, so whatever they report must come from below.
    Load(R"(
      <Integer Name="Raw"><Value>3</Value><Inc>2</Inc><Unit>us</Unit><Representation>Linear</Representation></Integer>
      <Float Name="OverInt"><pValue>Raw</pValue></Float>
      <Float Name="Own"><pValue>Raw</pValue><Unit>ms</Unit><Representation>Logarithmic</Representation><DisplayNotation>Fixed</DisplayNotation><DisplayPrecision>2</DisplayPrecision></Float>
      <Float Name="OverOwn"><pValue>Own</pValue></Float>
      <Converter Name="Conv"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>Raw</pValue></Converter>
      <Float Name="OverConv"><pValue>Conv</pValue></Float>
      <Integer Name="Hidden"><Visibility>Guru</Visibility><Value>1</Value></Integer>
      <Integer Name="Shown"><Visibility>Expert</Visibility><Value>1</Value></Integer>
      <Category Name="Inner"><pFeature>Hidden</pFeature></Category>
      <Category Name="Outer"><Visibility>Invisible</Visibility><pFeature>Inner</pFeature><pFeature>Shown</pFeature></Category>
    )");
    IFloat* f = Node<IFloat>("OverInt");
    EXPECT_EQ(f->GetUnit(), "us");
    EXPECT_EQ(f->GetRepresentation(), Linear);
    EXPECT_TRUE(f->HasInc());
    EXPECT_EQ(f->GetInc(), 2.0);
    IFloat* o = Node<IFloat>("OverOwn");
    EXPECT_EQ(o->GetUnit(), "ms");
    EXPECT_EQ(o->GetRepresentation(), Logarithmic);
    EXPECT_EQ(o->GetDisplayNotation(), fnFixed);
    EXPECT_EQ(o->GetDisplayPrecision(), 2);
    // Own has no increment, so this one has come two steps, from Raw through Own. A property that
    // is missing halfway does not end the search.
    EXPECT_TRUE(o->HasInc());
    // A converter takes the representation from its target but breaks the chain for the increment:
    // steps of 2 in the raw value need not be even steps after a formula. OverConv therefore has
    // none.
    EXPECT_EQ(Node<IFloat>("Conv")->GetRepresentation(), Linear);
    EXPECT_FALSE(Node<IFloat>("OverConv")->HasInc());
    // Inner states no visibility and reports the Guru of its one feature. Outer sees Guru through
    // Inner and Expert from Shown, and reports Expert as the more visible one; its own stated
    // Invisible does not count.
    EXPECT_EQ(Node("Inner")->GetVisibility(), Guru);
    EXPECT_EQ(Node("Outer")->GetVisibility(), Expert);
}

TEST_F(Rules, ValuesAndErrorsAsTheReferenceGivesThem) {
    Load(R"(
      <IntReg Name="SelReg"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <Enumeration Name="Sel"><EnumEntry Name="A"><Value>0</Value></EnumEntry><EnumEntry Name="B"><Value>1</Value></EnumEntry><pValue>SelReg</pValue></Enumeration>
      <IntSwissKnife Name="UsesSel"><pVariable Name="S">Sel</pVariable><Formula>S = 1</Formula></IntSwissKnife>
      <SwissKnife Name="FloatUsesSel"><pVariable Name="S">Sel</pVariable><Formula>S * 2</Formula></SwissKnife>
      <String Name="Text"><Value>abc</Value></String>
      <Register Name="Empty"><Address>8</Address><Length>0</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></Register>
      <Integer Name="Cond"><Value>1</Value></Integer>
      <Integer Name="Listed"><Value>1</Value></Integer>
      <Category Name="Root"><pIsImplemented>Cond</pIsImplemented><pFeature>Listed</pFeature></Category>
    )");
    // The value is put into the port before the first read, so that the nodes pick it up: the
    // enumeration holds entry B, the comparison gives 1 and the float formula 1 * 2 = 2.
    port.PutLE(0, 1, 4);
    EXPECT_EQ(Node<IInteger>("UsesSel")->GetValue(), 1);
    EXPECT_EQ(Node<IFloat>("FloatUsesSel")->GetValue(), 2.0);
    port.PutLE(0, 7, 4);
    // The write to the port went past the nodes, which may still hold the 1 they read before.
    // Without dropping these cached values the checks below could see the old state.
    ref._InvalidateNodes();
    // An enumeration holding no entry cannot take part in a formula; its number is still readable.
    EXPECT_THROW(Node<IInteger>("UsesSel")->GetValue(), GenICam::LogicalErrorException);
    EXPECT_THROW(Node<IFloat>("FloatUsesSel")->GetValue(), GenICam::LogicalErrorException);
    // Asking for the text of a value without an entry fails with another exception type than the
    // formulas do; callers can tell the two apart.
    EXPECT_THROW(Node<IValue>("Sel")->ToString(), GenICam::InvalidArgumentException);
    EXPECT_EQ(Node<IEnumeration>("Sel")->GetIntValue(), 7);
    EXPECT_EQ(Node<IString>("Text")->GetMaxLength(), 1073741820);
    IRegister* empty = Node<IRegister>("Empty");
    EXPECT_EQ(empty->GetLength(), 0);
    // C++ has no arrays of length zero, so the buffer has one byte although the register has none.
    // Even a request for exactly 0 bytes is refused.
    uint8_t b[1];
    EXPECT_THROW(empty->Get(b, 0), GenICam::LogicalErrorException);
    // Being listed in a category makes a node a feature. Cond is also named by Root, but only as
    // its condition, and that does not count.
    EXPECT_TRUE(Node("Listed")->IsFeature());
    EXPECT_FALSE(Node("Cond")->IsFeature());
}

// A selector's selected features are the listed ones and then, breadth first, everything that
// reads one of them (values, conditions, formulas), categories aside.
TEST_F(Rules, SelectedFeaturesIncludeWhatDependsOnThem) {
    Load(R"(
      <Enumeration Name="Sel"><EnumEntry Name="A"><Value>0</Value></EnumEntry><Value>0</Value><pSelected>Raw</pSelected><pSelected>Other</pSelected></Enumeration>
      <IntReg Name="Raw"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <Integer Name="Other"><Value>1</Value></Integer>
      <Converter Name="Scaled"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>Raw</pValue></Converter>
      <Float Name="Front"><pValue>Scaled</pValue></Float>
      <Integer Name="Guarded"><pIsAvailable>Other</pIsAvailable><Value>2</Value></Integer>
      <Category Name="Cat"><pFeature>Raw</pFeature></Category>
    )");
    // Raw and Other are listed and come first, then the nodes that read them, Scaled and Guarded,
    // and then Front, which reads Scaled. Going depth first would put Front ahead of Guarded. Cat
    // names Raw too, but must not appear.
    FeatureList_t selected;
    Node<ISelector>("Sel")->GetSelectedFeatures(selected);
    std::string names;
    // Every name is followed by a space, so the expected text ends in one as well.
    for (IValue* v : selected) names += v->GetNode()->GetName() + " ";
    EXPECT_EQ(names, "Raw Other Scaled Guarded Front ");
}

TEST_F(Rules, IndexedIntegersRoundingExpressionsAndConstants) {
    Load(R"(
      <Integer Name="Idx"><Value>1</Value></Integer>
      <Integer Name="Small"><Value>5</Value><Min>0</Min><Max>10</Max><Inc>5</Inc></Integer>
      <Integer Name="Large"><Value>50</Value><Min>20</Min><Max>90</Max><Inc>10</Inc></Integer>
      <Integer Name="Picked"><pIndex>Idx</pIndex><pValueIndexed Index="0">Small</pValueIndexed><pValueIndexed Index="1">Large</pValueIndexed></Integer>
      <Float Name="Half"><Value>2.5</Value></Float>
      <Float Name="Low"><Value>-2.6</Value></Float>
      <Integer Name="OverHalf"><pValue>Half</pValue></Integer>
      <Integer Name="OverLow"><pValue>Low</pValue></Integer>
      <IntSwissKnife Name="Sum"><pVariable Name="I">Idx</pVariable><Constant Name="K">40</Constant>
        <Expression Name="TWICE">I * 2</Expression><Expression Name="MORE">TWICE + K</Expression><Formula>MORE * 10 + TWICE</Formula></IntSwissKnife>
      <SwissKnife Name="Ratio"><Constant Name="R">0.5</Constant><Formula>R * 4</Formula></SwissKnife>
    )");
    // The index picks the whole node, not just its value: with Idx at 1 the minimum, maximum and
    // increment are Large's too.
    IInteger* p = Node<IInteger>("Picked");
    EXPECT_EQ(p->GetValue(), 50);
    EXPECT_EQ(p->GetMin(), 20);
    EXPECT_EQ(p->GetMax(), 90);
    EXPECT_EQ(p->GetInc(), 10);
    // Changing the index must take effect at once: the maximum is now Small's 10, not a remembered
    // 90. Idx also feeds the formula of Sum further down.
    Node<IInteger>("Idx")->SetValue(0);
    EXPECT_EQ(p->GetMax(), 10);
    // Halves are rounded away from zero: 2.5 gives 3, where rounding to even would give 2. The
    // next line rules out cutting off the fraction, which would turn -2.6 into -2.
    EXPECT_EQ(Node<IInteger>("OverHalf")->GetValue(), 3);
    EXPECT_EQ(Node<IInteger>("OverLow")->GetValue(), -3);
    // Idx is 0 here, so TWICE is 0, MORE is 0 + 40 and the result 40 * 10 + 0 = 400. With Idx at 2
    // TWICE is 4, MORE is 44 and the result 440 + 4 = 444.
    EXPECT_EQ(Node<IInteger>("Sum")->GetValue(), 400);
    Node<IInteger>("Idx")->SetValue(2);
    EXPECT_EQ(Node<IInteger>("Sum")->GetValue(), 444);
    // A constant inside a formula node becomes a node of its own, named with a leading underscore,
    // the owner's name and the constant's name. It takes the owner's number type: integer for Sum,
    // float for Ratio.
    EXPECT_EQ(Node<IInteger>("_Sum_K")->GetValue(), 40);
    EXPECT_EQ(Node<IFloat>("_Ratio_R")->GetValue(), 0.5);
    EXPECT_EQ(Node<IFloat>("Ratio")->GetValue(), 2.0);
}

// Expressions that refer to themselves end in a formula error, not a hang.
TEST_F(Rules, SelfReferringExpressionsAreRefused) {
    Load(R"(<IntSwissKnife Name="Loop"><Expression Name="A">B+1</Expression><Expression Name="B">A+1</Expression><Formula>A</Formula></IntSwissKnife>)");
    // The description itself loads without complaint; A needs B and B needs A, which comes to
    // light only when the value is read.
    EXPECT_THROW(Node<IInteger>("Loop")->GetValue(), GenICam::RuntimeException);
}

// A stray line before the markup does not stop a description from loading.
TEST(RulesLoad, AStrayFirstLineIsSkipped) {
    CNodeMapRef ref;
    // An assertion is used and not an expectation, because the next line dereferences a node that
    // exists only if the load succeeded. The fixture is not used here, as the stray text has to be
    // put in front of the finished document.
    ASSERT_NO_THROW(ref._LoadXMLFromString("exported by a vendor tool\r\n" + qztest::Xml("<Integer Name=\"A\"><Value>4</Value></Integer>")));
    EXPECT_EQ(CIntegerPtr(ref._GetNode("A"))->GetValue(), 4);
}

// An IntSwissKnife inside a register adds to its address and is a node of its own.
TEST_F(Rules, AddressFormulasInsideRegistersAreNodes) {
    Load(R"(
      <Integer Name="Index"><Value>2</Value></Integer>
      <IntReg Name="Indexed"><IntSwissKnife Name="Where"><pVariable Name="I">Index</pVariable><Formula>0x100 + 4*I</Formula></IntSwissKnife>
        <Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>LittleEndian</Endianess></IntReg>
      <IntReg Name="Fixed"><Address>0x10</Address><IntSwissKnife Name="FixedOffset"><Formula>8</Formula></IntSwissKnife>
        <Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <StructReg Comment="Shared"><Address>0x200</Address><IntSwissKnife Name="SharedOffset"><pVariable Name="I">Index</pVariable><Formula>I*4</Formula></IntSwissKnife>
        <Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Endianess>LittleEndian</Endianess>
        <StructEntry Name="Low"><Bit>0</Bit></StructEntry><StructEntry Name="High"><Bit>1</Bit></StructEntry></StructReg>
    )");
    // With Index at 2 the three registers are read at 0x100 + 4 * 2 = 0x108, at 0x10 + 8 = 0x18
    // and at 0x200 + 2 * 4 = 0x208. The values differ, so a formula left out of an address would
    // show up as a wrong number.
    port.PutLE(0x108, 77, 4);
    port.PutLE(0x18, 5, 4);
    port.PutLE(0x208, 2, 4);
    EXPECT_EQ(Node<IInteger>("Indexed")->GetValue(), 77);
    EXPECT_EQ(Node<IInteger>("_Indexed_Where")->GetValue(), 0x108);
    // Indexed has no Address element, and its formula is found only under the name joined from the
    // register and the formula. In the registers that do have an Address the formulas keep their
    // plain names, as the next checks show.
    EXPECT_EQ(ref._GetNode("Where"), nullptr);
    EXPECT_EQ(Node<IInteger>("Fixed")->GetValue(), 5);
    EXPECT_EQ(Node<IInteger>("FixedOffset")->GetValue(), 8);
    EXPECT_EQ(Node<IInteger>("SharedOffset")->GetValue(), 8);
    // The shared register holds 2, binary 10, so bit 0 is clear and bit 1 is set. Both entries use
    // the one address formula of the enclosing structure.
    EXPECT_EQ(Node<IInteger>("Low")->GetValue(), 0);
    EXPECT_EQ(Node<IInteger>("High")->GetValue(), 1);
    Node<IInteger>("Index")->SetValue(0);
    // The address moves with Index: it is now 0x100, where nothing was written. Getting 77 again
    // would mean that the old address or its value had been kept.
    EXPECT_EQ(Node<IInteger>("Indexed")->GetValue(), 0);
}

// A converter's formulas are read-only nodes of their own, over the converter's variables, with
// the converted value taken as 0.
TEST_F(Rules, ConvertersShowTheirFormulasAsNodes) {
    Load(R"(
      <Integer Name="Raw"><Value>3</Value></Integer>
      <Integer Name="Gain"><Value>10</Value></Integer>
      <IntConverter Name="Bin"><pVariable Name="G">Gain</pVariable><FormulaTo>FROM - G</FormulaTo><FormulaFrom>TO + G</FormulaFrom><pValue>Raw</pValue></IntConverter>
      <Converter Name="Rate"><FormulaTo>1000/FROM</FormulaTo><FormulaFrom>1000/TO</FormulaFrom><pValue>Raw</pValue></Converter>
    )");
    // The converter reads 3 + 10 = 13. Its formula nodes put 0 in place of the converted value,
    // which leaves 0 + 10 = 10 one way and 0 - 10 = -10 the other.
    EXPECT_EQ(Node<IInteger>("Bin")->GetValue(), 13);
    EXPECT_EQ(Node<IInteger>("Bin_ConvertFrom")->GetValue(), 10);
    EXPECT_EQ(Node<IInteger>("Bin_ConvertTo")->GetValue(), -10);
    EXPECT_EQ(Access("Bin_ConvertFrom"), RO);
    // The formula node does not take over the limits of the converter's target; it reports the
    // full 64-bit range.
    EXPECT_EQ(Node<IInteger>("Bin_ConvertTo")->GetMin(), INT64_MIN);
    EXPECT_EQ(Node("Rate_ConvertFrom")->GetPrincipalInterfaceType(), intfIFloat);
    // With the converted value at 0 this formula is 1000/0 and cannot be evaluated. The node still
    // exists and shows its type, so code that lists nodes must be ready for a read that throws.
    EXPECT_THROW(Node<IFloat>("Rate_ConvertFrom")->GetValue(), GenICam::LogicalErrorException);
}

}  // namespace
