#pragma once

// Pieces shared by the format classes that open their files through TagLib:
// path conversion, localized error objects, the extension and MIME lists, the
// checks made before a file is trusted for reading or writing. Internal to
// the library.

#include <climits>
#include <initializer_list>
#include <memory>
#include <vector>

#include <taglib/audioproperties.h>
#include <taglib/tfilestream.h>

#include "Common/ReadBounds.h"
#include "Common/TLSaveRules.h"
#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/System/CheckedFileStream.h"
#include "RireVoradove/CoreMetadata/AttachedPicture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"

namespace TagLib::MPC {
class Properties;
}

namespace vm::formats {

// Room for any path the platform accepts, terminating zero included.
constexpr CFIndex kPathBufferSize = PATH_MAX;

// The file-system path of url (not resolved against a base URL); false when
// the URL has none or it does not fit.
bool GetFileSystemPath(CFURLRef url, char (&path)[kPathBufferSize]);

// Stores through error (when not null) a new error of the engine's domain with
// code 2, the description (one "%@" for the file's display name), the reason
// and the shared suggestion, each text localized through the main bundle.
void SetFormatError(CFErrorRef *error, CFURLRef url, CFStringRef description, CFStringRef reason);

// The reason for a save that did not happen.
CFStringRef UnableToWriteReason();

// The reason for a save that failed with the errno code: a full disk, the
// file size limit, or (for any other code) the generic one.
CFStringRef SaveFailureReason(int code);

// Stores through error (when not null) a new error of the engine's domain
// with code 2 for a save of a valid file that failed: the description "The
// file “%@” could not be saved." and the reason, both localized.
void SetSaveError(CFErrorRef *error, CFURLRef url, CFStringRef reason);
// The error of a save that failed with the errno code, which it carries as
// its POSIX cause: "Permission denied: " and the path for a file or folder
// that cannot be written, else the reason SaveFailureReason gives; with the
// suggestion of the format errors.
void SetSaveFailure(CFErrorRef *error, CFURLRef url, int code, const char *path);

// A new immutable array of the strings, in order.
CFArrayRef CreateStringArray(std::initializer_list<CFStringRef> strings);
// True when value equals one of the strings ignoring case; false for null.
bool MatchesAnyIgnoringCase(CFStringRef value, std::initializer_list<CFStringRef> strings);
// True when value equals, ignoring case, one of the strings of the array that
// createList makes; false for null, or when the array cannot be made.
bool ListedIgnoringCase(CFStringRef value, CFArrayRef (*createList)()) noexcept;

// Empties both dictionaries and deletes every listed picture: a read replaces
// the object's state with what the file holds.
void ResetForRead(CFMutableDictionaryRef metadata, CFMutableDictionaryRef changedMetadata,
                  std::vector<AttachedPicture *> &pictures);

// Deletes pictures that a mapper handed back and that were not taken over.
struct PictureListGuard {
    std::vector<AttachedPicture *> pictures;
    PictureListGuard() = default;
    PictureListGuard(const PictureListGuard &) = delete;
    PictureListGuard &operator=(const PictureListGuard &) = delete;
    ~PictureListGuard();
};

// True when the properties describe an audio stream (a sample rate and a
// channel count above 0). TagLib calls some files valid that hold no audio of
// the format at all (an empty file, text behind an mp3 extension).
bool DescribesAudio(const TagLib::AudioProperties *properties);
// Musepack: TagLib takes any bytes without a stream marker for an old (SV4 to
// SV6) header, so the stream version must be one that exists.
bool DescribesAudio(const TagLib::MPC::Properties *properties);

// Stores a frame count as an int number, or as a long long one when it does
// not fit an int (a count past 2^31 would otherwise turn negative). Nothing is
// stored for 0.
void AddFrameCount(CFMutableDictionaryRef metadata, unsigned long long frames);

// The TagLib stream opened on a path, read-only or for reading and writing.
std::unique_ptr<TagLib::FileStream> OpenStream(const char *path, bool readOnly);
// The stream a read goes through: read-only on the path, or, while a save of
// that path checks what it wrote (PendingSaveView), a read-only view of the
// save's stream with its changes not yet on disk.
std::unique_ptr<TagLib::IOStream> OpenReadStream(const char *path);

// While it lives, reads of path (on this thread) see stream instead of the
// file.
class PendingSaveView {
public:
    PendingSaveView(const char *path, TagLib::IOStream *stream);
    ~PendingSaveView();
    PendingSaveView(const PendingSaveView &) = delete;
    PendingSaveView &operator=(const PendingSaveView &) = delete;
};

// The reason for a save refused by the object's save check.
CFStringRef SaveCheckReason();

// Runs the object's save check (when it has one) on a fresh read of its file
// as stream shows it; true when there is none or it passes.
bool PassesSaveCheck(const AudioMetadata &object, const char *path, TagLib::IOStream *stream);
// The stream a save goes through: for reading and writing (read-only when the
// file cannot be written), holding the changes until it commits them.
std::unique_ptr<CheckedFileStream> OpenWriteStream(const char *path);

// The layout checks and the container size limit are the shared save rules.
using vm::saverules::ChunkLayout;
using vm::saverules::ChunkLayoutIsRewritable;
using vm::saverules::FitsChunkContainer;

// True when the stream starts like a file of the layout: "RIFF", "RF64" or
// "BW64" with the form "WAVE"; "FORM" with "AIFF" or "AIFC". TagLib itself
// takes any bytes for a RIFF file. The stream is left at offset 0.
bool HasChunkContainerHeader(TagLib::IOStream *stream, ChunkLayout layout);

// The texts of a class's errors.
struct FormatTexts {
    CFStringRef description;   // "The file “%@” is not a valid ... file."
    CFStringRef invalidReason; // "Not a ... file"
};

// Hands the pictures a mapper collected to the object as saved pictures, in
// list order; the object owns them from then on.
inline void AddSavedPictures(AudioMetadata &object, PictureListGuard &guard) {
    std::vector<AttachedPicture *> pictures;
    pictures.swap(guard.pictures);
    for (AttachedPicture *picture : pictures)
        object.AddSavedPicture(picture);
}

// The reading steps of every TagLib-based class. make(stream) constructs the
// TagLib file object on the read-only stream (readProperties true, Average);
// fill(file) stores the technical values and the tags once the file was found
// valid. With requireAudio the file must also describe an audio stream.
template <typename MakeFn, typename FillFn>
bool ReadTagLibFile(CFURLRef url, CFMutableDictionaryRef metadata, CFMutableDictionaryRef changedMetadata,
                    std::vector<AttachedPicture *> &pictures, CFErrorRef *error, const FormatTexts &texts,
                    CFStringRef formatName, MakeFn make, FillFn fill, bool requireAudio = true) {
    ResetForRead(metadata, changedMetadata, pictures);
    char path[kPathBufferSize];
    if (!GetFileSystemPath(url, path)) return false;
    if (vm::readbounds::ReadBoundExceeded(path)) {
        SetFormatError(error, url, texts.description, texts.invalidReason);
        return false;
    }
    try {
        auto stream = OpenReadStream(path);
        auto file = make(stream.get());
        if (!file || !file->isValid() || (requireAudio && !DescribesAudio(file->audioProperties()))) {
            file.reset();
            stream.reset();
            SetFormatError(error, url, texts.description, texts.invalidReason);
            return false;
        }
        CFDictionarySetValue(metadata, kPropertiesFormatNameKey, formatName);
        fill(*file);
        return true;
    } catch (...) {
        ResetForRead(metadata, changedMetadata, pictures);
        SetFormatError(error, url, texts.description, texts.invalidReason);
        return false;
    }
}

// What a class's write step decided: Save lets the template call the file
// object's save(); Saved and SaveFailed say the step called a save of its own
// (with the options the format needs) and how it went; Refuse leaves the file
// untouched.
enum class WriteStep { Save, Saved, SaveFailed, Refuse };

// A write step's decision with the reason shown for a refusal (a text of the
// error's reason; null gives the generic one).
struct WriteOutcome {
    WriteStep step;
    CFStringRef reason = nullptr;
    WriteOutcome(WriteStep s, CFStringRef r = nullptr) : step(s), reason(r) {}
};

// The reason for a refused save when the step gave none.
CFStringRef RefusedLayoutReason();

// The writing steps of every TagLib-based class. make(stream) constructs the
// TagLib file object on the read-write stream; write(file, stream) puts the
// object's changes into the file object's tags, or refuses a file it cannot
// rewrite safely, answering a WriteStep or a WriteOutcome. The file must be
// valid and, with requireAudio, describe an audio stream (the same test as
// reading), so that no tag is added to a file of another format.
template <typename MakeFn, typename WriteFn>
bool WriteTagLibFile(AudioMetadata &object, CFErrorRef *error, const FormatTexts &texts, MakeFn make,
                     WriteFn write, bool requireAudio = true, int retries = 2) {
    CFURLRef url = object.GetURL();
    char path[kPathBufferSize];
    if (!GetFileSystemPath(url, path)) return false;
    if (vm::readbounds::ReadBoundExceeded(path)) {
        SetFormatError(error, url, texts.description, texts.invalidReason);
        return false;
    }
    bool saved = false;
    bool valid = false;
    CFStringRef refusal = nullptr;
    int failure = 0;
    try {
        auto stream = OpenWriteStream(path);
        auto file = make(stream.get());
        valid = file && file->isValid() && (!requireAudio || DescribesAudio(file->audioProperties()));
        if (valid && !stream->readOnly()) {
            const WriteOutcome outcome = write(*file, stream.get());
            switch (outcome.step) {
            case WriteStep::Save:
                saved = file->save();
                break;
            case WriteStep::Saved:
                saved = true;
                break;
            case WriteStep::SaveFailed:
                saved = false;
                break;
            case WriteStep::Refuse:
                saved = false;
                refusal = outcome.reason ? outcome.reason : RefusedLayoutReason();
                break;
            }
        }
        file.reset();
        // What a fresh read of the written file gives must pass the object's
        // check before anything reaches the disk.
        if (saved && !PassesSaveCheck(object, path, stream.get())) {
            saved = false;
            refusal = SaveCheckReason();
        }
        // TagLib changed only the stream's view of the file: the commit puts
        // that on disk, in full or not at all. A save that failed or was
        // refused is dropped with the stream.
        if (saved && !stream->commit()) saved = false;
        failure = stream->failureCode();
        if (!failure && valid && stream->readOnly()) failure = stream->writeOpenError();
        stream.reset();
    } catch (...) {
        saved = false;
    }
    // A commit that found the file changed by another save since it was
    // read wrote nothing: read the file again and apply the changes to that.
    if (!saved && failure == ESTALE && retries > 0)
        return WriteTagLibFile(object, error, texts, make, write, requireAudio, retries - 1);
    if (!valid) {
        SetFormatError(error, url, texts.description, texts.invalidReason);
        return false;
    }
    if (!saved) {
        if (refusal)
            SetSaveError(error, url, refusal);
        else
            SetSaveFailure(error, url, failure, path);
        return false;
    }
    object.MergeChangedMetadataIntoMetadata();
    return true;
}

} // namespace vm::formats
