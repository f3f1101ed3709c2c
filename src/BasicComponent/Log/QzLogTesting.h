// Test seams of the log module. Compiled into the module, declared only here;
// the library's own code never includes this header. Each setter takes null
// (or false) to restore the real behaviour. Set them while no log exists.
#pragma once

#include <cstdint>

#include "QzOs.h"

// The clock that stamps each line.
void QzLogTestSetClock(void (*pfnClock)(OS_LOCAL_TIME* pTime));
// The process name and ID printed in each line, taken at the next log start.
void QzLogTestSetProcess(const char* pName, uint32_t nProcessId);
// The "is the log service running" probe, asked at each log start.
void QzLogTestSetServiceProbe(bool (*pfnProbe)());
// The fallback folder used when the file cannot be opened under the current directory.
void QzLogTestSetFallbackFolder(const char* pFolder);
// While paused, a running worker takes no line from the queue; a stopping
// worker still drains it.
void QzLogTestPauseWorker(bool bPaused);

// The host-name read of the datagram sender.
extern int32_t (*g_pfnLogGetHostName)(char* pName, uint32_t nSize);
