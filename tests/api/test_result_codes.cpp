#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "QZFGControl.h"
#include "QzGenTLError.h"

namespace {

struct Case {
    int32_t in;
    uint32_t out;
};

// Every boundary of every range, and the values on either side of each special code.
const Case kCases[] = {
    {0, QZ_FG_OK},
    {-1001, QZ_FG_ERR_ERROR},
    {-1002, QZ_FG_ERR_NOT_INITIALIZED},
    {-1003, QZ_FG_ERR_NOT_IMPLEMENTED},
    {-1006, QZ_FG_ERR_INVALID_HANDLE},
    {-1009, QZ_FG_ERR_INVALID_PARAMETER},
    {-1010, QZ_FG_ERR_IO},
    {-1011, QZ_FG_ERR_TIMEOUT},
    {-1012, QZ_FG_ERR_ABORT},
    {-1016, QZ_FG_ERR_BUFFER_TOO_SMALL},
    {-1019, QZ_FG_ERR_INVALID_VALUE},
    {-1020, QZ_FG_ERR_RESOURCE_EXHAUSTED},
    {-1021, QZ_FG_ERR_OUT_OF_MEMORY},
    {-1022, QZ_FG_ERR_BUSY},
    {-1023, QZ_FG_ERR_ERROR},
    {-10000, QZ_FG_ERR_ERROR},
    {-90000, QZ_FG_ERR_ERROR},
    {-90001, QZ_FG_ERR_PRODUCER_300},
    {-90002, QZ_FG_ERR_PRODUCER_302},
    {-90003, QZ_FG_ERR_PRODUCER_303},
    {-90004, QZ_FG_ERR_PRODUCER_3FF},
    {-90005, QZ_FG_ERR_ERROR},
    {-90200, QZ_FG_ERR_ERROR},
    {-90201, QZ_FG_ERR_PRODUCER_CONDITION},
    {-90202, QZ_FG_ERR_ERROR},
    {-1, QZ_FG_ERR_ERROR},
    {1, QZ_FG_ERR_ERROR},
    {1002, QZ_FG_ERR_ERROR},
    {INT32_MIN, QZ_FG_ERR_ERROR},
    {INT32_MAX, QZ_FG_ERR_ERROR},
};

TEST(ConvertGenTLError, MapsEveryProducerResultAsTheTableSays) {
    for (const Case& c : kCases) {
        EXPECT_EQ(ConvertGenTLError(c.in), c.out) << "producer result " << c.in;
    }
}

TEST(ConvertGenTLError, GenTLRangeNeverYieldsHexLetters) {
    // The decimal digits of the GenTL number are reused as hex digits, so the
    // result's low byte never holds A-F in either nibble.
    for (int32_t r = -1002; r >= -1022; --r) {
        uint32_t code = ConvertGenTLError(r);
        EXPECT_EQ(code & 0xFFFFFF00u, 0x80190000u) << r;
        EXPECT_LE(code & 0xFu, 9u) << r;
        EXPECT_LE((code >> 4) & 0xFu, 9u) << r;
        EXPECT_EQ(((code >> 4) & 0xFu) * 10 + (code & 0xFu), static_cast<uint32_t>(-r - 1000)) << r;
    }
}

}  // namespace
