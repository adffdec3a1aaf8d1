/*
 * Reads and writes the tags of Musepack files; the only parts specific to the format are TagLib's
 * MPC file class, the error texts and the type lists. ReadTagLibFile opens the file and passes it
 * to a callback that fills mMetadata, while WriteAPEFile handles changes.
 */
#include "RireVoradove/CoreMetadata/MusepackMetadata.h"

#include <taglib/mpcfile.h>

#include "RireVoradove/CoreMetadata/APEFamilySupport.h"
#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"

using namespace vm::formats;

namespace {
const FormatTexts kTexts = {CFSTR("The file “%@” is not a valid Musepack file."),
                            CFSTR("Not a Musepack file")};
} // namespace

CFArrayRef MusepackMetadata::CreateSupportedFileExtensions() {
    return CreateStringArray({CFSTR("mpc")});
}

CFArrayRef MusepackMetadata::CreateSupportedMIMETypes() {
    return CreateStringArray({CFSTR("audio/musepack")});
}

bool MusepackMetadata::HandlesFilesWithExtension(CFStringRef extension) {
    return ListedIgnoringCase(extension, &CreateSupportedFileExtensions);
}

bool MusepackMetadata::HandlesMIMEType(CFStringRef mimeType) {
    // This literal must stay equal to the one in CreateSupportedMIMETypes, because the list is not
    // consulted here.
    return MatchesAnyIgnoringCase(mimeType, {CFSTR("audio/musepack")});
}

MusepackMetadata::MusepackMetadata(CFURLRef url) : AudioMetadata(url) {}

MusepackMetadata::~MusepackMetadata() = default;

bool MusepackMetadata::ReadMetadata(CFErrorRef *error) {
    return ReadTagLibFile(mURL, mMetadata, mChangedMetadata, mPictures, error, kTexts, CFSTR("Musepack"),
                          OpenFamilyFile<TagLib::MPC::File>, [this](TagLib::MPC::File &file) {
                              // The APE routine serves here too, since it takes the MPC file
                              // object directly.
                              AddAPEFileToDictionary(*this, mMetadata, file, mURL);
                          });
}

bool MusepackMetadata::WriteMetadata(CFErrorRef *error) {
    return WriteAPEFile<TagLib::MPC::File>(*this, error, kTexts);
}
