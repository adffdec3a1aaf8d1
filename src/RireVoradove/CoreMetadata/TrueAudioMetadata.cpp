/*
 * Reads the generic tag fields of True Audio files and saves changes into their ID3v2 and ID3v1
 * tags, placing the rendered bytes in the stream itself instead of calling TagLib's save. A save
 * first refuses changes that a later read would not return, then tests whether the existing ID3v2
 * tag can be rewritten, then updates the tag objects in memory, and writes last. Since the
 * refusals all come before the first write, a refused save leaves the stream as it was.
 */
#include "RireVoradove/CoreMetadata/TrueAudioMetadata.h"

#include <taglib/id3v1tag.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/trueaudiofile.h>

#include "RireVoradove/CoreMetadata/APEFamilySupport.h"
#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"
#include "RireVoradove/FillMetadata/AddTagToDictionary.h"
#include "RireVoradove/FillMetadata/ID3v2FileWriting.h"
#include "RireVoradove/FillMetadata/ID3v2TagLayout.h"
#include "RireVoradove/FillMetadata/SetID3v1TagFromMetadata.h"
#include "RireVoradove/FillMetadata/SetID3v2TagFromMetadata.h"
#include "RireVoradove/FillMetadata/SetTagFromMetadata.h"
#include "RireVoradove/FillMetadata/TagLibStringUtilities.h"

using namespace vm::formats;

namespace {
const FormatTexts kTexts = {CFSTR("The file “%@” is not a valid True Audio file."),
                            CFSTR("Not a True Audio file")};
} // namespace

CFArrayRef TrueAudioMetadata::CreateSupportedFileExtensions() {
    return CreateStringArray({CFSTR("tta")});
}

CFArrayRef TrueAudioMetadata::CreateSupportedMIMETypes() {
    return CreateStringArray({CFSTR("audio/x-tta")});
}

bool TrueAudioMetadata::HandlesFilesWithExtension(CFStringRef extension) {
    return ListedIgnoringCase(extension, &CreateSupportedFileExtensions);
}

// The type stands here and in CreateSupportedMIMETypes; both need the same change.
bool TrueAudioMetadata::HandlesMIMEType(CFStringRef mimeType) {
    return MatchesAnyIgnoringCase(mimeType, {CFSTR("audio/x-tta")});
}

TrueAudioMetadata::TrueAudioMetadata(CFURLRef url) : AudioMetadata(url) {}

TrueAudioMetadata::~TrueAudioMetadata() = default;

// file.tag() joins both tags and asks ID3v2 before ID3v1, so a field set in both comes from ID3v2.
// This is why a save cannot leave an existing ID3v2 tag out and change only the ID3v1 tag.
bool TrueAudioMetadata::ReadMetadata(CFErrorRef *error) {
    return ReadTagLibFile(mURL, mMetadata, mChangedMetadata, mPictures, error, kTexts, CFSTR("True Audio"),
                          OpenFamilyFile<TagLib::TrueAudio::File>, [this](TagLib::TrueAudio::File &file) {
                              AddFamilyAudioProperties(mMetadata, file.audioProperties(), mURL);
                              // Only the generic fields; no pictures.
                              if (const TagLib::Tag *tag = file.tag()) AddTagToDictionary(mMetadata, tag);
                          });
}

namespace {

// True when the ID3v1 tag holds the changed generic values as they are (an
// ID3v1 field is short, Latin-1, and knows only its own genres).
bool ID3v1HoldsChanges(const AudioMetadata &object, const TagLib::ID3v1::Tag &tag) {
    // An unchanged key passes whatever the tag holds, so old ID3v1 values that were cut short do
    // not force a new ID3v2 tag.
    auto holds = [&](CFStringRef key, CFStringRef value, const TagLib::String &field) {
        return !object.IsValueChanged(key) || TagLib::StringFromCFString(value) == field;
    };
    if (!holds(kMetadataTitleKey, object.GetTitle(), tag.title()) ||
        !holds(kMetadataArtistKey, object.GetArtist(), tag.artist()) ||
        !holds(kMetadataAlbumTitleKey, object.GetAlbumTitle(), tag.album()) ||
        !holds(kMetadataCommentKey, object.GetComment(), tag.comment()) ||
        !holds(kMetadataGenreKey, object.GetGenre(), tag.genre()))
        return false;
    // The tag keeps the year as a number, so "2004" matches 2004, while "2004-05-01" does not and
    // sends the changes to ID3v2. A missing year or "0" passes without a comparison.
    if (object.IsValueChanged(kMetadataYearKey)) {
        CFStringRef year = object.GetYear();
        if (year && CFStringCompare(year, CFSTR("0"), 0) != kCFCompareEqualTo &&
            TagLib::StringFromCFString(year) != TagLib::String::number(static_cast<int>(tag.year())))
            return false;
    }
    return true;
}

} // namespace

bool TrueAudioMetadata::WriteMetadata(CFErrorRef *error) {
    CFRef<CFStringRef> reason;
    return WriteTagLibFile(
        *this, error, kTexts, OpenFamilyFile<TagLib::TrueAudio::File>,
        [this, &reason](TagLib::TrueAudio::File &file, TagLib::IOStream *stream) -> WriteOutcome {
            const std::vector<CFStringRef> keys = vm::id3::ChangedKeys(*this, mChangedMetadata);
            const bool picturesChanged = ArePicturesChanged();
            // Saved is right although nothing was written: the template must not call TagLib's
            // save, and it goes on with an unchanged stream.
            if (keys.empty() && !picturesChanged) return WriteStep::Saved;

            // Only the generic fields are read from a True Audio file.
            std::vector<CFStringRef> unstored = vm::id3::UnstoredKeys(
                *this, keys, [](CFStringRef key, int) { return IsGenericTagKey(key); }, 0);
            // Reading adds no pictures for this format, so a changed picture is refused under this
            // name, together with the keys that cannot be stored.
            if (picturesChanged) unstored.push_back(CFSTR("Pictures"));
            if (!unstored.empty()) {
                reason = vm::id3::CreateUnstoredReason(unstored);
                return {WriteStep::Refuse, reason.get()};
            }

            const bool hadID3v2 = file.hasID3v2Tag();
            const bool hadID3v1 = file.hasID3v1Tag();
            // The version comes from the tag as it was found, before any change, and is used for
            // the rewrite test, the new frames and the rendering alike.
            const int version = vm::id3::ID3v2SaveVersion(hadID3v2 ? file.ID3v2Tag(false) : nullptr);
            unsigned int oldID3v2Size = 0;
            if (hadID3v2) {
                stream->seek(0);
                // The insert at the end replaces bytes from offset 0. With a tag anywhere else it
                // would overwrite other data and leave the old tag in place.
                const bool atStart = stream->readBlock(3) == "ID3";
                stream->seek(0);
                if (!atStart) return {WriteStep::Refuse, CFSTR("The file's ID3v2 tag is not at its start")};
                vm::id3::ConvertID3v22Frames(file.ID3v2Tag(false));
                vm::id3::KeepFramesAsRead(stream, 0, file.ID3v2Tag(false));
                if (CFStringRef objection =
                        vm::id3::ID3v2TagRewriteObjection(stream, 0, file.ID3v2Tag(false), version))
                    return {WriteStep::Refuse, objection};
                // The complete size counts the 10 header bytes and a footer if there is one: a
                // size field of 1000 without a footer gives 1010. It is taken before rendering, as
                // it must describe the tag still in the file. Without a tag it stays 0 and the
                // insert replaces nothing.
                oldID3v2Size = file.ID3v2Tag(false)->header()->completeTagSize();
            }

            bool id3v1Changed = false;
            // Has to run before ID3v1HoldsChanges, which compares the wanted values with what this
            // call left in the tag.
            if (hadID3v1) SetID3v1TagFromMetadata(*this, file.ID3v1Tag(false), &id3v1Changed);

            // The ID3v2 tag takes the changes when the file has one, has no
            // tag at all, or holds them in an ID3v1 tag that cannot.
            bool id3v2Changed = false;
            // The order of the tests matters: the ID3v1 tag is dereferenced only when the file has
            // one. A file with just an ID3v1 tag that holds the changes gets no ID3v2 tag.
            if (hadID3v2 || !hadID3v1 || !ID3v1HoldsChanges(*this, *file.ID3v1Tag(false))) {
                std::vector<CFStringRef> failed;
                ID3v2WriteOptions options;
                options.version = version;
                options.changed = &id3v2Changed;
                options.unstored = &failed;
                SetID3v2TagFromMetadata(*this, file.ID3v2Tag(true), false, options);
                // Only the tag objects in memory have changed so far, so refusing here is still
                // possible.
                if (!failed.empty()) {
                    reason = vm::id3::CreateUnstoredReason(failed);
                    return {WriteStep::Refuse, reason.get()};
                }
            }

            // TagLib's own save writes ID3v2.4 only: the tags are written here
            // in their versions, the trailing ID3v1 tag first.
            if (id3v1Changed) {
                // An ID3v1 tag is the last 128 bytes of the file, and the new one has the same
                // size, so nothing moves.
                stream->seek(-128, TagLib::IOStream::End);
                stream->writeBlock(file.ID3v1Tag(false)->render());
            }
            if (id3v2Changed) {
                const TagLib::ByteVector data =
                    file.ID3v2Tag(false)->render(version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4);
                // The bytes after the tag move by the difference in size: 1500 new bytes over an
                // old tag of 1010 push them back by 490.
                stream->insert(data, 0, oldID3v2Size);
            }
            return WriteStep::Saved;
        });
}
