#include "RireVoradove/CoreMetadata/TrueAudioMetadata.h"

#include <memory>

#include <taglib/trueaudiofile.h>

#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"
#include "RireVoradove/FillMetadata/AddAudioPropertiesToDictionary.h"
#include "RireVoradove/FillMetadata/AddTagToDictionary.h"
#include "RireVoradove/FillMetadata/CFDictionaryUtilities.h"
#include "RireVoradove/FillMetadata/SetTagFromMetadata.h"

using namespace vm::formats;

namespace {
const FormatTexts kTexts = {CFSTR("The file “%@” is not a valid True Audio file."),
                            CFSTR("Not a True Audio file")};

std::unique_ptr<TagLib::TrueAudio::File> OpenFile(TagLib::IOStream *stream) {
    return std::make_unique<TagLib::TrueAudio::File>(stream, true, TagLib::AudioProperties::Average);
}
} // namespace

CFArrayRef TrueAudioMetadata::CreateSupportedFileExtensions() {
    return CreateStringArray({CFSTR("tta")});
}

CFArrayRef TrueAudioMetadata::CreateSupportedMIMETypes() {
    return CreateStringArray({CFSTR("audio/x-tta")});
}

bool TrueAudioMetadata::HandlesFilesWithExtension(CFStringRef extension) {
    return MatchesAnyIgnoringCase(extension, {CFSTR("tta")});
}

bool TrueAudioMetadata::HandlesMIMEType(CFStringRef mimeType) {
    return MatchesAnyIgnoringCase(mimeType, {CFSTR("audio/x-tta")});
}

TrueAudioMetadata::TrueAudioMetadata(CFURLRef url) : AudioMetadata(url) {}

TrueAudioMetadata::~TrueAudioMetadata() = default;

bool TrueAudioMetadata::ReadMetadata(CFErrorRef *error) {
    return ReadTagLibFile(mURL, mMetadata, mChangedMetadata, mPictures, error, kTexts, CFSTR("True Audio"),
                          OpenFile, [this](TagLib::TrueAudio::File &file) {
                              if (const auto *properties = file.audioProperties()) {
                                  AddAudioPropertiesToDictionary(mMetadata, properties, mURL);
                                  if (properties->bitsPerSample())
                                      AddIntToDictionary(mMetadata, kPropertiesBitsPerChannelKey,
                                                         properties->bitsPerSample());
                                  AddFrameCount(mMetadata, properties->sampleFrames());
                              }
                              // Only the generic fields; no pictures.
                              if (const TagLib::Tag *tag = file.tag()) AddTagToDictionary(mMetadata, tag);
                          });
}

bool TrueAudioMetadata::WriteMetadata(CFErrorRef *error) {
    return WriteTagLibFile(*this, error, kTexts, OpenFile,
                           [this](TagLib::TrueAudio::File &file, TagLib::IOStream *) {
                               TagLib::Tag *tag = file.tag();
                               if (!tag) return WriteStep::Refuse;
                               SetTagFromMetadata(*this, tag);
                               return WriteStep::Save;
                           });
}
