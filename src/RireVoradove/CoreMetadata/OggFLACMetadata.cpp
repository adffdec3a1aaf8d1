#include "RireVoradove/CoreMetadata/OggFLACMetadata.h"

#include <memory>

#include <taglib/oggflacfile.h>
#include <taglib/xiphcomment.h>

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

// The Vorbis comment block among the metadata packets (each one metadata block
// of the FLAC format); last tells whether it carries the mark of the last
// block. Empty when there is none.
TagLib::ByteVector FindCommentBlock(TagLib::Ogg::FLAC::File &file, bool &last) {
    last = false;
    // Packet 0 holds the mapping header and the stream information.
    for (unsigned int i = 1; i < 1024; ++i) {
        const TagLib::ByteVector packet = file.packet(i);
        if (packet.size() < 4) break;
        const auto header = static_cast<unsigned char>(packet[0]);
        if ((header & 0x7F) == 4) {
            last = (header & 0x80) != 0;
            return packet.mid(4);
        }
        if (header & 0x80) break;
    }
    return TagLib::ByteVector();
}
} // namespace

CFArrayRef OggFLACMetadata::CreateSupportedFileExtensions() {
    return CreateStringArray({CFSTR("ogg"), CFSTR("oga")});
}

CFArrayRef OggFLACMetadata::CreateSupportedMIMETypes() {
    return CreateStringArray({CFSTR("audio/ogg")});
}

bool OggFLACMetadata::HandlesFilesWithExtension(CFStringRef extension) {
    return MatchesAnyIgnoringCase(extension, {CFSTR("ogg"), CFSTR("oga")});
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
                                  AddAudioPropertiesToDictionary(mMetadata, properties);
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
    CFRef<CFStringRef> reason;
    return WriteTagLibFile(
        *this, error, kTexts, OpenFile,
        [this, &reason](TagLib::Ogg::FLAC::File &file, TagLib::IOStream *) -> WriteOutcome {
            bool last = false;
            const TagLib::ByteVector raw = FindCommentBlock(file, last);
            // TagLib 1.13 writes the comment block without the mark of the last
            // metadata block, after which it cannot open the file itself.
            if (last && vm::tagchanges::HasChanges(*this))
                return {WriteStep::Refuse, CFSTR("The Vorbis comment is the last metadata block of this Ogg "
                                                 "FLAC file, which cannot be "
                                                 "rewritten safely")};
            return WriteOggComment(*this, file.tag(), raw, reason);
        });
}
