/*
 * Reads and writes the ID3v1, APE and ID3v2 tags of MPEG audio through TagLib. Reading merges the
 * tags into one dictionary, where a later tag overrides an earlier one, and collects the pictures
 * of the APE and ID3v2 tags. Writing has two paths: a file with an APE tag and no ID3v2 tag is
 * edited in the APE tag and an ID3v1 tag it may have; otherwise the changes go to ID3v2, and
 * existing APE and ID3v1 tags are brought into line. A check that fails refuses the save before
 * the file is written.
 */
#include "RireVoradove/CoreMetadata/MP3Metadata.h"

#include <algorithm>
#include <memory>

#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/xingheader.h>

#include "RireVoradove/CoreMetadata/APEFamilySupport.h"
#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"
#include "RireVoradove/FillMetadata/AddAPETagToDictionary.h"
#include "RireVoradove/FillMetadata/AddAudioPropertiesToDictionary.h"
#include "RireVoradove/FillMetadata/AddID3v1TagToDictionary.h"
#include "RireVoradove/FillMetadata/AddID3v2TagToDictionary.h"
#include "RireVoradove/FillMetadata/CFDictionaryUtilities.h"
#include "RireVoradove/FillMetadata/ID3v2FileWriting.h"
#include "RireVoradove/FillMetadata/ID3v2TagLayout.h"
#include "RireVoradove/FillMetadata/SetAPETagFromMetadata.h"
#include "RireVoradove/FillMetadata/SetID3v1TagFromMetadata.h"
#include "RireVoradove/FillMetadata/SetID3v2TagFromMetadata.h"
#include "RireVoradove/FillMetadata/TagLibStringUtilities.h"

using namespace vm::formats;

namespace {
const FormatTexts kTexts = {CFSTR("The file “%@” is not a valid MPEG file."), CFSTR("Not an MPEG file")};

// OpenMPEG is handed to both ReadTagLibFile and WriteTagLibFile, so reading and saving parse the
// file with the same frame factory and property setting. The stream remains the caller's and must
// outlive the returned file.
std::unique_ptr<TagLib::MPEG::File> OpenMPEG(TagLib::IOStream *stream) {
    return std::make_unique<TagLib::MPEG::File>(stream, TagLib::ID3v2::FrameFactory::instance(), true,
                                                TagLib::AudioProperties::Average);
}
} // namespace

CFArrayRef MP3Metadata::CreateSupportedFileExtensions() {
    return CreateStringArray({CFSTR("mp3")});
}

CFArrayRef MP3Metadata::CreateSupportedMIMETypes() {
    return CreateStringArray({CFSTR("audio/mpeg")});
}

bool MP3Metadata::HandlesFilesWithExtension(CFStringRef extension) {
    return ListedIgnoringCase(extension, &CreateSupportedFileExtensions);
}

bool MP3Metadata::HandlesMIMEType(CFStringRef mimeType) {
    return MatchesAnyIgnoringCase(mimeType, {CFSTR("audio/mpeg")});
}

MP3Metadata::MP3Metadata(CFURLRef url) : AudioMetadata(url) {}

MP3Metadata::~MP3Metadata() = default;

bool MP3Metadata::ReadMetadata(CFErrorRef *error) {
    return ReadTagLibFile(mURL, mMetadata, mChangedMetadata, mPictures, error, kTexts, CFSTR("MP3"), OpenMPEG,
                          [this](TagLib::MPEG::File &file) {
                              if (const auto *properties = file.audioProperties()) {
                                  AddAudioPropertiesToDictionary(mMetadata, properties, mURL);
                                  // Counts MPEG frames, not samples.
                                  const TagLib::MPEG::XingHeader *xing = properties->xingHeader();
                                  if (xing) AddFrameCount(mMetadata, xing->totalFrames());
                              }
                              // Later tags win: ID3v1, then APE, then ID3v2. The APE
                              // tag holds the values ID3v1 can only hold cut short.
                              if (const TagLib::ID3v1::Tag *id3v1 = file.ID3v1Tag(false))
                                  AddID3v1TagToDictionary(mMetadata, id3v1);
                              if (const TagLib::APE::Tag *ape = file.APETag(false)) {
                                  PictureListGuard found;
                                  AddAPETagToDictionary(mMetadata, found.pictures, ape);
                                  AddSavedPictures(*this, found);
                              }
                              if (const TagLib::ID3v2::Tag *id3v2 = file.ID3v2Tag(false)) {
                                  PictureListGuard found;
                                  AddID3v2TagToDictionary(mMetadata, found.pictures, id3v2);
                                  AddSavedPictures(*this, found);
                              }
                          });
}

namespace {

// Two pictures match when type, data and description agree. A missing description equals an empty
// one, because a tag may give back either: null against "" matches, null against "Cover" does not.
bool SamePicture(const AttachedPicture *a, const AttachedPicture *b) {
    auto same = [](CFTypeRef x, CFTypeRef y) { return x == y || (x && y && CFEqual(x, y)); };
    CFStringRef da = a->GetDescription(), db = b->GetDescription();
    const bool noA = !da || CFStringGetLength(da) == 0, noB = !db || CFStringGetLength(db) == 0;
    return a->GetType() == b->GetType() && same(a->GetData(), b->GetData()) && (noA ? noB : same(da, db));
}

} // namespace

bool MP3Metadata::WriteMetadata(CFErrorRef *error) {
    // Owned out here because an outcome carries the bare pointer from reason.get(); a string local
    // to the lambda would be released as the lambda returns.
    CFRef<CFStringRef> reason;
    return WriteTagLibFile(
        *this, error, kTexts, OpenMPEG,
        [this, &reason](TagLib::MPEG::File &file, TagLib::IOStream *stream) -> WriteOutcome {
            const bool hadID3v2 = file.hasID3v2Tag();
            // A file tagged with APE (and maybe ID3v1) only keeps its kinds of
            // tag: the edit goes there, and no ID3v2 tag is added.
            if (!hadID3v2 && file.hasAPETag()) {
                if (!vm::tagchanges::HasChanges(*this)) return WriteStep::Saved;
                TagLib::APE::Tag *ape = file.APETag(false);
                // An APE tag that was only partly read would lose its unread items when rewritten,
                // so the edit is refused.
                if (!APETagReadWhole(*ape))
                    return {WriteStep::Refuse, CFSTR("The file's APE tag could not be read whole")};
                TagLib::ID3v1::Tag *id3v1 = file.hasID3v1Tag() ? file.ID3v1Tag(false) : nullptr;
                const WriteOutcome outcome = PutChangesIntoAPETag(*this, *ape, id3v1, reason);
                if (outcome.step != WriteStep::Save) return outcome;
                // The ID3v1 bit is set just when the file has such a tag, so no new one appears.
                // StripNone leaves tags outside the mask as they are, and DoNotDuplicate stops
                // TagLib from copying values between ID3v1 and ID3v2.
                const int tags = TagLib::MPEG::File::APE | (id3v1 ? TagLib::MPEG::File::ID3v1 : 0);
                return file.save(tags, TagLib::File::StripNone, TagLib::ID3v2::v4,
                                 TagLib::File::DoNotDuplicate)
                           ? WriteStep::Saved
                           : WriteStep::SaveFailed;
            }
            const int version = vm::id3::ID3v2SaveVersion(hadID3v2 ? file.ID3v2Tag(false) : nullptr);
            const std::vector<CFStringRef> keys = vm::id3::ChangedKeys(*this, mChangedMetadata);
            const bool picturesChanged = ArePicturesChanged();
            // Nothing changed: the file is not rewritten.
            if (keys.empty() && !picturesChanged) return WriteStep::Saved;

            // Keys that this version of the tag cannot hold fail the save before a frame is
            // touched, so a save does not store half of the changes.
            const std::vector<CFStringRef> unstored =
                vm::id3::UnstoredKeys(*this, keys, ID3v2TagHoldsKey, version);
            if (!unstored.empty()) {
                reason = vm::id3::CreateUnstoredReason(unstored);
                return {WriteStep::Refuse, reason.get()};
            }

            if (hadID3v2) {
                // The helpers below are given offset 0 as the tag's place, so the file must begin
                // with the bytes "ID3"; a tag found elsewhere is refused.
                stream->seek(0);
                const bool atStart = stream->readBlock(3) == "ID3";
                stream->seek(0);
                if (!atStart) return {WriteStep::Refuse, CFSTR("The file's ID3v2 tag is not at its start")};
                vm::id3::ConvertID3v22Frames(file.ID3v2Tag(false));
                vm::id3::KeepFramesAsRead(stream, 0, file.ID3v2Tag(false));
                if (CFStringRef objection =
                        vm::id3::ID3v2TagRewriteObjection(stream, 0, file.ID3v2Tag(false), version))
                    return {WriteStep::Refuse, objection};
            }

            int tags = 0;
            // Pictures of the APE tag that remain stay there; the others go.
            std::vector<AttachedPicture *> id3Pictures = GetAttachedPictures();
            TagLib::APE::Tag *ape = file.hasAPETag() ? file.APETag(false) : nullptr;
            if (ape) {
                bool apeChanged = UpdateExistingAPEItems(*this, ape);
                if (picturesChanged) {
                    // The dictionary is filled and thrown away: AddAPETagToDictionary needs one,
                    // but here its list of covers is what counts.
                    CFRef<CFMutableDictionaryRef> scratch(
                        CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks));
                    PictureListGuard covers;
                    AddAPETagToDictionary(scratch.get(), covers.pictures, ape);
                    for (AttachedPicture *cover : covers.pictures) {
                        // Example: the APE tag holds covers A and B, and the list is now A and C.
                        // A matches, stays in the APE tag and leaves id3Pictures, so it is not
                        // stored twice; B has no match and its item is removed; C remains for the
                        // ID3v2 tag. One match is erased per cover, so a second equal picture
                        // still goes to ID3v2.
                        auto kept = std::find_if(id3Pictures.begin(), id3Pictures.end(),
                                                 [&](AttachedPicture *p) { return SamePicture(p, cover); });
                        if (kept != id3Pictures.end()) {
                            id3Pictures.erase(kept);
                            continue;
                        }
                        ape->removeItem(cover->GetType() == AttachedPicture::kBackCover
                                            ? "Cover Art (Back)"
                                            : "Cover Art (Front)");
                        apeChanged = true;
                    }
                }
                if (apeChanged) tags |= TagLib::MPEG::File::APE;
            }

            bool id3v2Changed = false;
            std::vector<CFStringRef> failed;
            ID3v2WriteOptions options;
            options.version = version;
            options.pictures = &id3Pictures;
            options.changed = &id3v2Changed;
            options.unstored = &failed;
            // ID3v2Tag(true) makes an empty tag in memory where the file has none. It reaches the
            // file only if id3v2Changed puts its bit into the mask below.
            SetID3v2TagFromMetadata(*this, file.ID3v2Tag(true), true, options);
            // A second check after UnstoredKeys: values that turn out not to fit while the tag is
            // filled also end in a refusal, with the file still unsaved.
            if (!failed.empty()) {
                reason = vm::id3::CreateUnstoredReason(failed);
                return {WriteStep::Refuse, reason.get()};
            }
            if (id3v2Changed) tags |= TagLib::MPEG::File::ID3v2;

            // An ID3v1 tag the file has follows the changed generic values.
            if (file.hasID3v1Tag()) {
                bool id3v1Changed = false;
                SetID3v1TagFromMetadata(*this, file.ID3v1Tag(false), &id3v1Changed);
                if (id3v1Changed) tags |= TagLib::MPEG::File::ID3v1;
            }

            // No tag reported a change, so there is nothing to rewrite and the save counts as
            // done.
            if (tags == 0) return WriteStep::Saved;
            return file.save(tags, TagLib::File::StripNone,
                             version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4,
                             TagLib::File::DoNotDuplicate)
                       ? WriteStep::Saved
                       : WriteStep::SaveFailed;
        });
}
