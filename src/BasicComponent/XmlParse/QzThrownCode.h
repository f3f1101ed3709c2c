// The library's own failures inside node-map calls travel as a thrown result code of one
// type. Every catcher names exactly this type: an int thrown by mistake would slip past them
// into the "unknown exception" handlers.
#pragma once

#include <cstdint>

typedef uint32_t QZ_THROWN_CODE;

[[noreturn]] inline void QzThrowCode(uint32_t nRet) { throw static_cast<QZ_THROWN_CODE>(nRet); }
