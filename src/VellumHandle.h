#pragma once

// The entry class: one object per media file path. It picks the reading
// path (the quick one over TagLib or the full one through the engine),
// makes that path's handle on first use and keeps it, forwards saves and
// checks, and tells by a byte scan whether the file carries pictures.

#include <memory>
#include <optional>
#include <string>

#include "ID3Metadata.h"
#include "Platform/Export.h"

class EasyTagHandle;
class FullTagHandle;

class VM_EXPORT VellumHandle {
public:
    using String = std::optional<std::string>;

    // Stores the path; reads nothing.
    explicit VellumHandle(String path);
    ~VellumHandle();
    VellumHandle(const VellumHandle &) = delete;
    VellumHandle &operator=(const VellumHandle &) = delete;

    // A new object for the path; null only when it cannot be made at all.
    static std::shared_ptr<VellumHandle> initWithPath(String path) noexcept;

    // The quick read: the record of a handle that exists (the quick one
    // first), else a new quick-path handle's; null for a missing or empty file.
    std::shared_ptr<BaseMetadata> basicMetaData() noexcept;
    // The full read: the record of a handle that exists (the full one first;
    // the quick one gives its basic record), else a new full-path handle's.
    std::shared_ptr<BaseMetadata> rireVoraDove() noexcept;
    // Saves through the quick-path handle when there is one, else the full one.
    bool saveID3() noexcept;
    // Saves the lyrics through the full-path handle, made here when needed.
    bool saveLyrics(const String &lyrics) noexcept;
    bool isSupportedFile() const noexcept;
    // The path is set and names a file of a size other than 0.
    bool checkMediaFile() const noexcept;
    // True when an MP3 file (leading "ID3") holds "APIC" or an MPEG-4 file
    // ("ftyp" in its first 8 bytes) holds "covr".
    bool hasExistArtwork() const noexcept;

    const String &mediaPath() const { return _mediaPath; }
    bool useMdls() const { return _useMdls; }
    void setUseMdls(bool useMdls) { _useMdls = useMdls; }

    // The handles made so far (null when not made).
    const std::shared_ptr<EasyTagHandle> &easyHandle() const { return _easyHandle; }
    const std::shared_ptr<FullTagHandle> &fullHandle() const { return _fullHandle; }

    // Bytes the picture scan reads at a time.
    static constexpr size_t kScanChunkSize = 5000000;

private:
    String _mediaPath;
    bool _useMdls = false;
    std::shared_ptr<EasyTagHandle> _easyHandle;
    std::shared_ptr<FullTagHandle> _fullHandle;
};
