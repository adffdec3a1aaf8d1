#include "RireVoradove/CoreMetadata/WavPackMetadata.h"

#include <memory>

#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/wavpackfile.h>

#include "RireVoradove/CoreMetadata/APEFormatWriting.h"
#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"
#include "RireVoradove/FillMetadata/AddAPETagToDictionary.h"
#include "RireVoradove/FillMetadata/AddAudioPropertiesToDictionary.h"
#include "RireVoradove/FillMetadata/AddID3v1TagToDictionary.h"
#include "RireVoradove/FillMetadata/CFDictionaryUtilities.h"

using namespace vm::formats;

namespace {
const FormatTexts kTexts = {CFSTR("The file “%@” is not a valid WavPack file."), CFSTR("Not a WavPack file")};

std::unique_ptr<TagLib::WavPack::File> OpenFile(TagLib::IOStream *stream) {
    return std::make_unique<TagLib::WavPack::File>(stream, true, TagLib::AudioProperties::Average);
}
} // namespace

CFArrayRef WavPackMetadata::CreateSupportedFileExtensions() {
    return CreateStringArray({CFSTR("wv")});
}

CFArrayRef WavPackMetadata::CreateSupportedMIMETypes() {
    return CreateStringArray({CFSTR("audio/wavpack")});
}

bool WavPackMetadata::HandlesFilesWithExtension(CFStringRef extension) {
    return MatchesAnyIgnoringCase(extension, {CFSTR("wv")});
}

bool WavPackMetadata::HandlesMIMEType(CFStringRef mimeType) {
    return MatchesAnyIgnoringCase(mimeType, {CFSTR("audio/wavpack")});
}

WavPackMetadata::WavPackMetadata(CFURLRef url) : AudioMetadata(url) {}

WavPackMetadata::~WavPackMetadata() = default;

bool WavPackMetadata::ReadMetadata(CFErrorRef *error) {
    return ReadTagLibFile(mURL, mMetadata, mChangedMetadata, mPictures, error, kTexts, CFSTR("WavPack"),
                          OpenFile, [this](TagLib::WavPack::File &file) {
                              if (const auto *properties = file.audioProperties()) {
                                  AddAudioPropertiesToDictionary(mMetadata, properties, mURL);
                                  if (properties->bitsPerSample())
                                      AddIntToDictionary(mMetadata, kPropertiesBitsPerChannelKey,
                                                         properties->bitsPerSample());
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

bool WavPackMetadata::WriteMetadata(CFErrorRef *error) {
    CFRef<CFStringRef> reason;
    return WriteTagLibFile(*this, error, kTexts, OpenFile,
                           [this, &reason](TagLib::WavPack::File &file, TagLib::IOStream *) {
                               return WriteAPEFileTags(*this, file, reason);
                           });
}
