// Library start-up, shut-down and the interface list: the operations behind
// the system exports. Each runs with SdkLock held by its export.
#pragma once

#include <cstdint>

#include "QZFGControl.h"
#include "QzCtiInfo.h"

namespace QzSystemOps {

uint32_t Initialize();
// Releases the media library and every producer (newest first) and destroys
// the log; the export deletes the handle factories before.
uint32_t Finalize();
uint32_t UpdateInterfaceList(uint32_t nTLayerType, bool* pbChanged);
uint32_t GetNumInterfaces(uint32_t* pnNumIfaces);
uint32_t GetInterfaceInfo(uint32_t nIndex, QZFG_INTERFACE_INFO* pstIfaceInfo);

// Rebuilds the interface entries of a producer from the entries of a fresh ID
// list (ppFresh[0..nFresh-1], taken over or freed). An existing entry follows
// its ID into the fresh list (with its open count and handle); fresh entry k
// goes into slot k; slots from nFresh on stay as they are, except that an open
// entry whose ID is gone is moved there rather than overwritten. Called with the
// producer's lock held.
void MergeInterfaceEntries(CTI_INFO* pCti, CTI_IFACE_ENTRY** ppFresh, uint32_t nFresh);

}  // namespace QzSystemOps

// The release of QZ_FG_ReleaseTLayerResource (declared with the globals too).
uint32_t ReleaseTransportLayers(uint32_t nMask);
// What the unload hook runs (SdkLock held): when nothing is open, the release of
// every producer and the media library; otherwise the release with every type bit
// once. Then the log is stopped whatever is left, since its worker thread must not
// outlive the library's code.
uint32_t ReleaseTransportLayersAtUnload();
