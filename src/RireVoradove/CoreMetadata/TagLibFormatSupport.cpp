#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <taglib/mpcproperties.h>
#include <taglib/tbytevector.h>

#include "Common/CFErrorUtilities.h"
#include "RireVoradove/CoreMetadata/AttachedPicture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "RireVoradove/FillMetadata/CFDictionaryUtilities.h"

namespace vm::formats {

bool GetFileSystemPath(CFURLRef url, char (&path)[kPathBufferSize]) {
    if (!url) return false;
    return CFURLGetFileSystemRepresentation(url, false, reinterpret_cast<UInt8 *>(path), kPathBufferSize);
}

void SetFormatError(CFErrorRef *error, CFURLRef url, CFStringRef description, CFStringRef reason) {
    if (!error) return;
    CFRef<CFStringRef> localizedDescription = Localized(description);
    CFRef<CFStringRef> localizedReason = Localized(reason);
    CFRef<CFStringRef> localizedSuggestion =
        Localized(CFSTR("The file's extension may not match the file's type."));
    *error = CreateErrorForURL(AudioMetadataErrorDomain, AudioMetadataErrorCodeInvalidFile,
                               localizedDescription, url, localizedReason, localizedSuggestion);
}

CFStringRef UnableToWriteReason() {
    return CFSTR("Unable to write metadata");
}

CFStringRef SaveFailureReason(int code) {
    switch (code) {
    case ENOSPC:
    case EDQUOT:
        return CFSTR("There is not enough room on the disk");
    case EFBIG:
        return CFSTR("The file would pass the size limit for files");
    default:
        return UnableToWriteReason();
    }
}

void SetSaveError(CFErrorRef *error, CFURLRef url, CFStringRef reason) {
    if (!error) return;
    CFRef<CFStringRef> localizedDescription = Localized(CFSTR("The file “%@” could not be saved."));
    CFRef<CFStringRef> localizedReason = Localized(reason);
    *error = CreateErrorForURL(AudioMetadataErrorDomain, AudioMetadataErrorCodeInvalidFile,
                               localizedDescription, url, localizedReason, nullptr);
}

CFStringRef RefusedLayoutReason() {
    return CFSTR("The file's layout cannot be rewritten safely");
}

CFArrayRef CreateStringArray(std::initializer_list<CFStringRef> strings) {
    std::vector<const void *> values(strings.begin(), strings.end());
    return CFArrayCreate(kCFAllocatorDefault, values.data(), static_cast<CFIndex>(values.size()),
                         &kCFTypeArrayCallBacks);
}

bool MatchesAnyIgnoringCase(CFStringRef value, std::initializer_list<CFStringRef> strings) {
    if (!value) return false;
    for (CFStringRef literal : strings) {
        if (CFStringCompare(value, literal, kCFCompareCaseInsensitive) == kCFCompareEqualTo) return true;
    }
    return false;
}

bool ListedIgnoringCase(CFStringRef value, CFArrayRef (*createList)()) noexcept {
    if (!value) return false;
    try {
        CFRef<CFArrayRef> list = CFRef<CFArrayRef>::adopt(createList());
        if (!list) return false;
        for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
            auto entry = static_cast<CFStringRef>(CFArrayGetValueAtIndex(list, i));
            if (CFStringCompare(value, entry, kCFCompareCaseInsensitive) == kCFCompareEqualTo) return true;
        }
    } catch (...) {
    }
    return false;
}

void ResetForRead(CFMutableDictionaryRef metadata, CFMutableDictionaryRef changedMetadata,
                  std::vector<AttachedPicture *> &pictures) {
    CFDictionaryRemoveAllValues(metadata);
    CFDictionaryRemoveAllValues(changedMetadata);
    std::vector<AttachedPicture *> old;
    old.swap(pictures);
    for (AttachedPicture *picture : old)
        delete picture;
}

PictureListGuard::~PictureListGuard() {
    for (AttachedPicture *picture : pictures)
        delete picture;
}

bool DescribesAudio(const TagLib::AudioProperties *properties) {
    return properties && properties->sampleRate() > 0 && properties->channels() > 0;
}

bool DescribesAudio(const TagLib::MPC::Properties *properties) {
    return DescribesAudio(static_cast<const TagLib::AudioProperties *>(properties)) &&
           properties->mpcVersion() >= 4 && properties->mpcVersion() <= 8;
}

void AddFrameCount(CFMutableDictionaryRef metadata, unsigned long long frames) {
    if (frames == 0) return;
    if (frames <= static_cast<unsigned long long>(INT_MAX))
        AddIntToDictionary(metadata, kPropertiesTotalFramesKey, static_cast<int>(frames));
    else
        AddLongLongToDictionary(metadata, kPropertiesTotalFramesKey, static_cast<long long>(frames));
}

std::unique_ptr<TagLib::FileStream> OpenStream(const char *path, bool readOnly) {
    return std::make_unique<TagLib::FileStream>(path, readOnly);
}

std::unique_ptr<CheckedFileStream> OpenWriteStream(const char *path) {
    return std::make_unique<CheckedFileStream>(path, false);
}

namespace {
bool IsPrintableChunkName(const TagLib::ByteVector &name) {
    if (name.size() != 4) return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7e) return false;
    }
    return true;
}
} // namespace

bool ChunkLayoutIsRewritable(TagLib::IOStream *stream, ChunkLayout layout) {
    if (!stream || !stream->isOpen()) return false;
    const bool bigEndian = layout == ChunkLayout::IFF;
    const long long length = stream->length();
    bool ok = false;
    do {
        if (length < 12) break;
        stream->seek(0);
        const TagLib::ByteVector header = stream->readBlock(12);
        if (header.size() != 12) break;
        const TagLib::ByteVector id = header.mid(0, 4);
        const TagLib::ByteVector form = header.mid(8, 4);
        if (layout == ChunkLayout::RIFF) {
            if (id != "RIFF" || form != "WAVE") break;
        } else {
            if (id != "FORM" || (form != "AIFF" && form != "AIFC")) break;
        }
        const unsigned long long declared = header.toUInt(4U, bigEndian);
        if (declared == 0xFFFFFFFFULL) break; // streaming: size unknown
        const long long containerEnd = 8 + static_cast<long long>(declared);

        long long offset = 12;
        bool chunksOk = true;
        long long lastEndWithoutPad = offset;
        while (offset + 8 <= length) {
            stream->seek(offset);
            const TagLib::ByteVector chunk = stream->readBlock(8);
            if (chunk.size() != 8 || !IsPrintableChunkName(chunk.mid(0, 4))) {
                chunksOk = false;
                break;
            }
            const unsigned long long size = chunk.toUInt(4U, bigEndian);
            const TagLib::ByteVector name = chunk.mid(0, 4);
            if (size == 0xFFFFFFFFULL) {
                chunksOk = false;
                break;
            }
            // A sound chunk of size 0 means "to the end of the file" to many
            // readers (a file still being recorded): a chunk added after it
            // would be taken for audio. An AIFF sound chunk has an 8-byte head.
            if ((layout == ChunkLayout::RIFF && name == "data" && size == 0) ||
                (layout == ChunkLayout::IFF && name == "SSND" && size < 8)) {
                chunksOk = false;
                break;
            }
            if (offset + 8 + static_cast<long long>(size) > length) {
                chunksOk = false;
                break;
            }
            lastEndWithoutPad = offset + 8 + static_cast<long long>(size);
            offset = lastEndWithoutPad + static_cast<long long>(size & 1U);
        }
        if (!chunksOk) break;
        // Fewer than 8 bytes can follow the last chunk; TagLib keeps them after
        // the container. More would be a chunk it does not see.
        if (offset < length && length - offset >= 8) break;
        // The header must agree with the chunks, or the rewrite would change
        // the extent that readers take from it.
        if (containerEnd != offset && containerEnd != lastEndWithoutPad) break;
        ok = true;
    } while (false);
    stream->seek(0);
    return ok;
}

bool HasChunkContainerHeader(TagLib::IOStream *stream, ChunkLayout layout) {
    if (!stream || !stream->isOpen() || stream->length() < 12) return false;
    stream->seek(0);
    const TagLib::ByteVector header = stream->readBlock(12);
    stream->seek(0);
    if (header.size() != 12) return false;
    const TagLib::ByteVector id = header.mid(0, 4);
    const TagLib::ByteVector form = header.mid(8, 4);
    if (layout == ChunkLayout::RIFF) return (id == "RIFF" || id == "RF64" || id == "BW64") && form == "WAVE";
    return id == "FORM" && (form == "AIFF" || form == "AIFC");
}

bool FitsChunkContainer(long long length, unsigned long long extra) {
    if (length < 0) return false;
    // Chunk header and pad byte beside the chunk itself.
    return static_cast<unsigned long long>(length) + extra + 9 <= 0xFFFFFFFFULL + 8;
}

} // namespace vm::formats
