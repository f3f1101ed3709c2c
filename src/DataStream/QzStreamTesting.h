// Test seam of the data stream layer. Compiled into the layer, declared only
// here; the library's own code never includes this header.
#pragma once

#include "QzOs.h"

// The thread creation of the receive thread; null restores OsCreateThread.
void QzStreamTestSetCreateThread(OS_HANDLE (*pfnCreate)(const int32_t* pPriorityIndex, OS_THREAD_FUNC pFunc,
                                                        void* pArg));
