// The display-library functions the image services call, reached through one
// table so that a function the library lacks shows as a null entry (and the
// call as QZ_FG_ERR_LOAD_LIBRARY), never as a crash or a false success.
#pragma once

#include "QzRender.h"

struct QZR_FUNC_TABLE {
    decltype(&::QZR_CreateHandle) pCreateHandle;
    decltype(&::QZR_DestroyHandle) pDestroyHandle;
    decltype(&::QZR_Init) pInit;
    decltype(&::QZR_AddSubPort) pAddSubPort;
    decltype(&::QZR_DelSubPort) pDelSubPort;
    decltype(&::QZR_SetCallBack) pSetCallBack;
    decltype(&::QZR_UpdateFrameDataEx) pUpdateFrameDataEx;
    decltype(&::QZR_Display) pDisplay;
    decltype(&::QZR_DrawRect) pDrawRect;
    decltype(&::QZR_DrawCircle) pDrawCircle;
    decltype(&::QZR_DrawLines) pDrawLines;
};

// The table in use: the linked display library unless a test replaced it.
const QZR_FUNC_TABLE& QzRenderFunctions();
