/*
 * Reads the tags and audio properties of tracker modules with TagLib and declines to write them.
 * ReadMetadata picks the TagLib class by the URL's extension, not by the file's contents, and
 * hands path and dictionary to ReadModule, which fills the dictionary once the file proves valid.
 * Where no class fits or reading fails, the dictionary is emptied and a format error is set;
 * WriteMetadata logs a notice and returns false.
 */
#include "RireVoradove/CoreMetadata/MODMetadata.h"

#include <memory>

#include <taglib/itfile.h>
#include <taglib/modfile.h>
#include <taglib/s3mfile.h>
#include <taglib/xmfile.h>

#include "Common/Logger.h"
#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"
#include "RireVoradove/FillMetadata/AddAudioPropertiesToDictionary.h"
#include "RireVoradove/FillMetadata/AddTagToDictionary.h"

using namespace vm::formats;

namespace {
const FormatTexts kTexts = {CFSTR("The file “%@” is not a valid MOD file."), CFSTR("Not a MOD file")};

// Reads one tracker file class; true when the file was valid.
template <typename FileT>
bool ReadModule(const char *path, CFMutableDictionaryRef metadata, CFStringRef formatName) {
    // The stream is declared before the file, so it is destroyed after it: the TagLib file works
    // on the bare stream pointer it is given here.
    auto stream = OpenStream(path, true);
    auto file = std::make_unique<FileT>(stream.get(), true, TagLib::AudioProperties::Average);
    if (!file->isValid()) return false;
    CFDictionarySetValue(metadata, kPropertiesFormatNameKey, formatName);
    if (const TagLib::AudioProperties *properties = file->audioProperties())
        AddAudioPropertiesToDictionary(metadata, properties);
    if (const TagLib::Tag *tag = file->tag()) AddTagToDictionary(metadata, tag);
    return true;
}
} // namespace

CFArrayRef MODMetadata::CreateSupportedFileExtensions() {
    return CreateStringArray({CFSTR("it"), CFSTR("xm"), CFSTR("s3m"), CFSTR("mod")});
}

CFArrayRef MODMetadata::CreateSupportedMIMETypes() {
    return CreateStringArray(
        {CFSTR("audio/it"), CFSTR("audio/xm"), CFSTR("audio/s3m"), CFSTR("audio/mod"), CFSTR("audio/x-mod")});
}

bool MODMetadata::HandlesFilesWithExtension(CFStringRef extension) {
    return ListedIgnoringCase(extension, &CreateSupportedFileExtensions);
}

bool MODMetadata::HandlesMIMEType(CFStringRef mimeType) {
    // The types are listed here a second time; a change to CreateSupportedMIMETypes must be made
    // here too, while extensions need one edit, as they are looked up through the function itself.
    return MatchesAnyIgnoringCase(mimeType, {CFSTR("audio/it"), CFSTR("audio/xm"), CFSTR("audio/s3m"),
                                             CFSTR("audio/mod"), CFSTR("audio/x-mod")});
}

MODMetadata::MODMetadata(CFURLRef url) : AudioMetadata(url) {}

MODMetadata::~MODMetadata() = default;

bool MODMetadata::ReadMetadata(CFErrorRef *error) {
    ResetForRead(mMetadata, mChangedMetadata, mPictures);
    char path[kPathBufferSize];
    if (!GetFileSystemPath(mURL, path)) return false;
    CFRef<CFStringRef> extension = CFRef<CFStringRef>::adopt(CFURLCopyPathExtension(mURL));
    // Without an extension there is no class to choose, so the read ends here, before error is
    // touched.
    if (!extension) return false;

    bool read = false;
    try {
        auto is = [&](CFStringRef literal) {
            return CFStringCompare(extension, literal, kCFCompareCaseInsensitive) == kCFCompareEqualTo;
        };
        if (is(CFSTR("it")))
            read = ReadModule<TagLib::IT::File>(path, mMetadata, CFSTR("MOD (Impulse Tracker)"));
        else if (is(CFSTR("xm")))
            read = ReadModule<TagLib::XM::File>(path, mMetadata, CFSTR("MOD (Extended Module)"));
        else if (is(CFSTR("s3m")))
            read = ReadModule<TagLib::S3M::File>(path, mMetadata, CFSTR("MOD (ScreamTracker III)"));
        else if (is(CFSTR("mod")))
            read = ReadModule<TagLib::Mod::File>(path, mMetadata, CFSTR("MOD (Protracker)"));
    } catch (...) {
        read = false;
    }
    if (read) return true;
    // An exception can come after ReadModule has set the format name, so what was added is taken
    // out again before the failure is reported.
    CFDictionaryRemoveAllValues(mMetadata);
    SetFormatError(error, mURL, kTexts.description, kTexts.invalidReason);
    return false;
}

bool MODMetadata::WriteMetadata(CFErrorRef *) {
    if (logger::currentLogLevel >= logger::notice)
        logger::Log(logger::notice, "Corvelle.AudioMetadata.MOD", "Writing of MOD metadata is not supported",
                    __PRETTY_FUNCTION__, __FILE__, __LINE__);
    return false;
}
