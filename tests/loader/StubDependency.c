/*
 * A library that stub producers link against and that exports two GenTL names itself: a producer that
 * lacks them must not borrow them from here.
 */
#include <stdint.h>

#define STUB_API __attribute__((visibility("default")))

STUB_API int32_t IFGetVersionString(void) { return -1003; }
STUB_API int32_t GCSetConfigIntValue(void) { return -1003; }
