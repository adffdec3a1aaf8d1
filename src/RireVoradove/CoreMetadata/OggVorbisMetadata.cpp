/*
 * Reads and writes the tags of Ogg Vorbis files by handing small callbacks to the shared
 * ReadTagLibFile and WriteTagLibFile templates, which open the stream, test the file and build the
 * errors. Reading fills the object's dictionary and picture list from the audio properties and the
 * Xiph comment. Writing passes the tag and the raw comment packet to WriteOggComment, whose
 * outcome tells the template how to go on.
 */
#include "RireVoradove/CoreMetadata/OggVorbisMetadata.h"

#include <memory>

#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"
#include "RireVoradove/CoreMetadata/XiphFormatWriting.h"
#include "RireVoradove/FillMetadata/AddAudioPropertiesToDictionary.h"
#include "RireVoradove/FillMetadata/AddXiphCommentToDictionary.h"

using namespace vm::formats;

namespace {
const FormatTexts kTexts = {CFSTR("The file “%@” is not a valid Ogg Vorbis file."),
                            CFSTR("Not an Ogg Vorbis file")};

std::unique_ptr<TagLib::Vorbis::File> OpenFile(TagLib::IOStream *stream) {
    return std::make_unique<TagLib::Vorbis::File>(stream, true, TagLib::AudioProperties::Average);
}
} // namespace

CFArrayRef OggVorbisMetadata::CreateSupportedFileExtensions() {
    return CreateStringArray({CFSTR("ogg"), CFSTR("oga")});
}

CFArrayRef OggVorbisMetadata::CreateSupportedMIMETypes() {
    return CreateStringArray({CFSTR("audio/ogg-vorbis")});
}

// The extension comes without its dot: "OGG" matches, ".ogg" does not.
bool OggVorbisMetadata::HandlesFilesWithExtension(CFStringRef extension) {
    return ListedIgnoringCase(extension, &CreateSupportedFileExtensions);
}

// The literal repeats the one in CreateSupportedMIMETypes, so a new type has to go into both.
bool OggVorbisMetadata::HandlesMIMEType(CFStringRef mimeType) {
    return MatchesAnyIgnoringCase(mimeType, {CFSTR("audio/ogg-vorbis")});
}

OggVorbisMetadata::OggVorbisMetadata(CFURLRef url) : AudioMetadata(url) {}

OggVorbisMetadata::~OggVorbisMetadata() = default;

bool OggVorbisMetadata::ReadMetadata(CFErrorRef *error) {
    return ReadTagLibFile(mURL, mMetadata, mChangedMetadata, mPictures, error, kTexts, CFSTR("Ogg Vorbis"),
                          OpenFile, [this](TagLib::Vorbis::File &file) {
                              if (const auto *properties = file.audioProperties()) {
                                  AddAudioPropertiesToDictionary(mMetadata, properties, mURL);
                              }
                              if (const TagLib::Ogg::XiphComment *comment = file.tag()) {
                                  // The guard owns the pictures until AddSavedPictures empties it,
                                  // so an exception in the mapper does not leak them.
                                  PictureListGuard found;
                                  AddXiphCommentToDictionary(mMetadata, found.pictures, comment);
                                  AddSavedPictures(*this, found);
                              }
                          });
}

bool OggVorbisMetadata::WriteMetadata(CFErrorRef *error) {
    // Declared outside the callback because a WriteOutcome carries a bare CFStringRef, which the
    // template still reads after the callback has returned.
    CFRef<CFStringRef> reason;
    return WriteTagLibFile(
        *this, error, kTexts, OpenFile,
        [this, &reason](TagLib::Vorbis::File &file, TagLib::IOStream *) -> WriteOutcome {
            // The comment header packet: 3, "vorbis", the comment, a framing bit.
            const TagLib::ByteVector packet = file.packet(1);
            // The prefix is 7 bytes, the type byte 3 and six letters, and mid(7) below skips just
            // these.
            if (!packet.startsWith(TagLib::ByteVector("\x03vorbis", 7)))
                return {WriteStep::Refuse, CFSTR("The file's Vorbis comment could not be read whole")};
            return WriteOggComment(*this, file.tag(), packet.mid(7), reason);
        });
}
