// Test seam of the display binding. Compiled into the library, declared only
// here; the library's own code never includes this header.
#pragma once

#include "QzRenderFuncs.h"

// Replaces the display functions (a copy is kept); null restores the linked
// library. Set it while no image call runs.
void QzRenderTestSetFunctions(const QZR_FUNC_TABLE* pTable);
// The linked library's table, for fakes that forward to it.
const QZR_FUNC_TABLE& QzRenderLinkedFunctions();
