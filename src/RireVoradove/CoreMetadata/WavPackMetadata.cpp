/*
 * Plugs WavPack files into the shared TagLib and APE helpers. Reading opens the file as TagLib's
 * WavPack type and lets the APE helper fill the metadata dictionary, and writing hands the whole
 * object to the common APE write template, so the tag logic itself is not found here.
 */
#include "RireVoradove/CoreMetadata/WavPackMetadata.h"

#include <taglib/wavpackfile.h>

#include "RireVoradove/CoreMetadata/APEFamilySupport.h"
#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"

using namespace vm::formats;

namespace {
// Reading and writing both pass these texts; the first needs its single %@ placeholder.
const FormatTexts kTexts = {CFSTR("The file “%@” is not a valid WavPack file."), CFSTR("Not a WavPack file")};
} // namespace

CFArrayRef WavPackMetadata::CreateSupportedFileExtensions() {
    return CreateStringArray({CFSTR("wv")});
}

CFArrayRef WavPackMetadata::CreateSupportedMIMETypes() {
    return CreateStringArray({CFSTR("audio/wavpack")});
}

bool WavPackMetadata::HandlesFilesWithExtension(CFStringRef extension) {
    return ListedIgnoringCase(extension, &CreateSupportedFileExtensions);
}

bool WavPackMetadata::HandlesMIMEType(CFStringRef mimeType) {
    // This list is separate from CreateSupportedMIMETypes, so a type added to one must be added to
    // the other. The extension check needs no such care, because it is given the creating
    // function.
    return MatchesAnyIgnoringCase(mimeType, {CFSTR("audio/wavpack")});
}

WavPackMetadata::WavPackMetadata(CFURLRef url) : AudioMetadata(url) {}

WavPackMetadata::~WavPackMetadata() = default;

bool WavPackMetadata::ReadMetadata(CFErrorRef *error) {
    return ReadTagLibFile(mURL, mMetadata, mChangedMetadata, mPictures, error, kTexts, CFSTR("WavPack"),
                          OpenFamilyFile<TagLib::WavPack::File>, [this](TagLib::WavPack::File &file) {
                              AddAPEFileToDictionary(*this, mMetadata, file, mURL);
                          });
}

bool WavPackMetadata::WriteMetadata(CFErrorRef *error) {
    return WriteAPEFile<TagLib::WavPack::File>(*this, error, kTexts);
}
