// A camera behind an open interface.
#pragma once

#include "CImageManager.h"
#include "QzPort.h"
#include "QzXmlStoreInfo.h"

class CFGDevice : public IQZFGPort, public CImageManager {
public:
    ~CFGDevice() override = default;

    // Where a module's XML description lies, from its first port URL.
    static uint32_t ParseXmlURL(const char* pURL, XML_STORE_INFO* pstStoreInfo) {
        return ::ParseXmlURL(pURL, pstStoreInfo);
    }
};
