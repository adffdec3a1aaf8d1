#pragma once

// A still picture of a media file: the embedded cover when the file has one
// as a picture stream, else a frame of its video. No picture is a normal
// answer (audio without a cover, files libavformat cannot read).

#include <optional>
#include <string>
#include <vector>

#include "Platform/Media/ImageServices.h"

namespace vm {

class MediaInput;

// At most maxWidth x maxHeight pixels, aspect kept; never enlarged.
VM_EXPORT std::optional<image::Bitmap> CreateThumbnail(const std::string &path, int maxWidth = 512,
                                                       int maxHeight = 512);
// The same from a file already open: the headers decide whether a picture
// can exist (a video stream or an attached picture) before anything is decoded.
std::optional<image::Bitmap> CreateThumbnail(MediaInput &input, int maxWidth, int maxHeight);
// True when the open file's headers show a video stream or an attached
// picture, in a container whose demuxer reads only the file itself.
bool MayHavePicture(const MediaInput &input);
// The first key frame of an MPEG-4 file's first video track, read through
// the MPEG-4 layer and decoded with libavcodec alone (libavformat is not
// loaded); none when the track's codec or sample tables are not the plain
// kind read here (the caller then asks CreateThumbnail).
VM_EXPORT std::optional<image::Bitmap> CreateMP4VideoThumbnail(const std::string &path, int maxWidth,
                                                               int maxHeight);
// The thumbnail of a picture already read from the file's tags (the one the
// service would take as its attached picture): decoded and made to fit.
VM_EXPORT std::optional<image::Bitmap> CreateThumbnailFromPicture(const uint8_t *data, size_t size,
                                                                  int maxWidth, int maxHeight);
// The same picture encoded as PNG or JPEG.
VM_EXPORT std::optional<std::vector<uint8_t>> CreateThumbnailData(const std::string &path,
                                                                  NSBitmapImageFileType type,
                                                                  int maxWidth = 512, int maxHeight = 512);

} // namespace vm
