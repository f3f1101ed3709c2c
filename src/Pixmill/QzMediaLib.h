// Binding to the media library "Pixmill.dll" and the translators every user of
// it shares: media results to result codes, pixel types both ways, and the
// Bayer interpolation selector.
#pragma once

#include <cstdint>

#include "Pixmill.h"

// The sixteen media functions, in the order in which they are resolved.
#define QZ_PX_LOADER_LIST(X)  \
    X(QZ_PX_CreateHandle)       \
    X(QZ_PX_DestroyHandle)      \
    X(QZ_PX_SaveImageEx)        \
    X(QZ_PX_SaveTiffToFileEx)   \
    X(QZ_PX_SaveImageToFileEx2) \
    X(QZ_PX_SetBayerFilterEnable) \
    X(QZ_PX_SetBayerGammaParam) \
    X(QZ_PX_SetBayerCCMParamEx) \
    X(QZ_PX_ConvertPixelTypeEx) \
    X(QZ_PX_JT_Decode)          \
    X(QZ_PX_Decode)             \
    X(QZ_PX_Rotate)             \
    X(QZ_PX_Flip)               \
    X(QZ_PX_SetRecordParam)     \
    X(QZ_PX_InputData)          \
    X(QZ_PX_StopRecord)

constexpr uint32_t QZ_PX_FUNC_NUM = 16;

// One pointer per media function, null while not resolved. Member p<name>.
struct PX_FUNC_TABLE {
#define QZ_PX_DECLARE_MEMBER_(name) decltype(&::name) p##name;
    QZ_PX_LOADER_LIST(QZ_PX_DECLARE_MEMBER_)
#undef QZ_PX_DECLARE_MEMBER_
};

// Loads "Pixmill.dll" unless it is loaded, then looks up every function that is
// still null. 0 even when some are missing; 0x80190023 when the library does not
// load (nothing changes then). No log line.
uint32_t LoadPXAllFunctions();
// Unloads the library when it is loaded and clears every pointer.
void UnloadPXAllFunctions();
// True while the library is loaded.
bool PXIsLoaded();
// A copy of the current pointers. The library stays loaded while any image
// object exists (it is unloaded only at shut-down, after they are gone), so the
// copy may be used for the calls of one image operation.
PX_FUNC_TABLE PXGetFunctions();
// Media handles alive in image objects: a failed start-up keeps the library
// loaded under them.
void PXHandleCreated();
void PXHandleDestroyed();
uint32_t PXLiveHandleCount();

// Media result (non-zero) to result code; unknown values give 0x801902FF.
uint32_t ConvertMediaError(uint32_t nMediaResult);
// Pixel type to the media library's pixel type; -1 when there is none.
int32_t PixelTypeToMediaType(uint32_t nPixelType);
// The exact inverse; 0xFFFFFFFF for a value without pixel type.
uint32_t MediaTypeToPixelType(int32_t nMediaType);
// Bayer interpolation selector of the records to the media library's method.
uint32_t ConvertCfaMethod(uint32_t nCfaMethod);
