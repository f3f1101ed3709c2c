// A buffer announced to a data stream by the application.
#pragma once

#include "QzPort.h"

class CBufferLayer : public IQZFGPort {
public:
    ~CBufferLayer() override = default;
};
