// The SIMD level of this CPU, chosen once at run time; kernels built for a higher level are never called.
#pragma once

namespace qzsimd {

enum class Level : int { Scalar = 0, Ssse3 = 1, Avx2 = 2 };

// Internal linkage: files built with -mavx2 include this too, and their copy must never be the one that runs.
static inline Level Detected() {
#if defined(__x86_64__) || defined(__i386__)
    static const Level level = [] {
        __builtin_cpu_init();  // safe however early the first call comes
        return __builtin_cpu_supports("avx2") ? Level::Avx2
               : __builtin_cpu_supports("ssse3") ? Level::Ssse3
                                                 : Level::Scalar;
    }();
    return level;
#else
    return Level::Scalar;
#endif
}

// The levels a test can compare against the scalar path on this CPU.
static inline bool Supported(Level l) { return static_cast<int>(l) <= static_cast<int>(Detected()); }

}  // namespace qzsimd
