/*
 * Makes synthetic raw images, converts or encodes them through the library, and decodes PNG, TIFF,
 * JPEG and BMP results so that tests can compare pixels. The readers all fill a Decoded with
 * tightly packed rows and report failure in its error text instead of throwing, so a caller checks
 * error before using the data. Colour from JPEG and BMP comes out in RGB order. A separate log
 * capture redirects process-wide log settings while it runs and hands the written lines back when
 * stopped.
 */
#include "ImageTestSupport.h"

#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "Pixmill.h"
#include "PxTestUtil.h"
#include "QzLog.h"
#include "QzLogTesting.h"
#include "QzMediaLib.h"
#include "QzTestSupport.h"

namespace imgtest {

// Built once on first use and shared by reference. Bits 16 to 23 of a code give its bits per
// pixel, which the size and sample calculations below rely on.
const std::vector<uint32_t>& AllPixelTypes() {
    static const std::vector<uint32_t> all = {
        0x01080001u, 0x01100003u, 0x01100005u, 0x010C0004u, 0x010C0006u, 0x01080008u, 0x01080009u, 0x0108000Au,
        0x0108000Bu, 0x0110000Eu, 0x010C0028u, 0x0110000Fu, 0x010C0029u, 0x0110000Du, 0x010C0027u, 0x0110000Cu,
        0x010C0026u, 0x01100012u, 0x010C002Cu, 0x01100013u, 0x010C002Du, 0x01100011u, 0x010C002Bu, 0x01100010u,
        0x010C002Au, 0x0210001Fu, 0x02100032u, 0x02180014u, 0x02180015u, 0x02200016u, 0x02200017u, 0x01100007u,
        0x02300033u, 0x0110002Eu, 0x0110002Fu, 0x01100030u, 0x01100031u, 0x01080046u,
    };
    return all;
}

// The whole image is rounded up to a byte, with no padding per row: type 0x010C0006 has 12 bits,
// so 5 x 3 pixels take 180 bits, or 23 bytes. The 64-bit product keeps large images from
// overflowing.
size_t ImageBytes(uint32_t type, uint32_t w, uint32_t h) {
    const uint64_t bits = (type >> 16) & 0xFF;
    return static_cast<size_t>((bits * w * h + 7) / 8);
}

Bytes SmoothImage(uint32_t type, uint32_t w, uint32_t h, uint32_t seed) {
    const uint32_t bits = (type >> 16) & 0xFF;
    Bytes b(ImageBytes(type, w, h));
    const int32_t media = PixelTypeToMediaType(type);
    // At 12 bits per pixel two samples share three bytes, so they can't be written one by one as
    // in the loop at the end.
    const bool packed = (bits == 12) && media != -1 && type != 0x02100032u;
    // Significant bits of a sample.
    int sig = 8;
    // The order matters: a sample stored in 16 bits starts as 16 significant bits, and the next
    // two tests narrow it to 10 or 12.
    if ((bits == 16 || bits == 48) && media != 25 && media != 26) sig = 16;  // YUV 4:2:2 has 8-bit samples
    if (media == 1 || media == 3 || (media >= 9 && media <= 16)) sig = 10;
    if (media == 2 || media == 4 || (media >= 17 && media <= 24)) sig = 12;
    // A gentle ramp over the image, a little different for each channel.
    auto value = [&](uint32_t x, uint32_t y, uint32_t c) {
        // With seed 0, channel 0 and the middle of the image this gives 0.12 + 0.225 + 0.15 =
        // 0.495, so an 8-bit sample is 126. Seeds that are equal modulo 3 give the same image.
        const double f = 0.12 + 0.45 * x / w + 0.3 * y / h + 0.07 * c + 0.01 * (seed % 3);
        return static_cast<uint32_t>(f * ((1u << sig) - 1));
    };
    const uint32_t n = w * h;
    if (packed) {
        std::vector<uint16_t> v(n);
        for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<uint16_t>(value(i % w, i / w, 0));
        const Bytes p = pxtest::Pack(v, sig);
        // Copying the smaller of the two sizes stays inside both buffers; bytes of b left over
        // remain zero.
        std::memcpy(b.data(), p.data(), std::min(b.size(), p.size()));
        return b;
    }
    const uint32_t bytesPerSample = sig > 8 ? 2 : 1;
    // 24-bit colour gives 24 / 8 / 1 = 3 samples and 48-bit colour 48 / 8 / 2 = 3.
    const uint32_t samplesPerPixel = bits / 8 / bytesPerSample;  // YUV 4:2:2 counts 2
    for (uint32_t i = 0; i < n * samplesPerPixel; ++i) {
        const uint32_t px = i / samplesPerPixel, c = i % samplesPerPixel;
        const uint32_t v = value(px % w, px / w, c);
        if (bytesPerSample == 1) {
            b[i] = static_cast<uint8_t>(v);
        } else {
            // Low byte first, the order that ReadPng also produces.
            b[2 * i] = static_cast<uint8_t>(v);
            b[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
    }
    return b;
}

Bytes MediaConvert(uint32_t srcType, const Bytes& src, uint32_t w, uint32_t h, uint32_t dstType,
                   uint32_t cfaMethod) {
    QZ_PX_HANDLE hm = QZ_PX_CreateHandle();
    const size_t n = ImageBytes(dstType, w, h);
    auto c = pxtest::Convert(hm, PixelTypeToMediaType(srcType), src, w, h, PixelTypeToMediaType(dstType), n,
                             ConvertCfaMethod(cfaMethod));
    QZ_PX_DestroyHandle(hm);
    EXPECT_EQ(c.result, 0u) << std::hex << srcType << " -> " << dstType;
    // The result has the full image size even after a failed conversion, which is reported by the
    // expectation and not by an empty return.
    c.data.resize(n);
    return c.data;
}

Bytes EncodeJt(uint32_t type, const Bytes& raw, uint32_t w, uint32_t h) {
    Bytes jt(QZ_PX_JT_EncodeBound(w, h, type));
    uint32_t n = 0;
    // A bound of zero leaves the buffer empty and skips the encoder; that and an encoder error
    // both return an empty result.
    if (jt.empty() || QZ_PX_JT_Encode(raw.data(), static_cast<uint32_t>(raw.size()), w, h, type, jt.data(),
                                      static_cast<uint32_t>(jt.size()), &n) != 0) {
        return {};
    }
    jt.resize(n);
    return jt;
}

Decoded ReadPng(const std::string& path) {
    Decoded d;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return d.error = "cannot open " + path, d;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so this must be set before the first read call.
    // The branch frees what the normal path would have freed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return d.error = "libpng error", d;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    d.width = png_get_image_width(png, info);
    d.height = png_get_image_height(png, info);
    d.depth = png_get_bit_depth(png, info);
    d.channels = png_get_channels(png, info);
    // PNG stores 16-bit samples high byte first; the swap puts the low byte first.
    if (d.depth == 16) png_set_swap(png);
    const size_t row = png_get_rowbytes(png, info);
    d.data.resize(row * d.height);
    // png_read_image needs a pointer for each row; these point into one buffer, so the rows follow
    // each other without gaps.
    std::vector<png_bytep> rows(d.height);
    for (uint32_t y = 0; y < d.height; ++y) rows[y] = d.data.data() + row * y;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return d;
}

Decoded ReadTiff(const std::string& path) {
    Decoded d;
    // The handler is global to the process, so libtiff warnings stay off after this call.
    TIFFSetWarningHandler(nullptr);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (t == nullptr) return d.error = "cannot open " + path, d;
    uint32_t w = 0, h = 0;
    uint16_t spp = 1, bps = 8;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    // The defaulted getters supply the TIFF default when a file leaves the tag out.
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    d.width = w, d.height = h, d.channels = spp, d.depth = bps;
    const tmsize_t row = TIFFScanlineSize(t);
    d.data.resize(static_cast<size_t>(row) * h);
    for (uint32_t y = 0; y < h; ++y) {
        // A failed row ends the loop, not the function, so the file is still closed. The rows read
        // before it stay in data.
        if (TIFFReadScanline(t, d.data.data() + static_cast<size_t>(row) * y, y, 0) < 0) {
            d.error = "scanline " + std::to_string(y);
            break;
        }
    }
    TIFFClose(t);
    return d;
}

Decoded ReadJpeg(const uint8_t* p, size_t n) {
    Decoded d;
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    if (tjDecompressHeader3(tj, p, static_cast<unsigned long>(n), &w, &h, &sub, &cs) != 0) {
        // The text is copied before the handle that holds it is destroyed.
        d.error = tjGetErrorStr2(tj);
        tjDestroy(tj);
        return d;
    }
    const bool grey = cs == TJCS_GRAY;
    d.width = static_cast<uint32_t>(w), d.height = static_cast<uint32_t>(h), d.depth = 8;
    d.channels = grey ? 1 : 3;
    d.data.resize(static_cast<size_t>(w) * h * d.channels);
    // A pitch of 0 means rows without padding, which matches the buffer size above.
    if (tjDecompress2(tj, p, static_cast<unsigned long>(n), d.data.data(), w, 0, h, grey ? TJPF_GRAY : TJPF_RGB, 0) !=
        0) {
        d.error = tjGetErrorStr2(tj);
    }
    tjDestroy(tj);
    return d;
}

Decoded ReadBmpImage(const uint8_t* p, size_t n) {
    Decoded d;
    pxtest::BmpImage b;
    std::string why;
    if (!pxtest::ReadBmp(p, n, &b, &why)) return d.error = why, d;
    d.width = b.width, d.height = b.height, d.depth = 8;
    if (b.bits == 8) {
        d.channels = 1;
        d.data.resize(b.pixels.size());
        for (size_t i = 0; i < b.pixels.size(); ++i) {
            // A palette entry has four bytes, so index 200 starts at byte 800. The first three
            // must be equal, or the image can't be returned as one channel.
            const uint8_t* e = &b.palette[4 * b.pixels[i]];
            if (e[0] != e[1] || e[1] != e[2]) return d.error = "palette is not grey", d;
            d.data[i] = e[0];
        }
    } else {
        d.channels = 3;
        d.data.resize(b.pixels.size());
        // BMP keeps blue first; the outer bytes are exchanged to give RGB.
        for (size_t i = 0; i < b.pixels.size(); i += 3) {
            d.data[i] = b.pixels[i + 2];
            d.data[i + 1] = b.pixels[i + 1];
            d.data[i + 2] = b.pixels[i];
        }
    }
    return d;
}

// Works on bytes, so both halves of a 16-bit sample weigh the same. A size mismatch or empty input
// gives 0, which fails a minimum check, and identical data gives 99 in place of infinity. A mean
// squared error of 1 gives about 48.13 dB.
double Psnr(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size() || a.empty()) return 0.0;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double e = static_cast<double>(a[i]) - b[i];
        se += e * e;
    }
    if (se == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (se / static_cast<double>(a.size())));
}

// The level file and SystemRoot are in place before the log is created and its level read, and an
// old log file is removed first so that its lines don't mix in. The environment and the probe
// belong to the whole process, so captures must not overlap.
LogCapture::LogCapture() {
    m_root = qztest::MakeTempDir("image-log");
    std::filesystem::create_directories(m_root + "/Temp/QZFGSdkLog");
    std::ofstream(m_root + "/Temp/QZFGSdkLog/LogServer.ini") << "[Level]\nLogLevel=6\n";
    setenv("SystemRoot", m_root.c_str(), 1);
    QzLogTestSetServiceProbe([] { return false; });
    qztest::RemoveLogFile();
    EXPECT_EQ(QzLogCreate(), 0u);
    QzLogReadLevel();
    m_running = true;
}

LogCapture::~LogCapture() { (void)Stop(); }

// The lines are returned once; a second call, or the destructor after a call, finds m_running
// false and does nothing.
std::vector<std::string> LogCapture::Stop() {
    if (!m_running) return {};
    m_running = false;
    // The log is shut down before its file is read, and the file is read before it is removed.
    QzLogDestroy();
    QzLogTestSetServiceProbe(nullptr);
    unsetenv("SystemRoot");
    auto lines = qztest::ReadLogLines();
    qztest::RemoveLogFile();
    return lines;
}

std::vector<std::string> LinesWith(const std::vector<std::string>& lines, const std::string& text) {
    return qztest::LinesWith(lines, text);
}

}  // namespace imgtest
