// The vector kernels built for AVX2 (this file alone is compiled with its flags).
#include "Kernels.h"
#include "QzSimdVec.h"

namespace px {
namespace avx2 {
#include "Kernels.inc"
}  // namespace avx2
}  // namespace px
