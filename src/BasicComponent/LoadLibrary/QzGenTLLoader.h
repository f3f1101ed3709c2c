// Loading one GenTL producer module and resolving its function table.
#pragma once

#include <cstdint>

#include "QzCtiInfo.h"

// Loads the producer file (a bare name is searched by the dynamic loader) and
// fills hModule and stFunc of the zero-filled record; nothing else is touched.
// 0 on success; 0x80190023 when the file does not load or a required function
// is missing (the record is then all zero again); 87 for a null name.
uint32_t LoadGenTLAllFunctions(const char* pGenTLPath, CTI_INFO* pstCtiInfo);
