#pragma once

// The full path: one handle per media file that reads the file through the
// metadata engine into a full record, exports the embedded pictures as
// temporary files, completes the record from the Spotlight tool when the
// engine cannot read the file (or when asked to), and saves edited records
// and lyrics back through the engine.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ID3Metadata.h"
#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/Media/ImageServices.h"

class AudioMetadata;

class VM_EXPORT FullTagHandle {
public:
    using String = std::optional<std::string>;
    using Date = BaseMetadata::Date;

    // Stores the path; reads nothing.
    explicit FullTagHandle(String filePath);
    ~FullTagHandle();
    FullTagHandle(const FullTagHandle &) = delete;
    FullTagHandle &operator=(const FullTagHandle &) = delete;

    // A new handle; null only when it cannot be made at all.
    static std::shared_ptr<FullTagHandle> create(String filePath) noexcept;

    // The record, read on first use (a missing file is tried again next time);
    // null when the file is missing.
    std::shared_ptr<ID3Metadata> audioMetadata() noexcept;
    // Reads the file anew: the engine object, the record, the Spotlight fill.
    void loadFilePath(const String &filePath);
    // Builds a new record from the engine object; nothing without one.
    void makeupMediaInfo();
    // Writes the engine object's decodable pictures to new private files in the
    // temporary folder and answers their paths (a picture that could not be
    // written is not listed).
    std::vector<std::string> artworks() const;
    // BaseMetadataMediaType code from the engine values of media and the
    // record's fileType.
    int64_t tagMediaType(const AudioMetadata *media) const;
    // BaseMetadataFileType code of the path's extension, by this path's own
    // short lists (whole extensions only).
    uint64_t tagFileType() const;
    static uint64_t tagFileType(const std::string &path);

    // True when the system offers free-text date detection.
    static bool isOSOfLionLater();
    // Whether a system version counts as Mac OS X 10.7 or later.
    static bool isLionOrLater(int major, int minor);
    // "%Y-%m-%dT%H:%M:%SZ" (UTC), else free-text detection.
    static Date dateConvert(CFStringRef text);
    // The last date found in the text; none without one.
    static Date dateValue(CFStringRef text);
    // A new UUID's text (upper case, 8-4-4-4-12).
    static std::string genUUIDString();

    // Spotlight: the tool's attributes of the file (a dictionary), or null.
    CFRef<CFDictionaryRef> loadMdlsInfo() const;
    // Fills the record's empty fields from Spotlight (making a record when there is none).
    void fillMdlsMediaInfo();

    // Saving.
    bool isSupportedFile() const noexcept;
    bool saveID3() noexcept;
    bool saveLyrics(const String &lyrics) noexcept;
    static bool savePngImage(const vm::image::Bitmap *image, const String &path) noexcept;
    static bool saveJpgImage(const vm::image::Bitmap *image, const String &path) noexcept;

    const String &filePath() const { return _filePath; }
    bool useMdls() const { return _useMdls; }
    void setUseMdls(bool useMdls) { _useMdls = useMdls; }
    // The engine object, owned by the handle (null when there is none).
    AudioMetadata *mediaRef() const { return _mediaRef.get(); }
    // Replaces the engine object with one the caller made (the handle takes it).
    void setMediaRef(std::unique_ptr<AudioMetadata> media);

private:
    bool createMediaRef();
    void replacePictures(const BaseMetadata::Paths &artworks);

    String _filePath;
    bool _useMdls = false;
    std::shared_ptr<ID3Metadata> _audioMetadata;
    // The record's values as the file held them (after the read, then after
    // each successful save); null when the record was not read here.
    std::shared_ptr<const ID3Metadata> _savedRecord;
    std::unique_ptr<AudioMetadata> _mediaRef;
};
