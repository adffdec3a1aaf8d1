#include "RireVoradove/CoreMetadata/MusepackMetadata.h"

#include <memory>

#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/mpcfile.h>

#include "RireVoradove/CoreMetadata/APEFormatWriting.h"
#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"
#include "RireVoradove/FillMetadata/AddAPETagToDictionary.h"
#include "RireVoradove/FillMetadata/AddAudioPropertiesToDictionary.h"
#include "RireVoradove/FillMetadata/AddID3v1TagToDictionary.h"
#include "RireVoradove/FillMetadata/CFDictionaryUtilities.h"

using namespace vm::formats;

namespace {
const FormatTexts kTexts = {CFSTR("The file “%@” is not a valid Musepack file."),
                            CFSTR("Not a Musepack file")};

std::unique_ptr<TagLib::MPC::File> OpenFile(TagLib::IOStream *stream) {
    return std::make_unique<TagLib::MPC::File>(stream, true, TagLib::AudioProperties::Average);
}
} // namespace

CFArrayRef MusepackMetadata::CreateSupportedFileExtensions() {
    return CreateStringArray({CFSTR("mpc")});
}

CFArrayRef MusepackMetadata::CreateSupportedMIMETypes() {
    return CreateStringArray({CFSTR("audio/musepack")});
}

bool MusepackMetadata::HandlesFilesWithExtension(CFStringRef extension) {
    return MatchesAnyIgnoringCase(extension, {CFSTR("mpc")});
}

bool MusepackMetadata::HandlesMIMEType(CFStringRef mimeType) {
    return MatchesAnyIgnoringCase(mimeType, {CFSTR("audio/musepack")});
}

MusepackMetadata::MusepackMetadata(CFURLRef url) : AudioMetadata(url) {}

MusepackMetadata::~MusepackMetadata() = default;

bool MusepackMetadata::ReadMetadata(CFErrorRef *error) {
    return ReadTagLibFile(mURL, mMetadata, mChangedMetadata, mPictures, error, kTexts, CFSTR("Musepack"),
                          OpenFile, [this](TagLib::MPC::File &file) {
                              if (const auto *properties = file.audioProperties()) {
                                  AddAudioPropertiesToDictionary(mMetadata, properties, mURL);
                                  AddFrameCount(mMetadata, properties->sampleFrames());
                              }
                              // The APE values win over the ID3v1 values.
                              if (const TagLib::ID3v1::Tag *id3v1 = file.ID3v1Tag(false))
                                  AddID3v1TagToDictionary(mMetadata, id3v1);
                              if (const TagLib::APE::Tag *ape = file.APETag(false)) {
                                  PictureListGuard found;
                                  AddAPETagToDictionary(mMetadata, found.pictures, ape);
                                  AddSavedPictures(*this, found);
                              }
                          });
}

bool MusepackMetadata::WriteMetadata(CFErrorRef *error) {
    CFRef<CFStringRef> reason;
    return WriteTagLibFile(*this, error, kTexts, OpenFile,
                           [this, &reason](TagLib::MPC::File &file, TagLib::IOStream *) {
                               return WriteAPEFileTags(*this, file, reason);
                           });
}
