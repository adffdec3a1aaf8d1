#pragma once

// Picture decoding and encoding: what the library asks of an image service.
// Probe bytes (type, MIME type, size, depth), decode to an RGBA bitmap, encode
// a bitmap as PNG or JPEG, write bytes to a file. Nothing here writes to the
// process's standard error.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Export.h"

// Bitmap file types as the re-encoding helpers name them.
enum NSBitmapImageFileType : int {
    NSBitmapImageFileTypeJPEG = 3,
    NSBitmapImageFileTypePNG = 4,
};

namespace vm::image {

enum class Format { JPEG, PNG, GIF, TIFF, BMP, WebP };

struct ImageInfo {
    Format format = Format::JPEG;
    std::string typeIdentifier; // "public.jpeg", ...
    std::string mimeType;       // "image/jpeg", ...
    int width = 0;
    int height = 0;
    int depth = 0; // bits per pixel: RGB JPEG 24, RGBA PNG 32, grey 8
};

// Pixel storage that a resize leaves unset: decoders write every byte.
template <class T> struct UninitializedAllocator : std::allocator<T> {
    template <class U> struct rebind { using other = UninitializedAllocator<U>; };
    UninitializedAllocator() noexcept = default;
    template <class U> UninitializedAllocator(const UninitializedAllocator<U> &) noexcept {}
    template <class U> void construct(U *p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void *>(p)) U;
    }
    template <class U, class... Args> void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};
using Pixels = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

// A decoded picture: 8-bit RGBA rows, top to bottom, no padding.
struct Bitmap {
    int width = 0;
    int height = 0;
    bool hasAlpha = false;
    Pixels rgba;
};

// Largest picture we decode (pixels); bigger ones count as not decodable.
inline constexpr uint64_t kMaxPixels = uint64_t(1) << 26;

// The picture's header: type and size without decoding; nullopt when the
// bytes are no picture of a known format.
VM_EXPORT std::optional<ImageInfo> ProbeImageHeader(const uint8_t *data, size_t size);
// As ProbeImageHeader, and the picture's structure is whole: a JPEG's
// segments and scans run to its end marker, a PNG's chunks to IEND, a GIF's
// blocks to their end, a BMP holds its rows. Like the platform's image
// sources it decodes no pixel (a TIFF, rare as a cover, is decoded to tell).
VM_EXPORT std::optional<ImageInfo> ProbeImage(const uint8_t *data, size_t size);

// A whole JPEG of the kind that decodes and encodes again to the same
// picture at the same size: baseline, extended or progressive Huffman
// coding, 8-bit, YCbCr or grey. Such a picture is exported as its own bytes.
VM_EXPORT bool IsPlainJPEG(const uint8_t *data, size_t size);

VM_EXPORT std::optional<Bitmap> DecodeImage(const uint8_t *data, size_t size);
inline std::optional<Bitmap> DecodeImage(const std::vector<uint8_t> &bytes) {
    return DecodeImage(bytes.data(), bytes.size());
}
// The picture decoded and made to fit maxWidth x maxHeight, at the size
// ScaleToFit of its whole decode has; a JPEG is decoded at the smallest scale
// of the decoder that still covers that size, then scaled down to it.
VM_EXPORT std::optional<Bitmap> DecodeImageToFit(const uint8_t *data, size_t size, int maxWidth,
                                                 int maxHeight);
// Reads and decodes a picture file; nullopt when unreadable or not a picture.
VM_EXPORT std::optional<Bitmap> DecodeImageFile(const std::string &path);

// The size of a width x height picture made to fit maxWidth x maxHeight,
// aspect kept, never enlarged, at least 1 x 1.
struct Size {
    int width = 0;
    int height = 0;
};
VM_EXPORT Size FitSize(int width, int height, int maxWidth, int maxHeight);
// The bitmap made to fit maxWidth x maxHeight, aspect kept, never enlarged;
// each pixel the average of the pixels it covers.
VM_EXPORT Bitmap ScaleToFit(const Bitmap &bitmap, int maxWidth, int maxHeight);

VM_EXPORT std::optional<std::vector<uint8_t>> EncodePNG(const Bitmap &bitmap);
// quality 0..1; none: the encoder's default. Transparency is laid over white.
VM_EXPORT std::optional<std::vector<uint8_t>> EncodeJPEG(const Bitmap &bitmap,
                                                         std::optional<double> quality = std::nullopt);
VM_EXPORT std::optional<std::vector<uint8_t>> Encode(const Bitmap &bitmap, NSBitmapImageFileType type);

// MIME type of a type identifier ("public.png" -> "image/png"); empty when unknown.
VM_EXPORT std::string MIMETypeForTypeIdentifier(std::string_view typeIdentifier);
// Preferred file extension of a type identifier ("public.jpeg" -> "jpeg"); empty when unknown.
VM_EXPORT std::string ExtensionForTypeIdentifier(std::string_view typeIdentifier);

// Reads a whole regular file; nullopt when it cannot be read.
VM_EXPORT std::optional<std::vector<uint8_t>> ReadFile(const std::string &path);
// Writes the bytes at the path directly (not atomically); false on any failure,
// in which case no partial file is left behind.
VM_EXPORT bool WriteFile(const std::string &path, const uint8_t *data, size_t size);
inline bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    return WriteFile(path, bytes.data(), bytes.size());
}

} // namespace vm::image
