// A capture card opened through its producer.
#pragma once

#include "CImageManager.h"
#include "QzPort.h"

class CFGInterface : public IQZFGPort, public CImageManager {
public:
    ~CFGInterface() override = default;
};
