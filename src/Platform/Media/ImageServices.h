#pragma once

// Picture decoding and encoding: what the library asks of an image service.
// Probe bytes (type, MIME type, size, depth), decode to an RGBA bitmap, encode
// a bitmap as PNG or JPEG, write bytes to a file. Nothing here writes to the
// process's standard error.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// A decoded picture: 8-bit RGBA rows, top to bottom, no padding.
struct Bitmap {
    int width = 0;
    int height = 0;
    bool hasAlpha = false;
    std::vector<uint8_t> rgba;
};

// Largest picture we decode (pixels); bigger ones count as not decodable.
inline constexpr uint64_t kMaxPixels = uint64_t(1) << 26;

// The picture's header: type and size without decoding; nullopt when the
// bytes are no picture of a known format.
VM_EXPORT std::optional<ImageInfo> ProbeImageHeader(const uint8_t *data, size_t size);
// As ProbeImageHeader, and the bytes also decode completely.
VM_EXPORT std::optional<ImageInfo> ProbeImage(const uint8_t *data, size_t size);

VM_EXPORT std::optional<Bitmap> DecodeImage(const uint8_t *data, size_t size);
inline std::optional<Bitmap> DecodeImage(const std::vector<uint8_t> &bytes) {
    return DecodeImage(bytes.data(), bytes.size());
}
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
VM_EXPORT bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes);

} // namespace vm::image
