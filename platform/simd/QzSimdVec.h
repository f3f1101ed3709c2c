// One vector type per kernel file: 16-byte SSSE3 or 32-byte AVX2, picked by the flags the file is built with
// (define QZ_SIMD_WIDE with -mavx2). 32-byte operations work within each 16-byte half, as the instructions do.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace qzsimd {
namespace {

// pshufb masks that interleave three planes of 16 bytes into 48 bytes of pixels: [output vector][plane][byte].
struct InterleaveMasks {
    alignas(16) uint8_t m[3][3][16] = {};
    constexpr InterleaveMasks() {
        for (int v = 0; v < 3; ++v)
            for (int ch = 0; ch < 3; ++ch)
                for (int j = 0; j < 16; ++j) {
                    const int k = 16 * v + j;
                    m[v][ch][j] = (k % 3 == ch) ? static_cast<uint8_t>(k / 3) : 0x80;
                }
    }
};
constexpr InterleaveMasks kInterleave{};

#if defined(QZ_SIMD_WIDE)
#if !defined(__AVX2__)
#error "QZ_SIMD_WIDE needs -mavx2"
#endif
struct Vec {
    using T = __m256i;
    static constexpr int kBytes = 32;
    static T Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
    static void Store(void* p, T v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
    // Around the cache, to a 16-byte aligned p (large frames are only that aligned), as two halves.
    static void Stream(void* p, T v) {
        _mm_stream_si128(static_cast<__m128i*>(p), _mm256_castsi256_si128(v));
        _mm_stream_si128(static_cast<__m128i*>(p) + 1, _mm256_extracti128_si256(v, 1));
    }
    // Two 16-byte halves from two addresses.
    static T Load2(const void* lo, const void* hi) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(lo))),
                                       _mm_loadu_si128(static_cast<const __m128i*>(hi)), 1);
    }
    static T Mask16(const uint8_t* m) { return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m))); }
    static T Set16(int16_t v) { return _mm256_set1_epi16(v); }
    static T Zero() { return _mm256_setzero_si256(); }
    static T Add16(T a, T b) { return _mm256_add_epi16(a, b); }
    static T Sub16(T a, T b) { return _mm256_sub_epi16(a, b); }
    static T And(T a, T b) { return _mm256_and_si256(a, b); }
    static T Or(T a, T b) { return _mm256_or_si256(a, b); }
    static T Abs16(T a) { return _mm256_abs_epi16(a); }
    static T Min16(T a, T b) { return _mm256_min_epi16(a, b); }
    static T Max16(T a, T b) { return _mm256_max_epi16(a, b); }
    static T Gt16(T a, T b) { return _mm256_cmpgt_epi16(a, b); }
    static T Select(T m, T a, T b) { return _mm256_blendv_epi8(b, a, m); }
    template <int K> static T Srai16(T a) { return _mm256_srai_epi16(a, K); }
    template <int K> static T Srli16(T a) { return _mm256_srli_epi16(a, K); }
    template <int K> static T Slli16(T a) { return _mm256_slli_epi16(a, K); }
    static T Srl16(T a, int k) { return _mm256_srl_epi16(a, _mm_cvtsi32_si128(k)); }
    static T Shuffle(T a, T m) { return _mm256_shuffle_epi8(a, m); }
    // 16-bit lanes of a and b to bytes with unsigned saturation, in order.
    static T Pack16(T a, T b) { return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8); }
    // Halves in memory order: r[k] holds output bytes 16k..16k+15 of each half's pixels.
    template <void (*Put)(void*, T) = Store>
    static void Store3(uint8_t* o, T r0, T r1, T r2) {
        Put(o, _mm256_permute2x128_si256(r0, r1, 0x20));
        Put(o + 32, _mm256_permute2x128_si256(r2, r0, 0x30));
        Put(o + 64, _mm256_permute2x128_si256(r1, r2, 0x31));
    }
};
#else
#if !defined(__SSSE3__)
#error "the 16-byte kernels need -mssse3"
#endif
struct Vec {
    using T = __m128i;
    static constexpr int kBytes = 16;
    static T Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static void Store(void* p, T v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
    static void Stream(void* p, T v) { _mm_stream_si128(static_cast<__m128i*>(p), v); }
    static T Load2(const void* lo, const void*) { return Load(lo); }
    static T Mask16(const uint8_t* m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m)); }
    static T Set16(int16_t v) { return _mm_set1_epi16(v); }
    static T Zero() { return _mm_setzero_si128(); }
    static T Add16(T a, T b) { return _mm_add_epi16(a, b); }
    static T Sub16(T a, T b) { return _mm_sub_epi16(a, b); }
    static T And(T a, T b) { return _mm_and_si128(a, b); }
    static T Or(T a, T b) { return _mm_or_si128(a, b); }
    static T Abs16(T a) { return _mm_abs_epi16(a); }
    static T Min16(T a, T b) { return _mm_min_epi16(a, b); }
    static T Max16(T a, T b) { return _mm_max_epi16(a, b); }
    static T Gt16(T a, T b) { return _mm_cmpgt_epi16(a, b); }
    static T Select(T m, T a, T b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); }
    template <int K> static T Srai16(T a) { return _mm_srai_epi16(a, K); }
    template <int K> static T Srli16(T a) { return _mm_srli_epi16(a, K); }
    template <int K> static T Slli16(T a) { return _mm_slli_epi16(a, K); }
    static T Srl16(T a, int k) { return _mm_srl_epi16(a, _mm_cvtsi32_si128(k)); }
    static T Shuffle(T a, T m) { return _mm_shuffle_epi8(a, m); }
    static T Pack16(T a, T b) { return _mm_packus_epi16(a, b); }
    template <void (*Put)(void*, T) = Store>
    static void Store3(uint8_t* o, T r0, T r1, T r2) {
        Put(o, r0);
        Put(o + 16, r1);
        Put(o + 32, r2);
    }
};
#endif

using V = Vec::T;

// Even samples (low byte of each 16-bit lane) and odd samples (high byte) as 16-bit values.
inline V Lo8(V a) { return Vec::And(a, Vec::Set16(0x00FF)); }
inline V Hi8(V a) { return Vec::Srli16<8>(a); }
inline V Clamp8(V a) { return Vec::Min16(Vec::Max16(a, Vec::Zero()), Vec::Set16(255)); }
// Even and odd pixels (0..255 in 16-bit lanes) back into bytes in pixel order.
inline V Join8(V even, V odd) { return Vec::Or(even, Vec::Slli16<8>(odd)); }

// Pixel-order planes of B, G and R bytes as 3 * kBytes bytes of BGR pixels; with `stream`, around the cache
// where o is 16-byte aligned.
inline void StoreBgr(uint8_t* o, V b, V g, V r, bool stream = false) {
    const InterleaveMasks& masks = kInterleave;
    V out[3];
    for (int v = 0; v < 3; ++v)
        out[v] = Vec::Or(Vec::Or(Vec::Shuffle(b, Vec::Mask16(masks.m[v][0])), Vec::Shuffle(g, Vec::Mask16(masks.m[v][1]))),
                         Vec::Shuffle(r, Vec::Mask16(masks.m[v][2])));
    if (stream && (reinterpret_cast<uintptr_t>(o) & 15) == 0)
        Vec::Store3<Vec::Stream>(o, out[0], out[1], out[2]);
    else
        Vec::Store3(o, out[0], out[1], out[2]);
}

}  // namespace
}  // namespace qzsimd
