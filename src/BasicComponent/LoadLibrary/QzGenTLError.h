#pragma once

#include <cstdint>

// The one conversion of a producer result into a library result code.
uint32_t ConvertGenTLError(int32_t nGenTLResult);
