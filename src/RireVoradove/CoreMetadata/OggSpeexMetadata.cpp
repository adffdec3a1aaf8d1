/*
 * Reads and writes the Vorbis comment of Ogg Speex files through TagLib. Reading copies the audio
 * properties and then the comment into mMetadata, with pictures passed on separately. Writing lets
 * WriteOggComment work on the parsed comment together with its raw packet, and returns its outcome
 * to WriteTagLibFile without any step of its own.
 */
#include "RireVoradove/CoreMetadata/OggSpeexMetadata.h"

#include <memory>

#include <taglib/speexfile.h>
#include <taglib/xiphcomment.h>

#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"
#include "RireVoradove/CoreMetadata/XiphFormatWriting.h"
#include "RireVoradove/FillMetadata/AddAudioPropertiesToDictionary.h"
#include "RireVoradove/FillMetadata/AddXiphCommentToDictionary.h"

using namespace vm::formats;

namespace {
const FormatTexts kTexts = {CFSTR("The file “%@” is not a valid Ogg Speex file."),
                            CFSTR("Not an Ogg Speex file")};

std::unique_ptr<TagLib::Ogg::Speex::File> OpenFile(TagLib::IOStream *stream) {
    // The flag true asks TagLib to parse the audio properties, which ReadMetadata needs; writing
    // uses the same opener.
    return std::make_unique<TagLib::Ogg::Speex::File>(stream, true, TagLib::AudioProperties::Average);
}
} // namespace

CFArrayRef OggSpeexMetadata::CreateSupportedFileExtensions() {
    return CreateStringArray({CFSTR("spx")});
}

CFArrayRef OggSpeexMetadata::CreateSupportedMIMETypes() {
    return CreateStringArray({CFSTR("audio/speex")});
}

bool OggSpeexMetadata::HandlesFilesWithExtension(CFStringRef extension) {
    return ListedIgnoringCase(extension, &CreateSupportedFileExtensions);
}

bool OggSpeexMetadata::HandlesMIMEType(CFStringRef mimeType) {
    return MatchesAnyIgnoringCase(mimeType, {CFSTR("audio/speex")});
}

OggSpeexMetadata::OggSpeexMetadata(CFURLRef url) : AudioMetadata(url) {}

OggSpeexMetadata::~OggSpeexMetadata() = default;

bool OggSpeexMetadata::ReadMetadata(CFErrorRef *error) {
    return ReadTagLibFile(mURL, mMetadata, mChangedMetadata, mPictures, error, kTexts, CFSTR("Ogg Speex"),
                          OpenFile, [this](TagLib::Ogg::Speex::File &file) {
                              if (const auto *properties = file.audioProperties()) {
                                  AddAudioPropertiesToDictionary(mMetadata, properties, mURL);
                              }
                              if (const TagLib::Ogg::XiphComment *comment = file.tag()) {
                                  // Pictures collect in this local list while the comment is
                                  // parsed, and reach the metadata object only through
                                  // AddSavedPictures.
                                  PictureListGuard found;
                                  AddXiphCommentToDictionary(mMetadata, found.pictures, comment);
                                  AddSavedPictures(*this, found);
                              }
                          });
}

bool OggSpeexMetadata::WriteMetadata(CFErrorRef *error) {
    // Has to outlive the callback, which fills it by reference, because the returned outcome may
    // still refer to its string.
    CFRef<CFStringRef> reason;
    return WriteTagLibFile(
        *this, error, kTexts, OpenFile,
        [this, &reason](TagLib::Ogg::Speex::File &file, TagLib::IOStream *) -> WriteOutcome {
            // Packets count from 0: packet 0 is the Speex header and packet 1 the comment, so this
            // passes the comment's bytes as TagLib reads them from the file.
            return WriteOggComment(*this, file.tag(), file.packet(1), reason);
        });
}
