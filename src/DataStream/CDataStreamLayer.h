// A data stream of an open device.
#pragma once

#include "CImageManager.h"
#include "QzPort.h"

class CDataStreamLayer : public IQZFGPort, public CImageManager {
public:
    ~CDataStreamLayer() override = default;
};
