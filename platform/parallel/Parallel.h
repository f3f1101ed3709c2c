// Row bands of large images on a small pool of worker threads.
#pragma once

#include <cstddef>

namespace qzpar {

// Runs fn(ctx, band, slot) for band in [0, n) and returns when all are done. `slot` names the thread that
// runs the band, in [0, BandSlots()): two bands running at once never share a slot, so a slot can own
// scratch memory. The calling thread takes bands too (slot 0). Bands run on the calling thread alone when
// the pool is busy with another call, could not be started, or the process forked after it started.
void RunBandsRaw(long n, void (*fn)(void* ctx, long band, long slot), void* ctx);

// RunBandsRaw for a callable f(band, slot), without allocating.
template <typename F>
void RunBands(long n, const F& f) {
    RunBandsRaw(
        n, [](void* c, long band, long slot) { (*static_cast<const F*>(c))(band, slot); },
        const_cast<void*>(static_cast<const void*>(&f)));
}

// Runs fn(ctx, band, scratch) like RunBandsRaw, where `scratch` holds at least `bytes` (64-byte aligned) that
// no other running band uses. The pool keeps each thread's scratch between calls, so frames processed back
// to back take no allocation and touch no fresh pages. False when the memory cannot be had (nothing ran).
bool RunBandsScratchRaw(long n, size_t bytes, void (*fn)(void* ctx, long band, unsigned char* scratch),
                        void* ctx);

template <typename F>
bool RunBandsScratch(long n, size_t bytes, const F& f) {
    return RunBandsScratchRaw(
        n, bytes, [](void* c, long band, unsigned char* s) { (*static_cast<const F*>(c))(band, s); },
        const_cast<void*>(static_cast<const void*>(&f)));
}

// Bands for work already cut into `units` pieces of similar cost (1 = run inline): one piece a band, so that
// threads finishing early take more, up to a bound.
long BandsFor(long units, long pixels);

// Upper bound of the slots RunBands hands out.
long BandSlots();

// Caps the bands of later calls (benchmarks of the single-thread kernels); 0 restores the default.
void LimitBands(long maxBands);

}  // namespace qzpar
