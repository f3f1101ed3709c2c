// Test seam of the media binding. Compiled into the library, declared only
// here; the library's own code never includes this header.
#pragma once

#include "QzMediaLib.h"

// Replaces the resolved pointers (the module stays as it is). Set it while no
// image call runs; UnloadPXAllFunctions and LoadPXAllFunctions restore the
// library's own functions.
void PXTestSetFunctions(const PX_FUNC_TABLE& stTable);
