#include "RireVoradove/CoreMetadata/OggVorbisMetadata.h"

#include <memory>

#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"
#include "RireVoradove/FillMetadata/AddAudioPropertiesToDictionary.h"
#include "RireVoradove/FillMetadata/AddXiphCommentToDictionary.h"
#include "RireVoradove/FillMetadata/SetXiphCommentFromMetadata.h"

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

bool OggVorbisMetadata::HandlesFilesWithExtension(CFStringRef extension) {
    return MatchesAnyIgnoringCase(extension, {CFSTR("ogg"), CFSTR("oga")});
}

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
                                  PictureListGuard found;
                                  AddXiphCommentToDictionary(mMetadata, found.pictures, comment);
                                  AddSavedPictures(*this, found);
                              }
                          });
}

bool OggVorbisMetadata::WriteMetadata(CFErrorRef *error) {
    return WriteTagLibFile(*this, error, kTexts, OpenFile,
                           [this](TagLib::Vorbis::File &file, TagLib::IOStream *) {
                               TagLib::Ogg::XiphComment *comment = file.tag();
                               if (!comment) return WriteStep::Refuse;
                               // The writer replaces the comment's pictures; TagLib keeps the pictures
                               // it parsed apart from the fields, so drop those as well.
                               comment->removeAllPictures();
                               SetXiphCommentFromMetadata(*this, comment, true);
                               return WriteStep::Save;
                           });
}
