// Image mix-in of interface, device and stream objects: the image exports reach
// an object's image services through this base. Buffers have none.
#pragma once

class CImageManager {
public:
    virtual ~CImageManager() = default;
};
