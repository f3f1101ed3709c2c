// A render handle wired to an offscreen target, with the drawing callback forwarding to a std::function.
#ifndef RENDER_RIG_H
#define RENDER_RIG_H

#include <QzRender.h>

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace render_test {

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const Rgb& o) const { return !(*this == o); }
};

// Snapshot of a target as tightly packed RGB rows, top of the vector first. It is separate from
// the target, so later displays do not alter it.
struct Image {
    uint32_t w = 0;
    uint32_t h = 0;
    uint64_t presented = 0;
    std::vector<uint8_t> rgb;
    // No bounds check: x and y must lie inside the image and rgb must not be empty. With w = 5,
    // pixel (1, 2) starts at byte (2 * 5 + 1) * 3 = 33.
    Rgb At(uint32_t x, uint32_t y) const {
        const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

// Reads in two calls, first the dimensions with no buffer, then the pixels. If the first fails the
// image is 0 x 0; if the second fails, the sizes remain but rgb is empty.
inline Image ReadTarget(void* target) {
    Image img;
    if (QZR_ReadOffscreenTarget(target, nullptr, 0, &img.w, &img.h, &img.presented) != 1) {
        return img;
    }
    img.rgb.resize(size_t(img.w) * img.h * 3);
    if (QZR_ReadOffscreenTarget(target, img.rgb.data(), img.rgb.size(), &img.w, &img.h, &img.presented) != 1) {
        img.rgb.clear();
    }
    return img;
}

class Rig {
public:
    // A constructor cannot use ASSERT, so the outcome goes into setUp, which each test should
    // check first. The && chain stops at the first step that fails and keeps the order init, port,
    // callback; a callback cannot be set before its port exists.
    explicit Rig(uint32_t format, uint32_t targetW = 0, uint32_t targetH = 0, uint32_t scale = QZR_SCALE_FIT,
                 uint32_t sampling = QZR_SAMPLE_NEAREST)
        : format_(format) {
        handle = QZR_CreateHandle();
        target = QZR_CreateOffscreenTarget(targetW, targetH);
        setUp = handle != nullptr && target != nullptr && QZR_Init(handle, format, scale, sampling) == 1 &&
                QZR_AddSubPort(handle, 0) == 1 && QZR_SetCallBack(handle, 0, 0, &Rig::Callback, this) == 1;
    }
    // A test that destroys the handle itself sets the member to null first. Destroying a null
    // handle is simply refused.
    ~Rig() {
        QZR_DestroyHandle(handle);
        QZR_DestroyOffscreenTarget(target);
    }
    // The library holds this object's address as callback user data, and the destructor releases
    // both resources, so a copy would break either.
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Returns -1 when the update is refused, which keeps that apart from the 0 of a failed
    // display.
    int32_t Show(const std::vector<uint8_t>& frame, uint32_t w, uint32_t h) {
        if (QZR_UpdateFrameDataEx(handle, frame.data(), w, h, 0, frame.size()) != 1) {
            return -1;
        }
        return QZR_Display(handle, 0, target);
    }
    // A w x h frame of one grey level in the rig's format.
    std::vector<uint8_t> Plain(uint32_t w, uint32_t h, uint8_t level) const {
        // Equal bytes give the same grey in RGB and BGR order. The format is the constructor's; a
        // later QZR_Init does not change it.
        return std::vector<uint8_t>(size_t(w) * h * (format_ == QZR_FORMAT_MONO8 ? 1 : 3), level);
    }
    Image Read() const { return ReadTarget(target); }

    QZR_HANDLE handle = nullptr;
    void* target = nullptr;
    bool setUp = false;
    std::function<void(QZR_HANDLE, uint32_t)> draw;  // runs inside the callback
    int calls = 0;
    // Starts at a value no test uses as a port, so a callback that never ran cannot pass for one
    // on port 0.
    uint32_t lastPort = 0xFFFFFFFFu;
    std::thread::id callbackThread;

private:
    // Static because the library takes a plain function pointer; user brings the object back. The
    // bookkeeping comes before draw, so it is complete even if draw destroys the handle.
    static void Callback(void* user, uint32_t port) {
        Rig* rig = static_cast<Rig*>(user);
        ++rig->calls;
        rig->lastPort = port;
        rig->callbackThread = std::this_thread::get_id();
        if (rig->draw) {
            rig->draw(rig->handle, port);
        }
    }
    uint32_t format_;
};

}  // namespace render_test

#endif
