/*
 * Supplies the steps that the read and write templates share: turning a URL into a path, emptying
 * an object's state, opening streams and building localized errors. A thread-local record ties
 * saving to reading. While PassesSaveCheck makes a fresh object, PendingSaveView points reads of
 * the same path at the save's own stream, so OpenReadStream shows changes that are not committed
 * yet. The write template therefore runs the check after the tags are written to the stream and
 * before the commit.
 */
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

// Code 0, a save that failed without an errno value, takes the default branch and gets the generic
// text.
CFStringRef SaveFailureReason(int code) {
    switch (code) {
    case ENOSPC:
    case EDQUOT:
        return CFSTR("There is not enough room on the disk");
    case EFBIG:
        return CFSTR("The file would pass the size limit for files");
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
        return CFSTR("Permission denied");
    // WriteTagLibFile repeats a save that ends with this code, by default twice, so from there the
    // text appears only when the last try met it too.
    case ESTALE:
        return CFSTR("Another save changed the file meanwhile");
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

void SetSaveFailure(CFErrorRef *error, CFURLRef url, int code, const char *path) {
    if (!error) return;
    CFRef<CFStringRef> localizedDescription = Localized(CFSTR("The file “%@” could not be saved."));
    CFRef<CFStringRef> localizedReason = Localized(SaveFailureReason(code));
    // These are the codes that SaveFailureReason maps to "Permission denied"; the two lists have
    // to stay the same, or the path would be added to another text. For a file /music/a.ogg the
    // reason reads "Permission denied: /music/a.ogg".
    if (code == EACCES || code == EPERM || code == EROFS || code == ETXTBSY) {
        CFRef<CFStringRef> named = CFRef<CFStringRef>::adopt(CFStringCreateWithFormat(
            kCFAllocatorDefault, nullptr, CFSTR("%@: %s"), localizedReason.get(), path ? path : ""));
        // If the longer text cannot be made, the plain reason stays.
        if (named) localizedReason = named;
    }
    CFRef<CFStringRef> localizedSuggestion =
        Localized(CFSTR("The file's extension may not match the file's type."));
    *error = CreateErrorForURLWithPOSIXCause(AudioMetadataErrorDomain, AudioMetadataErrorCodeInvalidFile,
                                             localizedDescription, url, localizedReason, localizedSuggestion,
                                             code);
}

CFStringRef RefusedLayoutReason() {
    return vm::saverules::RefusedLayoutReason();
}

// The array retains its strings through the type callbacks, so it outlives the initializer list;
// the caller releases it.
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

// The list is made anew for each call and released here. createList may throw, for instance when
// memory runs out, and the catch turns that into false, since an exception leaving a noexcept
// function would end the program.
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
    // The swap empties the object's list before the first delete, so the list holds no pointer to
    // a deleted picture. ReadTagLibFile also calls this after an exception, to drop what a
    // half-finished read had stored.
    old.swap(pictures);
    for (AttachedPicture *picture : old)
        delete picture;
}

PictureListGuard::~PictureListGuard() {
    // After AddSavedPictures the list is empty and nothing is deleted here, so a picture has one
    // owner at a time.
    for (AttachedPicture *picture : pictures)
        delete picture;
}

bool DescribesAudio(const TagLib::AudioProperties *properties) {
    return properties && properties->sampleRate() > 0 && properties->channels() > 0;
}

bool DescribesAudio(const TagLib::MPC::Properties *properties) {
    // The cast picks the general overload; without it the call would choose this function again
    // and recurse without end. That overload also rejects null, so mpcVersion is asked only of a
    // real object. Versions 4 and 8 pass, 3 and 9 do not.
    return DescribesAudio(static_cast<const TagLib::AudioProperties *>(properties)) &&
           properties->mpcVersion() >= 4 && properties->mpcVersion() <= 8;
}

void AddFrameCount(CFMutableDictionaryRef metadata, unsigned long long frames) {
    if (frames == 0) return;
    // 2147483647 still goes in as an int, 2147483648 as a long long.
    if (frames <= static_cast<unsigned long long>(INT_MAX))
        AddIntToDictionary(metadata, kPropertiesTotalFramesKey, static_cast<int>(frames));
    else
        AddLongLongToDictionary(metadata, kPropertiesTotalFramesKey, static_cast<long long>(frames));
}

std::unique_ptr<TagLib::FileStream> OpenStream(const char *path, bool readOnly) {
    return std::make_unique<TagLib::FileStream>(path, readOnly);
}

namespace {

// Both pointers are borrowed: the path buffer and the stream must outlive the PendingSaveView that
// sets them. A null stream means that no save is being checked.
struct SaveView {
    const char *path = nullptr;
    TagLib::IOStream *stream = nullptr;
};
// One record for each thread, so a read on another thread meanwhile still opens the file on disk.
thread_local SaveView tPendingSave;

// A read-only view of another stream, which it leaves open.
class BorrowedStream final : public TagLib::IOStream {
public:
    // Rewinds because the save may have left the stream at any offset. The position is shared, so
    // reading through this view also moves the save's stream.
    explicit BorrowedStream(TagLib::IOStream *stream) : mStream(stream) { mStream->seek(0); }
    TagLib::FileName name() const override { return mStream->name(); }
    TagLib::ByteVector readBlock(unsigned long length) override { return mStream->readBlock(length); }
    // The changing calls do nothing, so a parser cannot alter the pending save through this view.
    void writeBlock(const TagLib::ByteVector &) override {}
    void insert(const TagLib::ByteVector &, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return mStream->isOpen(); }
    void seek(long offset, Position p) override { mStream->seek(offset, p); }
    // Resets the stream's end and error flags, not its content, so it can be passed on.
    void clear() override { mStream->clear(); }
    long tell() const override { return mStream->tell(); }
    long length() override { return mStream->length(); }
    void truncate(long) override {}

private:
    TagLib::IOStream *mStream;
};

} // namespace

std::unique_ptr<TagLib::IOStream> OpenReadStream(const char *path) {
    // The paths are compared as text, so the fresh read must derive its path just as the save did;
    // another spelling of the same path opens the file on disk instead.
    if (tPendingSave.stream && path && std::strcmp(tPendingSave.path, path) == 0)
        return std::make_unique<BorrowedStream>(tPendingSave.stream);
    return OpenStream(path, true);
}

PendingSaveView::PendingSaveView(const char *path, TagLib::IOStream *stream) {
    tPendingSave = {path, stream};
}

// Clears the record instead of restoring an earlier one, so two views must not be nested on one
// thread.
PendingSaveView::~PendingSaveView() {
    tPendingSave = {};
}

CFStringRef SaveCheckReason() {
    return CFSTR("A changed value would not come back from the file as it was set");
}

bool PassesSaveCheck(const AudioMetadata &object, const char *path, TagLib::IOStream *stream) {
    const AudioMetadata::SaveCheck &check = object.GetSaveCheck();
    if (!check) return true;
    std::unique_ptr<AudioMetadata> fresh;
    {
        // The view ends with this block, so the fresh object must have read what the check needs
        // by then. The caller destroys its own TagLib file object first, as this read moves the
        // shared stream.
        PendingSaveView view(path, stream);
        fresh.reset(AudioMetadata::CreateMetadataForURL(object.GetURL(), nullptr));
    }
    // Null means that the written file could not be read back, which fails the check just like a
    // wrong value.
    return fresh && check(*fresh);
}

std::unique_ptr<CheckedFileStream> OpenWriteStream(const char *path) {
    return std::make_unique<CheckedFileStream>(path, false);
}

bool HasChunkContainerHeader(TagLib::IOStream *stream, ChunkLayout layout) {
    // The header takes 12 bytes: the id in bytes 0 to 3, the size in 4 to 7, which is not tested
    // here, and the form in 8 to 11. "RIFF", a size and "AVI " therefore fails on its form.
    if (!stream || !stream->isOpen() || stream->length() < 12) return false;
    stream->seek(0);
    const TagLib::ByteVector header = stream->readBlock(12);
    // Rewinds before the tests, so the TagLib object made next starts at the beginning.
    stream->seek(0);
    if (header.size() != 12) return false;
    const TagLib::ByteVector id = header.mid(0, 4);
    const TagLib::ByteVector form = header.mid(8, 4);
    if (layout == ChunkLayout::RIFF) return (id == "RIFF" || id == "RF64" || id == "BW64") && form == "WAVE";
    return id == "FORM" && (form == "AIFF" || form == "AIFC");
}

} // namespace vm::formats
