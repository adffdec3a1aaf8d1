/*
 * Reads and writes the Vorbis comment of FLAC audio in an Ogg container. Reading gathers audio
 * properties first, then the comment's fields and pictures. Writing applies the pending changes to
 * the comment and, when that comment is the last metadata block, saves the file itself so that it
 * can repair the block's mark afterwards.
 */
#include "RireVoradove/CoreMetadata/OggFLACMetadata.h"

#include <memory>

#include <taglib/oggflacfile.h>
#include <taglib/xiphcomment.h>

#include "Common/TLOggFLACLength.h"
#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"
#include "RireVoradove/CoreMetadata/XiphFormatWriting.h"
#include "RireVoradove/FillMetadata/APEXiphFieldChanges.h"
#include "RireVoradove/FillMetadata/AddAudioPropertiesToDictionary.h"
#include "RireVoradove/FillMetadata/AddXiphCommentToDictionary.h"
#include "RireVoradove/FillMetadata/CFDictionaryUtilities.h"

using namespace vm::formats;

namespace {
const FormatTexts kTexts = {CFSTR("The file “%@” is not a valid Ogg file."), CFSTR("Not an Ogg file")};

std::unique_ptr<TagLib::Ogg::FLAC::File> OpenFile(TagLib::IOStream *stream) {
    return std::make_unique<TagLib::Ogg::FLAC::File>(stream, true, TagLib::AudioProperties::Average);
}

} // namespace

CFArrayRef OggFLACMetadata::CreateSupportedFileExtensions() {
    // Both extensions name the container and not the codec, so a match does not prove that the
    // file holds FLAC.
    return CreateStringArray({CFSTR("ogg"), CFSTR("oga")});
}

CFArrayRef OggFLACMetadata::CreateSupportedMIMETypes() {
    return CreateStringArray({CFSTR("audio/ogg")});
}

bool OggFLACMetadata::HandlesFilesWithExtension(CFStringRef extension) {
    return ListedIgnoringCase(extension, &CreateSupportedFileExtensions);
}

bool OggFLACMetadata::HandlesMIMEType(CFStringRef mimeType) {
    return MatchesAnyIgnoringCase(mimeType, {CFSTR("audio/ogg")});
}

OggFLACMetadata::OggFLACMetadata(CFURLRef url) : AudioMetadata(url) {}

OggFLACMetadata::~OggFLACMetadata() = default;

bool OggFLACMetadata::ReadMetadata(CFErrorRef *error) {
    return ReadTagLibFile(mURL, mMetadata, mChangedMetadata, mPictures, error, kTexts, CFSTR("Ogg FLAC"),
                          OpenFile, [this](TagLib::Ogg::FLAC::File &file) {
                              if (const auto *properties = file.audioProperties()) {
                                  AddAudioPropertiesToDictionary(mMetadata, properties, mURL);
                                  // Runs after the general properties; a missing length or one of
                                  // 0 leaves the duration as that call left it.
                                  if (auto seconds = OggFLACGranuleLength(file); seconds && *seconds > 0)
                                      AddIntToDictionary(mMetadata, kPropertiesDurationKey, *seconds);
                                  // A depth of 0 counts as unknown and adds no entry.
                                  if (properties->bitsPerSample())
                                      AddIntToDictionary(mMetadata, kPropertiesBitsPerChannelKey,
                                                         properties->bitsPerSample());
                              }
                              if (const TagLib::Ogg::XiphComment *comment = file.tag()) {
                                  PictureListGuard found;
                                  AddXiphCommentToDictionary(mMetadata, found.pictures, comment);
                                  AddSavedPictures(*this, found);
                              }
                          });
}

bool OggFLACMetadata::WriteMetadata(CFErrorRef *error) {
    // Declared outside the callback so that a string kept in it lasts until WriteTagLibFile has
    // dealt with the outcome.
    CFRef<CFStringRef> reason;
    return WriteTagLibFile(
        *this, error, kTexts, OpenFile,
        [this, &reason](TagLib::Ogg::FLAC::File &file, TagLib::IOStream *stream) -> WriteOutcome {
            vm::saverules::OggFLACComment where;
            // Must come before WriteOggComment and the save, because it captures the comment's
            // bytes and position as they are in the file before the change.
            const TagLib::ByteVector raw = vm::saverules::FindOggFLACComment(file, where);
            const WriteOutcome outcome = WriteOggComment(*this, file.tag(), raw, reason);
            // A comment followed by other blocks needs no repair, and a step other than Save means
            // there is nothing to save here; either way the outcome goes back unchanged.
            if (!where.last || outcome.step != WriteStep::Save) return outcome;
            // TagLib 1.13 writes the comment block without the mark of the last
            // metadata block, after which it cannot open the file itself: the
            // mark is set again on the page it wrote.
            if (CFStringRef objection = vm::saverules::OggFLACRewriteObjection(where))
                return {WriteStep::Refuse, objection};
            // The order matters: the mark can only be set on pages already written. The result is
            // Saved and not Save because the saving is done by then, and a failed marking is
            // reported as a failed save.
            if (!file.save()) return WriteStep::SaveFailed;
            return vm::saverules::MarkOggFLACCommentLast(stream) ? WriteStep::Saved : WriteStep::SaveFailed;
        });
}
