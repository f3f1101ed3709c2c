/* A media library that lacks QZ_PX_Rotate: the other fifteen names only. */
#include <stdint.h>

/* Builds a library of exported functions that do no work: the handle function returns the address
   of a static integer, so it is not null, and the functions made by STUB return 0x80000001. */
#define STUB_API __attribute__((visibility("default")))
#define STUB(name) \
  STUB_API uint32_t name(void) { return 0x80000001u; }

static int g_handle;
STUB_API void *QZ_PX_CreateHandle(void) { return &g_handle; }
STUB(QZ_PX_DestroyHandle)
STUB(QZ_PX_SaveImageEx)
STUB(QZ_PX_SaveTiffToFileEx)
STUB(QZ_PX_SaveImageToFileEx2)
STUB(QZ_PX_SetBayerFilterEnable)
STUB(QZ_PX_SetBayerGammaParam)
STUB(QZ_PX_SetBayerCCMParamEx)
STUB(QZ_PX_ConvertPixelTypeEx)
STUB(QZ_PX_JT_Decode)
STUB(QZ_PX_Decode)
STUB(QZ_PX_Flip)
STUB(QZ_PX_SetRecordParam)
STUB(QZ_PX_InputData)
STUB(QZ_PX_StopRecord)
