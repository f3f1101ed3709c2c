// Exception neutrality towards the port, classic-locale text, and the map's lock under threads.
#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <stdexcept>
#include <thread>

#include "GenApiTestSupport.h"

using namespace GenApi;

namespace {

// The tests build node maps from this one XML body, connect a test port and look at what a caller
// sees from outside. An exception thrown by the port has to come out with its type and content
// intact and the map's lock released, numbers have to read and print the same under a
// comma-decimal locale, and readers, a writer and a caller holding the lock have to share one map.
// The body therefore holds a plain register, a formula over it, a register gated by an uncached
// flag, and constants whose text a foreign locale would change.
const char* kBody = R"(
  <IntReg Name="Flag"><Address>0x10</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable></IntReg>
  <IntReg Name="Value"><pIsAvailable>Flag</pIsAvailable><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
  <IntReg Name="Plain"><Address>4</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
  <Command Name="Go"><pValue>Plain</pValue><CommandValue>1</CommandValue></Command>
  <Register Name="Buf"><Address>8</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></Register>
  <Float Name="Gain"><Value>0.5</Value><Min>-1.25</Min><Max>1e3</Max></Float>
  <Integer Name="Big"><Value>1234567</Value></Integer>
  <IntSwissKnife Name="Sum"><pVariable Name="P">Plain</pVariable><Formula>P+1</Formula></IntSwissKnife>
)";

// Runs each kind of call that reaches the port and expects the thrown E to arrive at the caller.
// The handler for E also accepts types derived from it, so the predicate checks the content as
// well. Callers name E explicitly, because a lambda cannot be deduced to a std::function
// parameter.
template <class E>
void ExpectPassesThrough(const E& thrown, const std::function<bool(const E&)>& same) {
    CNodeMapRef ref;
    ref._LoadXMLFromString(qztest::Xml(kBody));
    qztest::ThrowingPort<E> bad(thrown);
    ref._Connect(&bad);
    std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"GetValue", [&] { CIntegerPtr(ref._GetNode("Plain"))->GetValue(); }},
        {"SetValue", [&] { CIntegerPtr(ref._GetNode("Plain"))->SetValue(1); }},
        {"GetAccessMode via pIsAvailable", [&] { ref._GetNode("Value")->GetAccessMode(); }},
        {"Execute", [&] { CCommandPtr(ref._GetNode("Go"))->Execute(); }},
        {"Register Get", [&] { uint8_t b[4]; CRegisterPtr(ref._GetNode("Buf"))->Get(b, 4); }},
        {"Formula variable", [&] { CIntegerPtr(ref._GetNode("Sum"))->GetValue(); }},
        {"ToString", [&] { CValuePtr(ref._GetNode("Plain"))->ToString(); }},
    };
    for (auto& c : calls) {
        SCOPED_TRACE(c.first);
        try {
            c.second();
            ADD_FAILURE() << "no exception";
        } catch (const E& e) {
            EXPECT_TRUE(same(e));
        } catch (...) {
            ADD_FAILURE() << "the port's exception was replaced";
        }
    }
    // The lock was released on the way out: another thread can use the map.
    qztest::MemoryPort good;
    // The check needs a second thread: the thread that made the failing calls could enter a lock
    // it still owned, while another one would block here and the join would never return.
    std::thread t([&] {
        ref._Connect(&good);
        EXPECT_EQ(CIntegerPtr(ref._GetNode("Plain"))->GetValue(), 0);
    });
    t.join();
}

TEST(GenApiBehaviour, PortExceptionsPassThroughUnchanged) {
    ExpectPassesThrough<int>(0x1234, [](const int& e) { return e == 0x1234; });
    // Handlers match without integer conversion, so unsigned is a case of its own and not a repeat
    // of the int one.
    ExpectPassesThrough<unsigned>(0x80190015u, [](const unsigned& e) { return e == 0x80190015u; });
    ExpectPassesThrough<std::runtime_error>(std::runtime_error("link down"),
                                            [](const std::runtime_error& e) { return std::string(e.what()) == "link down"; });
    ExpectPassesThrough<GenICam::TimeoutException>(
        GenICam::TimeoutException("port timeout"),
        [](const GenICam::TimeoutException& e) { return std::string(e.GetDescription()) == "port timeout"; });
}

// A comma-decimal, dot-grouping locale as a German setting would give.
struct GermanPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The string holds one char of value 3, which means groups of three digits, repeated: 1234567
    // would print as 1.234.567.
    std::string do_grouping() const override { return "\3"; }
};

class LocaleGuard {
public:
    LocaleGuard() : old_(std::locale()) {
        const char* c = std::setlocale(LC_ALL, nullptr);
        // Copied into a string because later setlocale calls may overwrite the buffer the pointer
        // refers to.
        oldC_ = c ? c : "C";
        // Locale names differ between platforms. The first one installed wins; if none is, the C
        // locale stays as it was and only the C++ locale below changes.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German"})
            if (std::setlocale(LC_ALL, name)) break;
        // The new locale takes ownership of the facet, so nothing here deletes it.
        std::locale::global(std::locale(std::locale::classic(), new GermanPunct));
    }
    ~LocaleGuard() {
        // The C++ locale goes back first, since installing a named one also sets the C locale; the
        // saved C string must have the last word.
        std::locale::global(old_);
        std::setlocale(LC_ALL, oldC_.c_str());
    }

private:
    std::locale old_;
    std::string oldC_;
};

TEST(GenApiBehaviour, TextUsesTheClassicLocaleWhateverTheProcessLocale) {
    // Made before the map, so that 0.5, -1.25 and 1e3 in the description are parsed under the
    // foreign locale too.
    LocaleGuard g;
    CNodeMapRef ref;
    ref._LoadXMLFromString(qztest::Xml(kBody));
    CFloatPtr gain(ref._GetNode("Gain"));
    EXPECT_DOUBLE_EQ(gain->GetValue(), 0.5);
    EXPECT_DOUBLE_EQ(gain->GetMin(), -1.25);
    EXPECT_DOUBLE_EQ(gain->GetMax(), 1000.0);
    EXPECT_EQ(CValuePtr(ref._GetNode("Gain"))->ToString(), "0.5");
    CValuePtr(ref._GetNode("Gain"))->FromString("2.25");
    EXPECT_DOUBLE_EQ(gain->GetValue(), 2.25);
    EXPECT_THROW(CValuePtr(ref._GetNode("Gain"))->FromString("2,25"), GenICam::InvalidArgumentException);
    EXPECT_EQ(CValuePtr(ref._GetNode("Big"))->ToString(), "1234567");
    CValuePtr(ref._GetNode("Big"))->FromString("0x10");
    EXPECT_EQ(CIntegerPtr(ref._GetNode("Big"))->GetValue(), 16);
    EXPECT_THROW(CValuePtr(ref._GetNode("Big"))->FromString("1.234.567"), GenICam::InvalidArgumentException);
}

TEST(GenApiBehaviour, ConcurrentCallsShareOneLock) {
    CNodeMapRef ref;
    ref._LoadXMLFromString(qztest::Xml(kBody));
    qztest::MemoryPort port;
    // Sets Flag to 1, which makes Value available; otherwise the readers' accesses to it would
    // fail.
    port.PutLE(0x10, 1, 4);
    ref._Connect(&port);
    CIntegerPtr value(ref._GetNode("Value")), plain(ref._GetNode("Plain")), sum(ref._GetNode("Sum"));
    std::atomic<int> failures{0};
    auto reader = [&] {
        for (int i = 0; i < 2000; ++i) {
            try {
                int64_t p = plain->GetValue();
                int64_t s = sum->GetValue();
                // The values written to Plain are never negative, so the formula P+1 cannot give
                // less than 1. It is not compared with p, because the writer may run between the
                // two reads.
                if (s < 1) ++failures;
                (void)p;
                (void)value->GetValue(false, (i & 7) == 0);
                (void)ref._GetNode("Value")->GetAccessMode();
            } catch (...) {
                ++failures;
            }
        }
    };
    auto writer = [&] {
        for (int i = 0; i < 2000; ++i) {
            plain->SetValue(i);
            value->SetValue(i);
            if ((i & 63) == 0) ref._InvalidateNodes();
        }
    };
    std::thread a(reader), b(reader), c(writer);
    {
        // Holding the map's lock makes several calls one step.
        std::lock_guard<CLock> hold(ref._Ptr->GetLock());
        plain->SetValue(41);
        EXPECT_EQ(sum->GetValue(), 42);
    }
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(plain->GetValue(false, true), 1999);
}

}  // namespace
