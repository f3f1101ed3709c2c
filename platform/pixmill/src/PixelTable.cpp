/*
 * Describes each known pixel type in one constant table and finds entries by media number or by
 * PFNC code. Both lookups scan from the top and return a pointer into the table, which stays valid
 * for the life of the program and must not be freed. The JT code relies on the PFNC lookup to size
 * images and to refuse types it cannot carry.
 */
#include "PixelTable.h"

namespace px {
namespace {

// The two numbers after the kind are the bits of a sample and the bits a pixel takes up: 10, 16
// for BayerGR10 but 10, 12 for its packed form. The second also appears in bits 16-23 of the PFNC
// code, as in 0x010C0026, where 0x0C is 12. A false flag makes the JT functions reject the type.
constexpr PixelInfo kTable[] = {
    {0, 0x01080001, Kind::Mono, 8, 8, Cfa::None, true, "Mono8"},
    {1, 0x01100003, Kind::Mono, 10, 16, Cfa::None, true, "Mono10"},
    {2, 0x01100005, Kind::Mono, 12, 16, Cfa::None, true, "Mono12"},
    {3, 0x010C0004, Kind::MonoPacked, 10, 12, Cfa::None, true, "Mono10Packed"},
    {4, 0x010C0006, Kind::MonoPacked, 12, 12, Cfa::None, true, "Mono12Packed"},
    {5, 0x01080008, Kind::Bayer, 8, 8, Cfa::GR, true, "BayerGR8"},
    {6, 0x01080009, Kind::Bayer, 8, 8, Cfa::RG, true, "BayerRG8"},
    {7, 0x0108000A, Kind::Bayer, 8, 8, Cfa::GB, true, "BayerGB8"},
    {8, 0x0108000B, Kind::Bayer, 8, 8, Cfa::BG, true, "BayerBG8"},
    {9, 0x0110000E, Kind::Bayer, 10, 16, Cfa::GB, true, "BayerGB10"},
    {10, 0x010C0028, Kind::BayerPacked, 10, 12, Cfa::GB, true, "BayerGB10Packed"},
    {11, 0x0110000F, Kind::Bayer, 10, 16, Cfa::BG, true, "BayerBG10"},
    {12, 0x010C0029, Kind::BayerPacked, 10, 12, Cfa::BG, true, "BayerBG10Packed"},
    {13, 0x0110000D, Kind::Bayer, 10, 16, Cfa::RG, true, "BayerRG10"},
    {14, 0x010C0027, Kind::BayerPacked, 10, 12, Cfa::RG, true, "BayerRG10Packed"},
    {15, 0x0110000C, Kind::Bayer, 10, 16, Cfa::GR, true, "BayerGR10"},
    {16, 0x010C0026, Kind::BayerPacked, 10, 12, Cfa::GR, true, "BayerGR10Packed"},
    {17, 0x01100012, Kind::Bayer, 12, 16, Cfa::GB, true, "BayerGB12"},
    {18, 0x010C002C, Kind::BayerPacked, 12, 12, Cfa::GB, true, "BayerGB12Packed"},
    {19, 0x01100013, Kind::Bayer, 12, 16, Cfa::BG, true, "BayerBG12"},
    {20, 0x010C002D, Kind::BayerPacked, 12, 12, Cfa::BG, true, "BayerBG12Packed"},
    {21, 0x01100011, Kind::Bayer, 12, 16, Cfa::RG, true, "BayerRG12"},
    {22, 0x010C002B, Kind::BayerPacked, 12, 12, Cfa::RG, true, "BayerRG12Packed"},
    {23, 0x01100010, Kind::Bayer, 12, 16, Cfa::GR, true, "BayerGR12"},
    {24, 0x010C002A, Kind::BayerPacked, 12, 12, Cfa::GR, true, "BayerGR12Packed"},
    {25, 0x0210001F, Kind::Yuv, 8, 16, Cfa::None, true, "YUV422_8_UYVY"},
    {26, 0x02100032, Kind::Yuv, 8, 16, Cfa::None, true, "YUV422_8"},
    {27, 0x02180014, Kind::Color, 8, 24, Cfa::None, true, "RGB8"},
    {30, 0x02180015, Kind::Color, 8, 24, Cfa::None, true, "BGR8"},
    {31, 0x02200016, Kind::Color, 8, 32, Cfa::None, true, "RGBa8"},
    {32, 0x02200017, Kind::Color, 8, 32, Cfa::None, true, "BGRa8"},
    {44, 0x01100007, Kind::Mono, 16, 16, Cfa::None, true, "Mono16"},
    {45, 0x02300033, Kind::Color, 16, 48, Cfa::None, true, "RGB16"},
    {50, 0x0110002E, Kind::Bayer, 16, 16, Cfa::GR, false, "BayerGR16"},
    {51, 0x0110002F, Kind::Bayer, 16, 16, Cfa::RG, false, "BayerRG16"},
    {52, 0x01100030, Kind::Bayer, 16, 16, Cfa::GB, false, "BayerGB16"},
    {53, 0x01100031, Kind::Bayer, 16, 16, Cfa::BG, false, "BayerBG16"},
    // 8-bit Bayer variant without a PFNC name; its mosaic is taken as RG.
    {56, 0x01080046, Kind::Bayer, 8, 8, Cfa::RG, true, "Bayer8Variant"},
};

}  // namespace

// Media numbers have gaps (27 is followed by 30), so they cannot serve as an index. An unknown
// number gives null.
const PixelInfo* FindByMedia(int32_t media) {
    for (const PixelInfo& p : kTable)
        if (p.media == media) return &p;
    return nullptr;
}

// The first match wins, so a new row needs a code of its own. Unknown codes give null, which
// callers must test.
const PixelInfo* FindByPfnc(uint32_t pfnc) {
    for (const PixelInfo& p : kTable)
        if (p.pfnc == pfnc) return &p;
    return nullptr;
}

const PixelInfo* AllPixelTypes(int* count) {
    // Taken from the array itself, so it follows when rows are added. Callers need it because the
    // table has no end marker.
    if (count) *count = static_cast<int>(sizeof(kTable) / sizeof(kTable[0]));
    return kTable;
}

}  // namespace px
