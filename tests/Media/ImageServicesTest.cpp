// Probing, decoding and encoding pictures; image sources over them.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>

#include <leptonica/allheaders.h>
#include <sys/stat.h>

#include "MediaTestSupport.h"
#include "Platform/Media/ImageIO.h"
#include "Platform/Media/ImageServices.h"

using namespace vm::image;
using vmtest::FixturePath;
using vmtest::ReadFileBytes;

namespace {

using Bytes = std::vector<uint8_t>;

// A small test picture of the given depth (8 grey or 32 RGB) written by Leptonica.
Bytes LeptonicaPicture(int format, int depth, int w = 20, int h = 10) {
    PIX *pix = pixCreate(w, h, depth);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The grey value wraps at 256: at x 19, y 9 it is 228 + 63 = 291, stored as 35. For
            // colour, Leptonica keeps red in the top byte, then green, then blue, here a constant
            // 0x80. At the default size the largest products are 228 and 180, so neither spills
            // into its neighbour's byte.
            const l_uint32 v = depth == 8
                                   ? l_uint32((x * 12 + y * 7) & 0xFF)
                                   : (l_uint32(x * 12) << 24) | (l_uint32(y * 20) << 16) | (0x80u << 8);
            pixSetPixel(pix, x, y, v);
        }
    l_uint8 *data = nullptr;
    size_t size = 0;
    // JPEG has its own call because it takes a quality, here 90, and a progressive flag, here off.
    const int failed = format == IFF_JFIF_JPEG ? pixWriteMemJpeg(&data, &size, pix, 90, 0)
                                               : pixWriteMem(&data, &size, pix, format);
    pixDestroy(&pix);
    Bytes out;
    // A failed write gives an empty vector, which ProbeTest rejects before it probes anything.
    if (!failed && data) out.assign(data, data + size);
    // Leptonica allocated the buffer, so its own function frees it, after the bytes have been
    // copied out.
    lept_free(data);
    return out;
}

Bytes Fixture(const std::string &name) {
    return ReadFileBytes(FixturePath(name));
}

// One picture and what probing it must report. The bytes come from a function, so they are made
// when the test runs and not when the cases are registered. The depth counts the bits of all
// channels together: 8 for grey, 24 for RGB, 32 with alpha.
struct ProbeCase {
    std::string name;
    std::function<Bytes()> make;
    Format format;
    std::string type;
    std::string mime;
    int width, height, depth;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of a dump of the struct's bytes.
void PrintTo(const ProbeCase &c, std::ostream *os) {
    *os << c.name;
}

// The colour pictures drawn by Leptonica use 32 bits per pixel in memory but carry no alpha, so
// depth 24 is expected of them.
std::vector<ProbeCase> ProbeCases() {
    return {
        {"jpeg", [] { return Fixture("cover.jpg"); }, Format::JPEG, "public.jpeg", "image/jpeg", 64, 48, 24},
        {"png-rgba", [] { return Fixture("cover.png"); }, Format::PNG, "public.png", "image/png", 32, 32, 32},
        {"png-grey", [] { return LeptonicaPicture(IFF_PNG, 8); }, Format::PNG, "public.png", "image/png", 20,
         10, 8},
        {"jpeg-grey", [] { return LeptonicaPicture(IFF_JFIF_JPEG, 8); }, Format::JPEG, "public.jpeg",
         "image/jpeg", 20, 10, 8},
        {"gif", [] { return LeptonicaPicture(IFF_GIF, 8); }, Format::GIF, "com.compuserve.gif", "image/gif",
         20, 10, 8},
        {"tiff", [] { return LeptonicaPicture(IFF_TIFF_ZIP, 32); }, Format::TIFF, "public.tiff", "image/tiff",
         20, 10, 24},
        {"bmp", [] { return LeptonicaPicture(IFF_BMP, 32); }, Format::BMP, "com.microsoft.bmp", "image/bmp",
         20, 10, 24},
        {"webp", [] { return LeptonicaPicture(IFF_WEBP, 32); }, Format::WebP, "org.webmproject.webp",
         "image/webp", 20, 10, 24},
    };
}

class ProbeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeTest, KnowsTypeSizeAndDepthAndDecodes) {
    const ProbeCase &c = GetParam();
    const Bytes bytes = c.make();
    // Catches a fixture or Leptonica encoder that gave nothing, so that it is not mistaken for a
    // probing error.
    ASSERT_FALSE(bytes.empty());
    auto info = ProbeImage(bytes.data(), bytes.size());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->format, c.format);
    EXPECT_EQ(info->typeIdentifier, c.type);
    EXPECT_EQ(info->mimeType, c.mime);
    EXPECT_EQ(info->width, c.width);
    EXPECT_EQ(info->height, c.height);
    EXPECT_EQ(info->depth, c.depth);

    auto bitmap = DecodeImage(bytes);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, c.width);
    EXPECT_EQ(bitmap->height, c.height);
    // Decoding gives four bytes per pixel whatever the source depth: the grey 20 x 10 pictures
    // also come out as 800 bytes.
    EXPECT_EQ(bitmap->rgba.size(), size_t(c.width) * c.height * 4);

    // The image source over the same bytes says the same.
    CFRef<CFDataRef> data(CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size())));
    CFRef<CGImageSourceRef> source(CGImageSourceCreateWithData(data.get(), nullptr));
    ASSERT_TRUE(source);
    // The type follows the Core Foundation Get rule and stays owned by the source, so it is not
    // wrapped in CFRef. The MIME string and the properties come from Copy functions and have to be
    // released.
    EXPECT_EQ(vm::CFStringToStdString(CGImageSourceGetType(source.get())), c.type);
    CFRef<CFStringRef> mime(
        UTTypeCopyPreferredTagWithClass(CGImageSourceGetType(source.get()), kUTTagClassMIMEType));
    EXPECT_EQ(vm::CFStringToStdString(mime.get()), c.mime);
    CFRef<CFDictionaryRef> props(CGImageSourceCopyPropertiesAtIndex(source.get(), 0, nullptr));
    ASSERT_TRUE(props);
    // If the key is missing or its value cannot be read as an int, the check inside fails and -1
    // is returned, which matches no expected size or depth.
    auto number = [&](CFStringRef key) {
        int value = -1;
        auto n = static_cast<CFNumberRef>(CFDictionaryGetValue(props.get(), key));
        EXPECT_TRUE(n && CFNumberGetValue(n, kCFNumberIntType, &value));
        return value;
    };
    EXPECT_EQ(number(kCGImagePropertyPixelWidth), c.width);
    EXPECT_EQ(number(kCGImagePropertyPixelHeight), c.height);
    EXPECT_EQ(number(kCGImagePropertyDepth), c.depth);
    // These pictures hold one image, so index 1 is already past the end and gives null.
    EXPECT_EQ(CGImageSourceCopyPropertiesAtIndex(source.get(), 1, nullptr), nullptr);
}

// GoogleTest accepts only letters, digits and underscores in a test name, while case names such as
// "png-rgba" contain a dash, so they go through TestName.
INSTANTIATE_TEST_SUITE_P(Formats, ProbeTest, ::testing::ValuesIn(ProbeCases()),
                         [](const auto &info) { return vmtest::TestName(info.param.name); });

// The minimum keeps resize from lengthening a short input with zero bytes.
Bytes Truncated(Bytes bytes, size_t keep) {
    bytes.resize(std::min(keep, bytes.size()));
    return bytes;
}

// A PNG header that claims a picture far beyond what we decode.
Bytes HugePNGHeader() {
    Bytes b = Fixture("cover.png");
    b.resize(64);
    const uint32_t side = 100000;
    // In a PNG the width starts at byte 16 and the height at byte 20, each four bytes with the
    // highest first. 100000 is 0x000186A0, so each side is written as 00 01 86 A0.
    for (int i = 0; i < 2; ++i) {
        b[16 + i * 4] = uint8_t(side >> 24);
        b[17 + i * 4] = uint8_t(side >> 16);
        b[18 + i * 4] = uint8_t(side >> 8);
        b[19 + i * 4] = uint8_t(side);
    }
    return b;
}

// A GIF whose one frame claims 65535 x 65535 pixels.
Bytes HugeGIF() {
    return {'G',  'I', 'F',  '8',  '9', 'a',  10,   0,    10,   0, 0, 0, 0, // screen, no colour table
            0x2C, 0,   0,    0,    0,   0xFF, 0xFF, 0xFF, 0xFF, 0,          // image descriptor
            2,    2,   0x4C, 0x01, 0,   0x3B};
}

TEST(ImageServicesTest, UndecodableBytesAreNoImage) {
    // Three kinds of failure are mixed here: bytes of no known format, real pictures cut off
    // early, and headers whose claimed size is too large to decode. Probe, decoder and image
    // source must agree in refusing each of them.
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"empty", {}},
        {"text", Fixture("not-an-image.bin")},
        {"jpeg magic only", {0xFF, 0xD8, 0xFF, 0xE0, 0x00}},
        {"truncated jpeg", Truncated(Fixture("cover.jpg"), 300)},
        {"truncated png", Truncated(Fixture("cover.png"), 200)},
        {"truncated tiff", Truncated(LeptonicaPicture(IFF_TIFF_ZIP, 32), 60)},
        {"truncated gif", Truncated(LeptonicaPicture(IFF_GIF, 8), 40)},
        {"truncated bmp", Truncated(LeptonicaPicture(IFF_BMP, 32), 70)},
        {"huge png", HugePNGHeader()},
        {"huge gif", HugeGIF()},
    };
    // Capturing starts before the first decode and is read after the last, so a message from any
    // case fails the final check.
    vmtest::StderrCapture capture;
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ProbeImage(bytes.data(), bytes.size()));
        EXPECT_FALSE(DecodeImage(bytes.data(), bytes.size()));
        CFRef<CFDataRef> data(CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size())));
        EXPECT_EQ(CGImageSourceCreateWithData(data.get(), nullptr), nullptr);
    }
    // The length is not zero, so the null pointer itself has to be noticed before a byte is read.
    EXPECT_FALSE(ProbeImageHeader(nullptr, 10));
    EXPECT_EQ(CGImageSourceCreateWithData(nullptr, nullptr), nullptr);
    // The decoders' own complaints never reach the host's standard error.
    EXPECT_EQ(capture.finish(), "");
}

TEST(ImageServicesTest, HeaderProbeDoesNotNeedTheWholePicture) {
    // The first 100 bytes include the PNG header with its width and height, but not the whole
    // picture. ProbeImageHeader is content with that, while ProbeImage must refuse the very same
    // bytes.
    const Bytes head = Truncated(Fixture("cover.png"), 100);
    auto info = ProbeImageHeader(head.data(), head.size());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 32);
    EXPECT_FALSE(ProbeImage(head.data(), head.size()));
}

TEST(ImageServicesTest, PNGRoundTripIsExactAndKeepsTransparency) {
    auto original = DecodeImage(Fixture("cover.png"));
    ASSERT_TRUE(original);
    EXPECT_TRUE(original->hasAlpha);
    auto png = EncodePNG(*original);
    ASSERT_TRUE(png);
    auto again = DecodeImage(*png);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->hasAlpha);
    // PNG is lossless, so the pixels, alpha included, must match exactly and not just closely.
    EXPECT_EQ(again->rgba, original->rgba);
    // Depth 32 shows that the alpha channel was written to the file and not only kept in the
    // bitmap.
    EXPECT_EQ(ProbeImage(png->data(), png->size())->depth, 32);
}

TEST(ImageServicesTest, JPEGEncodingDropsTransparencyAndHonoursQuality) {
    auto original = DecodeImage(Fixture("cover.jpg"));
    ASSERT_TRUE(original);
    // Quality is judged by encoded size: the default has to fall strictly between 1.0 and 0.1, so
    // an encoder that ignored the argument would fail both comparisons.
    auto byDefault = EncodeJPEG(*original);
    auto high = EncodeJPEG(*original, 1.0);
    auto low = EncodeJPEG(*original, 0.1);
    ASSERT_TRUE(byDefault && high && low);
    EXPECT_GT(high->size(), byDefault->size());
    EXPECT_LT(low->size(), byDefault->size());
    auto info = ProbeImage(byDefault->data(), byDefault->size());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->format, Format::JPEG);
    EXPECT_EQ(info->width, 64);
    EXPECT_EQ(info->height, 48);
    EXPECT_EQ(info->depth, 24);

    // A fully transparent picture comes out white.
    Bitmap clear{2, 2, true, Pixels(16, 0)};
    // All 16 bytes are zero, that is black with alpha 0. Simply dropping the alpha would give
    // black, so a white result proves the picture was laid over white first.
    auto jpeg = EncodeJPEG(clear);
    ASSERT_TRUE(jpeg);
    auto decoded = DecodeImage(*jpeg);
    ASSERT_TRUE(decoded);
    // JPEG is lossy, so a value close to 255 is enough.
    EXPECT_GE(decoded->rgba[0], 250);
    EXPECT_FALSE(decoded->hasAlpha);
}

// The encoders must check a bitmap before reading its pixels. The cases are an empty bitmap, one
// with 10 bytes where 4 x 4 x 4 = 64 are needed, and one of zero width.
TEST(ImageServicesTest, EncodersRefuseMalformedBitmaps) {
    EXPECT_FALSE(EncodePNG(Bitmap{}));
    EXPECT_FALSE(EncodeJPEG(Bitmap{4, 4, false, Pixels(10)}));
    EXPECT_FALSE(Encode(Bitmap{0, 4, false, {}}, NSBitmapImageFileTypePNG));
}

TEST(ImageServicesTest, TypeTagsOfKnownAndUnknownTypes) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"public.jpeg", "image/jpeg", "jpeg"},      {"public.png", "image/png", "png"},
        {"com.compuserve.gif", "image/gif", "gif"}, {"public.tiff", "image/tiff", "tiff"},
        {"com.microsoft.bmp", "image/bmp", "bmp"},  {"org.webmproject.webp", "image/webp", "webp"},
    };
    // The created type string and both tags are owned by the caller, so each is held in a CFRef.
    for (const auto &[type, mime, ext] : cases) {
        CFRef<CFStringRef> t(vm::CFStringCreateFromUTF8(type));
        CFRef<CFStringRef> m(UTTypeCopyPreferredTagWithClass(t.get(), kUTTagClassMIMEType));
        CFRef<CFStringRef> e(UTTypeCopyPreferredTagWithClass(t.get(), kUTTagClassFilenameExtension));
        EXPECT_EQ(vm::CFStringToStdString(m.get()), mime);
        EXPECT_EQ(vm::CFStringToStdString(e.get()), ext);
    }
    // Null is the answer for a type that is not among the pictures, for no type at all, and for a
    // tag class other than MIME type and filename extension.
    EXPECT_EQ(UTTypeCopyPreferredTagWithClass(CFSTR("public.text"), kUTTagClassMIMEType), nullptr);
    EXPECT_EQ(UTTypeCopyPreferredTagWithClass(nullptr, kUTTagClassMIMEType), nullptr);
    EXPECT_EQ(UTTypeCopyPreferredTagWithClass(CFSTR("public.png"), CFSTR("other.class")), nullptr);
}

TEST(ImageServicesTest, WriteAndReadFiles) {
    vmtest::TempDir dir;
    const std::string path = (dir.path() / "p.bin").string();
    // The zero in the middle shows that the data is handled by length and not as a C string.
    const Bytes bytes = {1, 2, 3, 0, 4};
    EXPECT_TRUE(WriteFile(path, bytes));
    EXPECT_EQ(ReadFile(path), bytes);
    // Written directly over what is there.
    EXPECT_TRUE(WriteFile(path, {9}));
    // One byte over five leaves exactly one, so the old tail must be cut off.
    EXPECT_EQ(ReadFile(path), Bytes{9});

    // The parent folder does not exist, and the write fails rather than creating it.
    EXPECT_FALSE(WriteFile((dir.path() / "missing" / "p.bin").string(), bytes));
    EXPECT_FALSE(WriteFile("", bytes));
    EXPECT_FALSE(ReadFile((dir.path() / "none").string()));
    EXPECT_FALSE(ReadFile(dir.path().string())); // a folder

    // A planted link is not followed: its target stays as it was.
    const std::string target = (dir.path() / "target").string();
    vmtest::WriteFileBytes(target, {7, 7});
    const std::string link = (dir.path() / "link.jpg").string();
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(WriteFile(link, bytes));
    // The refusal alone is not enough: opening the link with truncation and only then giving up
    // would already have emptied the target.
    EXPECT_EQ(ReadFileBytes(target), (std::vector<unsigned char>{7, 7}));

    auto decoded = DecodeImageFile(FixturePath("cover.jpg").string());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 64);
    EXPECT_FALSE(DecodeImageFile(FixturePath("not-an-image.bin").string()));
}

// Fitting a bitmap into a box: the aspect kept, never enlarged, each pixel the
// average of those it covers.
TEST(ImageServicesTest, ScaleToFit) {
    // Builds a picture of one colour, marked as having alpha whenever the colour is not fully
    // opaque.
    auto solid = [](int w, int h, std::array<uint8_t, 4> colour) {
        Bitmap b;
        b.width = w;
        b.height = h;
        b.hasAlpha = colour[3] != 255;
        for (int i = 0; i < w * h; ++i)
            b.rgba.insert(b.rgba.end(), colour.begin(), colour.end());
        return b;
    };
    struct Case {
        int width, height, maxWidth, maxHeight;
        int expectedWidth, expectedHeight;
    };
    // The tighter side sets the scale: 640 x 480 in 512 x 512 shrinks by 512/640 = 0.8, giving 512
    // x 384. 64 x 48 already fits and keeps its size. For 1 x 100000 the width would come to about
    // 0.005, so it is held at one pixel to keep the picture from vanishing.
    for (const Case &c : {Case{640, 480, 512, 512, 512, 384}, Case{480, 640, 512, 512, 384, 512},
                          Case{64, 48, 512, 512, 64, 48}, Case{1, 100000, 512, 512, 1, 512},
                          Case{100000, 1, 512, 512, 512, 1}, Case{1000, 10, 100, 100, 100, 1}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const Bitmap scaled =
            ScaleToFit(solid(c.width, c.height, {10, 200, 30, 128}), c.maxWidth, c.maxHeight);
        EXPECT_EQ(scaled.width, c.expectedWidth);
        EXPECT_EQ(scaled.height, c.expectedHeight);
        ASSERT_EQ(scaled.rgba.size(), size_t(scaled.width) * scaled.height * 4);
        EXPECT_TRUE(scaled.hasAlpha);
        // A single colour stays that colour.
        for (size_t i = 0; i < scaled.rgba.size(); i += 4)
            ASSERT_EQ(std::vector<uint8_t>(scaled.rgba.begin() + long(i), scaled.rgba.begin() + long(i) + 4),
                      (std::vector<uint8_t>{10, 200, 30, 128}));
    }
    // Two pixels into one: their average.
    Bitmap pair = solid(2, 1, {0, 0, 0, 255});
    // The second pixel turns white. The average of 0 and 255 is 127.5, which must round up to the
    // 128 expected below.
    std::fill(pair.rgba.begin() + 4, pair.rgba.end(), uint8_t(255));
    const Bitmap one = ScaleToFit(pair, 1, 1);
    EXPECT_EQ(one.rgba, (Pixels{128, 128, 128, 255}));
    // A malformed bitmap comes back as it was.
    Bitmap bad = solid(4, 4, {1, 2, 3, 255});
    // Ten bytes stand where 64 belong, so scaling would read past the end. Getting 10 bytes back
    // shows that no scaling was tried.
    bad.rgba.resize(10);
    EXPECT_EQ(ScaleToFit(bad, 2, 2).rgba.size(), 10u);
}

// Every scaled pixel is the rounded average of the source pixels it covers,
// checked against a plain per-pixel sum on pictures with varied content.
TEST(ImageServicesTest, ScaleToFitAveragesExactly) {
    struct Case {
        int width, height, maxWidth, maxHeight;
    };
    // After a scaled decode (a little larger than the box), a large cover, odd
    // sizes, single rows and columns, pixels covering just under 4096 sources
    // (65 rows of 63) and over it.
    for (const Case &c : {Case{525, 525, 512, 512}, Case{600, 450, 512, 512}, Case{1400, 1400, 512, 512},
                          Case{7, 5, 3, 3}, Case{3000, 1, 512, 512}, Case{1, 3000, 512, 512},
                          Case{630, 650, 10, 10}, Case{1000, 100, 10, 10}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Bitmap source;
        source.width = c.width;
        source.height = c.height;
        source.rgba.resize(size_t(c.width) * size_t(c.height) * 4);
        // The fixed seed gives the same picture on each run, so a failure can be repeated.
        // Unsigned arithmetic wraps by definition, and the top byte is used because the low bits
        // of such a generator repeat after short cycles.
        uint32_t state = 12345;
        for (uint8_t &byte : source.rgba) {
            state = state * 1103515245u + 12345u;
            byte = uint8_t(state >> 24);
        }
        const Bitmap scaled = ScaleToFit(source, c.maxWidth, c.maxHeight);
        // The loops below index by the scaled size, so a wrong buffer length has to stop the test
        // here.
        ASSERT_EQ(scaled.rgba.size(), size_t(scaled.width) * size_t(scaled.height) * 4);
        for (int ty = 0; ty < scaled.height; ++ty) {
            // Each target row covers the source rows from y0 up to but not including y1. One range
            // ends where the next begins, so no source row is skipped or counted twice. Columns
            // work alike: 7 scaled to 3 splits into 0-1, 2-3 and 4-6.
            const int y0 = int(int64_t(ty) * c.height / scaled.height);
            // At least one row is kept in the range, so the count that divides the sum cannot be
            // zero.
            const int y1 = std::max(y0 + 1, int(int64_t(ty + 1) * c.height / scaled.height));
            for (int tx = 0; tx < scaled.width; ++tx) {
                const int x0 = int(int64_t(tx) * c.width / scaled.width);
                const int x1 = std::max(x0 + 1, int(int64_t(tx + 1) * c.width / scaled.width));
                const uint64_t count = uint64_t(y1 - y0) * uint64_t(x1 - x0);
                // Alpha is averaged just like the colours, and the colours are not weighted by it.
                for (int ch = 0; ch < 4; ++ch) {
                    uint64_t sum = 0;
                    for (int y = y0; y < y1; ++y)
                        for (int x = x0; x < x1; ++x)
                            sum += source.rgba[(size_t(y) * size_t(c.width) + size_t(x)) * 4 + size_t(ch)];
                    // Adding half the count before the integer division rounds to nearest, with
                    // halves going up: a sum of 255 over 2 pixels gives (255 + 1) / 2 = 128.
                    ASSERT_EQ(scaled.rgba[(size_t(ty) * size_t(scaled.width) + size_t(tx)) * 4 + size_t(ch)],
                              uint8_t((sum + count / 2) / count))
                        << "pixel " << tx << "," << ty << " channel " << ch;
                }
            }
        }
    }
}

} // namespace
