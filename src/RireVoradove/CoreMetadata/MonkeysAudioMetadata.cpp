#include "RireVoradove/CoreMetadata/MonkeysAudioMetadata.h"

#include <memory>

#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>

#include "RireVoradove/CoreMetadata/APEFormatWriting.h"
#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"
#include "RireVoradove/FillMetadata/AddAPETagToDictionary.h"
#include "RireVoradove/FillMetadata/AddAudioPropertiesToDictionary.h"
#include "RireVoradove/FillMetadata/AddID3v1TagToDictionary.h"
#include "RireVoradove/FillMetadata/CFDictionaryUtilities.h"

using namespace vm::formats;

namespace {
const FormatTexts kTexts = {CFSTR("The file “%@” is not a valid Monkey's Audio file."),
                            CFSTR("Not a Monkey's Audio file")};

std::unique_ptr<TagLib::APE::File> OpenFile(TagLib::IOStream *stream) {
    return std::make_unique<TagLib::APE::File>(stream, true, TagLib::AudioProperties::Average);
}
} // namespace

CFArrayRef MonkeysAudioMetadata::CreateSupportedFileExtensions() {
    return CreateStringArray({CFSTR("ape")});
}

CFArrayRef MonkeysAudioMetadata::CreateSupportedMIMETypes() {
    return CreateStringArray({CFSTR("audio/monkeys-audio")});
}

bool MonkeysAudioMetadata::HandlesFilesWithExtension(CFStringRef extension) {
    return MatchesAnyIgnoringCase(extension, {CFSTR("ape")});
}

bool MonkeysAudioMetadata::HandlesMIMEType(CFStringRef mimeType) {
    return MatchesAnyIgnoringCase(mimeType, {CFSTR("audio/monkeys-audio")});
}

MonkeysAudioMetadata::MonkeysAudioMetadata(CFURLRef url) : AudioMetadata(url) {}

MonkeysAudioMetadata::~MonkeysAudioMetadata() = default;

bool MonkeysAudioMetadata::ReadMetadata(CFErrorRef *error) {
    return ReadTagLibFile(mURL, mMetadata, mChangedMetadata, mPictures, error, kTexts,
                          CFSTR("Monkey's Audio"), OpenFile, [this](TagLib::APE::File &file) {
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

bool MonkeysAudioMetadata::WriteMetadata(CFErrorRef *error) {
    CFRef<CFStringRef> reason;
    return WriteTagLibFile(*this, error, kTexts, OpenFile,
                           [this, &reason](TagLib::APE::File &file, TagLib::IOStream *) {
                               return WriteAPEFileTags(*this, file, reason);
                           });
}
