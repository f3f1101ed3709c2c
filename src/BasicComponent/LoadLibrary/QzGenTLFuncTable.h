// The table of the 60 GenTL functions the library resolves from a producer.
//
// QZ_GENTL_LOADER_LIST is the one list of them: X(slot, name, resolve step, need).
// The members of GENTL_FUNC_TABLE follow it in slot order; the loader walks it
// in step order (QzGenTLResolveOrder). Both orders come from this list only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "QzGenTL.h"

// What a missing function means for the producer.
enum class EGenTLNeed : uint8_t {
    Required,        // refuses the producer
    OptionalSilent,  // stays null, nothing is said
    OptionalWarned,  // stays null, one warning line
};

#define QZ_GENTL_LOADER_LIST(X)                              \
    X(0, GCGetInfo, 8, Required)                             \
    X(1, GCGetLastError, 1, Required)                        \
    X(2, GCInitLib, 2, Required)                             \
    X(3, GCCloseLib, 3, Required)                            \
    X(4, GCReadPort, 4, Required)                            \
    X(5, GCWritePort, 5, Required)                           \
    X(6, GCGetPortURL, 9, Required)                          \
    X(7, GCGetPortInfo, 10, Required)                        \
    X(8, GCGetNumPortURLs, 11, Required)                     \
    X(9, GCGetPortURLInfo, 12, Required)                     \
    X(10, GCReadPortStacked, 6, Required)                    \
    X(11, GCWritePortStacked, 7, Required)                   \
    X(12, GCRegisterEvent, 13, Required)                     \
    X(13, GCUnregisterEvent, 14, Required)                   \
    X(14, EventGetData, 15, Required)                        \
    X(15, EventGetDataInfo, 16, Required)                    \
    X(16, EventGetInfo, 17, Required)                        \
    X(17, EventFlush, 18, Required)                          \
    X(18, EventKill, 19, Required)                           \
    X(19, TLOpen, 20, Required)                              \
    X(20, TLClose, 21, Required)                             \
    X(21, TLGetInfo, 22, Required)                           \
    X(22, TLGetNumInterfaces, 24, Required)                  \
    X(23, TLGetInterfaceID, 25, Required)                    \
    X(24, TLGetInterfaceInfo, 26, Required)                  \
    X(25, TLOpenInterface, 27, Required)                     \
    X(26, TLOpenInterfaceWithAccessFlag, 29, OptionalSilent) \
    X(27, GCSetConfigIntValue, 28, OptionalWarned)           \
    X(28, TLUpdateInterfaceList, 23, Required)               \
    X(29, IFClose, 30, Required)                             \
    X(30, IFGetInfo, 31, Required)                           \
    X(31, IFGetNumDevices, 35, Required)                     \
    X(32, IFGetDeviceID, 36, Required)                       \
    X(33, IFUpdateDeviceList, 34, Required)                  \
    X(34, IFGetDeviceInfo, 37, Required)                     \
    X(35, IFOpenDevice, 38, Required)                        \
    X(36, IFGetParentTL, 32, Required)                       \
    X(37, IFGetVersionString, 33, Required)                  \
    X(38, DevGetPort, 40, Required)                          \
    X(39, DevGetNumDataStreams, 43, Required)                \
    X(40, DevGetDataStreamID, 44, Required)                  \
    X(41, DevOpenDataStream, 45, Required)                   \
    X(42, DevGetInfo, 41, Required)                          \
    X(43, DevClose, 39, Required)                            \
    X(44, DevGetParentIF, 42, Required)                      \
    X(45, DSAnnounceBuffer, 49, Required)                    \
    X(46, DSAllocAndAnnounceBuffer, 50, Required)            \
    X(47, DSFlushQueue, 51, Required)                        \
    X(48, DSStartAcquisition, 54, Required)                  \
    X(49, DSStopAcquisition, 55, Required)                   \
    X(50, DSGetInfo, 47, Required)                           \
    X(51, DSGetBufferID, 56, Required)                       \
    X(52, DSClose, 46, Required)                             \
    X(53, DSRevokeBuffer, 53, Required)                      \
    X(54, DSQueueBuffer, 52, Required)                       \
    X(55, DSGetBufferInfo, 57, Required)                     \
    X(56, DSGetBufferChunkData, 58, Required)                 \
    X(57, DSGetParentDev, 48, Required)                      \
    X(58, GCLoadUpgradeFile, 59, Required)                   \
    X(59, GCGetUpgradeProcess, 60, Required)

constexpr size_t QZ_GENTL_FUNC_NUM = 60;

// One function pointer per slot, typed as the GenTL function of that name.
struct GENTL_FUNC_TABLE {
#define QZ_GENTL_DECLARE_SLOT_(slot, name, step, need) P##name QZ_##name;
    QZ_GENTL_LOADER_LIST(QZ_GENTL_DECLARE_SLOT_)
#undef QZ_GENTL_DECLARE_SLOT_
};

static_assert(sizeof(GENTL_FUNC_TABLE) == QZ_GENTL_FUNC_NUM * sizeof(void*), "one pointer per slot");
static_assert(sizeof(PGCInitLib) == sizeof(void*), "function pointers are stored as object pointers");

// Description of one slot of the table.
struct GENTL_FUNC_DESC {
    const char* pName;
    uint32_t nSlot;
    uint32_t nStep;
    EGenTLNeed enNeed;
    size_t nOffset;  // of the member in GENTL_FUNC_TABLE
};

// The slots in slot order.
constexpr GENTL_FUNC_DESC QzGenTLFuncDescs[QZ_GENTL_FUNC_NUM] = {
#define QZ_GENTL_DESCRIBE_SLOT_(slot, name, step, need) \
    {#name, slot, step, EGenTLNeed::need, offsetof(GENTL_FUNC_TABLE, QZ_##name)},
    QZ_GENTL_LOADER_LIST(QZ_GENTL_DESCRIBE_SLOT_)
#undef QZ_GENTL_DESCRIBE_SLOT_
};

namespace qzgentl_detail {

struct ResolveOrder {
    uint32_t nSlot[QZ_GENTL_FUNC_NUM];
};

// Slot index per step; an invalid list (step out of range or twice) leaves a
// marker that the checks below reject at compile time.
constexpr ResolveOrder MakeResolveOrder() {
    ResolveOrder r{};
    for (size_t i = 0; i < QZ_GENTL_FUNC_NUM; ++i) r.nSlot[i] = 0xFFFFFFFFu;
    for (size_t i = 0; i < QZ_GENTL_FUNC_NUM; ++i) {
        const uint32_t step = QzGenTLFuncDescs[i].nStep;
        if (step >= 1 && step <= QZ_GENTL_FUNC_NUM && r.nSlot[step - 1] == 0xFFFFFFFFu) {
            r.nSlot[step - 1] = static_cast<uint32_t>(i);
        } else {
            r.nSlot[0] = 0xFFFFFFFEu;
        }
    }
    return r;
}

constexpr bool SlotsInOrder() {
    for (size_t i = 0; i < QZ_GENTL_FUNC_NUM; ++i) {
        if (QzGenTLFuncDescs[i].nSlot != i) return false;
        if (QzGenTLFuncDescs[i].nOffset != i * sizeof(void*)) return false;
    }
    return true;
}

constexpr bool StepsArePermutation(const ResolveOrder& r) {
    for (size_t i = 0; i < QZ_GENTL_FUNC_NUM; ++i) {
        if (r.nSlot[i] >= QZ_GENTL_FUNC_NUM) return false;
    }
    return true;
}

// The GenTL header carries the same table for the producers; both must agree.
constexpr bool AgreesWithGenTLHeader() {
    struct Row {
        uint32_t slot, step, required;
    };
    constexpr Row rows[] = {
#define QZ_GENTL_HEADER_ROW_(slot, name, step, required) {slot, step, required},
        QZ_GENTL_FUNC_TABLE(QZ_GENTL_HEADER_ROW_)
#undef QZ_GENTL_HEADER_ROW_
    };
    if (sizeof(rows) / sizeof(rows[0]) != QZ_GENTL_FUNC_NUM) return false;
    for (const Row& row : rows) {
        if (row.slot >= QZ_GENTL_FUNC_NUM) return false;
        const GENTL_FUNC_DESC& d = QzGenTLFuncDescs[row.slot];
        if (d.nStep != row.step) return false;
        if ((d.enNeed == EGenTLNeed::Required) != (row.required != 0)) return false;
    }
    return true;
}

}  // namespace qzgentl_detail

// QzGenTLResolveOrder.nSlot[k] is the slot resolved at step k + 1.
constexpr qzgentl_detail::ResolveOrder QzGenTLResolveOrder = qzgentl_detail::MakeResolveOrder();

static_assert(qzgentl_detail::SlotsInOrder(), "table rows must be listed in slot order");
static_assert(qzgentl_detail::StepsArePermutation(QzGenTLResolveOrder), "steps must be 1..60, each once");
static_assert(qzgentl_detail::AgreesWithGenTLHeader(), "loader list and GenTL header table differ");

// Reads or writes the pointer of a slot, by the table's layout. Function and
// object pointers have the same size and representation on every target the
// library builds for (checked above).
inline void* GetGenTLSlot(const GENTL_FUNC_TABLE& stTable, uint32_t nSlot) {
    void* p = nullptr;
    std::memcpy(&p, reinterpret_cast<const unsigned char*>(&stTable) + QzGenTLFuncDescs[nSlot].nOffset, sizeof(p));
    return p;
}
inline void SetGenTLSlot(GENTL_FUNC_TABLE* pTable, uint32_t nSlot, void* pFunc) {
    std::memcpy(reinterpret_cast<unsigned char*>(pTable) + QzGenTLFuncDescs[nSlot].nOffset, &pFunc, sizeof(pFunc));
}
