// Helpers of the image-service tests: layer objects of the three kinds that
// carry image services (and a buffer, which has none) registered as handles,
// independent readers of the files and memory images the exports write, and a
// log capture.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Watchdog.h"
#include "CImageManager.h"
#include "QZFGControl.h"
#include "QzHandleRegistry.h"
#include "QzPort.h"

namespace imgtest {

using Bytes = std::vector<uint8_t>;

// A layer object of one of the three kinds with image services.
enum class Kind { Interface, Device, Stream };
class ImageLayer : public IQZFGPort, public CImageManager {
public:
    explicit ImageLayer(Kind k) : kind(k) {}
    // Only a device's open sets the frame-information mask.
    void SetFrameSpecMask(uint64_t m) { m_nFrameSpecInfo = m; }
    const Kind kind;
};
class BufferObject : public IQZFGPort {};

inline const char* KindName(Kind k) {
    return k == Kind::Interface ? "interface" : (k == Kind::Device ? "device" : "stream");
}

// A registered handle, unregistered and deleted at the end of the scope.
template <class T>
class Registered {
public:
    template <class... A>
    explicit Registered(A&&... a) : p_(new T(std::forward<A>(a)...)) {
        RegisterHandleLock(p_);
    }
    ~Registered() { Drop(); }
    Registered(const Registered&) = delete;
    Registered& operator=(const Registered&) = delete;
    void Drop() {
        if (p_ == nullptr) return;
        UnregisterHandleLock(p_);
        delete p_;
        p_ = nullptr;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    void* handle() const { return static_cast<IQZFGPort*>(p_); }

private:
    T* p_;
};

constexpr uint32_t kMono8 = 0x01080001u, kMono10 = 0x01100003u, kMono12 = 0x01100005u, kMono16 = 0x01100007u;
constexpr uint32_t kMono10p = 0x010C0004u, kMono12p = 0x010C0006u;
constexpr uint32_t kRGB8 = 0x02180014u, kBGR8 = 0x02180015u, kRGBa8 = 0x02200016u, kBGRa8 = 0x02200017u;
constexpr uint32_t kRGB16 = 0x02300033u, kBayerRG8 = 0x01080009u, kBayerGR8 = 0x01080008u;
constexpr uint32_t kBayerGB8 = 0x0108000Au, kBayerBG8 = 0x0108000Bu, kBayerVariant = 0x01080046u;
constexpr uint32_t kJpeg = 0x80180001u;

// The 38 pixel types of the media library's table.
const std::vector<uint32_t>& AllPixelTypes();
// Bytes of a w x h image of the type (packed types: 1.5 bytes a pixel, rounded up).
size_t ImageBytes(uint32_t type, uint32_t w, uint32_t h);
// A smooth test image of the type (every sample a gentle function of x, y).
Bytes SmoothImage(uint32_t type, uint32_t w, uint32_t h, uint32_t seed = 0);

// The media library's own conversion, as the reference of what an export must produce.
Bytes MediaConvert(uint32_t srcType, const Bytes& src, uint32_t w, uint32_t h, uint32_t dstType,
                   uint32_t cfaMethod = 2);

// The JT frame of a raw image, made by the media library's own encoder; empty when it refuses.
Bytes EncodeJt(uint32_t type, const Bytes& raw, uint32_t w, uint32_t h);

inline QZFG_INPUT_IMAGE_INFO Input(uint32_t type, const Bytes& data, uint32_t w, uint32_t h) {
    QZFG_INPUT_IMAGE_INFO in;
    std::memset(&in, 0, sizeof(in));
    in.nWidth = w;
    in.nHeight = h;
    in.enPixelType = type;
    in.pImageBuf = const_cast<uint8_t*>(data.data());
    in.nImageBufLen = static_cast<uint32_t>(data.size());
    return in;
}

// ---- independent readers ----------------------------------------------------
struct Decoded {
    uint32_t width = 0, height = 0, channels = 0, depth = 0;  // depth 8 or 16
    Bytes data;  // top-down; 16-bit samples as host u16
    std::string error;
};
Decoded ReadPng(const std::string& path);
Decoded ReadTiff(const std::string& path);
// libjpeg-turbo; colour as RGB, grey as one channel.
Decoded ReadJpeg(const uint8_t* p, size_t n);
// The project's own BMP reader (8-bit paletted as grey values, 24-bit as RGB).
Decoded ReadBmpImage(const uint8_t* p, size_t n);

// Peak signal-to-noise ratio of two 8-bit images of the same size, in dB.
double Psnr(const Bytes& a, const Bytes& b);

// ---- log capture ------------------------------------------------------------
// Starts the file log at the most detailed level in the current directory; the
// lines written until Stop() (which flushes and stops the log) are returned.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> Stop();

private:
    std::string m_root;
    bool m_running = false;
};
std::vector<std::string> LinesWith(const std::vector<std::string>& lines, const std::string& text);

using qztest::Watchdog;

}  // namespace imgtest
