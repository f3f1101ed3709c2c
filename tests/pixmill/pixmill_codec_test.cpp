// Codecs: every encoder read back with a real decoder (own BMP reader, libjpeg-turbo, libpng, libtiff) and
// compared pixel by pixel (JPEG within a tolerance); JPEG and JT decoding, and corrupt data.
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <fstream>

#include <jpeglib.h>  // after <cstdio>: it needs FILE

#include "PixmillJt.h"
#include "PxTestUtil.h"

using namespace pxtest;

namespace {

// One call of the memory encoder: its result, the output and the record as the library left it.
// After success out is cut to the image length, otherwise it keeps its full size.
struct Saved {
    uint32_t result;
    Bytes out;
    QZ_PX_SAVE_IMAGE_PARAM rec;
};

// The source length is taken from data, not from w and ht, so a test can make the two disagree. An
// outSize of 0 still gets a one-byte buffer, which keeps the pointer valid while the record says
// there is no room.
Saved SaveImage(QZ_PX_HANDLE h, uint32_t type, int32_t media, const Bytes& data, uint32_t w, uint32_t ht,
                uint32_t quality = 90, size_t outSize = 1 << 20, uint32_t method = QZ_PX_METHOD_BILINEAR) {
    Saved s;
    s.out.assign(outSize ? outSize : 1, 0);
    std::memset(&s.rec, 0, sizeof(s.rec));
    s.rec.nWidth = w;
    s.rec.nHeight = ht;
    s.rec.enPixelType = media;
    s.rec.pData = const_cast<uint8_t*>(data.data());
    s.rec.nDataLen = static_cast<uint32_t>(data.size());
    s.rec.enImageType = type;
    s.rec.pImageBuffer = s.out.data();
    s.rec.nBufferSize = static_cast<uint32_t>(outSize);
    s.rec.nJpgQuality = quality;
    s.rec.nMethodValue = method;
    s.result = QZ_PX_SaveImageEx(h, &s.rec);
    if (s.result == QZ_PX_OK) s.out.resize(s.rec.nImageLen);
    return s;
}

// The swap is its own inverse, so the same function serves both directions.
Bytes Swap13(const Bytes& rgb) {  // RGB <-> BGR
    Bytes o(rgb);
    for (size_t i = 0; i + 2 < o.size(); i += 3) std::swap(o[i], o[i + 2]);
    return o;
}

// Appends the same alpha to each group of three and keeps the channel order. The length has to be
// a multiple of 3, as a shorter last group would be read past its end.
Bytes AddAlpha(const Bytes& three, uint8_t a) {
    Bytes o;
    for (size_t i = 0; i < three.size(); i += 3) o.insert(o.end(), {three[i], three[i + 1], three[i + 2], a});
    return o;
}

// Decoded with TurboJPEG itself, independent of the library's decoder.
Bytes TjDecode(const Bytes& jpeg, int pf, int* w, int* h) {
    // The header has to be read first, since it supplies the width and height that size the
    // output. The pitch of 0 asks for rows without padding, so the result can be compared directly
    // with tightly packed pixels.
    tjhandle tj = tjInitDecompress();
    int ss = 0, cs = 0;
    EXPECT_EQ(tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), w, h, &ss, &cs), 0);
    Bytes out(static_cast<size_t>(*w) * *h * tjPixelSize[pf]);
    EXPECT_EQ(tjDecompress2(tj, jpeg.data(), jpeg.size(), out.data(), *w, 0, *h, pf, 0), 0);
    tjDestroy(tj);
    return out;
}

// Compares lossy results by two limits: the mean error catches a small shift over the whole
// picture or swapped channels, and the largest error catches a few badly wrong samples that a mean
// would hide. The size check returns from this function alone, so the calling test goes on.
void ExpectClose(const Bytes& got, const Bytes& want, double meanTol, int maxTol) {
    ASSERT_EQ(got.size(), want.size());
    double sum = 0;
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const int d = std::abs(got[i] - want[i]);
        sum += d;
        worst = std::max(worst, d);
    }
    EXPECT_LE(sum / got.size(), meanTol);
    EXPECT_LE(worst, maxTol);
}

// sbit stays 0 when the file has no sBIT chunk, that is, when it does not say how many bits of a
// sample are significant.
struct PngRead {
    uint32_t w = 0, h = 0;
    int depth = 0, colour = 0, sbit = 0;
    Bytes rows;  // as stored (16-bit big-endian)
};

// Reads a whole PNG without any conversion. The rows are appended to r->rows, so it needs a fresh
// PngRead for each file.
bool ReadPng(const char* path, PngRead* r) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point, where setjmp then returns a nonzero
    // value. The structures and the file are released here, because the code after the failing
    // call does not run.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    // Raises libpng's default limit of a million pixels per side, which the 1000001-pixel-wide
    // image in the compression test would exceed.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    r->w = png_get_image_width(png, info);
    r->h = png_get_image_height(png, info);
    r->depth = png_get_bit_depth(png, info);
    r->colour = png_get_color_type(png, info);
    png_color_8p sig = nullptr;
    // Grey files carry their significant bits in the gray member. For colour files the red value
    // stands for all channels.
    if (png_get_sBIT(png, info, &sig) && sig) r->sbit = r->colour == PNG_COLOR_TYPE_GRAY ? sig->gray : sig->red;
    const size_t rb = png_get_rowbytes(png, info);
    png_bytepp rows = png_get_rows(png, info);
    // The row memory belongs to libpng and goes away with the read structure, so the rows are
    // copied before it is destroyed.
    for (uint32_t y = 0; y < r->h; ++y) r->rows.insert(r->rows.end(), rows[y], rows[y] + rb);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

// High byte first, as PNG stores 16-bit samples: 0x0ABC becomes 0A BC.
Bytes Be16(const std::vector<uint16_t>& v) {
    Bytes o;
    for (uint16_t s : v) o.push_back(static_cast<uint8_t>(s >> 8)), o.push_back(static_cast<uint8_t>(s));
    return o;
}

// Low byte first, the layout used here for unpacked 16-bit source data: 0x0ABC becomes BC 0A.
Bytes Le16(const std::vector<uint16_t>& v) {
    Bytes o;
    for (uint16_t s : v) o.push_back(static_cast<uint8_t>(s)), o.push_back(static_cast<uint8_t>(s >> 8));
    return o;
}

// Saves through the file function. The type can be overridden to ask for a format that function
// refuses. The method is fixed to edge-aware, so a Bayer picture has to be compared with a
// conversion by the same method.
uint32_t SavePng(QZ_PX_HANDLE h, int32_t media, const Bytes& data, uint32_t w, uint32_t ht, const char* path,
                 uint32_t level = 6, uint32_t type = QZ_PX_IMAGE_PNG) {
    QZ_PX_SAVE_FILE_PARAM p;
    std::memset(&p, 0, sizeof(p));
    p.nWidth = w;
    p.nHeight = ht;
    p.enPixelType = media;
    p.pData = const_cast<uint8_t*>(data.data());
    p.nDataLen = static_cast<uint32_t>(data.size());
    p.enImageType = type;
    p.pcImagePath = path;
    p.nQuality = level;
    p.nMethodValue = QZ_PX_METHOD_EDGE_AWARE;
    return QZ_PX_SaveImageToFileEx2(h, &p);
}

// The compression argument goes into nTiffParam3 and uses the numbers that the round-trip test
// maps to libtiff's constants: 1 for none, 5 for LZW and 8 for Deflate.
uint32_t SaveTiff(QZ_PX_HANDLE h, int32_t media, const Bytes& data, uint32_t w, uint32_t ht, const char* path,
                  uint32_t compression = 1, float xdpi = 0, float ydpi = 0) {
    QZ_PX_SAVE_TIFF_PARAM p;
    std::memset(&p, 0, sizeof(p));
    p.nWidth = w;
    p.nHeight = ht;
    p.enPixelType = media;
    p.pData = const_cast<uint8_t*>(data.data());
    p.nDataLen = static_cast<uint32_t>(data.size());
    p.pcImagePath = path;
    p.fTiffParam1 = xdpi;
    p.fTiffParam2 = ydpi;
    p.nTiffParam3 = compression;
    p.nMethodValue = QZ_PX_METHOD_EDGE_AWARE;
    return QZ_PX_SaveTiffToFileEx(h, &p);
}

struct TiffRead {
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, spp = 0, photometric = 0, compression = 0;
    float xres = 0;
    Bytes rows;  // host order
};

// Reads the tags and then the picture line by line. Rows are appended, so a fresh TiffRead is
// needed for each file. A line that cannot be read closes the file and fails the whole read.
bool ReadTiff(const char* path, TiffRead* r) {
    TIFF* t = TIFFOpen(path, "r");
    if (!t) return false;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &r->w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &r->h);
    // The defaulted form fills in the value that TIFF prescribes when a tag is absent, so the
    // field does not keep its initial 0 in that case.
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &r->bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &r->spp);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &r->photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &r->compression);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &r->xres);
    const tmsize_t sl = TIFFScanlineSize(t);
    Bytes line(static_cast<size_t>(sl));
    for (uint32_t y = 0; y < r->h; ++y) {
        if (TIFFReadScanline(t, line.data(), y, 0) != 1) {
            TIFFClose(t);
            return false;
        }
        // libtiff has already brought 16-bit samples into the byte order of this machine, so the
        // expected data must be built in host order too.
        r->rows.insert(r->rows.end(), line.begin(), line.end());
    }
    TIFFClose(t);
    return true;
}

// Opening at the end makes the position equal to the size. A file that cannot be opened gives 0,
// the same as an empty one.
size_t FileSize(const char* path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    return f ? static_cast<size_t>(f.tellg()) : 0;
}

// Random samples masked to their significant bits, for example with 0xFFF for 12 bits, so no stray
// high bits reach the library. The fixed seed gives the same samples in each run.
std::vector<uint16_t> Samples(size_t n, int bits, uint32_t seed) {
    std::vector<uint16_t> v(n);
    std::mt19937 rng(seed);
    for (auto& s : v) s = static_cast<uint16_t>(rng() & ((1u << bits) - 1));
    return v;
}

}  // namespace

class PixmillCodec : public PixmillTest {};

TEST_F(PixmillCodec, BmpRoundTripsMonoWithGreyPaletteAndColourAsBgr) {
    // Rows of 13 bytes are padded to 16 and colour rows of 39 bytes to 40, so an encoder that
    // forgets the padding shifts the rows that follow.
    const uint32_t w = 13, h = 7;  // rows need padding to 4 bytes
    const Bytes mono = RandomBytes(w * h, 1);
    Saved s = SaveImage(h_, QZ_PX_IMAGE_BMP, QZ_PX_MONO8, mono, w, h);
    ASSERT_EQ(s.result, QZ_PX_OK);
    BmpImage b;
    std::string why;
    ASSERT_TRUE(ReadBmp(s.out.data(), s.out.size(), &b, &why)) << why;
    EXPECT_EQ(b.bits, 8);
    EXPECT_EQ(b.width, w);
    EXPECT_EQ(b.height, h);
    // Entry i must hold i in blue, green and red, so the stored index is also the grey level. The
    // fourth byte of an entry is not checked.
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(b.palette[4 * i], i);
        ASSERT_EQ(b.palette[4 * i + 1], i);
        ASSERT_EQ(b.palette[4 * i + 2], i);
    }
    EXPECT_EQ(b.pixels, mono);

    const Bytes rgb = RandomBytes(w * h * 3, 2);
    struct Case {
        int32_t media;
        Bytes data;
    };
    // Four layouts of the same picture. They all have to end up as the same BGR pixels, which
    // shows that the channel order is respected and the alpha value 9 is dropped.
    const Case colour[] = {{QZ_PX_RGB8, rgb},
                           {QZ_PX_BGR8, Swap13(rgb)},
                           {QZ_PX_RGBA8, AddAlpha(rgb, 9)},
                           {QZ_PX_BGRA8, AddAlpha(Swap13(rgb), 9)}};
    for (const Case& c : colour) {
        SCOPED_TRACE(c.media);
        s = SaveImage(h_, QZ_PX_IMAGE_BMP, c.media, c.data, w, h);
        ASSERT_EQ(s.result, QZ_PX_OK);
        ASSERT_TRUE(ReadBmp(s.out.data(), s.out.size(), &b, &why)) << why;
        EXPECT_EQ(b.bits, 24);
        EXPECT_EQ(b.pixels, Swap13(rgb));
    }
}

TEST_F(PixmillCodec, BmpOfHighBitDepthAndBayerSourcesIsTheirEightBitConversion) {
    const uint32_t w = 10, h = 6;
    const auto v = Samples(w * h, 12, 3);
    Saved s = SaveImage(h_, QZ_PX_IMAGE_BMP, QZ_PX_MONO12_PACKED, Pack(v, 12), w, h);
    ASSERT_EQ(s.result, QZ_PX_OK);
    BmpImage b;
    std::string why;
    ASSERT_TRUE(ReadBmp(s.out.data(), s.out.size(), &b, &why)) << why;
    ASSERT_EQ(b.bits, 8);
    // The upper 8 of the 12 bits are kept without rounding: 0xABC becomes 0xAB.
    for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(b.pixels[i], v[i] >> 4);

    const Bytes mosaic = RandomBytes(w * h, 4);
    for (uint32_t method : {0u, 2u, 3u}) {
        // The quality of 0 would be refused for a JPEG. A BMP has no use for it, so it must not be
        // an obstacle here.
        s = SaveImage(h_, QZ_PX_IMAGE_BMP, QZ_PX_BAYER_GB8, mosaic, w, h, 0, 1 << 20, method);
        ASSERT_EQ(s.result, QZ_PX_OK);
        ASSERT_TRUE(ReadBmp(s.out.data(), s.out.size(), &b, &why)) << why;
        // The BMP pixels have to equal a direct conversion with the same method. Comparing for
        // each method shows that the encoder passes the record's method on.
        const Converted c = Convert(h_, QZ_PX_BAYER_GB8, mosaic, w, h, QZ_PX_BGR8, w * h * 3, method);
        EXPECT_EQ(b.pixels, c.data) << "method " << method;
    }
}

TEST_F(PixmillCodec, BmpIntoTooSmallMemoryIsRefusedWithLengthZero) {
    const Bytes mono(16 * 16, 7);
    // File header, info header, palette of 256 entries of 4 bytes, and pixels: 14 + 40 + 1024 +
    // 256 = 1334 bytes. Rows of 16 bytes need no padding, so 1333 must be refused and 1334 must
    // do.
    const size_t exact = 14 + 40 + 1024 + 16 * 16;
    Saved s = SaveImage(h_, QZ_PX_IMAGE_BMP, QZ_PX_MONO8, mono, 16, 16, 0, exact - 1);
    EXPECT_EQ(s.result, QZ_PX_E_BUFFER_SMALL);
    EXPECT_EQ(s.rec.nImageLen, 0u);
    s = SaveImage(h_, QZ_PX_IMAGE_BMP, QZ_PX_MONO8, mono, 16, 16, 0, exact);
    EXPECT_EQ(s.result, QZ_PX_OK);
    EXPECT_EQ(s.rec.nImageLen, exact);
}

TEST_F(PixmillCodec, JpegOfEveryColourLayoutDecodesCloseToTheSource) {
    const uint32_t w = 64, h = 48;
    const Bytes rgb = SmoothRgb(w, h);
    // The same smooth picture in each layout, so one reference serves for all. A mixed-up red and
    // blue would break the mean tolerance by far, as the two channels hold different patterns.
    const std::pair<int32_t, Bytes> sources[] = {{QZ_PX_RGB8, rgb},
                                                 {QZ_PX_BGR8, Swap13(rgb)},
                                                 {QZ_PX_RGBA8, AddAlpha(rgb, 1)},
                                                 {QZ_PX_BGRA8, AddAlpha(Swap13(rgb), 1)}};
    for (const auto& [media, data] : sources) {
        SCOPED_TRACE(media);
        const Saved s = SaveImage(h_, QZ_PX_IMAGE_JPEG, media, data, w, h, 90);
        ASSERT_EQ(s.result, QZ_PX_OK);
        int dw = 0, dh = 0;
        const Bytes back = TjDecode(s.out, TJPF_RGB, &dw, &dh);
        EXPECT_EQ(dw, static_cast<int>(w));
        EXPECT_EQ(dh, static_cast<int>(h));
        ExpectClose(back, rgb, 2.5, 40);
    }
    Bytes grey(w * h);
    // Takes the red channel, a left-to-right gradient, as the grey picture.
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = rgb[3 * i];
    const Saved g = SaveImage(h_, QZ_PX_IMAGE_JPEG, QZ_PX_MONO8, grey, w, h, 95);
    ASSERT_EQ(g.result, QZ_PX_OK);
    int dw = 0, dh = 0;
    ExpectClose(TjDecode(g.out, TJPF_GRAY, &dw, &dh), grey, 1.5, 20);
}

TEST_F(PixmillCodec, JpegQualityAndOutputRoom) {
    const uint32_t w = 32, h = 32;
    const Bytes rgb = SmoothRgb(w, h);
    // The nearest values outside the range 1 to 100. Both must be refused before anything is
    // written, with the length at 0.
    for (uint32_t q : {0u, 101u}) {
        const Saved s = SaveImage(h_, QZ_PX_IMAGE_JPEG, QZ_PX_RGB8, rgb, w, h, q);
        EXPECT_EQ(s.result, QZ_PX_E_QUALITY) << q;
        EXPECT_EQ(s.rec.nImageLen, 0u);
    }
    const Saved big = SaveImage(h_, QZ_PX_IMAGE_JPEG, QZ_PX_RGB8, rgb, w, h, 75, tjBufSize(w, h, TJSAMP_420));
    ASSERT_EQ(big.result, QZ_PX_OK);
    // Memory below TurboJPEG's worst case but enough for this image gives the same bytes.
    const Saved fit = SaveImage(h_, QZ_PX_IMAGE_JPEG, QZ_PX_RGB8, rgb, w, h, 75, big.out.size());
    ASSERT_EQ(fit.result, QZ_PX_OK);
    EXPECT_EQ(fit.out, big.out);
    // One byte less than the finished file needs. The encoder must report too little room and give
    // no length for a partial picture.
    const Saved tight = SaveImage(h_, QZ_PX_IMAGE_JPEG, QZ_PX_RGB8, rgb, w, h, 75, big.out.size() - 1);
    EXPECT_EQ(tight.result, QZ_PX_E_BUFFER_SMALL);
    EXPECT_EQ(tight.rec.nImageLen, 0u);
    // Higher quality, more bytes.
    const Saved q30 = SaveImage(h_, QZ_PX_IMAGE_JPEG, QZ_PX_RGB8, RandomBytes(w * h * 3, 1), w, h, 30);
    const Saved q95 = SaveImage(h_, QZ_PX_IMAGE_JPEG, QZ_PX_RGB8, RandomBytes(w * h * 3, 1), w, h, 95);
    EXPECT_LT(q30.out.size(), q95.out.size());
}

class PixmillJpegDecode : public PixmillTest {
protected:
    // Fills a decode record so that the claimed sizes are those of the two vectors, then calls the
    // library on the fixture's handle. The caller keeps the record and can inspect what came back.
    // Passing another format tests the refusal of unknown sources.
    uint32_t Decode(const Bytes& src, Bytes* dst, QZ_PX_DECODE_PARAM* p, uint32_t format = QZ_PX_SOURCE_JPEG) {
        std::memset(p, 0, sizeof(*p));
        p->pSrcData = const_cast<uint8_t*>(src.data());
        p->nSrcDataLen = static_cast<uint32_t>(src.size());
        p->nSrcFormat = format;
        p->pDstBuf = dst->data();
        p->nDstBufSize = static_cast<uint32_t>(dst->size());
        p->nWidth = p->nHeight = 77;  // must be overwritten
        p->nDstBufLen = 77;
        return QZ_PX_Decode(h_, p);
    }
};

TEST_F(PixmillJpegDecode, ColourDecodesToBgrAndGreyToMono) {
    const uint32_t w = 40, h = 24;
    const Bytes rgb = SmoothRgb(w, h);
    const Saved s = SaveImage(h_, QZ_PX_IMAGE_JPEG, QZ_PX_RGB8, rgb, w, h, 90);
    ASSERT_EQ(s.result, QZ_PX_OK);
    Bytes out(w * h * 3);
    QZ_PX_DECODE_PARAM p;
    ASSERT_EQ(Decode(s.out, &out, &p), QZ_PX_OK);
    EXPECT_EQ(p.nWidth, w);
    EXPECT_EQ(p.nHeight, h);
    EXPECT_EQ(p.enDstPixelType, QZ_PX_BGR8);
    EXPECT_EQ(p.nDstBufLen, w * h * 3);
    int dw, dh;
    // Compared byte for byte, without tolerance: both sides decode the same file, so the loss made
    // by the encoder is already in it and cancels out.
    EXPECT_EQ(out, TjDecode(s.out, TJPF_BGR, &dw, &dh));

    // A flat grey area loses next to nothing in JPEG, which is why the tolerances below are so
    // narrow.
    Bytes grey(w * h, 90);
    const Saved g = SaveImage(h_, QZ_PX_IMAGE_JPEG, QZ_PX_MONO8, grey, w, h, 90);
    ASSERT_EQ(g.result, QZ_PX_OK);
    Bytes mono(w * h);
    ASSERT_EQ(Decode(g.out, &mono, &p), QZ_PX_OK);
    EXPECT_EQ(p.enDstPixelType, QZ_PX_MONO8);
    EXPECT_EQ(p.nDstBufLen, w * h);
    ExpectClose(mono, grey, 0.5, 2);
}

// A grey progressive JPEG with a scan script of the test's choosing: DC in one scan, then each AC
// coefficient alone, first at bit position al and refined bit by bit down to 0. All of it is valid.
Bytes ProgressiveGrey(uint32_t w, uint32_t h, int acPositions, int al) {
    // The number of scans is 1 + acPositions * (1 + al). With al = 2 a coefficient takes three
    // scans: a first one at bit position 2, then refinements from 2 to 1 and from 1 to 0.
    std::vector<jpeg_scan_info> scans;
    // The fields are the number of components, their indexes, the first and last coefficient, and
    // the previous and new bit position. This scan sends coefficient 0, the DC value, at full
    // precision.
    scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, 0, 0, 0, 0});
    for (int k = 1; k <= acPositions; ++k) {
        scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, k, k, 0, al});
        for (int bit = al; bit > 0; --bit) scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, k, k, bit, bit - 1});
    }
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on the input colour space, so that is set first. They also clear any
    // scan script, so scan_info has to be assigned after this call. The scans vector must live
    // until the compression has finished.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    c.scan_info = scans.data();
    c.num_scans = static_cast<int>(scans.size());
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(w);
    for (uint32_t y = 0; y < h; ++y) {
        // A busy pattern, so that many AC coefficients are nonzero and the refinement scans carry
        // real data.
        for (uint32_t x = 0; x < w; ++x) row[x] = static_cast<uint8_t>((x * 7 + y * 13) ^ (x * y));
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The buffer pointer and its size are final only after jpeg_finish_compress. The library
    // allocated the buffer with malloc, so it is copied and then released with free.
    Bytes file(out, out + outSize);
    free(out);
    return file;
}

// Every scan costs a pass over the whole image, so a file of many scans costs far more than its size
// suggests: files of more than 500 scans are refused, ordinary progressive files are not.
TEST_F(PixmillJpegDecode, ProgressiveScansAreLimited) {
    const uint32_t w = 64, h = 48;
    // The scan counts follow from the script: 1 + 63 * 1 = 64, 1 + 63 * 8 = 505 and 1 + 49 * 10 =
    // 491. The last two lie on either side of the limit of 500.
    struct Case {
        int acPositions, al;
        size_t scans;
        uint32_t result;
    } cases[] = {
        {63, 0, 64, QZ_PX_OK},
        {63, 7, 505, QZ_PX_E_CORRUPT},
        {49, 9, 491, QZ_PX_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scans);
        const Bytes file = ProgressiveGrey(w, h, c.acPositions, c.al);
        size_t sos = 0;
        // Counts the start-of-scan markers, FF DA. Inside compressed data an FF byte is followed
        // by a stuffed 00 or a restart marker, so the data does not add false hits. The assertion
        // after it makes sure the file has the intended scans before the decoder is judged.
        for (size_t i = 0; i + 1 < file.size(); ++i) sos += file[i] == 0xFF && file[i + 1] == 0xDA;
        ASSERT_EQ(sos, c.scans);
        Bytes out(w * h);
        QZ_PX_DECODE_PARAM p;
        EXPECT_EQ(Decode(file, &out, &p), c.result);
    }
}

TEST_F(PixmillJpegDecode, FailuresReportWhatIsKnown) {
    const uint32_t w = 40, h = 24;
    const Saved s = SaveImage(h_, QZ_PX_IMAGE_JPEG, QZ_PX_RGB8, SmoothRgb(w, h), w, h, 90);
    ASSERT_EQ(s.result, QZ_PX_OK);
    QZ_PX_DECODE_PARAM p;
    // One byte short of 40 x 24 x 3 = 2880. The record still has to describe the picture and give
    // 2880 as the length, so a caller can allocate that much and call again.
    Bytes small(w * h * 3 - 1);
    EXPECT_EQ(Decode(s.out, &small, &p), QZ_PX_E_BUFFER_SMALL);
    EXPECT_EQ(p.nWidth, w);
    EXPECT_EQ(p.nHeight, h);
    EXPECT_EQ(p.enDstPixelType, QZ_PX_BGR8);
    EXPECT_EQ(p.nDstBufLen, w * h * 3) << "the size needed";

    Bytes out(w * h * 3);
    // The header is intact, but the compressed data ends halfway. Such a file must be refused
    // outright and not delivered with its lower part filled in.
    const Bytes truncated(s.out.begin(), s.out.begin() + s.out.size() / 2);
    EXPECT_EQ(Decode(truncated, &out, &p), QZ_PX_E_CORRUPT);
    EXPECT_EQ(p.nDstBufLen, 0u);
    // Here not even a header can be read, so the size and pixel type must be reset as well and the
    // 77 markers must be gone.
    const Bytes garbage = RandomBytes(500, 8);
    EXPECT_EQ(Decode(garbage, &out, &p), QZ_PX_E_CORRUPT);
    EXPECT_EQ(p.nWidth, 0u);
    EXPECT_EQ(p.enDstPixelType, QZ_PX_PIXEL_UNDEFINED);
    EXPECT_EQ(Decode(s.out, &out, &p, 2), QZ_PX_E_SUPPORT);
    EXPECT_EQ(p.nDstBufLen, 0u);
}

TEST_F(PixmillCodec, PngKeepsSixteenBitsAlphaAndTheExactPixels) {
    const uint32_t w = 11, h = 5, n = w * h;
    const Bytes rgb = RandomBytes(n * 3, 11);
    const auto v12 = Samples(n, 12, 12), v10 = Samples(n, 10, 13), v16 = Samples(n * 3, 16, 14);
    // Moves samples to the top of 16 bits, as the PNG must store them: with 12 bits 0xABC becomes
    // 0xABC0. The sBIT value of 12 in the file then tells a reader that the lowest 4 bits are
    // padding.
    auto scaled = [](const std::vector<uint16_t>& v, int bits) {
        std::vector<uint16_t> o(v);
        for (auto& s : o) s = static_cast<uint16_t>(s << (16 - bits));
        return o;
    };
    // want holds the expected rows as stored in the file. An sbit of 0 means that the case does
    // not check the significant bits.
    struct Case {
        const char* name;
        int32_t media;
        Bytes data;
        int depth, colour, sbit;
        Bytes want;
    };
    const Bytes mono = RandomBytes(n, 15);
    const Case cases[] = {
        {"Mono8", QZ_PX_MONO8, mono, 8, PNG_COLOR_TYPE_GRAY, 0, mono},
        {"Mono12", QZ_PX_MONO12, Le16(v12), 16, PNG_COLOR_TYPE_GRAY, 12, Be16(scaled(v12, 12))},
        {"Mono10Packed", QZ_PX_MONO10_PACKED, Pack(v10, 10), 16, PNG_COLOR_TYPE_GRAY, 10, Be16(scaled(v10, 10))},
        {"RGB8", QZ_PX_RGB8, rgb, 8, PNG_COLOR_TYPE_RGB, 0, rgb},
        {"BGR8", QZ_PX_BGR8, Swap13(rgb), 8, PNG_COLOR_TYPE_RGB, 0, rgb},
        {"BGRa8", QZ_PX_BGRA8, AddAlpha(Swap13(rgb), 33), 8, PNG_COLOR_TYPE_RGB_ALPHA, 0, AddAlpha(rgb, 33)},
        {"RGB16", QZ_PX_RGB16, Le16(v16), 16, PNG_COLOR_TYPE_RGB, 0, Be16(v16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("png_") + c.name + ".png";
        ASSERT_EQ(SavePng(h_, c.media, c.data, w, h, path.c_str(), 1), QZ_PX_OK);
        PngRead r;
        ASSERT_TRUE(ReadPng(path.c_str(), &r));
        EXPECT_EQ(r.w, w);
        EXPECT_EQ(r.h, h);
        EXPECT_EQ(r.depth, c.depth);
        EXPECT_EQ(r.colour, c.colour);
        if (c.sbit) {
            EXPECT_EQ(r.sbit, c.sbit);
        }
        EXPECT_EQ(r.rows, c.want);
    }
    // A Bayer source is saved as its conversion with the record's method.
    const Bytes mosaic = RandomBytes(n, 16);
    // For the packed Bayer source just the success of the call is checked. The pixels are compared
    // for the 8-bit mosaic that follows.
    ASSERT_EQ(SavePng(h_, QZ_PX_BAYER_RG12_PACKED, Pack(Samples(n, 12, 17), 12), w, h, "bayer.png"), QZ_PX_OK);
    ASSERT_EQ(SavePng(h_, QZ_PX_BAYER_GR8, mosaic, w, h, "bayer8.png"), QZ_PX_OK);
    PngRead r;
    ASSERT_TRUE(ReadPng("bayer8.png", &r));
    EXPECT_EQ(r.depth, 8);
    // The reference uses the edge-aware method, because SavePng puts that one into its record.
    EXPECT_EQ(r.rows, Convert(h_, QZ_PX_BAYER_GR8, mosaic, w, h, QZ_PX_RGB8, n * 3, QZ_PX_METHOD_EDGE_AWARE).data);
}

TEST_F(PixmillCodec, PngCompressionLevelAndRefusals) {
    const uint32_t w = 256, h = 64;
    Bytes mono(w * h);
    // Sixteen vertical bars of 16 pixels: column 37 gives 37 / 16 * 16 = 32. All rows are equal,
    // so the picture compresses very well.
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<uint8_t>((i % w) / 16 * 16);
    ASSERT_EQ(SavePng(h_, QZ_PX_MONO8, mono, w, h, "l0.png", 0), QZ_PX_OK);
    ASSERT_EQ(SavePng(h_, QZ_PX_MONO8, mono, w, h, "l9.png", 9), QZ_PX_OK);
    // Level 0 stores the 16384 pixel bytes as they are, so even a modest compressor gets below a
    // quarter of that file. If the level were ignored, both files would have the same size.
    EXPECT_LT(FileSize("l9.png") * 4, FileSize("l0.png"));
    PngRead r;
    ASSERT_TRUE(ReadPng("l9.png", &r));
    EXPECT_EQ(r.rows, mono);

    // Wider than libpng's default limit of a million pixels, as line-scan frames are.
    const uint32_t wide = 1000001;
    const Bytes line = RandomBytes(wide * 2, 26);
    ASSERT_EQ(SavePng(h_, QZ_PX_MONO8, line, wide, 2, "wide.png", 1), QZ_PX_OK);
    PngRead lr;
    ASSERT_TRUE(ReadPng("wide.png", &lr));
    EXPECT_EQ(lr.w, wide);
    EXPECT_TRUE(lr.rows == line);

    // The levels run from 0 to 9, so 10 is the first one too high.
    EXPECT_EQ(SavePng(h_, QZ_PX_MONO8, mono, w, h, "l10.png", 10), QZ_PX_E_QUALITY);
    EXPECT_EQ(FileSize("l10.png"), 0u) << "no file for a refused level";
    EXPECT_EQ(SavePng(h_, QZ_PX_MONO8, mono, w, h, "t.png", 6, QZ_PX_IMAGE_BMP), QZ_PX_E_SUPPORT);
    // The directory does not exist, so the record is in order and opening the file is what fails.
    // That gives the file error, not the parameter error.
    EXPECT_EQ(SavePng(h_, QZ_PX_MONO8, mono, w, h, "no-such-dir/x.png"), QZ_PX_E_FILE);
    EXPECT_EQ(SavePng(h_, QZ_PX_MONO8, mono, w, h, ""), QZ_PX_E_PARAM);
    // Claims 256 x 65 = 16640 bytes where 16384 are supplied.
    EXPECT_EQ(SavePng(h_, QZ_PX_MONO8, mono, w, h + 1, "short.png"), QZ_PX_E_DATA_LEN);
    EXPECT_EQ(SavePng(h_, -1, mono, w, h, "jt.png"), QZ_PX_E_PIXEL_TYPE);
}

TEST_F(PixmillCodec, TiffRoundTripsEveryWritableFormAndCompression) {
    const uint32_t w = 9, h = 7, n = w * h;
    const Bytes rgb = RandomBytes(n * 3, 21), mono = RandomBytes(n, 22);
    const auto v16 = Samples(n, 16, 23), v10 = Samples(n, 10, 24), c16 = Samples(n * 3, 16, 25);
    // Builds the expected rows in host order, as ReadTiff returns them. The shift moves samples to
    // the top of 16 bits: 10-bit data goes up by 6, so 0x3FF becomes 0xFFC0.
    auto host16 = [](const std::vector<uint16_t>& v, int shift) {
        Bytes o(v.size() * 2);
        for (size_t i = 0; i < v.size(); ++i) {
            const uint16_t s = static_cast<uint16_t>(v[i] << shift);
            std::memcpy(&o[2 * i], &s, 2);
        }
        return o;
    };
    // bits and spp are the expected bits per sample and samples per pixel. Sources in BGR order
    // are expected back as RGB, and unlike in a BMP their alpha is kept as a fourth sample.
    struct Case {
        const char* name;
        int32_t media;
        Bytes data;
        uint16_t bits, spp;
        Bytes want;
    };
    const Case cases[] = {
        {"Mono8", QZ_PX_MONO8, mono, 8, 1, mono},
        {"Mono16", QZ_PX_MONO16, Le16(v16), 16, 1, host16(v16, 0)},
        {"Mono10Packed", QZ_PX_MONO10_PACKED, Pack(v10, 10), 16, 1, host16(v10, 6)},
        {"RGB8", QZ_PX_RGB8, rgb, 8, 3, rgb},
        {"BGR8", QZ_PX_BGR8, Swap13(rgb), 8, 3, rgb},
        {"RGBa8", QZ_PX_RGBA8, AddAlpha(rgb, 5), 8, 4, AddAlpha(rgb, 5)},
        {"BGRa8", QZ_PX_BGRA8, AddAlpha(Swap13(rgb), 5), 8, 4, AddAlpha(rgb, 5)},
        {"RGB16", QZ_PX_RGB16, Le16(c16), 16, 3, host16(c16, 0)},
    };
    // Runs each of the eight source forms with all three compressions. These are lossless, so the
    // rows must come back identical each time, and the tags are checked to show that the requested
    // compression was really used.
    for (uint32_t compression : {1u, 5u, 8u})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " compression " + std::to_string(compression));
            const std::string path = std::string("t_") + c.name + std::to_string(compression) + ".tif";
            ASSERT_EQ(SaveTiff(h_, c.media, c.data, w, h, path.c_str(), compression, 300, 300), QZ_PX_OK);
            TiffRead r;
            ASSERT_TRUE(ReadTiff(path.c_str(), &r));
            EXPECT_EQ(r.w, w);
            EXPECT_EQ(r.h, h);
            EXPECT_EQ(r.bits, c.bits);
            EXPECT_EQ(r.spp, c.spp);
            EXPECT_EQ(r.photometric, c.spp == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
            EXPECT_EQ(r.compression, compression == 1 ? COMPRESSION_NONE
                                                      : (compression == 5 ? COMPRESSION_LZW : COMPRESSION_ADOBE_DEFLATE));
            EXPECT_FLOAT_EQ(r.xres, 300.0f);
            EXPECT_EQ(r.rows, c.want);
        }
    EXPECT_EQ(SaveTiff(h_, QZ_PX_MONO8, mono, w, h, "bad.tif", 7), QZ_PX_E_SUPPORT);
    EXPECT_EQ(SaveTiff(h_, QZ_PX_MONO8, mono, w, h, "no-such-dir/x.tif"), QZ_PX_E_FILE);
    EXPECT_EQ(SaveTiff(h_, QZ_PX_MONO8, mono, w, h + 1, "short.tif"), QZ_PX_E_DATA_LEN);
}

// ---- JT ----

namespace {

// The order matters: the round-trip test expects the decoded media types not to decrease along the
// list, and the last entry to become QZ_PX_BAYER_8_VARIANT. A new type has to be inserted at its
// proper place.
const uint32_t kJtTypes[] = {0x01080001, 0x01100003, 0x01100005, 0x010C0004, 0x010C0006, 0x01080008, 0x01080009,
                             0x0108000A, 0x0108000B, 0x0110000E, 0x010C0028, 0x0110000F, 0x010C0029, 0x0110000D,
                             0x010C0027, 0x0110000C, 0x010C0026, 0x01100012, 0x010C002C, 0x01100013, 0x010C002D,
                             0x01100011, 0x010C002B, 0x01100010, 0x010C002A, 0x0210001F, 0x02100032, 0x02180014,
                             0x02180015, 0x02200016, 0x02200017, 0x01100007, 0x02300033, 0x01080046};

// Bits 16 to 23 of the type code give the bits per pixel. For 0x010C0004 that is 12, so 15 x 9
// pixels take 1620 bits, rounded up to 203 bytes. The product is formed in 64 bits.
uint64_t RawSize(uint32_t pfnc, uint32_t w, uint32_t h) { return (uint64_t(w) * h * ((pfnc >> 16) & 0xFF) + 7) / 8; }

// Calls the internal encoder, which unlike the exported one lets the test choose the codec. The
// buffer is made as large as the bound and cut to the real frame length afterwards.
Bytes JtEncode(const Bytes& raw, uint32_t w, uint32_t h, uint32_t pfnc, uint32_t codec = PX_JT_CODEC_LZ4) {
    Bytes out(PxJtEncodeBound(w, h, pfnc));
    uint64_t n = 0;
    EXPECT_EQ(PxJtEncode(raw.data(), raw.size(), w, h, pfnc, codec, out.data(), out.size(), &n), QZ_PX_OK);
    out.resize(n);
    return out;
}

// The top byte is widened to unsigned before its shift, since a byte of 0x80 or more shifted by 24
// would not fit an int.
uint32_t Le32(const Bytes& b, size_t o) { return b[o] | b[o + 1] << 8 | b[o + 2] << 16 | uint32_t(b[o + 3]) << 24; }

// Recomputes the checksum after a test has altered a frame. It covers bytes 0 to 27 and everything
// from 32 on, leaving out its own field at 28 to 31, so the second crc32 call continues from the
// first. The frame must be at least 32 bytes long.
void FixCrc(Bytes& f) {
    uint32_t crc = crc32(0, f.data(), 28);
    crc = crc32(crc, f.data() + 32, static_cast<uInt>(f.size() - 32));
    for (int i = 0; i < 4; ++i) f[28 + i] = static_cast<uint8_t>(crc >> (8 * i));
}

}  // namespace

class PixmillJt : public PixmillTest {
protected:
    // Fills a JT decode record from the two vectors. The result fields start at 77, so a field
    // that the library leaves alone is noticed.
    uint32_t Decode(const Bytes& frame, Bytes* dst, QZ_PX_JT_DECODE_PARAM* p) {
        std::memset(p, 0, sizeof(*p));
        p->pSrcData = const_cast<uint8_t*>(frame.data());
        p->nSrcDataLen = static_cast<uint32_t>(frame.size());
        p->pDstBuf = dst->data();
        p->nDstBufSize = static_cast<uint32_t>(dst->size());
        p->nWidth = p->nHeight = p->nDstBufLen = 77;
        return QZ_PX_JT_Decode(h_, p);
    }
};

TEST_F(PixmillJt, EveryCarriableTypeRoundTripsThroughTheExportedCodec) {
    const uint32_t w = 15, h = 9;  // odd pixel count for the packed types
    int32_t media = 0;
    for (uint32_t pfnc : kJtTypes) {
        SCOPED_TRACE(pfnc);
        const uint64_t raw = RawSize(pfnc, w, h);
        // The type code is the seed, so each type gets different data and a leftover from the
        // previous round cannot pass as the right result.
        Bytes image = RandomBytes(raw, pfnc);
        std::fill(image.begin(), image.begin() + raw / 2, 0x42);  // half compressible
        Bytes frame(QZ_PX_JT_EncodeBound(w, h, pfnc));
        // The bound has to leave room for more than the 32-byte header. A refused type would give
        // 0 and stop the test here.
        ASSERT_GT(frame.size(), 32u);
        uint32_t len = 0;
        ASSERT_EQ(QZ_PX_JT_Encode(image.data(), static_cast<uint32_t>(raw), w, h, pfnc, frame.data(),
                                  static_cast<uint32_t>(frame.size()), &len),
                  QZ_PX_OK);
        frame.resize(len);
        Bytes out(raw);
        QZ_PX_JT_DECODE_PARAM p;
        ASSERT_EQ(Decode(frame, &out, &p), QZ_PX_OK);
        EXPECT_EQ(out, image);
        EXPECT_EQ(p.nWidth, w);
        EXPECT_EQ(p.nHeight, h);
        EXPECT_EQ(p.nDstBufLen, raw);
        EXPECT_GE(p.enDstPixelType, media) << "media types follow the table order";
        media = p.enDstPixelType;
    }
    EXPECT_EQ(media, QZ_PX_BAYER_8_VARIANT);
}

TEST_F(PixmillJt, HeaderFieldsAreLittleEndianAtTheDocumentedOffsets) {
    // 300 is 0x012C and so takes two different bytes, which lets a wrong byte order show up in the
    // width field.
    const uint32_t w = 300, h = 2;
    const Bytes image(w * h, 9);
    const Bytes f = JtEncode(image, w, h, 0x01080001);
    ASSERT_GE(f.size(), 32u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "QZJT");
    EXPECT_EQ(f[4] | f[5] << 8, 1);
    EXPECT_EQ(f[6] | f[7] << 8, 32);
    EXPECT_EQ(Le32(f, 8), w);
    EXPECT_EQ(Le32(f, 12), h);
    EXPECT_EQ(Le32(f, 16), 0x01080001u);
    EXPECT_EQ(Le32(f, 20), PX_JT_CODEC_LZ4);
    EXPECT_EQ(Le32(f, 24), f.size() - 32);
    // 600 equal bytes must shrink to less than 150 with the header included, so a payload that was
    // merely stored would fail.
    EXPECT_LT(f.size(), image.size() / 4) << "LZ4 payload";
    uint32_t crc = crc32(0, f.data(), 28);
    crc = crc32(crc, f.data() + 32, static_cast<uInt>(f.size() - 32));
    EXPECT_EQ(Le32(f, 28), crc);
    // Noise does not shrink under LZ4: the encoder stores it instead of growing the frame.
    const Bytes noise = RandomBytes(w * h, 6);
    // Asks for LZ4, as by default, yet the codec field must say stored. The frame then has a known
    // size of 32 + 600 bytes.
    const Bytes auto_ = JtEncode(noise, w, h, 0x01080001);
    EXPECT_EQ(Le32(auto_, 20), PX_JT_CODEC_STORED);
    EXPECT_EQ(auto_.size(), 32 + noise.size());
    Bytes back(noise.size());
    QZ_PX_JT_DECODE_PARAM q;
    ASSERT_EQ(Decode(auto_, &back, &q), QZ_PX_OK);
    EXPECT_EQ(back, noise);
    const Bytes stored = JtEncode(image, w, h, 0x01080001, PX_JT_CODEC_STORED);
    EXPECT_EQ(Le32(stored, 20), PX_JT_CODEC_STORED);
    EXPECT_EQ(stored.size(), 32 + image.size());
    Bytes out(image.size());
    QZ_PX_JT_DECODE_PARAM p;
    ASSERT_EQ(Decode(stored, &out, &p), QZ_PX_OK);
    EXPECT_EQ(out, image);
}

TEST_F(PixmillJt, CorruptFramesAreRefused) {
    const uint32_t w = 32, h = 16;
    Bytes image = RandomBytes(w * h * 3, 3);
    // Of the 1536 image bytes 700 become zero, so LZ4 saves space and the frame has an LZ4 payload
    // for the checks below.
    std::fill(image.begin(), image.begin() + 700, 0);
    const Bytes good = JtEncode(image, w, h, 0x02180015);
    Bytes out(image.size());
    QZ_PX_JT_DECODE_PARAM p;
    // Any single flipped bit anywhere in the frame is caught.
    for (size_t i = 0; i < good.size(); i += (i < 32 ? 1 : 7)) {
        Bytes bad = good;
        bad[i] ^= 0x10;
        const uint32_t r = Decode(bad, &out, &p);
        EXPECT_NE(r, QZ_PX_OK) << "byte " << i;
        EXPECT_EQ(p.nDstBufLen, 0u);
    }
    // Truncated frames and a payload that is not LZ4 (with a matching CRC).
    for (size_t cut : {size_t(0), size_t(10), size_t(32), good.size() - 1}) {
        const Bytes t(good.begin(), good.begin() + cut);
        Bytes dst(image.size());
        EXPECT_EQ(Decode(t.empty() ? Bytes(1, 0) : t, &dst, &p), QZ_PX_E_CORRUPT) << cut;
    }
    Bytes junk = good;
    for (size_t i = 32; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 131);
    // With the checksum corrected the frame passes that test, and the LZ4 decoder itself has to
    // notice the nonsense.
    FixCrc(junk);
    EXPECT_EQ(Decode(junk, &out, &p), QZ_PX_E_CORRUPT);
    Bytes version = good;
    // Raises the version from 1 to 2. As the checksum is corrected, the version remains as the
    // sole reason, and it has its own code, unsupported instead of corrupt.
    version[4] = 2;
    FixCrc(version);
    EXPECT_EQ(Decode(version, &out, &p), QZ_PX_E_SUPPORT);
    Bytes bayer16 = good;
    const uint32_t t16 = 0x0110002E;
    // Writes a type the library does not carry into the field at offset 16, low byte first.
    for (int i = 0; i < 4; ++i) bayer16[16 + i] = static_cast<uint8_t>(t16 >> (8 * i));
    FixCrc(bayer16);
    EXPECT_EQ(Decode(bayer16, &out, &p), QZ_PX_E_PIXEL_TYPE);
    // Claimed dimensions that no payload matches.
    Bytes huge = good;
    // Byte 10 is the third byte of the width, so the claim grows from 32 to 0xFF0020 = 16711712
    // pixels. The destination is far too small for that, yet the frame must be called corrupt, so
    // the claim is checked against the payload before any size is reported as needed.
    huge[10] = 0xFF;
    FixCrc(huge);
    EXPECT_EQ(Decode(huge, &out, &p), QZ_PX_E_CORRUPT);
}

TEST_F(PixmillJt, SmallDestinationReportsTheFrameAndTheSizeNeeded) {
    const uint32_t w = 20, h = 10;
    const Bytes image = RandomBytes(w * h * 2, 4);
    const Bytes f = JtEncode(image, w, h, 0x01100005);
    // One byte less than the 400 needed. The 0xCC fill is compared at the end to show that nothing
    // at all was written into the short buffer.
    Bytes out(image.size() - 1, 0xCC);
    QZ_PX_JT_DECODE_PARAM p;
    EXPECT_EQ(Decode(f, &out, &p), QZ_PX_E_BUFFER_SMALL);
    EXPECT_EQ(p.nWidth, w);
    EXPECT_EQ(p.nHeight, h);
    EXPECT_EQ(p.enDstPixelType, QZ_PX_MONO12);
    EXPECT_EQ(p.nDstBufLen, image.size());
    EXPECT_EQ(out, Bytes(image.size() - 1, 0xCC));
}

TEST(PixmillJtEncoder, RefusesWhatItCannotCarry) {
    const Bytes image(64, 1);
    Bytes out(1024);
    // Starts at 99 to show that a refused call sets the length to 0.
    uint64_t n = 99;
    EXPECT_EQ(PxJtEncode(image.data(), 64, 8, 8, 0x0110002E, 1, out.data(), out.size(), &n), QZ_PX_E_PIXEL_TYPE);
    EXPECT_EQ(n, 0u);
    // Differs from the accepted code 0x01080001 in the top bit alone, so codes have to match in
    // full and not just in their lower part.
    EXPECT_EQ(PxJtEncode(image.data(), 64, 8, 8, 0x81080001, 1, out.data(), out.size(), &n), QZ_PX_E_PIXEL_TYPE);
    EXPECT_EQ(PxJtEncode(image.data(), 63, 8, 8, 0x01080001, 1, out.data(), out.size(), &n), QZ_PX_E_DATA_LEN);
    // One byte less than the header, so there is no room even before the payload is considered.
    EXPECT_EQ(PxJtEncode(image.data(), 64, 8, 8, 0x01080001, 1, out.data(), 31, &n), QZ_PX_E_BUFFER_SMALL);
    EXPECT_EQ(PxJtEncode(image.data(), 64, 8, 8, 0x01080001, 7, out.data(), out.size(), &n), QZ_PX_E_SUPPORT);
    // The bound function reports a refusal as 0, be it for the type or, in the next check, for a
    // width of zero.
    EXPECT_EQ(PxJtEncodeBound(8, 8, 0x0110002E), 0u);
    EXPECT_EQ(PxJtEncodeBound(0, 8, 0x01080001), 0u);
    // 65536 x 65536 pixels of one byte are 2^32 bytes, one more than a 32-bit length can express.
    EXPECT_EQ(QZ_PX_JT_EncodeBound(65536, 65536, 0x01080001), 0u) << "beyond what one frame can hold";
    // Incompressible data in too little room fails rather than overflowing.
    const Bytes noise = RandomBytes(4096, 5);
    // Room for the 4096 pixel bytes but not for the 32-byte header: stored, the frame would take
    // 4128.
    Bytes room(4096);
    EXPECT_EQ(PxJtEncode(noise.data(), 4096, 64, 64, 0x01080001, 1, room.data(), room.size(), &n),
              QZ_PX_E_BUFFER_SMALL);
}
