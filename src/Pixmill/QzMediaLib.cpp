/*
 * Binds the media library at run time and translates its codes. The module handle and the table of
 * function pointers are process-wide and change only under one lock. Callers take a copy of the
 * table and make their media calls after the lock is released, so unloading must wait until no
 * copy is in use. The count of live handles is a separate atomic that does not take the lock. The
 * translators work from constants and need no library loaded.
 */
#include "QzMediaLib.h"

#include <atomic>
#include <cstring>

#include "QZFGControl.h"
#include "QzMediaLibTesting.h"
#include "QzOs.h"

namespace {

constexpr const char* kMediaLibraryName = "Pixmill.dll";

// Start-up, shut-down and the first image call of every object may load or
// unload at the same time; one lock keeps module and pointers consistent.
// Constant-initialised and never destroyed, so it also works during unload.
OS_CRITICAL_SECTION MediaLibLock = OS_LOCK_STATIC_INIT;
// Null means not loaded. The pointers do not prove the opposite, since PXTestSetFunctions can fill
// the table with no module present.
void* g_hMediaModule = nullptr;
PX_FUNC_TABLE g_stMediaFuncs{};

// Name and storage of each pointer, in the resolution order.
void ForEachMediaSlot(void (*pfn)(const char*, void* pSlot, size_t nSize, void* pCtx), void* pCtx) {
// Derives both the export name and the member p<name> from one list entry, so a function added to
// QZ_PX_LOADER_LIST is resolved without a change here. The slot travels as an untyped address with
// its size because every pointer has its own type.
#define QZ_PX_VISIT_(name) pfn(#name, &g_stMediaFuncs.p##name, sizeof(g_stMediaFuncs.p##name), pCtx);
    QZ_PX_LOADER_LIST(QZ_PX_VISIT_)
#undef QZ_PX_VISIT_
}

}  // namespace

// May be called again: a loaded module is kept and only slots that are still null are looked up.
uint32_t LoadPXAllFunctions() {
    CLockGuard guard(&MediaLibLock);
    if (g_hMediaModule == nullptr) {
        g_hMediaModule = OsLoadLibrary(kMediaLibraryName);
        if (g_hMediaModule == nullptr) return QZ_FG_ERR_LOAD_LIBRARY;
    }
    ForEachMediaSlot(
        [](const char* pName, void* pSlot, size_t nSize, void*) {
            void* cur = nullptr;
            // Copied as bytes because slot and variable have different pointer types; this relies
            // on both being the same size.
            std::memcpy(&cur, pSlot, nSize);
            // A filled slot is kept, including one set through PXTestSetFunctions.
            if (cur != nullptr) return;
            void* p = OsGetProcAddress(g_hMediaModule, pName);
            std::memcpy(pSlot, &p, nSize);
        },
        nullptr);
    return QZ_FG_OK;
}

void UnloadPXAllFunctions() {
    CLockGuard guard(&MediaLibLock);
    if (g_hMediaModule != nullptr) OsFreeLibrary(g_hMediaModule);
    g_hMediaModule = nullptr;
    // Done under the same lock as the release, so a copy taken afterwards holds only null
    // pointers. It also clears a table that was installed while no module was loaded.
    std::memset(&g_stMediaFuncs, 0, sizeof(g_stMediaFuncs));
}

bool PXIsLoaded() {
    CLockGuard guard(&MediaLibLock);
    return g_hMediaModule != nullptr;
}

namespace {
std::atomic<uint32_t> g_nLiveMediaHandles{0};
}

// Calls must be paired with PXHandleDestroyed: the count is unsigned, so one decrement too many at
// 0 wraps to 4294967295.
void PXHandleCreated() { g_nLiveMediaHandles.fetch_add(1); }
void PXHandleDestroyed() { g_nLiveMediaHandles.fetch_sub(1); }
uint32_t PXLiveHandleCount() { return g_nLiveMediaHandles.load(); }

PX_FUNC_TABLE PXGetFunctions() {
    CLockGuard guard(&MediaLibLock);
    return g_stMediaFuncs;
}

// Call only with a failure: 0 has no case and would come back as QZ_FG_ERR_IMG_UNKNOWN. Some media
// results share a code, so the mapping cannot be reversed.
uint32_t ConvertMediaError(uint32_t nMediaResult) {
    switch (nMediaResult) {
        case 0x80000000u: return QZ_FG_ERR_IMG_HANDLE;
        case 0x80000001u: return QZ_FG_ERR_IMG_SUPPORT;
        case 0x80000002u: return QZ_FG_ERR_IMG_203;
        case 0x80000003u:
        case 0x80000008u: return QZ_FG_ERR_IMG_204;
        case 0x80000004u:
        case 0x10000019u: return QZ_FG_ERR_IMG_202;
        case 0x80000006u: return QZ_FG_ERR_IMG_205;
        case 0x8000000Eu: return QZ_FG_ERR_IMG_206;
        case 0x10000001u: return QZ_FG_ERR_IMG_211;
        case 0x10000007u: return QZ_FG_ERR_IMG_PIXEL_TYPE;
        case 0x10000008u:
        case 0x1000001Au: return QZ_FG_ERR_IMG_208;
        case 0x10000009u:
        case 0x1000001Bu: return QZ_FG_ERR_IMG_209;
        case 0x1000000Au: return QZ_FG_ERR_IMG_210;
        default: return QZ_FG_ERR_IMG_UNKNOWN;
    }
}

namespace {

struct PixelPair {
    uint32_t nPixelType;
    int32_t nMediaType;
};

// The one table of both directions.
constexpr PixelPair kPixelTable[] = {
    {0x01080001u, 0},  {0x01100003u, 1},  {0x01100005u, 2},  {0x010C0004u, 3},  {0x010C0006u, 4},
    {0x01080008u, 5},  {0x01080009u, 6},  {0x0108000Au, 7},  {0x0108000Bu, 8},  {0x0110000Eu, 9},
    {0x010C0028u, 10}, {0x0110000Fu, 11}, {0x010C0029u, 12}, {0x0110000Du, 13}, {0x010C0027u, 14},
    {0x0110000Cu, 15}, {0x010C0026u, 16}, {0x01100012u, 17}, {0x010C002Cu, 18}, {0x01100013u, 19},
    {0x010C002Du, 20}, {0x01100011u, 21}, {0x010C002Bu, 22}, {0x01100010u, 23}, {0x010C002Au, 24},
    {0x0210001Fu, 25}, {0x02100032u, 26}, {0x02180014u, 27}, {0x02180015u, 30}, {0x02200016u, 31},
    {0x02200017u, 32}, {0x01100007u, 44}, {0x02300033u, 45}, {0x0110002Eu, 50}, {0x0110002Fu, 51},
    {0x01100030u, 52}, {0x01100031u, 53}, {0x01080046u, 56},
};
static_assert(sizeof(kPixelTable) / sizeof(kPixelTable[0]) == 38, "38 pixel types");

// Compares every pair of rows at compile time. Both searches below stop at the first match, so a
// duplicate would hide the later row and break the round trip.
constexpr bool TableIsOneToOne() {
    constexpr size_t n = sizeof(kPixelTable) / sizeof(kPixelTable[0]);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            if (kPixelTable[i].nPixelType == kPixelTable[j].nPixelType) return false;
            if (kPixelTable[i].nMediaType == kPixelTable[j].nMediaType) return false;
        }
    }
    return true;
}
static_assert(TableIsOneToOne(), "the pixel table must map one to one");

}  // namespace

// Matches the whole code, so a type carrying the JT flag gives -1 until the caller masks the flag
// off, as IsJt does. For example, 0x02180015 gives 30.
int32_t PixelTypeToMediaType(uint32_t nPixelType) {
    for (const PixelPair& p : kPixelTable) {
        if (p.nPixelType == nPixelType) return p.nMediaType;
    }
    return -1;
}

// Media values have gaps: 27 and 30 are in the table, while 28 and 29 give 0xFFFFFFFF.
uint32_t MediaTypeToPixelType(int32_t nMediaType) {
    for (const PixelPair& p : kPixelTable) {
        if (p.nMediaType == nMediaType) return p.nPixelType;
    }
    return 0xFFFFFFFFu;
}

// Nothing is refused: 0 stays 0, 1 becomes 2, and 2 or anything above becomes 3.
uint32_t ConvertCfaMethod(uint32_t nCfaMethod) {
    if (nCfaMethod == 0) return 0;
    if (nCfaMethod == 1) return 2;
    return 3;
}

// Replaces the whole table, null entries included, and leaves the module handle alone. A later
// load fills just the null entries.
void PXTestSetFunctions(const PX_FUNC_TABLE& stTable) {
    CLockGuard guard(&MediaLibLock);
    g_stMediaFuncs = stTable;
}
