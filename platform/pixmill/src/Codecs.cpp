/*
 * Encodes an interleaved raster as BMP, JPEG, PNG or TIFF, and decodes JPEG into grey or BGR
 * pixels. BMP and JPEG work on caller memory, so they compare the space needed with the buffer
 * size, while PNG and TIFF go to a path and remove the file when writing fails. Layouts and ranges
 * a format refuses are rejected before output starts. Nothing is kept between calls: library
 * handles are created and released within the call that uses them.
 */
#include "Codecs.h"

#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Pixmill.h"

namespace px {
namespace {

// Stores the low 16 bits least significant byte first, whatever the host order or the alignment of
// p: 1078 (0x0436) becomes 36 04. Higher bits of v are dropped, which Put32 relies on.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// The width is widened first so that the product is computed in 64 bits. A row of 1000
// three-channel 16-bit pixels is 1000 * 3 * 2 = 6000 bytes.
uint64_t RowBytes(const Raster& img) {
    return static_cast<uint64_t>(img.width) * img.channels * (img.depth / 8);
}

// Destroys the TurboJPEG handle on every return path. A null handle is allowed, so callers test h
// after construction.
struct TjHandle {
    tjhandle h;
    explicit TjHandle(tjhandle handle) : h(handle) {}
    ~TjHandle() {
        if (h) tjDestroy(h);
    }
};

}  // namespace

// Accepts only grey and B, G, R input because rows are copied as they are and BMP stores blue
// first. The whole size is known before the first byte is written, so a buffer that is too small
// is left untouched.
uint32_t EncodeBmp(const Raster& img, uint8_t* out, uint64_t outSize, uint64_t* written) {
    *written = 0;
    if (img.depth != 8 || (img.channels != 1 && img.channels != 3) || (img.channels == 3 && !img.bgr))
        return QZ_PX_E_SUPPORT;
    const uint64_t rowIn = RowBytes(img);
    // BMP rows are padded to a multiple of four bytes: five BGR pixels take 15 bytes and are
    // stored in 16.
    const uint64_t rowOut = (rowIn + 3) & ~3ull;
    const uint64_t palette = img.channels == 1 ? 1024 : 0;
    // File header, info header and palette precede the pixels, which start at byte 54 for colour
    // and 1078 for grey.
    const uint64_t offset = 14 + 40 + palette;
    // This can wrap in 64 bits only when a side exceeds 0x7FFFFFFF, and the next test refuses such
    // sides on their own.
    const uint64_t total = offset + rowOut * img.height;
    // BMP sizes are 32-bit and heights signed.
    if (total > 0xFFFFFFFFull || img.width > 0x7FFFFFFF || img.height > 0x7FFFFFFF) return QZ_PX_E_SUPPORT;
    if (outSize < total) return QZ_PX_E_BUFFER_SMALL;
    uint8_t* p = out;
    p[0] = 'B';
    p[1] = 'M';
    Put32(p + 2, static_cast<uint32_t>(total));
    Put32(p + 6, 0);
    Put32(p + 10, static_cast<uint32_t>(offset));
    p += 14;
    Put32(p + 0, 40);
    Put32(p + 4, img.width);
    Put32(p + 8, img.height);  // positive: rows bottom-up
    // The plane count, which the format fixes at 1.
    Put16(p + 12, 1);
    Put16(p + 14, static_cast<uint32_t>(img.channels * 8));
    Put32(p + 16, 0);  // BI_RGB
    Put32(p + 20, static_cast<uint32_t>(rowOut * img.height));
    // The unit is pixels per metre: 72 / 0.0254 is 2834.6, rounded up.
    Put32(p + 24, 2835);  // 72 dpi
    Put32(p + 28, 2835);
    Put32(p + 32, img.channels == 1 ? 256 : 0);
    Put32(p + 36, 0);
    p += 40;
    if (img.channels == 1) {
        // An identity palette, so each grey sample is its own index. The loop leaves p at the
        // first pixel row.
        for (int i = 0; i < 256; ++i, p += 4) p[0] = p[1] = p[2] = static_cast<uint8_t>(i), p[3] = 0;
    }
    for (uint32_t y = 0; y < img.height; ++y, p += rowOut) {
        // The file starts with the bottom row, so y = 0 reads source row height - 1.
        const uint8_t* s = img.data + static_cast<uint64_t>(img.height - 1 - y) * rowIn;
        std::memcpy(p, s, rowIn);
        // Clears the zero to three padding bytes, which would otherwise keep whatever the caller's
        // buffer held.
        std::memset(p + rowIn, 0, rowOut - rowIn);
    }
    *written = total;
    return QZ_PX_OK;
}

// A fourth channel is skipped, since the X pixel formats ignore that byte and the file holds no
// alpha. When the buffer is too small, *written stays 0 and the size needed is not reported.
uint32_t EncodeJpeg(const Raster& img, int quality, uint8_t* out, uint64_t outSize, uint64_t* written) {
    *written = 0;
    if (img.depth != 8) return QZ_PX_E_SUPPORT;
    if (quality < 1 || quality > 100) return QZ_PX_E_QUALITY;
    if (img.width > 65535 || img.height > 65535) return QZ_PX_E_SUPPORT;  // JPEG frame limit
    int pf;
    switch (img.channels) {
        case 1: pf = TJPF_GRAY; break;
        case 3: pf = img.bgr ? TJPF_BGR : TJPF_RGB; break;
        case 4: pf = img.bgr ? TJPF_BGRX : TJPF_RGBX; break;
        default: return QZ_PX_E_SUPPORT;
    }
    // 4:2:0 stores colour at half resolution in both directions; grey has no colour planes to
    // reduce.
    const int subsamp = img.channels == 1 ? TJSAMP_GRAY : TJSAMP_420;
    TjHandle tj(tjInitCompress());
    if (!tj.h) return QZ_PX_E_NO_MEMORY;
    const int w = static_cast<int>(img.width), h = static_cast<int>(img.height);
    const unsigned long bound = tjBufSize(w, h, subsamp);
    // With TJFLAG_NOREALLOC TurboJPEG assumes a buffer of tjBufSize bytes, so only a buffer at least that large
    // is written directly; otherwise the image is encoded aside and copied when it fits.
    if (bound != static_cast<unsigned long>(-1) && outSize >= bound) {
        unsigned char* dst = out;
        // On input this is the buffer's capacity; TurboJPEG replaces it with the encoded length.
        unsigned long size = bound;
        if (tjCompress2(tj.h, img.data, w, 0, h, pf, &dst, &size, subsamp, quality,
                        TJFLAG_NOREALLOC) != 0)
            return QZ_PX_E_SUPPORT;
        *written = size;
        return QZ_PX_OK;
    }
    // A null pointer with no reallocation flag makes TurboJPEG allocate the output itself. That
    // memory must go back through tjFree, on failure as well.
    unsigned char* dst = nullptr;
    unsigned long size = 0;
    if (tjCompress2(tj.h, img.data, w, 0, h, pf, &dst, &size, subsamp, quality, 0) != 0) {
        tjFree(dst);
        return QZ_PX_E_SUPPORT;
    }
    uint32_t r = QZ_PX_OK;
    if (size > outSize) {
        r = QZ_PX_E_BUFFER_SMALL;
    } else {
        std::memcpy(out, dst, size);
        *written = size;
    }
    tjFree(dst);
    return r;
}

// *info is filled before the size test, so a call with dstSize 0 can ask for the dimensions and
// the space needed. Warnings count as errors: a truncated file gives QZ_PX_E_CORRUPT, and dst may
// then be partly written.
uint32_t DecodeJpeg(const uint8_t* src, uint64_t srcLen, uint8_t* dst, uint64_t dstSize, JpegInfo* info) {
    *info = JpegInfo{};
    // The length is cast to unsigned long below, which has only 32 bits on some platforms.
    if (srcLen > 0xFFFFFFFFull) return QZ_PX_E_SUPPORT;
    TjHandle tj(tjInitDecompress());
    if (!tj.h) return QZ_PX_E_NO_MEMORY;
    int w = 0, h = 0, subsamp = 0, cs = 0;
    if (tjDecompressHeader3(tj.h, src, static_cast<unsigned long>(srcLen), &w, &h, &subsamp, &cs) != 0 || w <= 0 ||
        h <= 0)
        return QZ_PX_E_CORRUPT;
    const bool grey = cs == TJCS_GRAY;
    info->width = static_cast<uint32_t>(w);
    info->height = static_cast<uint32_t>(h);
    info->media = grey ? QZ_PX_MONO8 : QZ_PX_BGR8;
    // For 1920 x 1080 this is 2,073,600 bytes in grey and 6,220,800 in colour.
    info->need = static_cast<uint64_t>(w) * h * (grey ? 1 : 3);
    if (dstSize < info->need) return QZ_PX_E_BUFFER_SMALL;
    // Each progressive scan is a pass over the whole image: a small hostile file of thousands of scans
    // would take very long, so more than 500 are refused.
    if (tjDecompress2(tj.h, src, static_cast<unsigned long>(srcLen), dst, w, 0, h, grey ? TJPF_GRAY : TJPF_BGR,
                      TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0)
        return QZ_PX_E_CORRUPT;
    return QZ_PX_OK;
}

namespace {

// Owns the libpng structures and the file for one WritePng call, including calls that stop
// halfway. A member that is still null is skipped, and WritePng nulls file after closing it so
// that it is not closed twice.
struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    FILE* file = nullptr;
    ~PngWriter() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
        if (file) std::fclose(file);
    }
};

// libpng requires its error handler not to return, so this jumps back to the setjmp in PngBody.
void PngError(png_structp png, png_const_charp) { longjmp(png_jmpbuf(png), 1); }
void PngWarning(png_structp, png_const_charp) {}

// libpng's longjmp skips destructors, so everything it touches lives in PngWriter, set up before setjmp.
bool PngBody(PngWriter& pw, const Raster& img, int level) {
    // A libpng error raised further down returns here a second time with a nonzero value.
    if (setjmp(png_jmpbuf(pw.png))) return false;
    png_init_io(pw.png, pw.file);
    // libpng refuses more than a million pixels a side by default; line-scan frames go beyond that.
    png_set_user_limits(pw.png, 0x7FFFFFFF, 0x7FFFFFFF);
    const int colour = img.channels == 1 ? PNG_COLOR_TYPE_GRAY
                                         : (img.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA);
    png_set_IHDR(pw.png, pw.info, img.width, img.height, img.depth, colour, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(pw.png, level);
    // Fast levels favour speed: a cheap filter, and at level 1 run-length matching only (several times faster
    // than level 1's hash chains on camera images, for a few per cent more bytes); higher levels let libpng
    // choose the filter per row.
    png_set_filter(pw.png, PNG_FILTER_TYPE_BASE,
                   level == 0 ? PNG_FILTER_NONE : (level <= 3 ? PNG_FILTER_SUB : PNG_ALL_FILTERS));
    if (level == 1) png_set_compression_strategy(pw.png, Z_RLE);
    // sBIT records how many bits of each 16-bit sample carry information, for example 12 for a
    // 12-bit camera. It must be set before png_write_info, which writes the chunk.
    if (img.depth == 16 && img.significantBits < 16) {
        png_color_8 sig{};
        sig.gray = sig.red = sig.green = sig.blue = static_cast<png_byte>(img.significantBits);
        png_set_sBIT(pw.png, pw.info, &sig);
    }
    // Writes the header chunks. The byte swap and the BGR order set next act on row data, so they
    // must be in place before the first row.
    png_write_info(pw.png, pw.info);
    if (img.depth == 16) png_set_swap(pw.png);  // host little-endian to PNG big-endian
    if (img.depth == 8 && img.channels >= 3 && img.bgr) png_set_bgr(pw.png);
    const uint64_t row = RowBytes(img);
    for (uint32_t y = 0; y < img.height; ++y)
        png_write_row(pw.png, const_cast<png_bytep>(img.data + static_cast<uint64_t>(y) * row));
    png_write_end(pw.png, pw.info);
    return true;
}

}  // namespace

// Level and size are checked before the file is opened, because "wb" empties an existing file at
// that path.
uint32_t WritePng(const Raster& img, const char* path, int level) {
    if (level < 0 || level > 9) return QZ_PX_E_QUALITY;
    if (img.width > 0x7FFFFFFF || img.height > 0x7FFFFFFF) return QZ_PX_E_SUPPORT;
    PngWriter pw;
    pw.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!pw.png) return QZ_PX_E_NO_MEMORY;
    pw.info = png_create_info_struct(pw.png);
    if (!pw.info) return QZ_PX_E_NO_MEMORY;
    pw.file = std::fopen(path, "wb");
    if (!pw.file) return QZ_PX_E_FILE;
    bool ok = PngBody(pw, img, level);
    // Buffered data may reach the disk only at this point, so a failed close counts as a failed
    // write even when PngBody succeeded.
    if (std::fclose(pw.file) != 0) ok = false;
    pw.file = nullptr;
    if (!ok) {
        std::remove(path);  // no half-written image left behind
        return QZ_PX_E_FILE;
    }
    return QZ_PX_OK;
}

// Parameters are checked before TIFFOpen truncates the path. From then on failures collect in ok,
// so every route passes TIFFClose and a failed file is removed.
uint32_t WriteTiff(const Raster& img, const char* path, float xdpi, float ydpi, uint32_t compression) {
    uint16_t comp;
    switch (compression) {
        case 0:
        case 1: comp = COMPRESSION_NONE; break;
        case 5: comp = COMPRESSION_LZW; break;
        case 8: comp = COMPRESSION_ADOBE_DEFLATE; break;
        default: return QZ_PX_E_SUPPORT;
    }
    // libtiff can be built without some compression schemes.
    if (!TIFFIsCODECConfigured(comp)) return QZ_PX_E_SUPPORT;
    if (img.channels >= 3 && img.bgr) return QZ_PX_E_SUPPORT;  // TIFF stores RGB order
    TIFF* tif = TIFFOpen(path, "w");
    if (!tif) return QZ_PX_E_FILE;
    bool ok = true;
    ok &= TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, img.width) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_IMAGELENGTH, img.height) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, img.channels) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, img.depth) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, img.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_COMPRESSION, comp) == 1;
    // The predictor stores differences between neighbouring samples, which LZW and deflate
    // compress better. Its tag belongs to the codec, so the compression must be set first.
    if (comp != COMPRESSION_NONE) ok &= TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) == 1;
    if (img.channels == 4) {
        // Declares the alpha as not premultiplied into the colours.
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        ok &= TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra) == 1;
    }
    if (std::isfinite(xdpi) && std::isfinite(ydpi) && xdpi > 0 && ydpi > 0) {
        ok &= TIFFSetField(tif, TIFFTAG_XRESOLUTION, xdpi) == 1;
        ok &= TIFFSetField(tif, TIFFTAG_YRESOLUTION, ydpi) == 1;
        ok &= TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) == 1;
    }
    const uint64_t row = RowBytes(img);
    // Zero lets libtiff choose the strip height. It derives it from the row size, so the width,
    // depth and channel tags must already be set.
    if (ok) ok &= TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0)) == 1;
    // TIFFWriteScanline may modify the row (predictor), so each goes through a copy.
    std::vector<uint8_t> line;
    if (ok) {
        // An exception leaving here would skip TIFFClose, so running out of memory becomes an
        // ordinary failure and returns QZ_PX_E_FILE.
        try {
            line.resize(row);
        } catch (...) {
            ok = false;
        }
    }
    for (uint32_t y = 0; ok && y < img.height; ++y) {
        std::memcpy(line.data(), img.data + static_cast<uint64_t>(y) * row, row);
        ok = TIFFWriteScanline(tif, line.data(), y, 0) == 1;
    }
    // TIFFClose returns no status, so pending data is flushed first to notice a write error.
    if (ok) ok = TIFFFlush(tif) == 1;
    TIFFClose(tif);
    if (!ok) {
        std::remove(path);
        return QZ_PX_E_FILE;
    }
    return QZ_PX_OK;
}

}  // namespace px
