/*
 * Pins down the numeric result codes that applications see. One part feeds signed producer results
 * to ConvertGenTLError and compares the unsigned codes that come out, first from a table of chosen
 * cases and then in a sweep over a whole range. The other part compares the public macros with
 * literal values. The tests share no state and need no device.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "QZFGControl.h"
#include "QzGenTLError.h"

namespace {

// One conversion: the signed result as the producer gives it, and the unsigned public code
// expected for it.
struct Case {
    int32_t in;
    uint32_t out;
};

// Every boundary of every range, and the values on either side of each special code, with the codes as
// plain numbers so that a wrong value in the header shows here too.
const Case kCases[] = {
    {0, 0x00000000u},
    {-1001, 0x80190001u},
    {-1002, 0x80190002u},
    {-1003, 0x80190003u},
    {-1006, 0x80190006u},
    {-1009, 0x80190009u},
    {-1010, 0x80190010u},
    {-1011, 0x80190011u},
    {-1012, 0x80190012u},
    {-1016, 0x80190016u},
    {-1019, 0x80190019u},
    {-1020, 0x80190020u},
    {-1021, 0x80190021u},
    {-1022, 0x80190022u},
    {-1023, 0x80190001u},
    {-10000, 0x80190001u},
    {-90000, 0x80190001u},
    {-90001, 0x80190300u},
    {-90002, 0x80190302u},
    {-90003, 0x80190303u},
    {-90004, 0x801903FFu},
    {-90005, 0x80190001u},
    {-90200, 0x80190001u},
    {-90201, 0x80190025u},
    {-90202, 0x80190001u},
    {-1, 0x80190001u},
    {1, 0x80190001u},
    {1002, 0x80190001u},
    {INT32_MIN, 0x80190001u},
    {INT32_MAX, 0x80190001u},
};

TEST(ConvertGenTLError, MapsEveryProducerResultAsTheTableSays) {
    // Results without a code of their own fall back to 0x80190001: -1023 lies just past the last
    // special code of its range, -90005 and -90202 just past theirs. The sign counts as well, so
    // 1002 gives the fallback while -1002 gives 0x80190002. The loop goes on after a mismatch, so
    // the message names the input.
    for (const Case& c : kCases) {
        EXPECT_EQ(ConvertGenTLError(c.in), c.out) << "producer result " << c.in;
    }
}

// Shows the rule behind the table for -1002 to -1022. The sweep also reaches numbers the table
// leaves out, such as -1004 and -1015, so each of them must have its own code and not the
// fallback.
TEST(ConvertGenTLError, GenTLRangeNeverYieldsHexLetters) {
    // The decimal digits of the GenTL number are reused as hex digits, so the
    // result's low byte never holds A-F in either nibble.
    for (int32_t r = -1002; r >= -1022; --r) {
        uint32_t code = ConvertGenTLError(r);
        // Only the low byte may vary within this range; the upper 24 bits stay fixed.
        EXPECT_EQ(code & 0xFFFFFF00u, 0x80190000u) << r;
        // The two nibbles are checked apart. A plain binary conversion of -1012 would give 0x0C
        // and fail here, where 0x12 is wanted.
        EXPECT_LE(code & 0xFu, 9u) << r;
        EXPECT_LE((code >> 4) & 0xFu, 9u) << r;
        // Reads the two nibbles back as decimal digits. For -1016 the low byte is 0x16, so 1 * 10
        // + 6 = 16, which equals 1016 - 1000.
        EXPECT_EQ(((code >> 4) & 0xFu) * 10 + (code & 0xFu), static_cast<uint32_t>(-r - 1000)) << r;
    }
}

// The public names with the values applications compile in.
TEST(ResultCodes, PublicNamesHaveTheirValues) {
    // Pairs the macro as the header defines it with the literal it must equal. The name is kept as
    // text because a failed comparison would otherwise show two numbers and not say which macro
    // they belong to. The codes are not consecutive numbers: 0x80190009 is followed by 0x80190010,
    // so the next code cannot be found by adding 1.
    struct Name {
        const char* name;
        uint32_t macro;
        uint32_t value;
    } names[] = {
        {"QZ_FG_OK", QZ_FG_OK, 0x00000000u},
        {"QZ_FG_ERR_ERROR", QZ_FG_ERR_ERROR, 0x80190001u},
        {"QZ_FG_ERR_NOT_INITIALIZED", QZ_FG_ERR_NOT_INITIALIZED, 0x80190002u},
        {"QZ_FG_ERR_NOT_IMPLEMENTED", QZ_FG_ERR_NOT_IMPLEMENTED, 0x80190003u},
        {"QZ_FG_ERR_RESOURCE_IN_USE", QZ_FG_ERR_RESOURCE_IN_USE, 0x80190004u},
        {"QZ_FG_ERR_ACCESS_DENIED", QZ_FG_ERR_ACCESS_DENIED, 0x80190005u},
        {"QZ_FG_ERR_INVALID_HANDLE", QZ_FG_ERR_INVALID_HANDLE, 0x80190006u},
        {"QZ_FG_ERR_INVALID_ID", QZ_FG_ERR_INVALID_ID, 0x80190007u},
        {"QZ_FG_ERR_NO_DATA", QZ_FG_ERR_NO_DATA, 0x80190008u},
        {"QZ_FG_ERR_INVALID_PARAMETER", QZ_FG_ERR_INVALID_PARAMETER, 0x80190009u},
        {"QZ_FG_ERR_IO", QZ_FG_ERR_IO, 0x80190010u},
        {"QZ_FG_ERR_TIMEOUT", QZ_FG_ERR_TIMEOUT, 0x80190011u},
        {"QZ_FG_ERR_ABORT", QZ_FG_ERR_ABORT, 0x80190012u},
        {"QZ_FG_ERR_INVALID_BUFFER", QZ_FG_ERR_INVALID_BUFFER, 0x80190013u},
        {"QZ_FG_ERR_NOT_AVAILABLE", QZ_FG_ERR_NOT_AVAILABLE, 0x80190014u},
        {"QZ_FG_ERR_INVALID_ADDRESS", QZ_FG_ERR_INVALID_ADDRESS, 0x80190015u},
        {"QZ_FG_ERR_BUFFER_TOO_SMALL", QZ_FG_ERR_BUFFER_TOO_SMALL, 0x80190016u},
        {"QZ_FG_ERR_INVALID_INDEX", QZ_FG_ERR_INVALID_INDEX, 0x80190017u},
        {"QZ_FG_ERR_PARSING_CHUNK_DATA", QZ_FG_ERR_PARSING_CHUNK_DATA, 0x80190018u},
        {"QZ_FG_ERR_INVALID_VALUE", QZ_FG_ERR_INVALID_VALUE, 0x80190019u},
        {"QZ_FG_ERR_RESOURCE_EXHAUSTED", QZ_FG_ERR_RESOURCE_EXHAUSTED, 0x80190020u},
        {"QZ_FG_ERR_OUT_OF_MEMORY", QZ_FG_ERR_OUT_OF_MEMORY, 0x80190021u},
        {"QZ_FG_ERR_BUSY", QZ_FG_ERR_BUSY, 0x80190022u},
        {"QZ_FG_ERR_LOAD_LIBRARY", QZ_FG_ERR_LOAD_LIBRARY, 0x80190023u},
        {"QZ_FG_ERR_CALLORDER", QZ_FG_ERR_CALLORDER, 0x80190024u},
        {"QZ_FG_ERR_PRODUCER_CONDITION", QZ_FG_ERR_PRODUCER_CONDITION, 0x80190025u},
        {"QZ_FG_ERR_GC_GENERIC", QZ_FG_ERR_GC_GENERIC, 0x80190100u},
        {"QZ_FG_ERR_GC_ARGUMENT", QZ_FG_ERR_GC_ARGUMENT, 0x80190101u},
        {"QZ_FG_ERR_GC_RANGE", QZ_FG_ERR_GC_RANGE, 0x80190102u},
        {"QZ_FG_ERR_GC_PROPERTY", QZ_FG_ERR_GC_PROPERTY, 0x80190103u},
        {"QZ_FG_ERR_GC_RUNTIME", QZ_FG_ERR_GC_RUNTIME, 0x80190104u},
        {"QZ_FG_ERR_GC_LOGICAL", QZ_FG_ERR_GC_LOGICAL, 0x80190105u},
        {"QZ_FG_ERR_GC_ACCESS", QZ_FG_ERR_GC_ACCESS, 0x80190106u},
        {"QZ_FG_ERR_GC_TIMEOUT", QZ_FG_ERR_GC_TIMEOUT, 0x80190107u},
        {"QZ_FG_ERR_GC_DYNAMICCAST", QZ_FG_ERR_GC_DYNAMICCAST, 0x80190108u},
        {"QZ_FG_ERR_IMG_HANDLE", QZ_FG_ERR_IMG_HANDLE, 0x80190200u},
        {"QZ_FG_ERR_IMG_SUPPORT", QZ_FG_ERR_IMG_SUPPORT, 0x80190201u},
        {"QZ_FG_ERR_IMG_202", QZ_FG_ERR_IMG_202, 0x80190202u},
        {"QZ_FG_ERR_IMG_203", QZ_FG_ERR_IMG_203, 0x80190203u},
        {"QZ_FG_ERR_IMG_204", QZ_FG_ERR_IMG_204, 0x80190204u},
        {"QZ_FG_ERR_IMG_205", QZ_FG_ERR_IMG_205, 0x80190205u},
        {"QZ_FG_ERR_IMG_206", QZ_FG_ERR_IMG_206, 0x80190206u},
        {"QZ_FG_ERR_IMG_PIXEL_TYPE", QZ_FG_ERR_IMG_PIXEL_TYPE, 0x80190207u},
        {"QZ_FG_ERR_IMG_208", QZ_FG_ERR_IMG_208, 0x80190208u},
        {"QZ_FG_ERR_IMG_209", QZ_FG_ERR_IMG_209, 0x80190209u},
        {"QZ_FG_ERR_IMG_210", QZ_FG_ERR_IMG_210, 0x80190210u},
        {"QZ_FG_ERR_IMG_211", QZ_FG_ERR_IMG_211, 0x80190211u},
        {"QZ_FG_ERR_IMG_UNKNOWN", QZ_FG_ERR_IMG_UNKNOWN, 0x801902FFu},
        {"QZ_FG_ERR_PRODUCER_300", QZ_FG_ERR_PRODUCER_300, 0x80190300u},
        {"QZ_FG_ERR_PRODUCER_302", QZ_FG_ERR_PRODUCER_302, 0x80190302u},
        {"QZ_FG_ERR_PRODUCER_303", QZ_FG_ERR_PRODUCER_303, 0x80190303u},
        {"QZ_FG_ERR_PRODUCER_3FF", QZ_FG_ERR_PRODUCER_3FF, 0x801903FFu},
        {"QZ_FG_ERR_ZIP_DATA", QZ_FG_ERR_ZIP_DATA, 0x80000006u},
    };
    // Guards against an entry being lost from the list: 26 up to 0x80190025, 9 in the 0x801901xx
    // block, 13 in 0x801902xx, 4 in 0x801903xx and QZ_FG_ERR_ZIP_DATA, which lies outside
    // 0x8019xxxx, make 53. A name added to the list needs this number raised.
    EXPECT_EQ(sizeof(names) / sizeof(names[0]), 53u);
    for (const Name& n : names) EXPECT_EQ(n.macro, n.value) << n.name;
}

}  // namespace
