/*
 * Turns a producer's result into a library code: by arithmetic for one contiguous range, by lookup
 * for a few others, and as one general error for the rest.
 */
#include "QzGenTLError.h"

#include "QZFGControl.h"

uint32_t ConvertGenTLError(int32_t r) {
    if (r == 0) return QZ_FG_OK;
    // GenTL codes -1002..-1022: the decimal digits of -r - 1000 become hex digits.
    if (r <= -1002 && r >= -1022) {
        // -1011 gives n = 11, and its two digits placed in separate nibbles make 0x80190011.
        const uint32_t n = static_cast<uint32_t>(-(r + 1000));
        return 0x80190000u | ((n / 10u) << 4) | (n % 10u);
    }
    switch (r) {
        case -90001: return QZ_FG_ERR_PRODUCER_300;
        case -90002: return QZ_FG_ERR_PRODUCER_302;
        case -90003: return QZ_FG_ERR_PRODUCER_303;
        case -90004: return QZ_FG_ERR_PRODUCER_3FF;
        case -90201: return QZ_FG_ERR_PRODUCER_CONDITION;
        default: return QZ_FG_ERR_ERROR;
    }
}
