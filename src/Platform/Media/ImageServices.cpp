// JPEG and PNG go through libjpeg and libpng directly, with error handlers
// that keep quiet; GIF, TIFF, BMP and WebP through Leptonica, whose messages
// are switched off once per process.

#include "Platform/Media/ImageServices.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <jerror.h>
#include <jpeglib.h>
#include <leptonica/allheaders.h>
#include <png.h>

namespace vm::image {
namespace {

// 512 MiB. ReadFile holds both the reported size and the bytes actually read against it.
constexpr size_t kMaxFileBytes = size_t(1) << 29;

// The severity and the stderr handler are settings of the whole process, so call_once lets threads
// arrive together and still set them one time. LeptHeader and LeptDecode call this before they
// touch Leptonica.
void QuietLeptonica() {
    static std::once_flag once;
    std::call_once(once, [] {
        setMsgSeverity(L_SEVERITY_NONE);
        leptSetStderrHandler([](const char *) {});
    });
}

struct TypeEntry {
    Format format;
    const char *identifier;
    const char *mime;
    const char *extension;
};
constexpr TypeEntry kTypes[] = {
    {Format::JPEG, "public.jpeg", "image/jpeg", "jpeg"},
    {Format::PNG, "public.png", "image/png", "png"},
    {Format::GIF, "com.compuserve.gif", "image/gif", "gif"},
    {Format::TIFF, "public.tiff", "image/tiff", "tiff"},
    {Format::BMP, "com.microsoft.bmp", "image/bmp", "bmp"},
    {Format::WebP, "org.webmproject.webp", "image/webp", "webp"},
};

// Each format SniffFormat can return has its row in kTypes. A Format without a row would be
// described by the first one, as JPEG, so a new format needs a row before it is used.
const TypeEntry &EntryFor(Format format) {
    for (const auto &e : kTypes)
        if (e.format == format) return e;
    return kTypes[0];
}

// Judges by the leading bytes alone and tests the length before each comparison, so short input is
// never read past its end. A match says nothing about the rest of the data; the probes and
// decoders settle that.
std::optional<Format> SniffFormat(const uint8_t *d, size_t n) {
    if (!d) return std::nullopt;
    if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return Format::JPEG;
    if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return Format::PNG;
    if (n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0)) return Format::GIF;
    if (n >= 4 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0)) return Format::TIFF;
    // Two letters are a weak signature, so at least the 14 bytes of a BMP file header must be
    // there as well.
    if (n >= 14 && d[0] == 'B' && d[1] == 'M') return Format::BMP;
    if (n >= 12 && std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WEBP", 4) == 0) return Format::WebP;
    return std::nullopt;
}

// The product is taken in 64 bits: two 32-bit sides cannot overflow it, so a huge width and height
// cannot wrap round to a small pixel count.
bool SizeAcceptable(uint64_t w, uint64_t h) {
    return w > 0 && h > 0 && w * h <= kMaxPixels;
}

ImageInfo MakeInfo(Format format, int w, int h, int depth) {
    const auto &e = EntryFor(format);
    return ImageInfo{format, e.identifier, e.mime, w, h, depth};
}

// ---- JPEG ------------------------------------------------------------------

struct JpegError {
    // Must stay the first member: libjpeg knows only the address of mgr, and the handlers cast
    // that back to the whole JpegError.
    jpeg_error_mgr mgr;
    jmp_buf jump;
    bool truncated;
};

void JpegErrorExit(j_common_ptr cinfo) {
    auto *err = reinterpret_cast<JpegError *>(cinfo->err);
    // libjpeg requires that error_exit does not return. The jump lands in the setjmp branch of
    // JpegRead or JpegWrite, which destroys the libjpeg object and reports failure.
    longjmp(err->jump, 1);
}
void JpegQuietMessage(j_common_ptr) {}
// Warnings are kept quiet; data that ends before the picture does is noted.
void JpegQuietEmit(j_common_ptr cinfo, int level) {
    auto *err = reinterpret_cast<JpegError *>(cinfo->err);
    // libjpeg passes a negative level for warnings and zero or more for trace messages. At the end
    // of the data it warns and carries on with an invented end marker, so this flag is how
    // JpegRead learns that the picture was cut short.
    if (level < 0 && err->mgr.msg_code == JWRN_JPEG_EOF) err->truncated = true;
}

void InstallQuietJpegErrors(JpegError &err) {
    // Fills in every default handler, so it has to run before the three replacements below or it
    // would overwrite them.
    jpeg_std_error(&err.mgr);
    err.truncated = false;
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.output_message = JpegQuietMessage;
    err.mgr.emit_message = JpegQuietEmit;
}

// The segments of a JPEG as far as a probe needs them: the frame's coding
// process, and whether its scans are followed by the end marker.
struct JpegLayout {
    uint8_t frameMarker = 0;
    bool whole = false;
};

// Walks the marker segments from SOI to the first scan without decoding,
// then looks for the end marker after it. Entropy-coded data never holds
// 0xFF 0xD9 (a 0xFF there is followed by 0x00 or a restart marker), so one
// found after the first scan ends the picture, and data cut short has none.
JpegLayout WalkJpeg(const uint8_t *d, size_t n) {
    JpegLayout layout;
    // The default layout, with no frame marker and not whole, is the answer for anything that
    // breaks the marker structure.
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return layout;
    size_t pos = 2;
    int frames = 0;
    while (pos < n) {
        if (d[pos] != 0xFF) return layout;
        // A marker may be preceded by any number of 0xFF fill bytes, so the whole run is skipped
        // and the first other byte is the marker code.
        while (pos < n && d[pos] == 0xFF)
            ++pos;
        if (pos >= n) return layout;
        const uint8_t marker = d[pos++];
        if (marker == 0x00 || marker == 0xD8 || marker == 0xD9) return layout;
        // Restart markers and 0x01 stand alone without a length field; reading one here would take
        // the next marker for a length.
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
        if (pos + 2 > n) return layout;
        // Big-endian, and it counts its own two bytes but not the marker: 0x00 0x10 means 16 bytes
        // from pos on, 14 of them payload. A length below 2 is therefore malformed.
        const size_t length = (size_t(d[pos]) << 8) | d[pos + 1];
        if (length < 2 || pos + length > n) return layout;
        pos += length;
        // Frame headers lie in 0xC0 to 0xCF, but 0xC4 (Huffman tables), 0xC8 (reserved) and 0xCC
        // (arithmetic conditioning) share that range without starting a frame.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            ++frames;
            layout.frameMarker = marker;
        }
        if (marker != 0xDA) continue;
        // At the first scan exactly one frame header must have been seen: a scan without one
        // cannot be decoded, and several would make frameMarker ambiguous.
        if (frames != 1) return layout;
        // The last 0xFF 0xD9 of the bytes, searched from their end.
        for (size_t i = n - 1; i > pos; --i)
            if (d[i] == 0xD9 && d[i - 1] == 0xFF) {
                layout.whole = true;
                break;
            }
        return layout;
    }
    return layout;
}

struct JpegHeader {
    ImageInfo info;
    J_COLOR_SPACE colorSpace = JCS_UNKNOWN;
    int precision = 0;
};

// Reads the header and, when bitmap is given, the pixels, scaled by
// scaleEighths / 8. Kept free of C++ objects with destructors between setjmp
// and longjmp.
bool JpegRead(const uint8_t *data, size_t size, JpegHeader *header, Bitmap *bitmap, int scaleEighths = 8) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    InstallQuietJpegErrors(err);
    cinfo.err = &err.mgr;
    // Volatile because it changes after setjmp: without that its value would be indeterminate in
    // the error branch, which has to free it. It stays null unless the picture is CMYK.
    uint8_t *volatile row = nullptr;
    // Every libjpeg error after this point arrives here by longjmp. The bitmap may then be partly
    // filled, so callers must not use it when the result is false.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::free(row);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    // The size is checked on the header alone, before any pixel memory is reserved.
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK ||
        !SizeAcceptable(cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (header) {
        // Depth is bits per pixel over all components: 3 components of 8 bits give 24, a greyscale
        // picture 8.
        header->info =
            MakeInfo(Format::JPEG, static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height),
                     cinfo.num_components * cinfo.data_precision);
        header->colorSpace = cinfo.jpeg_color_space;
        header->precision = cinfo.data_precision;
    }
    if (!bitmap) {
        jpeg_destroy_decompress(&cinfo);
        return true;
    }
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // Files with an Adobe marker store CMYK inverted, with 255 for no ink; the row loop brings the
    // others to the same form.
    const bool inverted = cinfo.saw_Adobe_marker;
    // libjpeg turns YCCK into CMYK but neither of them into RGB, so those pictures are converted
    // by hand below. The others come out as RGBA with alpha already set to 255.
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    cinfo.scale_num = static_cast<unsigned>(std::clamp(scaleEighths, 1, 8));
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    // Valid only after jpeg_start_decompress, which works out the scaled size. The header above
    // keeps the unscaled one.
    const size_t w = cinfo.output_width, h = cinfo.output_height;
    bitmap->width = static_cast<int>(w);
    bitmap->height = static_cast<int>(h);
    bitmap->hasAlpha = false;
    bool allocated = true;
    try {
        // Every byte is written below: the decoder fills RGBA rows whole.
        bitmap->rgba.resize(w * h * 4);
    } catch (...) {
        // The failure is only noted here and the jump made further down, so that longjmp does not
        // leave an active catch handler.
        allocated = false;
    }
    // RGB pictures decode straight into the bitmap's rows; CMYK ones go
    // through one row of their own.
    if (allocated && cmyk) row = static_cast<uint8_t *>(std::malloc(w * 4));
    // Reuses the error branch for cleanup; free accepts the null row of a failed allocation.
    if (!allocated || (cmyk && !row)) longjmp(err.jump, 1);
    while (cinfo.output_scanline < cinfo.output_height) {
        const size_t y = cinfo.output_scanline;
        uint8_t *out = bitmap->rgba.data() + y * w * 4;
        if (!cmyk) {
            JSAMPROW rows[8];
            // Offers up to eight rows a call. libjpeg may deliver fewer, so the loop starts again
            // from output_scanline and does not assume that count rows were written.
            const size_t count = std::min<size_t>(8, h - y);
            for (size_t i = 0; i < count; ++i)
                rows[i] = out + i * w * 4;
            if (jpeg_read_scanlines(&cinfo, rows, JDIMENSION(count)) == 0) break;
            continue;
        }
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
        for (size_t x = 0; x < w; ++x) {
            unsigned c = row[x * 4], m = row[x * 4 + 1], yy = row[x * 4 + 2], k = row[x * 4 + 3];
            // From here on 255 means no ink, so each colour is its own value scaled by black: c =
            // 255 with k = 128 gives a red of 128, and k = 0 gives black whatever the colours are.
            if (!inverted) c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
            out[x * 4] = static_cast<uint8_t>(c * k / 255);
            out[x * 4 + 1] = static_cast<uint8_t>(m * k / 255);
            out[x * 4 + 2] = static_cast<uint8_t>(yy * k / 255);
            out[x * 4 + 3] = 0xFF;
        }
    }
    // A picture whose data ends early is not taken (its rest would be grey,
    // and rows never decoded are unset).
    const bool complete = !err.truncated && cinfo.output_scanline == cinfo.output_height;
    // After an early break this raises a libjpeg error for the missing rows and ends in the error
    // branch. Otherwise it reads on to the end marker and may still find the data short, which is
    // why truncated is tested again after it.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::free(row);
    return complete && !err.truncated;
}

// pixels: rows of 3 (RGB) or 4 (RGBA, alpha ignored) bytes per pixel.
bool JpegWrite(const uint8_t *pixels, int components, int w, int h, int quality, unsigned char **out,
               unsigned long *outSize) {
    jpeg_compress_struct cinfo;
    JpegError err;
    InstallQuietJpegErrors(err);
    cinfo.err = &err.mgr;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    // With a null *out libjpeg allocates the buffer itself with malloc; after success it belongs
    // to the caller, who frees it with free.
    jpeg_mem_dest(&cinfo, out, outSize);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 4 ? JCS_EXT_RGBX : JCS_RGB;
    // The defaults depend on in_color_space, so that is set before, and they include a quality, so
    // jpeg_set_quality has to follow. A negative quality keeps the library's default.
    jpeg_set_defaults(&cinfo);
    if (quality >= 0) jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = size_t(w) * size_t(components);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[8];
        // The last group is cut to the rows left: a height of 20 is written as 8, 8 and 4.
        const JDIMENSION count = std::min<JDIMENSION>(8, cinfo.image_height - cinfo.next_scanline);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = const_cast<uint8_t *>(pixels) + size_t(cinfo.next_scanline + i) * stride;
        jpeg_write_scanlines(&cinfo, rows, count);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// ---- PNG -------------------------------------------------------------------

std::optional<ImageInfo> PngHeader(const uint8_t *d, size_t n) {
    // 33 bytes are the 8-byte signature and the whole IHDR chunk: length 4, type 4, data 13, CRC
    // 4. The width therefore starts at 16 and the bit depth at 24.
    if (n < 33 || std::memcmp(d + 12, "IHDR", 4) != 0) return std::nullopt;
    auto be32 = [](const uint8_t *p) {
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    };
    const uint32_t w = be32(d + 16), h = be32(d + 20);
    const int bitDepth = d[24], colorType = d[25];
    int channels = 0;
    // Samples per pixel by PNG colour type. A palette picture (3) counts as one channel, so 8-bit
    // indices report a depth of 8, and 8-bit RGBA (6) reports 32.
    switch (colorType) {
    case 0:
        channels = 1;
        break;
    case 2:
        channels = 3;
        break;
    case 3:
        channels = 1;
        break;
    case 4:
        channels = 2;
        break;
    case 6:
        channels = 4;
        break;
    default:
        return std::nullopt;
    }
    if (!SizeAcceptable(w, h) || bitDepth == 0 || bitDepth > 16) return std::nullopt;
    return MakeInfo(Format::PNG, static_cast<int>(w), static_cast<int>(h), bitDepth * channels);
}

bool PngDecode(const uint8_t *d, size_t n, Bitmap &bitmap) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, d, n)) {
        png_image_free(&img);
        return false;
    }
    // Tested between the two halves of libpng's simplified read, before the bitmap is sized from
    // these numbers.
    if (!SizeAcceptable(img.width, img.height)) {
        png_image_free(&img);
        return false;
    }
    // Has to be read before the next line replaces the file's own format with the one wanted for
    // output.
    const bool alpha = (img.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    img.format = PNG_FORMAT_RGBA;
    bitmap.width = static_cast<int>(img.width);
    bitmap.height = static_cast<int>(img.height);
    bitmap.hasAlpha = alpha;
    bitmap.rgba.resize(PNG_IMAGE_SIZE(img));
    // A row stride of 0 asks for tightly packed rows, which is the layout Bitmap uses.
    if (!png_image_finish_read(&img, nullptr, bitmap.rgba.data(), 0, nullptr)) {
        png_image_free(&img);
        return false;
    }
    png_image_free(&img);
    return true;
}

// ---- Leptonica (GIF, TIFF, BMP, WebP) --------------------------------------

// Leptonica reads every frame of a GIF into memory before it tells a size:
// add up the frames' sizes from the blocks first.
bool GifSizeAcceptable(const uint8_t *d, size_t n) {
    // 13 bytes are the 6-byte signature and the 7-byte screen descriptor, whose flags are at
    // offset 10.
    if (n < 13) return false;
    uint64_t pixels = 0;
    size_t pos = 13;
    // The low three bits give the colour table's size as 2^(bits + 1) entries of 3 bytes: bits = 7
    // skips 3 << 8 = 768 bytes.
    if (d[10] & 0x80) pos += 3u << ((d[10] & 7) + 1);
    // Sub-blocks are a length byte and that many bytes, up to a zero length. Steps over that
    // terminator too, and returns false when the data ends before it.
    auto skipSubBlocks = [&]() {
        while (pos < n && d[pos] != 0)
            pos += size_t(d[pos]) + 1;
        if (pos >= n) return false;
        ++pos;
        return true;
    };
    while (pos < n) {
        const uint8_t kind = d[pos];
        if (kind == 0x3B) break;
        if (kind == 0x21) {
            // Passes the introducer and the label; what follows, whatever the extension, is a
            // chain of sub-blocks.
            pos += 2;
            if (!skipSubBlocks()) return false;
        } else if (kind == 0x2C) {
            if (pos + 10 > n) return false;
            // Little-endian sides of this frame. The total is compared after every frame, so many
            // small frames are refused as surely as one large one, and the sum stays far from
            // overflowing.
            const uint64_t w = d[pos + 5] | (d[pos + 6] << 8), h = d[pos + 7] | (d[pos + 8] << 8);
            const uint8_t flags = d[pos + 9];
            pixels += w * h;
            if (pixels > kMaxPixels) return false;
            pos += 10;
            if (flags & 0x80) pos += 3u << ((flags & 7) + 1);
            pos += 1; // LZW minimum code size
            if (!skipSubBlocks()) return false;
        } else {
            return false;
        }
    }
    return pixels > 0;
}

struct PixDeleter {
    // pixDestroy wants the address of the pointer and clears it; here that is only the local copy.
    void operator()(PIX *p) const { pixDestroy(&p); }
};

std::optional<ImageInfo> LeptHeader(Format format, const uint8_t *d, size_t n) {
    QuietLeptonica();
    if (format == Format::GIF && !GifSizeAcceptable(d, n)) return std::nullopt;
    l_int32 fmt = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
    if (pixReadHeaderMem(d, n, &fmt, &w, &h, &bps, &spp, &cmap) != 0) return std::nullopt;
    // Negative sides become 0, which SizeAcceptable refuses, instead of turning into huge unsigned
    // numbers.
    if (!SizeAcceptable(static_cast<uint64_t>(w > 0 ? w : 0), static_cast<uint64_t>(h > 0 ? h : 0)))
        return std::nullopt;
    return MakeInfo(format, w, h, bps * spp);
}

bool LeptDecode(const uint8_t *d, size_t n, Bitmap &bitmap) {
    QuietLeptonica();
    std::unique_ptr<PIX, PixDeleter> pix(pixReadMem(d, n));
    if (!pix) return false;
    const bool alpha = pixGetSpp(pix.get()) == 4 && pixGetDepth(pix.get()) == 32;
    // pixClone only adds a reference to the same image, so both holders can destroy their pointer
    // independently. Other depths, including palette pictures, are expanded to 32 bits.
    std::unique_ptr<PIX, PixDeleter> rgb(pixGetDepth(pix.get()) == 32 ? pixClone(pix.get())
                                                                      : pixConvertTo32(pix.get()));
    if (!rgb) return false;
    const l_int32 w = pixGetWidth(rgb.get()), h = pixGetHeight(rgb.get()), wpl = pixGetWpl(rgb.get());
    if (!SizeAcceptable(static_cast<uint64_t>(w), static_cast<uint64_t>(h))) return false;
    const l_uint32 *data = pixGetData(rgb.get());
    bitmap.width = w;
    bitmap.height = h;
    bitmap.hasAlpha = alpha;
    bitmap.rgba.resize(size_t(w) * size_t(h) * 4);
    uint8_t *out = bitmap.rgba.data();
    for (l_int32 y = 0; y < h; ++y) {
        // wpl is Leptonica's row stride in 32-bit words. Pixels are taken apart by shifts, red in
        // the highest byte, so the result does not depend on the machine's byte order.
        const l_uint32 *line = data + size_t(y) * size_t(wpl);
        for (l_int32 x = 0; x < w; ++x) {
            const l_uint32 v = line[x];
            *out++ = static_cast<uint8_t>(v >> 24);
            *out++ = static_cast<uint8_t>(v >> 16);
            *out++ = static_cast<uint8_t>(v >> 8);
            *out++ = alpha ? static_cast<uint8_t>(v) : 0xFF;
        }
    }
    return true;
}

uint32_t BE32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint32_t LE32(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// IHDR first, image data, and chunks that run on to IEND (CRCs unchecked).
bool PngWhole(const uint8_t *d, size_t n) {
    // Starts behind the 8-byte signature. Each step takes 12 bytes of framing (length, type, CRC)
    // plus the chunk's data.
    size_t pos = 8;
    bool first = true, data = false;
    while (pos + 12 <= n) {
        const uint32_t length = BE32(d + pos);
        const uint8_t *type = d + pos + 4;
        // The loop condition guarantees pos + 12 <= n, so the subtraction cannot wrap, and
        // comparing this way round avoids adding an untested length to pos.
        if (length > 0x7FFFFFFFu || n - pos - 12 < length) return false;
        // Refuses both a first chunk that is not IHDR and a second IHDR later on.
        if (first != (std::memcmp(type, "IHDR", 4) == 0)) return false;
        first = false;
        if (std::memcmp(type, "IDAT", 4) == 0) data = true;
        if (std::memcmp(type, "IEND", 4) == 0) return data;
        pos += 12 + size_t(length);
    }
    return false;
}

// The rows of an uncompressed BMP lie within the bytes.
bool BmpWhole(const uint8_t *d, size_t n) {
    if (n < 30) return false;
    const uint32_t offset = LE32(d + 10), headerSize = LE32(d + 14);
    if (headerSize < 40 || n < 34) return headerSize == 12 || n >= offset; // old OS/2 headers: offset only
    // Either side can be negative in the file; a negative height marks rows stored from the top
    // down. Kept in 64 bits so that negating the smallest 32-bit value cannot overflow.
    const int64_t w = int32_t(LE32(d + 18)), h = int32_t(LE32(d + 22));
    const unsigned bits = d[28] | (d[29] << 8);
    const uint32_t compression = LE32(d + 30);
    // Run-length coded rows have no fixed length to add up, so only the start of the pixel data
    // can be checked.
    if (compression != 0 && compression != 3) return offset < n; // run-length coded rows
    // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 * 4 = 12 bytes.
    const uint64_t rowBytes = (uint64_t(w < 0 ? -w : w) * bits + 31) / 32 * 4;
    return uint64_t(offset) + rowBytes * uint64_t(h < 0 ? -h : h) <= n;
}

// The RIFF container holds all it claims.
bool WebPWhole(const uint8_t *d, size_t n) {
    // The RIFF size field leaves out the 8 bytes of the tag and of the field itself.
    return n >= 20 && uint64_t(LE32(d + 4)) + 8 <= n;
}

// Pairs the header read of each format with a check that the data runs to its end, as cheaply as
// the format allows. The caller has already matched the format by its signature.
std::optional<ImageInfo> ProbeWhole(Format format, const uint8_t *d, size_t n) {
    switch (format) {
    case Format::JPEG: {
        JpegHeader header;
        if (!WalkJpeg(d, n).whole || !JpegRead(d, n, &header, nullptr)) return std::nullopt;
        return header.info;
    }
    case Format::PNG: {
        auto info = PngHeader(d, n);
        if (!info || !PngWhole(d, n)) return std::nullopt;
        return info;
    }
    case Format::GIF:
        // LeptHeader walks a GIF's blocks to its end.
        return LeptHeader(format, d, n);
    case Format::BMP:
    case Format::WebP: {
        auto info = LeptHeader(format, d, n);
        if (!info || !(format == Format::BMP ? BmpWhole(d, n) : WebPWhole(d, n))) return std::nullopt;
        return info;
    }
    // A TIFF's directories and strips may lie anywhere in the file, so decoding it is the test.
    // LeptHeader goes first because it refuses oversized pictures before any are decoded.
    case Format::TIFF: {
        auto info = LeptHeader(format, d, n);
        Bitmap bitmap;
        if (!info || !LeptDecode(d, n, bitmap)) return std::nullopt;
        return info;
    }
    }
    return std::nullopt;
}

// The bitmap at exactly the size (each pixel the average of those it covers).
Bitmap ScaleToSize(const Bitmap &bitmap, int targetW, int targetH);

// Guards the encoders and the decoders' results: with it, indexing rgba by width, height and 4
// bytes per pixel stays in range.
bool ValidBitmap(const Bitmap &b) {
    return b.width > 0 && b.height > 0 && SizeAcceptable(uint64_t(b.width), uint64_t(b.height)) &&
           b.rgba.size() == size_t(b.width) * size_t(b.height) * 4;
}

} // namespace

// Reads the header without asking whether the picture is all there, unlike ProbeImage, so JPEG or
// PNG data cut short after its header still gets an answer.
std::optional<ImageInfo> ProbeImageHeader(const uint8_t *data, size_t size) {
    try {
        auto format = SniffFormat(data, size);
        if (!format) return std::nullopt;
        switch (*format) {
        case Format::JPEG: {
            JpegHeader header;
            if (!JpegRead(data, size, &header, nullptr)) return std::nullopt;
            return header.info;
        }
        case Format::PNG:
            return PngHeader(data, size);
        default:
            return LeptHeader(*format, data, size);
        }
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<ImageInfo> ProbeImage(const uint8_t *data, size_t size) {
    try {
        auto format = SniffFormat(data, size);
        if (!format) return std::nullopt;
        return ProbeWhole(*format, data, size);
    } catch (...) {
        return std::nullopt;
    }
}

bool IsPlainJPEG(const uint8_t *data, size_t size) {
    try {
        if (SniffFormat(data, size) != Format::JPEG) return false;
        const JpegLayout layout = WalkJpeg(data, size);
        // Baseline, extended sequential and progressive Huffman coding; not
        // lossless, hierarchical or arithmetic coding.
        if (!layout.whole || layout.frameMarker < 0xC0 || layout.frameMarker > 0xC2) return false;
        JpegHeader header;
        // The header is read a second time, by libjpeg, because WalkJpeg does not look inside the
        // segments for precision or colour space.
        if (!JpegRead(data, size, &header, nullptr) || header.precision != 8) return false;
        return header.colorSpace == JCS_YCbCr || header.colorSpace == JCS_GRAYSCALE;
    } catch (...) {
        return false;
    }
}

std::optional<Bitmap> DecodeImage(const uint8_t *data, size_t size) {
    try {
        auto format = SniffFormat(data, size);
        if (!format) return std::nullopt;
        Bitmap bitmap;
        bool ok = false;
        switch (*format) {
        case Format::JPEG:
            ok = JpegRead(data, size, nullptr, &bitmap);
            break;
        case Format::PNG:
            ok = PngDecode(data, size, bitmap);
            break;
        default:
            // Leptonica decodes before it checks sizes: look at the header first.
            ok = LeptHeader(*format, data, size) && LeptDecode(data, size, bitmap);
            break;
        }
        if (!ok || !ValidBitmap(bitmap)) return std::nullopt;
        return bitmap;
    } catch (...) {
        return std::nullopt;
    }
}

// For a JPEG the decoder itself shrinks the picture first, which saves decoding and averaging
// pixels that would be thrown away. Other formats are decoded whole and then scaled.
std::optional<Bitmap> DecodeImageToFit(const uint8_t *data, size_t size, int maxWidth, int maxHeight) {
    try {
        if (maxWidth <= 0 || maxHeight <= 0) return std::nullopt;
        if (SniffFormat(data, size) != Format::JPEG) {
            auto bitmap = DecodeImage(data, size);
            if (!bitmap) return std::nullopt;
            return ScaleToFit(*bitmap, maxWidth, maxHeight);
        }
        JpegHeader header;
        if (!JpegRead(data, size, &header, nullptr)) return std::nullopt;
        const int w = header.info.width, h = header.info.height;
        const Size target = FitSize(w, h, maxWidth, maxHeight);
        // The decoder's output is ceil(side * eighths / 8) on each side.
        int eighths = 1;
        // Finds the smallest eighth that still covers the target on both sides. For 4000 x 3000
        // into 600 x 600 the target is 600 x 450: one eighth gives a width of 500, too small, and
        // two give 1000 x 750, from which the last step averages down. Eight eighths always
        // suffice, since FitSize never enlarges.
        while (eighths < 8 && ((int64_t(w) * eighths + 7) / 8 < target.width ||
                               (int64_t(h) * eighths + 7) / 8 < target.height))
            ++eighths;
        Bitmap bitmap;
        if (!JpegRead(data, size, nullptr, &bitmap, eighths) || !ValidBitmap(bitmap)) return std::nullopt;
        return ScaleToSize(bitmap, target.width, target.height);
    } catch (...) {
        return std::nullopt;
    }
}

// The 1.0 keeps small pictures at their own size. Both sides must be positive, as the callers here
// ensure. The lower limit of 1 matters for thin pictures: 1000 x 10 into 32 x 32 scales the height
// to 0.32, which would round to 0.
Size FitSize(int width, int height, int maxWidth, int maxHeight) {
    const double scale = std::min({1.0, double(maxWidth) / width, double(maxHeight) / height});
    return {std::max(1, static_cast<int>(width * scale + 0.5)),
            std::max(1, static_cast<int>(height * scale + 0.5))};
}

Bitmap ScaleToFit(const Bitmap &bitmap, int maxWidth, int maxHeight) {
    const int w = bitmap.width, h = bitmap.height;
    // Sides that make no sense give back a plain copy instead of an error.
    if (w <= 0 || h <= 0 || maxWidth <= 0 || maxHeight <= 0) return bitmap;
    const auto [targetW, targetH] = FitSize(w, h, maxWidth, maxHeight);
    return ScaleToSize(bitmap, targetW, targetH);
}

namespace {

// One RGBA pixel's four channels as 32-bit integer or float lanes.
using PixelLanes = uint32_t __attribute__((vector_size(16)));
using SignedPixelLanes = int32_t __attribute__((vector_size(16)));
using FloatPixelLanes = float __attribute__((vector_size(16)));
using PixelBytes = uint8_t __attribute__((vector_size(4)));

// The generic conversions between bytes and lanes go lane by lane on x86:
// there they are two unpacks and two packs.
PixelLanes LoadLanes(const uint8_t *p) {
#if defined(__SSE2__)
    uint32_t packed;
    std::memcpy(&packed, p, sizeof packed);
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(packed));
    // Interleaving with zero twice widens each byte to 16 and then to 32 bits, keeping the channel
    // order.
    return PixelLanes(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
#else
    PixelBytes bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    return __builtin_convertvector(bytes, PixelLanes);
#endif
}

PixelLanes LoadLanes(const uint32_t *p) {
    PixelLanes lanes;
    // memcpy because the position inside the running totals need not be aligned to 16 bytes.
    std::memcpy(&lanes, p, sizeof lanes);
    return lanes;
}

// Lanes holding 0 to 255 (and a fraction) as the pixel's bytes.
PixelBytes ToBytes(FloatPixelLanes lanes) {
#if defined(__SSE2__)
    // Truncates, so the caller must have added its rounding beforehand. The two packs saturate,
    // which changes nothing for values from 0 to 255.
    __m128i whole = _mm_cvttps_epi32(__m128(lanes));
    whole = _mm_packs_epi32(whole, whole);
    whole = _mm_packus_epi16(whole, whole);
    const uint32_t packed = static_cast<uint32_t>(_mm_cvtsi128_si32(whole));
    PixelBytes bytes;
    std::memcpy(&bytes, &packed, sizeof bytes);
    return bytes;
#else
    return __builtin_convertvector(lanes, PixelBytes);
#endif
}

// dst[i] += src[i]. GCC vectorises this plain loop only with its full cost model.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("vect-cost-model=dynamic")
#endif
// The 32-bit sums cannot overflow here: ScaleToSize adds fewer than 4096 rows, at most 4095 * 255
// = 1044225 per byte.
void AddBytes(uint32_t *__restrict dst, const uint8_t *__restrict src, size_t count) {
    for (size_t i = 0; i < count; ++i)
        dst[i] += src[i];
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

// running[4 * (x + 1) + c] = the total of channel c over pixels [0, x],
// modulo 2^32 (a difference of two totals is exact while the true one fits).
template <typename T> void RunningTotals(const T *values, size_t pixels, uint32_t *running) {
    PixelLanes total = {0, 0, 0, 0};
    // The leading group of zeros lets a span that starts at column 0 be a difference like any
    // other. It is why running needs 4 more entries than the row has bytes.
    std::memcpy(running, &total, sizeof total);
    for (size_t x = 0; x < pixels; ++x) {
        total += LoadLanes(values + x * 4);
        std::memcpy(running + (x + 1) * 4, &total, sizeof total);
    }
}

// The rounded average of the source pixels a target pixel covers,
// floor((sum + count / 2) / count), done plainly: for pictures made over 64
// times smaller.
void ScaleBySums(const Bitmap &bitmap, Bitmap &scaled) {
    const int w = bitmap.width, h = bitmap.height, targetW = scaled.width, targetH = scaled.height;
    uint8_t *out = scaled.rgba.data();
    for (int ty = 0; ty < targetH; ++ty) {
        const int y0 = int(int64_t(ty) * h / targetH);
        // Ranges meet without gaps: 10 rows into 3 give [0, 3), [3, 6) and [6, 10). When
        // enlarging, a range can come out empty, and the maximum makes it one row so that count is
        // never 0.
        const int y1 = std::max(y0 + 1, int(int64_t(ty + 1) * h / targetH));
        for (int tx = 0; tx < targetW; ++tx, out += 4) {
            const int x0 = int(int64_t(tx) * w / targetW);
            const int x1 = std::max(x0 + 1, int(int64_t(tx + 1) * w / targetW));
            uint64_t sums[4] = {0, 0, 0, 0};
            for (int y = y0; y < y1; ++y) {
                const uint8_t *p = bitmap.rgba.data() + (size_t(y) * size_t(w) + size_t(x0)) * 4;
                for (int x = x0; x < x1; ++x, p += 4)
                    for (int c = 0; c < 4; ++c)
                        sums[c] += p[c];
            }
            // The sums are 64-bit and the division is in integers, so this path is exact for areas
            // of any size, at the cost of visiting each covered pixel per target pixel.
            const uint64_t count = uint64_t(y1 - y0) * uint64_t(x1 - x0);
            for (int c = 0; c < 4; ++c)
                out[c] = static_cast<uint8_t>((sums[c] + count / 2) / count);
        }
    }
}

Bitmap ScaleToSize(const Bitmap &bitmap, int targetW, int targetH) {
    const int w = bitmap.width, h = bitmap.height;
    // A bitmap whose buffer does not match its sides is returned as it is, because the loops below
    // index by those sides.
    if (w <= 0 || h <= 0 || targetW <= 0 || targetH <= 0 || bitmap.rgba.size() != size_t(w) * size_t(h) * 4)
        return bitmap;
    if (targetW == w && targetH == h) return bitmap;
    Bitmap scaled;
    scaled.width = targetW;
    scaled.height = targetH;
    scaled.hasAlpha = bitmap.hasAlpha;
    scaled.rgba.resize(size_t(targetW) * size_t(targetH) * 4);
    // Each target column covers source columns [x0, x1) and each target row
    // source rows [y0, y1): a target pixel averages count = rows x span pixels.
    const size_t columnCount = static_cast<size_t>(targetW);
    std::vector<size_t> starts(columnCount), ends(columnCount);
    std::vector<uint32_t> spans(columnCount);
    uint64_t widest = 1, tallest = 1;
    for (int tx = 0; tx < targetW; ++tx) {
        const int x0 = int(int64_t(tx) * w / targetW);
        const int x1 = std::max(x0 + 1, int(int64_t(tx + 1) * w / targetW));
        // Stored as indices into the running totals, four entries per pixel, so the inner loop
        // needs no multiplication.
        starts[size_t(tx)] = size_t(x0) * 4;
        ends[size_t(tx)] = size_t(x1) * 4;
        spans[size_t(tx)] = uint32_t(x1 - x0);
        widest = std::max(widest, uint64_t(x1 - x0));
    }
    for (int ty = 0; ty < targetH; ++ty) {
        const int y0 = int(int64_t(ty) * h / targetH);
        tallest = std::max(tallest, uint64_t(std::max(y0 + 1, int(int64_t(ty + 1) * h / targetH)) - y0));
    }
    // The rounded average floor((sum + count / 2) / count) is, with
    // n = sum + count / 2 < 256 * count, floor(float(n) * (1 / count) + 1e-4):
    // the float error stays below 5e-5, and while count < 4096 a quotient's
    // fraction is 0 or at least 1 / count away from the next whole number.
    if (widest * tallest >= 4096) {
        ScaleBySums(bitmap, scaled);
        return scaled;
    }
    struct Divisor {
        float inverse;
        uint32_t half;
    };
    // The rows of a target row take at most two values: one table for each.
    struct Divisors {
        // 0 marks an unused table; no target row covers 0 rows, so it can never be matched by
        // mistake.
        uint32_t rows = 0;
        std::vector<Divisor> columns;
    } tables[2];
    int next = 0;
    auto divisorsFor = [&](uint32_t rows) -> const std::vector<Divisor> & {
        for (const Divisors &d : tables)
            if (d.rows == rows) return d.columns;
        // Replaces the tables in turn. With 10 rows into 3 the heights are 3, 3 and 4, so each
        // table is filled once and then found again.
        Divisors &d = tables[next];
        next ^= 1;
        d.rows = rows;
        d.columns.resize(columnCount);
        for (size_t tx = 0; tx < columnCount; ++tx) {
            const uint32_t count = rows * spans[tx];
            // half is what turns truncation into rounding: with count = 4 a sum of 10 becomes 12
            // and gives 3, while a sum of 9 becomes 11 and gives 2.
            d.columns[tx] = Divisor{1.0f / float(count), count / 2};
        }
        return d.columns;
    };
    const size_t rowBytes = size_t(w) * 4;
    const uint8_t *pixels = bitmap.rgba.data();
    // The covered rows added up per byte, then made running totals along the
    // row: a target pixel's sum is one difference, whatever its span.
    std::vector<uint32_t> columnSums, running(rowBytes + 4);
    uint8_t *out = scaled.rgba.data();
    for (int ty = 0; ty < targetH; ++ty) {
        const int y0 = int(int64_t(ty) * h / targetH);
        const int y1 = std::max(y0 + 1, int(int64_t(ty + 1) * h / targetH));
        // A single source row needs no adding up, so its bytes go into the totals directly.
        if (y1 - y0 == 1) {
            RunningTotals(pixels + size_t(y0) * rowBytes, size_t(w), running.data());
        } else {
            columnSums.assign(rowBytes, 0);
            for (int y = y0; y < y1; ++y)
                AddBytes(columnSums.data(), pixels + size_t(y) * rowBytes, rowBytes);
            RunningTotals(columnSums.data(), size_t(w), running.data());
        }
        const std::vector<Divisor> &divisors = divisorsFor(uint32_t(y1 - y0));
        for (size_t tx = 0; tx < columnCount; ++tx, out += 4) {
            const Divisor &d = divisors[tx];
            const PixelLanes n =
                LoadLanes(running.data() + ends[tx]) - LoadLanes(running.data() + starts[tx]) + d.half;
            // The detour through signed lanes is there because SSE2 converts only signed integers
            // to float; the values are small enough to be the same in both types.
            const FloatPixelLanes quotient =
                __builtin_convertvector(__builtin_convertvector(n, SignedPixelLanes), FloatPixelLanes) *
                    d.inverse +
                1e-4f;
            const PixelBytes bytes = ToBytes(quotient);
            std::memcpy(out, &bytes, sizeof bytes);
        }
    }
    return scaled;
}

} // namespace

// An empty file reads successfully as no bytes and is then refused by SniffFormat.
std::optional<Bitmap> DecodeImageFile(const std::string &path) {
    auto bytes = ReadFile(path);
    if (!bytes) return std::nullopt;
    return DecodeImage(bytes->data(), bytes->size());
}

std::optional<std::vector<uint8_t>> EncodePNG(const Bitmap &bitmap) {
    try {
        if (!ValidBitmap(bitmap)) return std::nullopt;
        png_image img;
        std::memset(&img, 0, sizeof img);
        img.version = PNG_IMAGE_VERSION;
        img.width = static_cast<png_uint_32>(bitmap.width);
        img.height = static_cast<png_uint_32>(bitmap.height);
        img.format = bitmap.hasAlpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
        std::vector<uint8_t> rgb;
        const void *pixels = bitmap.rgba.data();
        // libpng takes tightly packed 3-byte pixels for RGB, so the unused alpha byte is dropped
        // from each pixel.
        if (!bitmap.hasAlpha) {
            rgb.resize(size_t(bitmap.width) * size_t(bitmap.height) * 3);
            for (size_t i = 0, j = 0; i < bitmap.rgba.size(); i += 4, j += 3)
                std::memcpy(&rgb[j], &bitmap.rgba[i], 3);
            pixels = rgb.data();
        }
        png_alloc_size_t size = 0;
        // Called with no buffer first, which only reports the size needed; the second call writes,
        // and updates size to the bytes used.
        if (!png_image_write_to_memory(&img, nullptr, &size, 0, pixels, 0, nullptr) || size == 0) {
            png_image_free(&img);
            return std::nullopt;
        }
        std::vector<uint8_t> out(size);
        if (!png_image_write_to_memory(&img, out.data(), &size, 0, pixels, 0, nullptr)) {
            png_image_free(&img);
            return std::nullopt;
        }
        png_image_free(&img);
        out.resize(size);
        return out;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::vector<uint8_t>> EncodeJPEG(const Bitmap &bitmap, std::optional<double> quality) {
    try {
        if (!ValidBitmap(bitmap)) return std::nullopt;
        // An opaque bitmap is handed to the encoder as it is; transparency is
        // laid over white first.
        std::vector<uint8_t> rgb;
        if (bitmap.hasAlpha) {
            rgb.resize(size_t(bitmap.width) * size_t(bitmap.height) * 3);
            for (size_t i = 0, j = 0; i < bitmap.rgba.size(); i += 4, j += 3) {
                const unsigned a = bitmap.rgba[i + 3];
                for (int c = 0; c < 3; ++c)
                    rgb[j + c] = static_cast<uint8_t>((bitmap.rgba[i + c] * a + 255 * (255 - a) + 127) / 255);
            }
        }
        int q = -1;
        // Maps 0.0 to 1.0 onto libjpeg's 0 to 100, with values outside clamped; 0.85 becomes 85.
        // Without a quality, -1 tells JpegWrite to keep the default.
        if (quality) q = static_cast<int>(std::clamp(*quality, 0.0, 1.0) * 100.0 + 0.5);
        unsigned char *buffer = nullptr;
        unsigned long size = 0;
        const bool ok =
            bitmap.hasAlpha
                ? JpegWrite(rgb.data(), 3, bitmap.width, bitmap.height, q, &buffer, &size)
                : JpegWrite(bitmap.rgba.data(), 4, bitmap.width, bitmap.height, q, &buffer, &size);
        std::optional<std::vector<uint8_t>> out;
        if (ok && buffer && size > 0) out.emplace(buffer, buffer + size);
        std::free(buffer);
        return out;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::vector<uint8_t>> Encode(const Bitmap &bitmap, NSBitmapImageFileType type) {
    // Any type other than PNG becomes a JPEG of default quality.
    return type == NSBitmapImageFileTypePNG ? EncodePNG(bitmap) : EncodeJPEG(bitmap);
}

std::string MIMETypeForTypeIdentifier(std::string_view typeIdentifier) {
    for (const auto &e : kTypes)
        if (typeIdentifier == e.identifier) return e.mime;
    return {};
}

std::string ExtensionForTypeIdentifier(std::string_view typeIdentifier) {
    for (const auto &e : kTypes)
        if (typeIdentifier == e.identifier) return e.extension;
    return {};
}

std::optional<std::vector<uint8_t>> ReadFile(const std::string &path) {
    try {
        // O_NONBLOCK keeps the open from hanging on a pipe without a writer. The type is then
        // checked on the descriptor, so the check concerns the very file that is read.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return std::nullopt;
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > kMaxFileBytes) {
            ::close(fd);
            return std::nullopt;
        }
        std::vector<uint8_t> bytes;
        bytes.reserve(static_cast<size_t>(st.st_size));
        uint8_t buf[65536];
        for (;;) {
            const ssize_t r = ::read(fd, buf, sizeof buf);
            if (r < 0) {
                if (errno == EINTR) continue;
                ::close(fd);
                return std::nullopt;
            }
            if (r == 0) break;
            // The file may grow after fstat, so the limit is enforced on what is read; st_size
            // serves only to reserve memory.
            if (bytes.size() + size_t(r) > kMaxFileBytes) {
                ::close(fd);
                return std::nullopt;
            }
            bytes.insert(bytes.end(), buf, buf + r);
        }
        ::close(fd);
        return bytes;
    } catch (...) {
        return std::nullopt;
    }
}

bool WriteFile(const std::string &path, const uint8_t *data, size_t size) {
    if (path.empty() || (!data && size > 0)) return false;
    // O_NOFOLLOW refuses a path whose last part is a symbolic link. An existing file is emptied as
    // soon as this succeeds.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (done < size) {
        const ssize_t w = ::write(fd, data + done, size - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        // write may take only part of the data, so the loop goes on from where it stopped.
        done += size_t(w);
    }
    // Some file systems report a failed write only at close, so its result counts too. After any
    // failure the file is removed, so that no partial one stays behind.
    if (::close(fd) != 0) ok = false;
    if (!ok) ::unlink(path.c_str());
    return ok;
}

} // namespace vm::image
