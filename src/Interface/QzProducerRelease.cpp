// Release of loaded producers. Until producers can be loaded there is nothing to release.
#include "QZFGControl.h"
#include "QzGlobals.h"

uint32_t ReleaseTransportLayers(uint32_t) { return QZ_FG_ERR_CALLORDER; }
