// The formula language of the SwissKnife and Converter nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "GenApiTestSupport.h"

using namespace GenApi;

namespace {

// Checks the formula language through whole node maps: a formula text is escaped for XML, wrapped
// into a node K beside a fixed set of variables, loaded into a fresh map and evaluated by reading
// K. Integer and float formulas have tables of their own because the same text can differ, as A/4
// with A at 6 gives 1 in one and 1.5 in the other. Further tables list formulas that have to
// throw, and with which exception. The last test runs converters against a memory port and
// compares the raw register as well as the converted value.
std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

// The expected results in the tables rest on these values: A is 6, B is -3, X is 2.5 and SEL is 1.
// The negative B shows that division truncates (-3/2 is -1) while a right shift rounds down (-3>>1
// is -2).
const char* kVariables = R"(
  <Integer Name="IntA"><Value>6</Value><Max>100</Max></Integer>
  <Integer Name="IntB"><Value>-3</Value></Integer>
  <Float Name="FltX"><Value>2.5</Value></Float>
  <Enumeration Name="Sel"><EnumEntry Name="First"><Value>1</Value></EnumEntry>
    <EnumEntry Name="Second"><Value>2</Value></EnumEntry><Value>1</Value></Enumeration>
)";

// Returns K followed by the nodes its variables refer to; the caller still has to wrap the result
// in a document. Formulas see the names A, B, X, SEL and TEN, not the node names behind them, so
// any other identifier, such as Q, is an error.
std::string Knife(const char* kind, const std::string& formula) {
    return std::string("<") + kind + " Name=\"K\"><Constant Name=\"TEN\">10</Constant><pVariable Name=\"A\">IntA</pVariable><pVariable Name=\"B\">IntB</pVariable>" +
           "<pVariable Name=\"X\">FltX</pVariable><pVariable Name=\"SEL\">Sel</pVariable><Formula>" + Escape(formula) +
           "</Formula></" + kind + ">" + kVariables;
}

TEST(GenApiFormula, IntegerArithmeticOperatorsAndFunctions) {
    // Several rows tell two readings apart. 2**3**2 is (2**3)**2 = 64, not 512. A & 3 = 2 is
    // (6&3)=2 and gives 1, while the other grouping would give 0. 1 << 2 + 1 is (1<<2)+1 = 5,
    // where C gives 8. A shift count of -1 becomes 63, which sets the sign bit. Addition wraps
    // past the largest integer, whereas powers saturate. The rows with 1/0 give a value only
    // because the side that is not needed is never evaluated.
    const std::pair<const char*, int64_t> rows[] = {
        {"1+2*3", 7},
        {"(1+2)*3", 9},
        {"A-B", 9},
        {"-A", -6},
        {"- -A", 6},
        {"A/4", 1},
        {"B/2", -1},
        {"A%4", 2},
        {"2**10", 1024},
        {"2**3**2", 64},  // left to right
        {"2**-1", 0},
        {"0x10|0x01", 17},
        {"0xF0&0x3C", 0x30},
        {"5^1", 4},
        {"~0", -1},
        {"1<<4", 16},
        {"256>>4", 16},
        {"B>>1", -2},
        {"1<<64", 1},  // counts modulo the word size
        {"1<<-1", INT64_MIN},
        {"1<<65", 2},
        {"-8>>65", -4},
        {"A & 3 = 2", 1},  // comparisons bind looser than & | && ||
        {"A | 1 = 7", 1},
        {"0 || A = 2", 0},
        {"1 && A = 1", 1},
        {"A ^ 6 = 0", 1},
        {"1 << 2 + 1", 5},  // shifts bind tighter than +
        {"2 * 1 << 3", 16},
        {"3 ** 40", INT64_MAX},  // saturates
        {"2 ** 63", INT64_MAX},
        {"2 ** 62", int64_t(1) << 62},
        {"(-2) ** 63", INT64_MIN},
        {"(-1) ** 1000001", -1},
        {"A=6", 1},
        {"A<>6", 0},
        {"A>5", 1},
        {"A<=5", 0},
        {"A>=6", 1},
        {"A<6", 0},
        {"(A>5)&&(B<0)", 1},
        {"(A>7)||(B>0)", 0},
        {"3&&4", 1},
        {"0||5", 1},
        {"!A", 0},
        {"!0", 1},
        {"A>5 ? 10 : 20", 10},
        {"(A=1)?1:((A=6)?2:3)", 2},
        {"A=1?1:A=2?2:A=6?3:4", 3},
        {"ABS(B)", 3},
        {"SGN(B)", -1},
        {"NEG(A)", -6},
        {"TRUNC(7/2)", 3},
        {"SEL.Second", 2},
        {"SEL", 1},
        {"A.Max", 100},
        {"A.Value*2", 12},
        {"9223372036854775807+1", std::numeric_limits<int64_t>::min()},
        {"(0-9223372036854775807-1)/(0-1)", std::numeric_limits<int64_t>::min()},
        {"(0-9223372036854775807-1)%(0-1)", 0},
        {"(A>100)&&(1/0)", 0},
        {"(A<100)||(1/0)", 1},
        {"(A>100)?(1/0):7", 7},
        {"X*2", 6},  // the Float variable is read as the nearest integer (2.5 gives 3)
        {"0xffffffff", 0xffffffffLL},
        {"  ( ( A ) ) ", 6},
        {"TEN*A", 60},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.first);
        CNodeMapRef ref;
        ref._LoadXMLFromString(qztest::Xml(Knife("IntSwissKnife", r.first)));
        EXPECT_EQ(CIntegerPtr(ref._GetNode("K"))->GetValue(), r.second);
    }
}

TEST(GenApiFormula, FloatArithmeticAndFunctions) {
    const double inf = std::numeric_limits<double>::infinity();
    // The shift rows trace as follows: 70000 << 16 keeps only its low 32 bits, so shifting back
    // gives 70000 - 65536 = 4464; 65535 << 16 sets the sign bit and comes back as -1. X << 1 works
    // on 2, although an integer formula reads the same 2.5 as 3. Likewise 3 & 5.9 is 3 & 5 = 1.
    const std::pair<const char*, double> rows[] = {
        {"X*2", 5.0},          {"-X*2", -5.0},        {"X-0.5", 2.0},         {"SQRT(16)", 4.0},
        {"ROUND(2.567, 2)", 2.57}, {"ROUND(X)", 3.0}, {"FLOOR(-X)", -3.0},    {"CEIL(X)", 3.0},
        {"PI", M_PI},          {"LN(E)", 1.0},        {"LG(1000)", 3.0},      {"COS(0)", 1.0},
        {"1e1/4", 2.5},        {".5+.25", 0.75},      {"A/4", 1.5},           {"X>2 ? 1.5 : 0.5", 1.5},
        {"7%2.5", 2.0},        {"2**0.5", std::sqrt(2.0)}, {"EXP(0)+ATAN(0)+SIN(0)+TAN(0)", 1.0},
        {"ASIN(1)*2", M_PI},   {"ACOS(1)", 0.0},      {"ABS(-X)", 2.5},       {"TRUNC(-X)", -2.0},
        {"3 & 5.9", 1.0},      {"TEN/4", 2.5},      {"1.5e300*1e300", inf},
        // shifts work on 32-bit integers: the count modulo 32, the result wrapped and signed
        {"(70000 << 16) >> 16", 4464.0}, {"(65535 << 16) >> 16", -1.0}, {"1 << 33", 2.0},
        {"1 << 31", -2147483648.0},      {"-16 >> 2", -4.0},          {"X << 1", 4.0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.first);
        CNodeMapRef ref;
        ref._LoadXMLFromString(qztest::Xml(Knife("SwissKnife", r.first)));
        const double v = CFloatPtr(ref._GetNode("K"))->GetValue();
        // Two infinities differ by NaN, which a tolerance check cannot be relied on to accept, so
        // an overflowed result is compared exactly.
        if (std::isinf(r.second))
            EXPECT_EQ(v, r.second);
        else
            EXPECT_NEAR(v, r.second, 1e-9);
    }
}

// Float formulas refuse a division by zero as integer ones do, and shift operands beyond 32 bits;
// the untaken branch of ?: is not evaluated.
TEST(GenApiFormula, FloatDivisionByZeroThrowsLogicalError) {
    // The flag is true where reading must throw. 3e9 lies above 2147483647, the largest 32-bit
    // integer, and is refused both as operand and as count, while -2147483648 is just inside the
    // range.
    const std::pair<const char*, bool> rows[] = {
        {"X/0", true}, {"-X/(A-6)", true}, {"X%0", true}, {"A=6 ? X : X/0", false}, {"1/X", false},
        {"3e9 << 1", true}, {"1 << 3e9", true}, {"-2147483648 >> 1", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.first);
        CNodeMapRef ref;
        ref._LoadXMLFromString(qztest::Xml(Knife("SwissKnife", r.first)));
        CFloatPtr k(ref._GetNode("K"));
        if (r.second)
            EXPECT_THROW(k->GetValue(), GenICam::LogicalErrorException);
        else
            EXPECT_NO_THROW(k->GetValue());
    }
}

TEST(GenApiFormula, DivisionByZeroAndBadFormulasThrowInsteadOfCrashing) {
    // The rows marked false compile and fail on evaluation: B+3 is 0, and a decimal constant is
    // refused in an integer formula even when it is whole, like 4.0.
    const std::pair<const char*, bool> rows[] = {
        // formula, true when it already fails to compile
        {"A/(B+3)", false}, {"A%0", false}, {"A*4.0", false}, {"A<0 ? 1 : 2.5", false}, {"1+", true}, {"(1", true}, {"1)", true}, {"Q+1", true},
        {"FOO(1)", true},   {"1 ? 2", true}, {"", true},  {"0x", true}, {"A..Min", true}, {"SEL.Third", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.first);
        CNodeMapRef ref;
        // Loading succeeds even when the formula cannot be compiled; the error waits until K is
        // read, so one bad node does not cost the rest of the map.
        ASSERT_NO_THROW(ref._LoadXMLFromString(qztest::Xml(Knife("IntSwissKnife", r.first))));
        CIntegerPtr k(ref._GetNode("K"));
        for (int again = 0; again < 2; ++again) {  // and again: the failure is no one-off
            if (r.second)
                EXPECT_THROW(k->GetValue(), GenICam::RuntimeException);
            else
                EXPECT_THROW(k->GetValue(), GenICam::LogicalErrorException);
        }
        EXPECT_EQ(CIntegerPtr(ref._GetNode("IntA"))->GetValue(), 6);  // the map stays usable
    }
}

// Writing runs FormulaTo with the user's value as FROM and stores the result in Raw; reading runs
// FormulaFrom with the raw value as TO. The three converters share the same two-byte register, so
// each write replaces what the previous one left.
TEST(GenApiFormula, ConvertersMapBothWaysAndConvertTheirLimits) {
    CNodeMapRef ref;
    ref._LoadXMLFromString(qztest::Xml(R"(
      <IntReg Name="Raw"><Address>0</Address><Length>2</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
      <Converter Name="Exposure"><pVariable Name="OFS">Offset</pVariable>
        <FormulaTo>(FROM - OFS) * 100</FormulaTo><FormulaFrom>TO / 100 + OFS</FormulaFrom><pValue>Raw</pValue><Slope>Increasing</Slope></Converter>
      <Float Name="Offset"><Value>1</Value></Float>
      <Converter Name="Inverse"><FormulaTo>1000 - FROM</FormulaTo><FormulaFrom>1000 - TO</FormulaFrom><pValue>Raw</pValue><Slope>Decreasing</Slope></Converter>
      <IntConverter Name="Doubled"><FormulaTo>FROM / 2</FormulaTo><FormulaFrom>TO * 2</FormulaFrom><pValue>Raw</pValue></IntConverter>
    )"));
    qztest::MemoryPort port;
    ref._Connect(&port);
    CFloatPtr exp(ref._GetNode("Exposure"));
    // (2.5 - 1) * 100 is 150 in the register, and 150 / 100 + 1 leads back to 2.5.
    exp->SetValue(2.5);
    EXPECT_EQ(port.GetLE(0, 2), 150u);
    EXPECT_DOUBLE_EQ(exp->GetValue(), 2.5);
    exp->SetValue(1.14);  // (1.14 - 1) * 100 is 13.99999999999999: the register gets the nearest raw value
    EXPECT_EQ(port.GetLE(0, 2), 14u);
    port.PutLE(0, 250, 2);
    // The register was changed behind the map's back, so the read has to ignore the cache: 250 /
    // 100 + 1 is 3.5.
    EXPECT_DOUBLE_EQ(exp->GetValue(false, true), 3.5);
    EXPECT_DOUBLE_EQ(exp->GetMin(), 1.0);
    // The limits are those of the raw register, 0 to 65535, sent through FormulaFrom: 65535 / 100
    // + 1 is 656.35.
    EXPECT_DOUBLE_EQ(exp->GetMax(), 656.35);
    CFloatPtr inv(ref._GetNode("Inverse"));
    // With a decreasing slope the ends change places: the largest raw value gives the minimum, and
    // raw 0 gives the maximum of 1000.
    EXPECT_DOUBLE_EQ(inv->GetMin(), 1000.0 - 65535.0);
    EXPECT_DOUBLE_EQ(inv->GetMax(), 1000.0);
    CIntegerPtr dbl(ref._GetNode("Doubled"));
    dbl->SetValue(40);
    EXPECT_EQ(port.GetLE(0, 2), 20u);
    EXPECT_EQ(dbl->GetValue(), 40);
    // Twice the largest raw value, 65535, so the limit may exceed what the register itself can
    // hold.
    EXPECT_EQ(dbl->GetMax(), 131070);
    EXPECT_EQ(ref._GetNode("Exposure")->GetAccessMode(), RW);
}

}  // namespace
