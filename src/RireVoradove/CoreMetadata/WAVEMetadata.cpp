#include "RireVoradove/CoreMetadata/WAVEMetadata.h"

#include <memory>

#include <taglib/id3v2tag.h>
#include <taglib/wavfile.h>

#include "RireVoradove/CoreMetadata/ChunkID3v2Writer.h"
#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"
#include "RireVoradove/FillMetadata/AddAudioPropertiesToDictionary.h"
#include "RireVoradove/FillMetadata/AddID3v2TagToDictionary.h"
#include "RireVoradove/FillMetadata/CFDictionaryUtilities.h"
#include "RireVoradove/FillMetadata/ID3v2FileWriting.h"
#include "RireVoradove/FillMetadata/ID3v2TagLayout.h"
#include "RireVoradove/FillMetadata/SetID3v2TagFromMetadata.h"

using namespace vm::formats;

namespace {
const FormatTexts kTexts = {CFSTR("The file “%@” is not a valid WAVE file."), CFSTR("Not a WAVE file")};

// A file object only for a stream with the container's header; without
// one, TagLib would take any bytes for the format.
std::unique_ptr<TagLib::RIFF::WAV::File> OpenWAVE(TagLib::IOStream *stream) {
    if (!HasChunkContainerHeader(stream, ChunkLayout::RIFF)) return nullptr;
    return std::make_unique<TagLib::RIFF::WAV::File>(stream, true, TagLib::AudioProperties::Average);
}
} // namespace

CFArrayRef WAVEMetadata::CreateSupportedFileExtensions() {
    return CreateStringArray({CFSTR("wave"), CFSTR("wav")});
}

CFArrayRef WAVEMetadata::CreateSupportedMIMETypes() {
    return CreateStringArray({CFSTR("audio/wave")});
}

bool WAVEMetadata::HandlesFilesWithExtension(CFStringRef extension) {
    return ListedIgnoringCase(extension, &CreateSupportedFileExtensions);
}

bool WAVEMetadata::HandlesMIMEType(CFStringRef mimeType) {
    return MatchesAnyIgnoringCase(mimeType, {CFSTR("audio/wave")});
}

WAVEMetadata::WAVEMetadata(CFURLRef url) : AudioMetadata(url) {}

WAVEMetadata::~WAVEMetadata() = default;

bool WAVEMetadata::ReadMetadata(CFErrorRef *error) {
    return ReadTagLibFile(
        mURL, mMetadata, mChangedMetadata, mPictures, error, kTexts, CFSTR("WAVE"), OpenWAVE,
        [this](TagLib::RIFF::WAV::File &file) {
            if (const auto *properties = file.audioProperties()) {
                AddAudioPropertiesToDictionary(mMetadata, properties, mURL);
                if (properties->bitsPerSample())
                    AddIntToDictionary(mMetadata, kPropertiesBitsPerChannelKey, properties->bitsPerSample());
                AddFrameCount(mMetadata, properties->sampleFrames());
            }
            if (const TagLib::ID3v2::Tag *tag = file.tag()) {
                PictureListGuard found;
                AddID3v2TagToDictionary(mMetadata, found.pictures, tag);
                AddSavedPictures(*this, found);
            }
        },
        false);
}

bool WAVEMetadata::WriteMetadata(CFErrorRef *error) {
    CFRef<CFStringRef> reason;
    return WriteTagLibFile(
        *this, error, kTexts, OpenWAVE,
        [this, &reason](TagLib::RIFF::WAV::File &file, TagLib::IOStream *stream) -> WriteOutcome {
            return WriteID3v2Chunk(*this, mChangedMetadata, file, stream, ChunkLayout::RIFF, reason,
                                   [](TagLib::RIFF::WAV::File &f, TagLib::ID3v2::Version version) {
                                       return f.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone,
                                                     version);
                                   });
        },
        false);
}
