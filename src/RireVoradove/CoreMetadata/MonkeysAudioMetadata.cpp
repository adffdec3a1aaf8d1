/*
 * Reads and writes the tags of Monkey's Audio files by handing TagLib's APE file class to helpers
 * that the Musepack code uses as well. Reading goes through ReadTagLibFile, whose callback copies
 * the opened file into mMetadata; writing goes through WriteAPEFile. Both directions pass kTexts,
 * so they draw on the same error wording.
 */
#include "RireVoradove/CoreMetadata/MonkeysAudioMetadata.h"

#include <taglib/apefile.h>

#include "RireVoradove/CoreMetadata/APEFamilySupport.h"
#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"

using namespace vm::formats;

namespace {
const FormatTexts kTexts = {CFSTR("The file “%@” is not a valid Monkey's Audio file."),
                            CFSTR("Not a Monkey's Audio file")};
} // namespace

CFArrayRef MonkeysAudioMetadata::CreateSupportedFileExtensions() {
    return CreateStringArray({CFSTR("ape")});
}

CFArrayRef MonkeysAudioMetadata::CreateSupportedMIMETypes() {
    return CreateStringArray({CFSTR("audio/monkeys-audio")});
}

bool MonkeysAudioMetadata::HandlesFilesWithExtension(CFStringRef extension) {
    // Checks against the list built above, so an extension added there is accepted here too. The
    // MIME type below is spelled out a second time and has to be changed in both places.
    return ListedIgnoringCase(extension, &CreateSupportedFileExtensions);
}

bool MonkeysAudioMetadata::HandlesMIMEType(CFStringRef mimeType) {
    return MatchesAnyIgnoringCase(mimeType, {CFSTR("audio/monkeys-audio")});
}

MonkeysAudioMetadata::MonkeysAudioMetadata(CFURLRef url) : AudioMetadata(url) {}

MonkeysAudioMetadata::~MonkeysAudioMetadata() = default;

bool MonkeysAudioMetadata::ReadMetadata(CFErrorRef *error) {
    return ReadTagLibFile(
        mURL, mMetadata, mChangedMetadata, mPictures, error, kTexts, CFSTR("Monkey's Audio"),
        OpenFamilyFile<TagLib::APE::File>,
        [this](TagLib::APE::File &file) { AddAPEFileToDictionary(*this, mMetadata, file, mURL); });
}

bool MonkeysAudioMetadata::WriteMetadata(CFErrorRef *error) {
    return WriteAPEFile<TagLib::APE::File>(*this, error, kTexts);
}
