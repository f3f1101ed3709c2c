// Log lines of the device layer: all carry the source "FGDeviceLayer.cpp", the
// qualified method name and the device's interface and device IDs.
#pragma once

#include "QzLog.h"

#define QZ_DEV_SOURCE "FGDeviceLayer.cpp"
#define DEV_LOG(level, method, ...) \
    WriteLog((level), QZ_DEV_SOURCE, __LINE__, (method), m_chParentInterfaceID, m_chDeviceID, __VA_ARGS__)
