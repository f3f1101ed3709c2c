// The failure side of node access: the argument and look-up checks of every operation, and
// the exception handler tables (typed accesses, node queries, loads, invalidation).
#include <gtest/gtest.h>

#include <cstdarg>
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

// The attribute lets the compiler check literal formats against their arguments. Formats taken
// from the tables below are variables, so matching them to their arguments is left to whoever
// edits the tables.
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    // Text longer than 511 characters is cut, not overrun. An expected line of that length would
    // then fail its comparison.
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

// One node operation, called with a node name and with or without its second pointer.
struct Op {
    // Doubles as the method name expected in the log line, so it has to be spelt exactly like the
    // operation.
    const char* pName;
    const char* pWrongKindNode;    // an existing node of another kind
    const char* pNullPointerLine;  // format with the node name and the code; null: no pointer
    const char* pMissingLine;      // format with the node name (and the code where it has one)
    // Selects how many arguments the missing-node format is given. It has to be true with
    // kGetFailed, which takes name and code, and false with kNoValue, which takes the name alone;
    // a mismatch would print an argument that was not passed.
    bool bMissingLineHasCode;
    // A finished line, not a format: there is no node name to insert, and the code is already in
    // the text.
    const char* pNullNameLine;
    // Operations without a second pointer ignore the flag, which is why their null-pointer line is
    // null and the test skips that step for them.
    std::function<uint32_t(CQzXmlParse&, const char*, bool bNullPointer)> call;
};

const char* const kGetFailed = "Get Node failed, Node does not exist, NodeName[%s], nRet[0x%x]";
const char* const kNoValue = "Get Node Value, Node does not exist, NodeName[%s]";

// One row for each operation that takes a node name. The two node queries have no wrong-kind node,
// since they accept nodes of any kind; the others need a particular interface. GetIntValue is the
// one typed access whose missing-node line carries the code.
std::vector<Op> AllOps() {
    return {
        {"GetNodeAccessMode", nullptr, "pstrName[%s], pAccessMode[null], nRet[0x%x]", kGetFailed, true,
         "pstrName[null], nRet[0x80190009]",
         [](CQzXmlParse& p, const char* n, bool np) {
             uint32_t m;
             return p.GetNodeAccessMode(n, np ? nullptr : &m);
         }},
        {"GetNodeInterfaceType", nullptr, "pstrName[%s], pInterfaceType[null], nRet[0x%x]", kGetFailed, true,
         "pstrName[null], nRet[0x80190009]",
         [](CQzXmlParse& p, const char* n, bool np) {
             uint32_t t;
             return p.GetNodeInterfaceType(n, np ? nullptr : &t);
         }},
        {"GetIntValue", "PixelFormat", "strValue[%s], pstValue[null], nRet[0x%x]", kGetFailed, true,
         "strValue[null], nRet[0x80190009]",
         [](CQzXmlParse& p, const char* n, bool np) {
             QZFG_INT_VALUE v{};
             return p.GetIntValue(n, np ? nullptr : &v, false);
         }},
        {"SetIntValue", "Gain", nullptr, kNoValue, false, "strValue[null], nRet[0x80190009]",
         [](CQzXmlParse& p, const char* n, bool) { return p.SetIntValue(n, 32); }},
        {"GetEnumValue", "Width", "strValue[%s], pstValue[null], nRet[0x%x]", kNoValue, false,
         "strValue[null], nRet[0x80190009]",
         [](CQzXmlParse& p, const char* n, bool np) {
             QZFG_ENUM_VALUE v{};
             return p.GetEnumValue(n, np ? nullptr : &v, false);
         }},
        {"SetEnumValue", "Width", nullptr, kNoValue, false, "strValue[null], nRet[0x80190009]",
         [](CQzXmlParse& p, const char* n, bool) { return p.SetEnumValue(n, 17301505); }},
        {"SetEnumValueByString", "Width", "strValue[%s], chValue[null], nRet[0x%x]", kNoValue, false,
         "strValue[null], nRet[0x80190009]",
         [](CQzXmlParse& p, const char* n, bool np) {
             // The second pointer is an input here, yet it is checked and reported in the same way
             // as the output pointers of the reads.
             return p.SetEnumValueByString(n, np ? nullptr : "Mono8");
         }},
        {"GetFloatValue", "Width", "strValue[%s], pstValue[null], nRet[0x%x]", kNoValue, false,
         "strValue[null], nRet[0x80190009]",
         [](CQzXmlParse& p, const char* n, bool np) {
             QZFG_FLOAT_VALUE v{};
             return p.GetFloatValue(n, np ? nullptr : &v, false);
         }},
        {"SetFloatValue", "Width", nullptr, kNoValue, false, "strValue[null], nRet[0x80190009]",
         [](CQzXmlParse& p, const char* n, bool) { return p.SetFloatValue(n, 0.5f); }},
        {"GetBooleanValue", "Width", "strValue[%s], pbValue[null], nRet[0x%x]", kNoValue, false,
         "strValue[null], nRet[0x80190009]",
         [](CQzXmlParse& p, const char* n, bool np) {
             bool b;
             return p.GetBooleanValue(n, np ? nullptr : &b, false);
         }},
        {"SetBooleanValue", "Width", nullptr, kNoValue, false, "strValue[null], nRet[0x80190009]",
         [](CQzXmlParse& p, const char* n, bool) { return p.SetBooleanValue(n, true); }},
        {"SetCommandValue", "Width", nullptr, kNoValue, false, "strValue[null], nRet[0x80190009]",
         [](CQzXmlParse& p, const char* n, bool) { return p.SetCommandValue(n); }},
        {"GetStringValue", "Width", "strValue[%s], pstValue[null], nRet[0x%x]", kNoValue, false,
         "strValue[null], nRet[0x80190009]",
         [](CQzXmlParse& p, const char* n, bool np) {
             QZFG_STRING_VALUE v{};
             return p.GetStringValue(n, np ? nullptr : &v, false);
         }},
        {"SetStringValue", "Width", "strValue[%s], chValue[null], nRet[0x%x]", kNoValue, false,
         "strValue[null], nRet[0x80190009]",
         [](CQzXmlParse& p, const char* n, bool np) { return p.SetStringValue(n, np ? nullptr : "x"); }},
    };
}

class NodeFailureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port.SetCtiInfo(MakeCtiInfo());
        port.SetPortHandle(&space);
    }
    // Builds an object with the standard description loaded, over the fixture's port or one given
    // by the test. A port passed in has to outlive the returned object, so declare it first.
    std::unique_ptr<CQzXmlParse> Loaded(GenApi::IPort* pPort = nullptr) {
        std::unique_ptr<CQzXmlParse> p(new CQzXmlParse("IF0", "DEV0"));
        const std::string xml = DeviceXml();
        // Non-fatal, because gtest's fatal assertions need a function returning void. On a failed
        // load the object is still returned, and the caller's checks fail after it.
        EXPECT_EQ(p->XML_LoadFromData(pPort ? pPort : &port, xml.data(), static_cast<uint32_t>(xml.size())),
                  0u);
        return p;
    }
    RegisterSpace space{0x1000};
    CTransportLayer port;
};

}  // namespace

// Every operation checks, in this order: the name, its second pointer, the node map, the
// node and its kind.
TEST_F(NodeFailureTest, ArgumentAndLookupTableOfEveryOperation) {
    std::unique_ptr<CQzXmlParse> loaded = Loaded();
    for (const Op& op : AllOps()) {
        SCOPED_TRACE(op.pName);
        CQzXmlParse empty("IF0", "DEV0");
        {
            LogCapture log;
            EXPECT_EQ(op.call(*loaded, nullptr, false), 0x80190009u);
            EXPECT_EQ(op.call(empty, nullptr, false), 0x80190009u);  // the name comes before the map
            const auto lines = log.Finish();
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[0].message, op.pNullNameLine);
            EXPECT_EQ(lines[0].level, "Error");
            EXPECT_EQ(lines[0].method, op.pName);
        }
        if (op.pNullPointerLine != nullptr) {
            LogCapture log;
            // "Width" is fine even for operations that need another kind of node: the pointer is
            // refused before the node is looked up, so its kind plays no part.
            EXPECT_EQ(op.call(*loaded, "Width", true), 0x80190009u);
            EXPECT_EQ(op.call(empty, "Width", true), 0x80190009u);  // the pointer too
            EXPECT_EQ(Messages(log.Finish()),
                      (std::vector<std::string>{Fmt(op.pNullPointerLine, "Width", 0x80190009u),
                                                Fmt(op.pNullPointerLine, "Width", 0x80190009u)}));
        }
        {
            LogCapture log;
            // An object without a node map is the one failure in this table that logs nothing.
            EXPECT_EQ(op.call(empty, "Width", false), 0x80190002u);
            EXPECT_TRUE(log.Finish().empty());
        }
        // Read-only choice of the expected text; the format and the number of arguments have to
        // agree, as the flag says.
        const std::string missing = op.bMissingLineHasCode ? Fmt(op.pMissingLine, "NoSuchNode", 0x80190100u)
                                                           : Fmt(op.pMissingLine, "NoSuchNode");
        {
            LogCapture log;
            EXPECT_EQ(op.call(*loaded, "NoSuchNode", false), 0x80190100u);
            EXPECT_EQ(Messages(log.Finish()), std::vector<std::string>{missing});
        }
        if (op.pWrongKindNode != nullptr) {
            // A node of another kind is the same failure as a missing one.
            LogCapture log;
            EXPECT_EQ(op.call(*loaded, op.pWrongKindNode, false), 0x80190100u);
            const std::string wrong = op.bMissingLineHasCode
                                          ? Fmt(op.pMissingLine, op.pWrongKindNode, 0x80190100u)
                                          : Fmt(op.pMissingLine, op.pWrongKindNode);
            EXPECT_EQ(Messages(log.Finish()), std::vector<std::string>{wrong});
        }
    }
}

TEST_F(NodeFailureTest, InvalidateWithoutMapIsNotInitialized) {
    CQzXmlParse empty("IF0", "DEV0");
    LogCapture log;
    // Silent as well, like the operations with a node name. This differs from a reference without
    // a map, where invalidation gives 0x80190100 and a line.
    EXPECT_EQ(empty.InvalidateNodes(), 0x80190002u);
    EXPECT_TRUE(log.Finish().empty());
}

// ------------------------------------------------------------------------------- exception tables

namespace {

// What a port (or a scripted node map) throws.
struct Thrown {
    const char* what;
    std::function<void()> raise;
    uint32_t nTyped;        // result of a typed access
    std::string typedTail;  // line tail of a typed access
    uint32_t nQuery;        // result of a node query
    std::string queryLine;
};

std::vector<Thrown> ThrownTable() {
    using namespace GenICam;
    // The GenICam rows give the same result on both sides. The last three differ: a result code
    // passes through a typed access but becomes 0x80190009 in a query, and a foreign exception or
    // a plain int is 0x80190100 in one and 0x80190009 in the other. BadAllocException has no code
    // of its own and falls to the GenericException row.
    return {
        {"InvalidArgument", [] { throw InvalidArgumentException("boom"); }, 0x80190101u,
         "InvalidArgumentException[boom]", 0x80190101u, "InvalidArgumentException[boom]"},
        {"OutOfRange", [] { throw OutOfRangeException("boom"); }, 0x80190102u, "OutOfRangeException[boom]",
         0x80190102u, "OutOfRangeException[boom]"},
        {"Property", [] { throw PropertyException("boom"); }, 0x80190103u, "PropertyException[boom]",
         0x80190103u, "PropertyException[boom]"},
        {"Runtime", [] { throw RuntimeException("boom"); }, 0x80190104u, "RuntimeException[boom]",
         0x80190104u, "RuntimeException[boom]"},
        {"LogicalError", [] { throw LogicalErrorException("boom"); }, 0x80190105u,
         "LogicalErrorException[boom]", 0x80190105u, "LogicalErrorException[boom]"},
        {"Access", [] { throw AccessException("boom"); }, 0x80190106u, "AccessException[boom]", 0x80190106u,
         "AccessException[boom]"},
        {"Timeout", [] { throw TimeoutException("boom"); }, 0x80190107u, "TimeoutException[boom]",
         0x80190107u, "TimeoutException[boom]"},
        {"DynamicCast", [] { throw DynamicCastException("boom"); }, 0x80190108u, "DynamicCastException[boom]",
         0x80190108u, "DynamicCastException[boom]"},
        {"other GenICam class", [] { throw BadAllocException("boom"); }, 0x80190100u,
         "GenericException[boom]", 0x80190100u, "GenericException[boom]"},
        {"GenericException itself", [] { throw GenericException("boom"); }, 0x80190100u,
         "GenericException[boom]", 0x80190100u, "GenericException[boom]"},
        {"result code", [] { QzThrowCode(0x80190011u); }, 0x80190011u, "ErrCode[0x80190011]", 0x80190009u,
         "Unknow Exception"},
        {"foreign exception", [] { throw std::runtime_error("boom"); }, 0x80190100u, "Unknow Exception",
         0x80190009u, "Unknow Exception"},
        {"plain int (not the result-code type)", [] { throw 5; }, 0x80190100u, "Unknow Exception",
         0x80190009u, "Unknow Exception"},
    };
}

// A port that throws on command and works on a register space otherwise.
class ThrowingPort : public GenApi::IPort {
  public:
    ThrowingPort() {
        // Starting values that pass the checks of the typed reads: 32 is on Width's increment and
        // the other belongs to a listed entry. Without them the closing call with raise cleared
        // would fail for a reason of its own.
        space.Put32(kWidthAddr, 32);
        space.Put64(kPixelFormatAddr, 17301505);
    }
    std::function<void()> raise;
    RegisterSpace space{0x1000};
    void Read(void* p, int64_t a, int64_t n) override {
        // Throws before the register space is touched, so a failed access leaves its contents as
        // they were.
        if (raise) raise();
        // The register space takes the size by pointer, so a local copy is needed instead of the
        // by-value parameter.
        size_t size = static_cast<size_t>(n);
        space.DoRead(static_cast<uint64_t>(a), p, &size);
    }
    void Write(const void* p, int64_t a, int64_t n) override {
        if (raise) raise();
        size_t size = static_cast<size_t>(n);
        space.DoWrite(static_cast<uint64_t>(a), p, &size);
    }
    // Read and write, so the port's own access mode does not stop an operation before it gets to
    // Read or Write.
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
};

// An operation with its node fixed, for calls that get past all argument checks and reach the
// port. The two flags pick the expected line: "Set" or "Get" as prefix, or no prefix at all for a
// query.
struct PortOp {
    const char* pName;
    const char* pNode;
    bool bWrite;  // "Set Node Value" lines
    bool bQuery;  // tail alone, no result-code handler
    std::function<uint32_t(CQzXmlParse&)> call;
};

// Reads pass IgnoreCache as true, so a value kept from earlier cannot answer in place of the port.
// GetNodeInterfaceType is absent because it does not access a register; the scripted node map
// covers it below.
std::vector<PortOp> PortOps() {
    return {
        {"GetIntValue", "Width", false, false,
         [](CQzXmlParse& p) {
             QZFG_INT_VALUE v{};
             return p.GetIntValue("Width", &v, true);
         }},
        {"SetIntValue", "Width", true, false, [](CQzXmlParse& p) { return p.SetIntValue("Width", 32); }},
        {"GetEnumValue", "PixelFormat", false, false,
         [](CQzXmlParse& p) {
             QZFG_ENUM_VALUE v{};
             return p.GetEnumValue("PixelFormat", &v, true);
         }},
        {"SetEnumValue", "PixelFormat", true, false,
         [](CQzXmlParse& p) { return p.SetEnumValue("PixelFormat", 17301505); }},
        {"SetEnumValueByString", "PixelFormat", true, false,
         [](CQzXmlParse& p) { return p.SetEnumValueByString("PixelFormat", "Mono16"); }},
        {"GetFloatValue", "Gain", false, false,
         [](CQzXmlParse& p) {
             QZFG_FLOAT_VALUE v{};
             return p.GetFloatValue("Gain", &v, true);
         }},
        {"SetFloatValue", "Gain", true, false, [](CQzXmlParse& p) { return p.SetFloatValue("Gain", 0.5f); }},
        {"GetBooleanValue", "ReverseX", false, false,
         [](CQzXmlParse& p) {
             bool b;
             return p.GetBooleanValue("ReverseX", &b, true);
         }},
        {"SetBooleanValue", "ReverseX", true, false,
         [](CQzXmlParse& p) { return p.SetBooleanValue("ReverseX", true); }},
        {"SetCommandValue", "AcquisitionStart", true, false,
         [](CQzXmlParse& p) { return p.SetCommandValue("AcquisitionStart"); }},
        {"GetStringValue", "DeviceUserID", false, false,
         [](CQzXmlParse& p) {
             QZFG_STRING_VALUE v{};
             return p.GetStringValue("DeviceUserID", &v, true);
         }},
        {"SetStringValue", "DeviceUserID", true, false,
         [](CQzXmlParse& p) { return p.SetStringValue("DeviceUserID", "x"); }},
        // Its availability is read from a register on every query.
        {"GetNodeAccessMode", "Guarded", false, true,
         [](CQzXmlParse& p) {
             uint32_t m;
             return p.GetNodeAccessMode("Guarded", &m);
         }},
    };
}

}  // namespace

// A port that throws each GenICam class, a result code, a foreign exception and a plain int,
// driven through the engine into every operation that reaches the port.
TEST_F(NodeFailureTest, PortExceptionsMapToResultCodesInEveryOperation) {
    for (const PortOp& op : PortOps()) {
        for (const Thrown& t : ThrownTable()) {
            SCOPED_TRACE(testing::Message() << op.pName << " / " << t.what);
            // Declared before the parser object, so it is destroyed after the node map that is
            // connected to it.
            ThrowingPort throwing;
            std::unique_ptr<CQzXmlParse> p = Loaded(&throwing);
            // Armed after the load, which has to succeed, and before the log capture, so the
            // single line expected belongs to the operation itself.
            throwing.raise = t.raise;
            LogCapture log;
            const uint32_t r = op.call(*p);
            const auto lines = log.Finish();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].method, op.pName);
            if (op.bQuery) {
                EXPECT_EQ(r, t.nQuery);
                EXPECT_EQ(lines[0].message, t.queryLine);
            } else {
                EXPECT_EQ(r, t.nTyped);
                EXPECT_EQ(lines[0].message, std::string(op.bWrite ? "Set" : "Get") +
                                                " Node Value, NodeName[" + op.pNode + "], " + t.typedTail);
            }
            // The node map stays loaded whatever an operation returned.
            throwing.raise = nullptr;
            EXPECT_EQ(op.call(*p), 0u);
        }
    }
}

// The node queries never reach the port by themselves; a node map that throws on the
// look-up drives their handlers, and those of invalidation.
TEST_F(NodeFailureTest, NodeQueryAndInvalidateHandlers) {
    for (const Thrown& t : ThrownTable()) {
        SCOPED_TRACE(t.what);
        CQzXmlParse p("IF0", "DEV0");
        // The scripted reference takes the place of a loaded map, so the exception comes from the
        // look-up itself and no XML is involved.
        auto* ref = new ScriptedRef;
        ref->script = t.raise;
        CQzXmlParseTestPeer::SetRef(p, ref);
        uint32_t out = 0;
        LogCapture log;
        EXPECT_EQ(p.GetNodeInterfaceType("Width", &out), t.nQuery);
        EXPECT_EQ(p.GetNodeAccessMode("Width", &out), t.nQuery);
        // Invalidation has one outcome whatever is thrown: even the result code 0x80190011 comes
        // back as 0x80190100.
        EXPECT_EQ(p.InvalidateNodes(), 0x80190100u);
        QZFG_INT_VALUE v{};
        // The same throw through a typed access in the same object, showing the two tables side by
        // side. The four expected lines follow the order of the calls.
        EXPECT_EQ(p.GetIntValue("Width", &v, false), t.nTyped);
        EXPECT_EQ(Messages(log.Finish()),
                  (std::vector<std::string>{t.queryLine, t.queryLine, "Invalidate Node failed",
                                            "Get Node Value, NodeName[Width], " + t.typedTail}));
    }
}

// The loads have three handlers: GenICam, result code, anything else.
TEST_F(NodeFailureTest, LoadHandlers) {
    for (const Thrown& t : ThrownTable()) {
        SCOPED_TRACE(t.what);
        for (bool bZip : {false, true}) {
            CQzXmlParse p("IF0", "DEV0");
            auto* ref = new ScriptedRef;
            ref->script = t.raise;
            CQzXmlParseTestPeer::SetRef(p, ref);  // an existing reference is used again
            // The content does not matter, since the script throws instead of parsing. It merely
            // has to be non-null with a length above zero to pass the argument checks.
            const char data[] = "<x/>";
            LogCapture log;
            const uint32_t r = bZip ? p.XML_LoadFromZip(&port, data, sizeof data)
                                    : p.XML_LoadFromData(&port, data, sizeof data);
            const auto lines = log.Finish();
            ASSERT_EQ(lines.size(), 1u);
            const std::string what = bZip ? "Load XML(zip) failed, " : "Load XML failed, ";
            // Picks out the GenICam rows. The code range is not enough, because foreign exceptions
            // also have 0x80190100 as their typed result; the text tells them apart. A load
            // reports every GenICam class as 0x80190100, so the finer codes of typed access are
            // lost here.
            if (t.nTyped >= 0x80190100u && t.nTyped <= 0x80190108u && t.typedTail != "Unknow Exception") {
                EXPECT_EQ(r, 0x80190100u);
                EXPECT_EQ(lines[0].message, what + "Exception[boom]");
            } else if (t.typedTail == "ErrCode[0x80190011]") {
                EXPECT_EQ(r, 0x80190011u);
                // The load prints the code as a signed decimal: 0x80190011 is 2149122065, and less
                // 4294967296 that is -2145845231.
                EXPECT_EQ(lines[0].message, what + "ErrCode[-2145845231]");
            } else {
                // Anything unknown is 0x80190009 in a load, as in a node query, not the 0x80190100
                // of a typed access.
                EXPECT_EQ(r, 0x80190009u);
                EXPECT_EQ(lines[0].message, what + "Unknow Exception");
            }
            // The failed load neither dropped nor replaced the reference.
            EXPECT_EQ(CQzXmlParseTestPeer::Ref(p), ref);
        }
    }
}

// A name that the enumeration lists but for which it gives no entry is a missing node: the
// read and the write by name stop there instead of following a null entry.
TEST_F(NodeFailureTest, ListedNameWithoutEntryIsAMissingNode) {
    // The enumeration lists A and B but has an entry for A alone. The current entry is valid, so
    // the read can fail only over B. Entry and enumeration are declared before the parser object
    // and so outlive it.
    FakeEntry a("A", 1);
    FakeEnum e("Fake");
    e.listed = {"A", "B"};
    e.entries = {&a};
    e.pCurrent = &a;
    CQzXmlParse p("IF0", "DEV0");
    auto* ref = new ScriptedRef;
    ref->pNode = &e;
    CQzXmlParseTestPeer::SetRef(p, ref);

    QZFG_ENUM_VALUE v;
    std::memset(&v, 0x3C, sizeof v);
    const QZFG_ENUM_VALUE before = v;
    LogCapture log;
    EXPECT_EQ(p.GetEnumValue("Fake", &v, false), 0x80190100u);
    // A listed name without an entry gives 0x80190100 and a line, unlike an unlisted name, which
    // gives 0x80190009 silently. The line starts with "Get Node Value" even though this is a
    // write.
    EXPECT_EQ(p.SetEnumValueByString("Fake", "B"), 0x80190100u);
    EXPECT_EQ(Messages(log.Finish()),
              (std::vector<std::string>{"Get Node Value, Node does not exist, NodeName[Fake]",
                                        "Get Node Value, Node does not exist, NodeName[Fake]"}));
    // Neither A's data nor the current value was copied out before the read met B, so the record
    // is filled completely or not at all.
    EXPECT_EQ(std::memcmp(&v, &before, sizeof v), 0);
    EXPECT_TRUE(e.written.empty());

    // A listed name with its entry is written by its value.
    EXPECT_EQ(p.SetEnumValueByString("Fake", "A"), 0u);
    // Exactly one write, with A's value 1; the refused B added nothing to the list.
    EXPECT_EQ(e.written, std::vector<int64_t>{1});
}
