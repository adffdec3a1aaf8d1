// The file factory: picks the format classes by file extension and hands back
// the first object that reads the file.

#include <cerrno>
#include <memory>
#include <sstream>
#include <string_view>
#include <vector>

#include "Common/CFErrorUtilities.h"
#include "Common/Logger.h"
#include "RireVoradove/CoreMetadata/AIFFMetadata.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "RireVoradove/CoreMetadata/FLACMetadata.h"
#include "RireVoradove/CoreMetadata/MODMetadata.h"
#include "RireVoradove/CoreMetadata/MP3Metadata.h"
#include "RireVoradove/CoreMetadata/MP4Metadata.h"
#include "RireVoradove/CoreMetadata/MonkeysAudioMetadata.h"
#include "RireVoradove/CoreMetadata/MusepackMetadata.h"
#include "RireVoradove/CoreMetadata/OggFLACMetadata.h"
#include "RireVoradove/CoreMetadata/OggSpeexMetadata.h"
#include "RireVoradove/CoreMetadata/OggVorbisMetadata.h"
#include "RireVoradove/CoreMetadata/TrueAudioMetadata.h"
#include "RireVoradove/CoreMetadata/WAVEMetadata.h"
#include "RireVoradove/CoreMetadata/WavPackMetadata.h"

namespace {

const char *const kFacility = "Corvelle.AudioMetadata";
// The longest file path looked at.
constexpr size_t kMaxPathBytes = size_t{1} << 20;

// One row per format: the static functions of a class gathered as plain pointers, since static
// functions cannot be reached through a virtual call. What make returns comes from new, so its
// receiver must delete it.
struct FormatClass {
    CFArrayRef (*createExtensions)();
    CFArrayRef (*createMIMETypes)();
    bool (*handlesExtension)(CFStringRef);
    AudioMetadata *(*make)(CFURLRef);
};

// T needs a constructor taking a URL and its own version of the three static functions. A class
// that leaves one out would still compile, because the name then resolves to AudioMetadata's
// static function, which for the two lists walks this same table again. The lambda captures
// nothing, so it converts to a function pointer.
template <typename T> constexpr FormatClass Entry() {
    return {&T::CreateSupportedFileExtensions, &T::CreateSupportedMIMETypes, &T::HandlesFilesWithExtension,
            [](CFURLRef url) -> AudioMetadata * { return new T(url); }};
}

// The fixed order in which the classes are listed and tried.
const FormatClass kFormatClasses[] = {
    Entry<FLACMetadata>(),         Entry<WavPackMetadata>(),   Entry<MP3Metadata>(),
    Entry<MP4Metadata>(),          Entry<WAVEMetadata>(),      Entry<AIFFMetadata>(),
    Entry<MusepackMetadata>(),     Entry<OggVorbisMetadata>(), Entry<OggFLACMetadata>(),
    Entry<MonkeysAudioMetadata>(), Entry<OggSpeexMetadata>(),  Entry<MODMetadata>(),
    Entry<TrueAudioMetadata>(),
};

// Every class's list (extensions, or MIME types) one after the other.
CFArrayRef CreateJoinedList(bool mimeTypes) {
    CFRef<CFMutableArrayRef> joined =
        CFRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
    if (!joined) return nullptr;
    for (const FormatClass &format : kFormatClasses) {
        CFRef<CFArrayRef> list =
            CFRef<CFArrayRef>::adopt(mimeTypes ? format.createMIMETypes() : format.createExtensions());
        // A class whose list cannot be created is passed over and the others are still listed.
        // Nothing filters duplicates here.
        if (list) CFArrayAppendArray(joined, list, CFRangeMake(0, CFArrayGetCount(list)));
    }
    // The caller gets an immutable copy it must release; the mutable array goes away with joined.
    return CFArrayCreateCopy(kCFAllocatorDefault, joined);
}

// A linear search in which "FLAC" matches an entry "flac". The list must not be null, which both
// callers check first; an empty list gives false.
bool ListContainsIgnoringCase(CFArrayRef list, CFStringRef value) {
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
        auto entry = static_cast<CFStringRef>(CFArrayGetValueAtIndex(list, i));
        // Entries are cast without a type check, so the format classes may put only strings in
        // their lists.
        if (CFStringCompare(value, entry, kCFCompareCaseInsensitive) == kCFCompareEqualTo) return true;
    }
    return false;
}

} // namespace

CFArrayRef AudioMetadata::CreateSupportedFileExtensions() {
    // An exception must not leave this exported function, so a failure reaches the caller as null.
    try {
        return CreateJoinedList(false);
    } catch (...) {
        return nullptr;
    }
}

CFArrayRef AudioMetadata::CreateSupportedMIMETypes() {
    try {
        return CreateJoinedList(true);
    } catch (...) {
        return nullptr;
    }
}

bool AudioMetadata::HandlesFilesWithExtension(CFStringRef extension) {
    if (!extension) return false;
    // The joined list is built anew for every call and released on return. If it cannot be built,
    // the answer is false.
    CFRef<CFArrayRef> extensions = CFRef<CFArrayRef>::adopt(CreateSupportedFileExtensions());
    return extensions && ListContainsIgnoringCase(extensions, extension);
}

bool AudioMetadata::HandlesMIMEType(CFStringRef mimeType) {
    if (!mimeType) return false;
    CFRef<CFArrayRef> mimeTypes = CFRef<CFArrayRef>::adopt(CreateSupportedMIMETypes());
    return mimeTypes && ListContainsIgnoringCase(mimeTypes, mimeType);
}

// Checks the scheme, then the file's existence, then the extension, and only then lets the
// matching classes try to read. Several of these exits give null without storing an error, so null
// alone does not mean that error was set. The loop below reads *error before any reader has run,
// so a caller that passes error must initialise it first.
AudioMetadata *AudioMetadata::CreateMetadataForURL(CFURLRef url, CFErrorRef *error) {
    if (!url) return nullptr;
    try {
        CFRef<CFStringRef> scheme = CFRef<CFStringRef>::adopt(CFURLCopyScheme(url));
        // A URL without any scheme is reported as an invalid argument, whereas a scheme other than
        // file gives null and no error.
        if (!scheme) {
            if (error) *error = CFErrorCreate(kCFAllocatorDefault, kCFErrorDomainPOSIX, EINVAL, nullptr);
            return nullptr;
        }
        if (CFStringCompare(scheme, CFSTR("file"), kCFCompareCaseInsensitive) != kCFCompareEqualTo)
            return nullptr;

        SInt32 errorCode = 0;
        CFRef<CFTypeRef> exists = CFRef<CFTypeRef>::adopt(
            CFURLCreatePropertyFromResource(kCFAllocatorDefault, url, kCFURLFileExists, &errorCode));
        // No boolean means that the lookup itself failed, which is kept apart from a file known to
        // be absent: it is logged with its code, but no error is stored.
        if (!exists || CFGetTypeID(exists.get()) != CFBooleanGetTypeID()) {
            if (logger::currentLogLevel >= logger::warning) {
                std::stringstream message;
                message << "CFURLCreatePropertyFromResource failed: " << errorCode;
                logger::Log(logger::warning, kFacility, message.str().c_str(), __PRETTY_FUNCTION__, __FILE__,
                            __LINE__);
            }
            return nullptr;
        }
        if (!CFBooleanGetValue(static_cast<CFBooleanRef>(exists.get()))) {
            if (logger::currentLogLevel >= logger::warning)
                logger::Log(logger::warning, kFacility, "The requested URL doesn't exist",
                            __PRETTY_FUNCTION__, __FILE__, __LINE__);
            if (error) {
                CFRef<CFStringRef> description = Localized(CFSTR("The file “%@” does not exist."));
                CFRef<CFStringRef> reason = Localized(CFSTR("File not found"));
                CFRef<CFStringRef> suggestion =
                    Localized(CFSTR("The file may exist on removable media or may have been deleted."));
                *error = CreateErrorForURL(AudioMetadataErrorDomain, AudioMetadataErrorCodeInvalidFile,
                                           description, url, reason, suggestion);
            }
            return nullptr;
        }

        // The text after the last dot of the whole path, which may lie in a
        // folder name. The path is taken as the bytes the file system holds,
        // which need not be UTF-8; only the extension must be text.
        std::vector<UInt8> path(4096);
        // The call also returns false for reasons other than a short buffer, so growth needs a
        // limit. The sizes tried are 4096, 16384, 65536, 262144 and 1048576 bytes; a failure at
        // the last one equals kMaxPathBytes and ends the search.
        while (!CFURLGetFileSystemRepresentation(url, true, path.data(), static_cast<CFIndex>(path.size()))) {
            if (path.size() >= kMaxPathBytes) return nullptr;
            path.resize(path.size() * 4);
        }
        // Built from the pointer alone, so the view ends at the terminating null and not at the
        // end of the buffer.
        const std::string_view bytes(reinterpret_cast<const char *>(path.data()));
        const size_t dot = bytes.rfind('.');
        if (dot == std::string_view::npos) return nullptr;
        // For "/Music/song.live.flac" this gives "flac". Bytes that are not valid UTF-8 give a
        // null string, and the file is then given up.
        CFRef<CFStringRef> extension = CFRef<CFStringRef>::adopt(CFStringCreateWithBytes(
            kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(bytes.data() + dot + 1),
            static_cast<CFIndex>(bytes.size() - dot - 1), kCFStringEncodingUTF8, false));
        if (!extension) return nullptr;

        CFErrorRef ourError = nullptr; // an error our last failed attempt left for the caller
        for (const FormatClass &format : kFormatClasses) {
            if (!format.handlesExtension(extension)) continue;
            // Another class is about to try, so the error left by the previous attempt is released
            // and cleared. This avoids a leak and keeps a later success from returning with a
            // stale error. The comparison makes sure that only an error noted by this loop is
            // released, not one the caller had there before.
            if (ourError && error && *error == ourError) {
                CFRelease(ourError);
                *error = nullptr;
            }
            ourError = nullptr;
            // Remembered so that a new pointer after the read shows that this attempt stored the
            // error.
            CFErrorRef before = error ? *error : nullptr;
            std::unique_ptr<AudioMetadata> metadata(format.make(url));
            // The first successful reader wins and ownership passes to the caller. A failed object
            // is deleted at the end of its pass.
            if (metadata->ReadMetadata(error)) return metadata.release();
            if (error && *error && *error != before) ourError = *error;
        }
        // Either no class handles the extension or each one that does has failed; in the second
        // case the error of the last failed attempt may still be in place.
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}
