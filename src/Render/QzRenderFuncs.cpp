/*
 * Hands out the display functions through an atomic pointer to either the constant linked table or
 * a private copy of a test's table.
 */
#include <atomic>

#include "QzRenderFuncs.h"
#include "QzRenderTesting.h"

namespace {

const QZR_FUNC_TABLE kLinked = {
    &QZR_CreateHandle, &QZR_DestroyHandle, &QZR_Init,    &QZR_AddSubPort, &QZR_DelSubPort, &QZR_SetCallBack,
    &QZR_UpdateFrameDataEx, &QZR_Display, &QZR_DrawRect, &QZR_DrawCircle, &QZR_DrawLines,
};

QZR_FUNC_TABLE g_stOverride{};
std::atomic<const QZR_FUNC_TABLE*> g_pFuncs{&kLinked};

}  // namespace

const QZR_FUNC_TABLE& QzRenderFunctions() { return *g_pFuncs.load(std::memory_order_acquire); }

const QZR_FUNC_TABLE& QzRenderLinkedFunctions() { return kLinked; }

void QzRenderTestSetFunctions(const QZR_FUNC_TABLE* pTable) {
    if (pTable == nullptr) {
        g_pFuncs.store(&kLinked, std::memory_order_release);
        return;
    }
    // Filled before the release store, so a reader that loads the new pointer also sees the new
    // entries.
    g_stOverride = *pTable;
    g_pFuncs.store(&g_stOverride, std::memory_order_release);
}
