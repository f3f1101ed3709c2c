// System exports: library start-up, shut-down and the interface list.
#include "QZFGControl.h"
#include "QzGlobals.h"

extern "C" QZ_FG_API const char* QZ_FG_CALL QZ_FG_GetSDKVersion(void) { return "V2.3.3.2 Baseline Build 20240228"; }
