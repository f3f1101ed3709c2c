// A camera behind an open interface.
#pragma once

#include "CImageManager.h"
#include "QzPort.h"

class CFGDevice : public IQZFGPort, public CImageManager {
public:
    ~CFGDevice() override = default;
};
