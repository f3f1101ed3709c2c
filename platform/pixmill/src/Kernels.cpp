/*
 * Picks the table of pixel kernels for a SIMD level. The scalar table's row kernels report no
 * progress, so their callers' scalar loops do the whole row, while its block turn does the full
 * job.
 */
#include "Kernels.h"

namespace px {

#if defined(QZ_SIMD_X86)
namespace ssse3 {
// Without extern, a const at namespace scope would be local to this source file.
extern const Kernels kTable;
}
namespace avx2 {
extern const Kernels kTable;
}
#endif

namespace {

// Returning the start position unchanged means no pixel was done.
long NoRow(const uint8_t*, const uint8_t*, const uint8_t*, long x, long, bool, bool, uint8_t*, bool) {
    return x;
}
long NoGreen(const uint8_t*, size_t, long xc, long, int16_t*) { return xc; }
long NoColour(const uint8_t*, const int16_t*, const int16_t*, const int16_t*, long x, long, bool, bool,
              uint8_t*, bool) {
    return x;
}
uint64_t NoPacked(const uint8_t*, uint64_t, uint8_t*) { return 0; }
uint64_t NoWords(const uint8_t*, uint64_t, unsigned, int, uint8_t*) { return 0; }

void TurnBgr8x8Scalar(const uint8_t* s, size_t ss, bool clockwise, uint8_t* d, ptrdiff_t dRowStep) {
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            const uint8_t* p = s + (clockwise ? 7 - i : i) * ss + 3 * j;
            uint8_t* o = d + j * dRowStep + 3 * i;
            o[0] = p[0], o[1] = p[1], o[2] = p[2];
        }
}

const Kernels kScalar = {NoRow, NoGreen, NoColour, NoPacked, NoWords, TurnBgr8x8Scalar, 0};

}  // namespace

const Kernels& KernelsFor(qzsimd::Level level) {
#if defined(QZ_SIMD_X86)
    // Falling back to the detected level keeps an unsupported request from running instructions
    // the CPU lacks.
    if (!qzsimd::Supported(level)) level = qzsimd::Detected();
    switch (level) {
        case qzsimd::Level::Avx2: return avx2::kTable;
        case qzsimd::Level::Ssse3: return ssse3::kTable;
        default: break;
    }
#else
    (void)level;
#endif
    return kScalar;
}

}  // namespace px
