#include "RireVoradove/CoreMetadata/OggFLACMetadata.h"

#include <memory>

#include <taglib/oggflacfile.h>
#include <taglib/xiphcomment.h>

#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"
#include "RireVoradove/FillMetadata/AddAudioPropertiesToDictionary.h"
#include "RireVoradove/FillMetadata/AddXiphCommentToDictionary.h"
#include "RireVoradove/FillMetadata/CFDictionaryUtilities.h"
#include "RireVoradove/FillMetadata/SetXiphCommentFromMetadata.h"

using namespace vm::formats;

namespace {
const FormatTexts kTexts = {CFSTR("The file “%@” is not a valid Ogg file."), CFSTR("Not an Ogg file")};

std::unique_ptr<TagLib::Ogg::FLAC::File> OpenFile(TagLib::IOStream *stream) {
    return std::make_unique<TagLib::Ogg::FLAC::File>(stream, true, TagLib::AudioProperties::Average);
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
                                  AddAudioPropertiesToDictionary(mMetadata, properties, mURL);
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
    return WriteTagLibFile(*this, error, kTexts, OpenFile,
                           [this](TagLib::Ogg::FLAC::File &file, TagLib::IOStream *) {
                               TagLib::Ogg::XiphComment *comment = file.tag();
                               if (!comment) return WriteStep::Refuse;
                               // The writer replaces the comment's pictures; TagLib keeps the pictures
                               // it parsed apart from the fields, so drop those as well.
                               comment->removeAllPictures();
                               SetXiphCommentFromMetadata(*this, comment, true);
                               return WriteStep::Save;
                           });
}
