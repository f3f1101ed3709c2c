// Fixture of the feature-file tests: the device fixture, a fixed clock and time
// zone for the "Date" element, file helpers and typed feature access.
#pragma once

#include <tinyxml2.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "DeviceTestSupport.h"
#include "QzFeatureFile.h"

namespace qzff {

using namespace qzdev;

// Provides what the feature-file tests share: whole-file reading and writing, text replacement,
// typed access to features, and a fixture. The fixture sets the time zone and clock before the
// device fixture starts and removes the clock again after it has ended. The tables at the bottom
// list features with two values each as text; SetValue converts such a text to the feature's type
// and writes it, and GetValue reads it back as text for comparison. The helpers report a failed
// call as a non-fatal test failure and carry on.
inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
inline void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}
// Changes the first match only. A missing text fails the test, since the caller would otherwise go
// on with an unchanged file and prove nothing.
inline std::string Replace(std::string s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    if (at == std::string::npos) {
        ADD_FAILURE() << "not in the file: " << from;
        return s;
    }
    return s.replace(at, from.size(), to);
}
inline std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so replacing "a" with "aa" ends. The text to
    // find must not be empty, because an empty string matches at every position.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// 2024-03-05 14:07:09 UTC.
inline time_t FixedClock() { return 1709647629; }

inline int64_t GetI(void* h, const char* n) {
    // Zeroed first, so a failed read returns 0 along with the test failure instead of an undefined
    // number.
    QZFG_INT_VALUE v{};
    EXPECT_EQ(QZ_FG_GetIntValue(h, n, &v), QZ_FG_OK) << n;
    return v.nValue;
}
inline float GetF(void* h, const char* n) {
    QZFG_FLOAT_VALUE v{};
    EXPECT_EQ(QZ_FG_GetFloatValue(h, n, &v), QZ_FG_OK) << n;
    return v.fValue;
}
inline std::string GetE(void* h, const char* n) {
    QZFG_ENUM_VALUE v{};
    EXPECT_EQ(QZ_FG_GetEnumValue(h, n, &v), QZ_FG_OK) << n;
    return v.chSymbolic;
}
inline bool GetB(void* h, const char* n) {
    bool v = false;
    EXPECT_EQ(QZ_FG_GetBoolValue(h, n, &v), QZ_FG_OK) << n;
    return v;
}
inline std::string GetS(void* h, const char* n) {
    QZFG_STRING_VALUE v{};
    EXPECT_EQ(QZ_FG_GetStringValue(h, n, &v), QZ_FG_OK) << n;
    return v.chValue;
}

// One streamable feature of each value type, with two values to switch between.
struct FeatureCase {
    const char* pName;
    // Selects the conversion in SetValue and GetValue; a letter other than i, f, e or b is handled
    // as a string.
    char cType;  // i, f, e, b, s
    const char* pA;
    const char* pB;
};

inline void SetValue(void* h, const FeatureCase& c, const char* v) {
    uint32_t r = 0;
    switch (c.cType) {
        case 'i':
            r = QZ_FG_SetIntValue(h, c.pName, std::atoll(v));
            break;
        case 'f':
            r = QZ_FG_SetFloatValue(h, c.pName, static_cast<float>(std::atof(v)));
            break;
        case 'e':
            r = QZ_FG_SetEnumValueByString(h, c.pName, v);
            break;
        case 'b':
            // Only the text "1" means true; "true" would be written as false.
            r = QZ_FG_SetBoolValue(h, c.pName, std::string(v) == "1");
            break;
        default:
            r = QZ_FG_SetStringValue(h, c.pName, v);
            break;
    }
    EXPECT_EQ(r, QZ_FG_OK) << c.pName << "=" << v;
}
inline std::string GetValue(void* h, const FeatureCase& c) {
    switch (c.cType) {
        case 'i':
            return std::to_string(GetI(h, c.pName));
        case 'f': {
            // A stream prints a float without padding zeros, so 12.25 gives "12.25" and matches
            // the table, where std::to_string would give "12.250000". It keeps six significant
            // digits, which limits the values the tables can hold.
            std::ostringstream s;
            s << GetF(h, c.pName);
            return s.str();
        }
        case 'e':
            return GetE(h, c.pName);
        case 'b':
            return GetB(h, c.pName) ? "1" : "0";
        default:
            return GetS(h, c.pName);
    }
}

// The user name contains angle brackets and an ampersand, which XML text must escape, so it shows
// whether they survive a save and a load.
const FeatureCase kCardFeatures[] = {
    {"CardUserValue", 'i', "123", "456"}, {"CardLineDebounce", 'i', "250", "3000"},
    {"CardGain", 'f', "3.5", "12.25"},    {"CardTriggerMode", 'e', "On", "Off"},
    {"CardLedEnable", 'b', "1", "0"},     {"CardUserName", 's', "left <card> & co", "right"},
};
// The first user ID has leading and trailing spaces, a tab and quotes, all easily lost or altered
// when text passes through XML.
const FeatureCase kCameraFeatures[] = {
    {"Width", 'i', "1024", "800"},
    {"Height", 'i', "600", "400"},
    {"ExposureTime", 'f', "2500.5", "777"},
    {"PixelFormat", 'e', "Mono16", "Mono8"},
    {"ReverseX", 'b', "1", "0"},
    {"DeviceUserID", 's', " cam\t\"one\" ", "cam2"},
    {"AcquisitionMode", 'e', "SingleFrame", "MultiFrame"},
};

class FeatureFileTest : public DeviceTest {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        // The C library picks up a changed TZ only after this call. Without it, the local time
        // derived from the fixed clock could depend on the machine.
        tzset();
        QzFeatureFileTesting::SetClock(&FixedClock);
        DeviceTest::SetUp();
    }
    void TearDown() override {
        DeviceTest::TearDown();
        QzFeatureFileTesting::SetClock(nullptr);
        // A test may install its own write function; clearing it here keeps it from reaching the
        // next test.
        QzFeatureFileTesting::SetWriteFunction(nullptr);
    }
    static int32_t InterfaceText(int p, uint32_t card, int32_t cmd, const char* text) {
        // The function is looked up by name and cast to this signature, which the compiler can't
        // check, so it must match the simulator's export exactly.
        return SimX{S(p)}.Fn<int32_t (*)(uint32_t, int32_t, const char*)>("SimSetInterfaceText")(card, cmd,
                                                                                                 text);
    }
    // Changes a read-only string register of a module (its firmware version, for example).
    static void SetRegisterText(int p, uint32_t target, const char* feature, const std::string& text) {
        const uint64_t addr = S(p).FeatureAddress(target, feature);
        ASSERT_NE(addr, 0u) << feature;
        std::string bytes = text;
        // Always writes 64 bytes: "1.2" becomes three characters and 61 NULs, which wipes the rest
        // of a longer old text. Anything beyond 64 characters is cut off.
        bytes.resize(64, '\0');
        ASSERT_EQ(SimX{S(p)}.Fn<int32_t (*)(uint32_t, uint64_t, const void*, size_t)>("SimSetRegister")(
                      target, addr, bytes.data(), bytes.size()),
                  0);
    }
};

}  // namespace qzff
