// Row bands of large images on a small pool of worker threads.
#pragma once

#include <functional>

namespace px {

// Runs band(i) for i in [0, n) and returns when all are done. Bands run on the calling thread when the
// pool is busy with another call, could not be started, or the process forked after it started.
void RunBands(long n, const std::function<void(long)>& band);

// Bands worth using for an image of this size (1 = run inline).
long BandsFor(long rows, long pixels);

// Caps the bands of later calls (benchmarks of the single-thread kernels); 0 restores the default.
void LimitBands(long maxBands);

}  // namespace px
