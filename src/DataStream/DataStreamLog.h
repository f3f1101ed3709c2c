// Log lines of a data stream: the stream layer's source name and the interface
// and device IDs that the stream copied from its device.
#pragma once

#include "QzLog.h"

#define QZ_DS_LOG_OF(stream, level, ...)                                                                   \
    WriteLog((level), "DataStreamLayer.cpp", __LINE__, __func__, (stream)->m_chInterfaceID, (stream)->m_chDevID, \
             __VA_ARGS__)
#define QZ_DS_LOG(level, ...) QZ_DS_LOG_OF(this, level, __VA_ARGS__)
