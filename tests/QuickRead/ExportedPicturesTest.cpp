// Exported pictures: every kind of picture a tag may hold comes out as a JPEG
// file that decodes to the source picture at the same size. An ordinary JPEG
// is written as its own bytes; any other picture as the decoded picture
// encoded as JPEG.

#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <leptonica/allheaders.h>

#include "../QuickPath/QuickTestSupport.h"
#include "BaseMetadata/TLPictureExport.h"
#include "EasyTagHandle.h"
#include "FullTagHandle.h"
#include "Platform/Media/ImageIO.h"
#include "Platform/Media/ImageServices.h"
#include "Platform/Media/Thumbnail.h"

using vmtest::Bytes;
using vmtest::FixturePath;
using vmtest::TempDir;

namespace {

// A picture with gradients in every channel, as Leptonica writes it: 8 grey,
// 32 RGB, or a colour-mapped (palette) picture.
PIX *TestPix(int depth, int w, int h) {
    // Depth 8 makes an 8-bit grey picture and every other depth a 32-bit one, where a pixel value
    // holds red in its top byte, then green, then blue, with alpha lowest. The divisors keep each
    // channel within a byte: in a 60x40 picture red ends at 59*255/60 = 250, and blue runs from 2
    // at the top right to 252 at the bottom left.
    PIX *pix = pixCreate(w, h, depth == 8 ? 8 : 32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixSetPixel(pix, x, y,
                        depth == 8 ? l_uint32((x + y) * 255 / (w + h))
                                   : (l_uint32(x * 255 / w) << 24) | (l_uint32(y * 255 / h) << 16) |
                                         (l_uint32((w - x + y) * 255 / (w + h)) << 8));
    return pix;
}

// Runs a Leptonica memory writer and copies its buffer into Bytes. It takes ownership of the
// picture and destroys it whether or not the write succeeds, so callers must not use their pointer
// afterwards. A writer that returns non-zero or leaves no buffer gives empty Bytes.
Bytes Written(PIX *pix, const std::function<int(l_uint8 **, size_t *, PIX *)> &write) {
    l_uint8 *data = nullptr;
    size_t size = 0;
    const int failed = write(&data, &size, pix);
    pixDestroy(&pix);
    Bytes out;
    if (!failed && data) out.assign(data, data + size);
    lept_free(data);
    return out;
}

Bytes LeptonicaJPEG(int depth, bool progressive) {
    return Written(TestPix(depth, 60, 40), [progressive](l_uint8 **d, size_t *n, PIX *p) {
        return pixWriteMemJpeg(d, n, p, 90, progressive ? 1 : 0);
    });
}

Bytes LeptonicaFile(int format, int depth) {
    return Written(TestPix(depth, 60, 40),
                   [format](l_uint8 **d, size_t *n, PIX *p) { return pixWriteMem(d, n, p, format); });
}

// The octree quantizer reduces the picture to at most 128 colours without dithering, which gives
// it a colour map. The lambda frees only the mapped copy, as Written destroys the source. A failed
// quantization is reported as 1 and so ends as empty Bytes.
Bytes PalettePNG() {
    return Written(TestPix(32, 60, 40), [](l_uint8 **d, size_t *n, PIX *p) {
        PIX *mapped = pixOctreeColorQuant(p, 128, 0);
        const int failed = mapped ? pixWriteMem(d, n, mapped, IFF_PNG) : 1;
        pixDestroy(&mapped);
        return failed;
    });
}

// The error manager must stay the first member: libjpeg hands back only a pointer to it, and the
// error handler casts that pointer to the whole struct to reach the jump buffer.
struct JpegFailure {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// A JPEG written by libjpeg itself: CMYK (Adobe, inverted as Photoshop
// writes it) or arithmetic-coded YCbCr.
Bytes LibjpegPicture(bool cmyk, bool arithmetic) {
    // The two weights c + 1 and 4 - c add up to 5 in each channel, so dividing by 5 * (w + h)
    // keeps samples below 255 while every channel gets its own slope. The largest is channel 3 at
    // the last pixel: (47*4 + 31*1)*255/400 = 139.
    const int w = 48, h = 32, components = cmyk ? 4 : 3;
    std::vector<uint8_t> pixels(size_t(w) * h * components);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < components; ++c)
                pixels[(size_t(y) * w + x) * components + c] =
                    uint8_t((x * (c + 1) + y * (4 - c)) * 255 / (5 * (w + h)));
    jpeg_compress_struct cinfo;
    JpegFailure err;
    cinfo.err = jpeg_std_error(&err.mgr);
    // The standard handler ends the process; this one jumps back to the setjmp below instead. It
    // has to be set after jpeg_std_error, which fills in the whole struct.
    err.mgr.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<JpegFailure *>(c->err)->jump, 1); };
    unsigned char *out = nullptr;
    unsigned long size = 0;
    // The jump target must be in place before the first libjpeg call that can raise an error. A
    // failure then returns empty Bytes, which the test reports as a missing source.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
        return {};
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = components;
    cinfo.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // The defaults depend on the input colour space, so that is set before this call. Arithmetic
    // coding is chosen after it, because the call resets that field too.
    jpeg_set_defaults(&cinfo);
    cinfo.arith_code = arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // jpeg_write_scanlines advances next_scanline, which both ends the loop and picks the next
        // row.
        JSAMPROW row = pixels.data() + size_t(cinfo.next_scanline) * w * components;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The buffer pointer and size are final only after jpeg_finish_compress. The memory
    // destination leaves the buffer to the caller, so it outlives the compressor and is freed here
    // after the copy.
    Bytes bytes(out, out + size);
    std::free(out);
    return bytes;
}

// The mean difference per colour channel; transparency is laid over white
// first, as the JPEG encoder lays it.
double MeanDifference(const vm::image::Bitmap &a, const vm::image::Bitmap &b) {
    // The index i - i % 4 + 3 finds the alpha byte of the pixel that sample i belongs to, and 127
    // is added to round the division. A sample of 100 with alpha 128 becomes (12800 + 32385 + 127)
    // / 255 = 177; with alpha 0 any sample becomes 255.
    auto flat = [](const vm::image::Bitmap &m, size_t i) {
        const unsigned alpha = m.rgba[i - i % 4 + 3];
        return (m.rgba[i] * alpha + 255 * (255 - alpha) + 127) / 255;
    };
    double sum = 0;
    // Both bitmaps must have the same dimensions and hold at least one pixel: the loop indexes b
    // by a's size, and the divisor is a's count of colour samples, 7200 for 60x40.
    for (size_t i = 0; i < a.rgba.size(); ++i)
        if (i % 4 != 3) sum += std::abs(int(flat(a, i)) - int(flat(b, i)));
    return sum / double(a.rgba.size() / 4 * 3);
}

struct PictureKind {
    const char *name;
    std::function<Bytes()> make;
    bool ownBytes;    // exported as the very same bytes
    double tolerance; // else: the mean difference a channel that one JPEG generation leaves
};

Bytes AlphaPNG() {
    PIX *pix = TestPix(32, 60, 40);
    // Four samples a pixel make the PNG writer keep the alpha byte; a 32-bit picture otherwise
    // counts as plain RGB.
    pixSetSpp(pix, 4);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) {
            l_uint32 v = 0;
            pixGetPixel(pix, x, y, &v);
            // Only the lowest byte, the alpha, is replaced. It rises from 0 in the left column to
            // 250 in the right one, so flattening over white matters across nearly the whole
            // picture.
            pixSetPixel(pix, x, y, (v & 0xFFFFFF00u) | l_uint32(x * 255 / 60));
        }
    return Written(pix, [](l_uint8 **d, size_t *n, PIX *p) { return pixWriteMem(d, n, p, IFF_PNG); });
}

// QuickAndFullReadsHandTheCoverOnUnchanged picks rows 0, 1 and 7 by index, so new rows belong at
// the end or those indices must follow. The tolerance is not read for rows exported as their own
// bytes.
const PictureKind kKinds[] = {
    {"baseline YCbCr JPEG", [] { return vmtest::Cover("cover.jpg"); }, true, 0},
    {"progressive YCbCr JPEG", [] { return LeptonicaJPEG(32, true); }, true, 0},
    {"grey JPEG", [] { return LeptonicaJPEG(8, false); }, true, 0},
    {"progressive grey JPEG", [] { return LeptonicaJPEG(8, true); }, true, 0},
    {"CMYK JPEG", [] { return LibjpegPicture(true, false); }, false, 6},
    {"arithmetic-coded JPEG", [] { return LibjpegPicture(false, true); }, false, 6},
    // Random pixels: far from what a JPEG keeps, but still the same picture.
    {"RGBA PNG of noise", [] { return vmtest::Cover("cover.png"); }, false, 45},
    {"RGBA PNG", [] { return AlphaPNG(); }, false, 6},
    {"grey PNG", [] { return LeptonicaFile(IFF_PNG, 8); }, false, 6},
    {"palette PNG", [] { return PalettePNG(); }, false, 8},
    {"GIF", [] { return LeptonicaFile(IFF_GIF, 8); }, false, 6},
    {"BMP", [] { return LeptonicaFile(IFF_BMP, 32); }, false, 6},
    {"TIFF", [] { return LeptonicaFile(IFF_TIFF_ZIP, 32); }, false, 6},
    {"WebP", [] { return LeptonicaFile(IFF_WEBP, 32); }, false, 6},
};

TEST(ExportedPictures, EveryKindDecodesToTheSourcePictureAtItsSize) {
    for (const PictureKind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const Bytes source = kind.make();
        ASSERT_FALSE(source.empty());
        EXPECT_EQ(vm::image::IsPlainJPEG(source.data(), source.size()), kind.ownBytes);
        const auto original = vm::image::DecodeImage(source);
        ASSERT_TRUE(original);

        std::vector<std::string> paths;
        vm::ExportPictureBytes(source.data(), source.size(), paths);
        ASSERT_EQ(paths.size(), 1u);
        const Bytes exported = vmtest::ReadFileBytes(paths[0]);
        // The file is removed as soon as its bytes are in memory, so a failing check further down
        // leaves nothing behind.
        std::filesystem::remove(paths[0]);
        auto info = vm::image::ProbeImage(exported.data(), exported.size());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->format, vm::image::Format::JPEG);
        const auto decoded = vm::image::DecodeImage(exported);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, original->width);
        EXPECT_EQ(decoded->height, original->height);
        if (kind.ownBytes) {
            EXPECT_EQ(exported, source);
            continue;
        }
        // Today's result: the decoded picture as the encoder writes it, in
        // sRGB, one JPEG generation away from the source.
        const auto encoded = vm::image::EncodeJPEG(*original);
        ASSERT_TRUE(encoded);
        // Byte equality holds only while the exporter encodes with the same settings as
        // EncodeJPEG's defaults; a change of quality on one side alone fails here.
        EXPECT_EQ(exported, *encoded);
        EXPECT_LT(MeanDifference(*decoded, *original), kind.tolerance);
    }
}

TEST(ExportedPictures, BrokenPicturesAreNotExported) {
    const Bytes jpeg = vmtest::Cover("cover.jpg");
    Bytes cut(jpeg.begin(), jpeg.end() - 40);
    // The first 200 bytes plus FF D9, the JPEG end marker, form a file that starts and ends
    // properly but carries no image data. A check of the first and last bytes alone would accept
    // it.
    Bytes noScan(jpeg.begin(), jpeg.begin() + 200);
    noScan.push_back(0xFF);
    noScan.push_back(0xD9);
    const std::vector<std::pair<const char *, Bytes>> cases = {
        {"JPEG cut short", cut},
        {"JPEG headers and an end marker, no scan", noScan},
        {"text", vmtest::Cover("not-an-image.bin")},
    };
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(vm::image::IsPlainJPEG(bytes.data(), bytes.size()));
        EXPECT_FALSE(vm::image::ProbeImage(bytes.data(), bytes.size()));
        std::vector<std::string> paths;
        vm::ExportPictureBytes(bytes.data(), bytes.size(), paths);
        EXPECT_TRUE(paths.empty());
    }
    // Bytes after the end marker (a tagger's padding) keep a JPEG whole.
    Bytes padded = jpeg;
    // Zero padding means the end marker is no longer at the end of the data, so the check has to
    // find it further in.
    padded.insert(padded.end(), 64, 0);
    EXPECT_TRUE(vm::image::IsPlainJPEG(padded.data(), padded.size()));
}

TEST(ExportedPictures, QuickAndFullReadsHandTheCoverOnUnchanged) {
    TempDir dir;
    // Two JPEGs that pass through as they are and one PNG with alpha that the quick read must
    // convert.
    for (const PictureKind &kind : {kKinds[0], kKinds[1], kKinds[7]}) {
        SCOPED_TRACE(kind.name);
        const Bytes cover = kind.make();
        const auto picture = dir.path() / "picture";
        vmtest::WriteFileBytes(picture, cover);
        const auto path = dir.path() / "cover.mp3";
        std::filesystem::copy_file(FixturePath("sample.mp3"), path,
                                   std::filesystem::copy_options::overwrite_existing);
        // Existing APIC frames are deleted first, so both reads should find exactly one picture.
        // The frame says image/jpeg even for the PNG, so the expected results cannot come from the
        // declared type.
        auto r = vmtest::RunPython(R"(
import sys
from mutagen.id3 import ID3, APIC
tags = ID3(sys.argv[1])
tags.delall('APIC')
tags.add(APIC(encoding=0, mime='image/jpeg', type=3, desc='', data=open(sys.argv[2], 'rb').read()))
tags.save(sys.argv[1])
)",
                                   {path.string(), picture.string()});
        if (r.exitStatus != 0) GTEST_SKIP() << "mutagen not available: " << r.err;

        EasyTagHandle quick(path.string());
        ASSERT_TRUE(quick.audioMetadata());
        ASSERT_TRUE(quick.audioMetadata()->artworks());
        const std::vector<std::string> quickPaths = *quick.audioMetadata()->artworks();
        ASSERT_EQ(quickPaths.size(), 1u);
        const Bytes exported = vmtest::ReadFileBytes(quickPaths[0]);
        // The PNG cover has to come out of the quick read re-encoded, hence different bytes, while
        // the full read below must return it untouched.
        if (kind.ownBytes)
            EXPECT_EQ(exported, cover);
        else
            EXPECT_NE(exported, cover);
        // The full read writes every accepted picture's bytes as they are.
        FullTagHandle full(path.string());
        auto record = full.audioMetadata();
        ASSERT_TRUE(record);
        ASSERT_TRUE(record->artworks());
        const std::vector<std::string> fullPaths = *record->artworks();
        ASSERT_EQ(fullPaths.size(), 1u);
        EXPECT_EQ(vmtest::ReadFileBytes(fullPaths[0]), cover);
        for (const auto &p : quickPaths)
            std::filesystem::remove(p);
        for (const auto &p : fullPaths)
            std::filesystem::remove(p);
    }
}

// Thumbnails of large JPEGs are decoded at a reduced scale: the result has
// the size and the look of the whole picture scaled down.
TEST(ExportedPictures, ThumbnailOfALargeJPEGMatchesTheWholeDecodeScaled) {
    // Landscape, portrait, a square barely over the 512 box, and a picture that already fits
    // inside it.
    for (const auto &[w, h] :
         std::vector<std::pair<int, int>>{{1400, 1000}, {700, 1300}, {520, 520}, {300, 200}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const Bytes jpeg = Written(TestPix(32, w, h), [](l_uint8 **d, size_t *n, PIX *p) {
            return pixWriteMemJpeg(d, n, p, 90, 0);
        });
        ASSERT_FALSE(jpeg.empty());
        const auto whole = vm::image::DecodeImage(jpeg);
        ASSERT_TRUE(whole);
        // The expected size comes from ScaleToFit itself, so the test also holds the thumbnail to
        // the same rounding of the shorter side.
        const auto expected = vm::image::ScaleToFit(*whole, 512, 512);
        const auto thumbnail = vm::CreateThumbnailFromPicture(jpeg.data(), jpeg.size(), 512, 512);
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->width, expected.width);
        EXPECT_EQ(thumbnail->height, expected.height);
        EXPECT_LT(MeanDifference(*thumbnail, expected), 3.0);
    }
}

} // namespace
