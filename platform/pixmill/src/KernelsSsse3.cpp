// The vector kernels built for SSSE3 (this file alone is compiled with its flags).
#include "Kernels.h"
#include "QzSimdVec.h"

namespace px {
namespace ssse3 {
#include "Kernels.inc"
}  // namespace ssse3
}  // namespace px
