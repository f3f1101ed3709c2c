// Tests that read the log file need every line to reach it: with the log service's port bound by anything
// else on the machine the log would send its lines there instead. These binaries never see a service.
#include "QzLogTesting.h"

namespace {

bool NoService() { return false; }

struct NoLogService {
    NoLogService() { QzLogTestSetServiceProbe(&NoService); }
} const g_noLogService;

}  // namespace
