/*
 * Reads and writes the metadata of AIFF files through TagLib. Both directions go through shared
 * helpers, ReadTagLibFile and WriteTagLibFile, which are given OpenAIFF and a lambda with the
 * steps particular to this format. The lambdas work on the object's own dictionaries, so they
 * capture this.
 */
#include "RireVoradove/CoreMetadata/AIFFMetadata.h"

#include <memory>

#include <taglib/aifffile.h>
#include <taglib/id3v2tag.h>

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
const FormatTexts kTexts = {CFSTR("The file “%@” is not a valid AIFF file."), CFSTR("Not an AIFF file")};

// A file object only for a stream with the container's header; without
// one, TagLib would take any bytes for the format.
std::unique_ptr<TagLib::RIFF::AIFF::File> OpenAIFF(TagLib::IOStream *stream) {
    if (!HasChunkContainerHeader(stream, ChunkLayout::IFF)) return nullptr;
    return std::make_unique<TagLib::RIFF::AIFF::File>(stream, true, TagLib::AudioProperties::Average);
}
} // namespace

CFArrayRef AIFFMetadata::CreateSupportedFileExtensions() {
    return CreateStringArray({CFSTR("aiff"), CFSTR("aif")});
}

CFArrayRef AIFFMetadata::CreateSupportedMIMETypes() {
    return CreateStringArray({CFSTR("audio/aiff")});
}

bool AIFFMetadata::HandlesFilesWithExtension(CFStringRef extension) {
    // Compares against the list that CreateSupportedFileExtensions builds, so a new extension is
    // added only there.
    return ListedIgnoringCase(extension, &CreateSupportedFileExtensions);
}

bool AIFFMetadata::HandlesMIMEType(CFStringRef mimeType) {
    // This type is written out separately from CreateSupportedMIMETypes; a new one has to be added
    // in both places.
    return MatchesAnyIgnoringCase(mimeType, {CFSTR("audio/aiff")});
}

AIFFMetadata::AIFFMetadata(CFURLRef url) : AudioMetadata(url) {}

AIFFMetadata::~AIFFMetadata() = default;

bool AIFFMetadata::ReadMetadata(CFErrorRef *error) {
    return ReadTagLibFile(
        mURL, mMetadata, mChangedMetadata, mPictures, error, kTexts, CFSTR("AIFF"), OpenAIFF,
        [this](TagLib::RIFF::AIFF::File &file) {
            // Audio properties and tag are handled independently: a file that lacks one still
            // gives the values of the other.
            if (const auto *properties = file.audioProperties()) {
                AddAudioPropertiesToDictionary(mMetadata, properties, mURL);
                // A zero means no usable value, so the key is left out instead of being stored as
                // 0; the frame count below is treated alike.
                if (properties->bitsPerSample())
                    AddIntToDictionary(mMetadata, kPropertiesBitsPerChannelKey, properties->bitsPerSample());
                if (properties->sampleFrames())
                    AddLongLongToDictionary(mMetadata, kPropertiesTotalFramesKey,
                                            static_cast<long long>(properties->sampleFrames()));
            }
            if (const TagLib::ID3v2::Tag *tag = file.tag()) {
                // Pictures are gathered in found while the tag's other values go straight into
                // mMetadata; AddSavedPictures then passes them to this object.
                PictureListGuard found;
                AddID3v2TagToDictionary(mMetadata, found.pictures, tag);
                AddSavedPictures(*this, found);
            }
        },
        false);
}

bool AIFFMetadata::WriteMetadata(CFErrorRef *error) {
    // Declared outside the lambda so that a reason text put into it is still held after the lambda
    // returns its outcome to WriteTagLibFile.
    CFRef<CFStringRef> reason;
    return WriteTagLibFile(
        *this, error, kTexts, OpenAIFF,
        [this, &reason](TagLib::RIFF::AIFF::File &file, TagLib::IOStream *stream) -> WriteOutcome {
            return WriteID3v2Chunk(
                *this, mChangedMetadata, file, stream, ChunkLayout::IFF, reason,
                [](TagLib::RIFF::AIFF::File &f, TagLib::ID3v2::Version version) { return f.save(version); });
        },
        false);
}
