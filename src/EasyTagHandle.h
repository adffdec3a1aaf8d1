#pragma once

// The quick path: one handle per media file, which opens the file with
// TagLib when it is made, fills a basic record from the generic tag and the
// audio properties, and exports the embedded pictures as temporary JPEG files.
// The file stays open for the handle's life, for a later save.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ID3Metadata.h"
#include "Platform/CoreFoundation/CoreFoundation.h"

namespace TagLib {
class FileRef;
class String;
} // namespace TagLib

class TLFileRef;
namespace vm {
class LazyMediaInput;
}

// TagLib text to UTF-8 (a null string gives ""), and back.
VM_EXPORT std::string NSStr(const TagLib::String &string);
VM_EXPORT TagLib::String TLStr(const std::optional<std::string> &string);

class VM_EXPORT EasyTagHandle {
public:
    // Reads the file at the path at once; the handle exists even when nothing could be read.
    explicit EasyTagHandle(std::optional<std::string> filePath);
    ~EasyTagHandle();
    EasyTagHandle(const EasyTagHandle &) = delete;
    EasyTagHandle &operator=(const EasyTagHandle &) = delete;

    // A new handle; null only when it cannot be made at all.
    static std::shared_ptr<EasyTagHandle> create(std::optional<std::string> filePath) noexcept;

    // The record, or null when the file could not be opened or has no tag.
    std::shared_ptr<BaseMetadata> audioMetadata() const;
    void setAudioMetadata(std::shared_ptr<BaseMetadata> audioMetadata);
    const std::optional<std::string> &filePath() const { return _filePath; }
    // True when the file is open, TagLib finds it valid and there is a record.
    bool isSupportedFile() const;

    // Fills the record from the open file.
    void readAudioMetadata();
    // The track total of an MPEG file, else 0.
    int trackTotal() const;
    // BaseMetadataMediaType code; needs the record's fileType set.
    int64_t readMediaTypeTag(TagLib::FileRef *fileRef) const;
    // Paths of the exported pictures (the thumbnail when the file has none).
    std::vector<std::string> artworksWithFileRef(TagLib::FileRef *fileRef) const;
    // The audio-file information of the file ("approximate duration in
    // seconds"); empty when there is none; null when no file is at the path.
    static CFRef<CFDictionaryRef> readAudioFilePropertyInfo(const std::optional<std::string> &path);
    // The dictionary's "approximate duration in seconds" to the nearest whole
    // second (halves away from zero); none when the text is missing or empty.
    static std::optional<int> approximateDurationFromInfo(CFDictionaryRef info);

    // Saving.
    bool saveID3();
    bool isMp4Audio() const;
    bool saveMp3ID3();
    bool saveM4AID3();
    bool saveArtworkWithFileRef(TagLib::FileRef *fileRef,
                                const std::optional<std::vector<std::string>> &artworks);
    bool hasiTunesUTag() const;
    bool saveTrackTotal(int total, int trackNo);
    // The record's values as the file held them: after the read, then after
    // each successful save. A save writes only the fields that differ.
    std::shared_ptr<const BaseMetadata> savedValues() const;

private:
    void loadFilePath(const std::optional<std::string> &filePath);
    // What one read finds once and its steps share: the libavformat open and
    // what the MPEG-4 box walk found.
    struct ReadContext;
    std::vector<std::string> artworksWithFileRef(TagLib::FileRef *fileRef, ReadContext &context) const;
    static CFRef<CFDictionaryRef> readAudioFilePropertyInfo(const std::optional<std::string> &path,
                                                            vm::LazyMediaInput &media);
    TagLib::FileRef *fileRef() const;
    // The TagLib reference the handle reads and saves the file through.
    static std::unique_ptr<TLFileRef> openFileRef(const std::string &path);
    // Opens the file anew: after a save changed it behind TagLib, or left
    // changes in TagLib's view that did not reach the file.
    void reopenFile();

    std::optional<std::string> _filePath;
    std::unique_ptr<TLFileRef> _tlFileRef;
    mutable std::mutex _metadataMutex;
    std::shared_ptr<BaseMetadata> _audioMetadata;
    std::shared_ptr<const BaseMetadata> _savedValues;
};
