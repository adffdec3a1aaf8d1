// vellumark-info --engine: the engine's values and pictures of each file.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/CoreFoundation.h"
#include "Platform/ImageIO.h"
#include "RireVoradove/CoreMetadata/AttachedPicture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"

int RunEngineMode(const std::vector<std::string> &paths);

namespace {

using nlohmann::json;

// Every key of the metadata object, in the order of its groups.
const CFStringRef *const kKeys[] = {
    &kPropertiesFormatNameKey,
    &kPropertiesTotalFramesKey,
    &kPropertiesChannelsPerFrameKey,
    &kPropertiesBitsPerChannelKey,
    &kPropertiesSampleRateKey,
    &kPropertiesDurationKey,
    &kPropertiesBitrateKey,
    &kMetadataTitleKey,
    &kMetadataAlbumTitleKey,
    &kMetadataArtistKey,
    &kMetadataAlbumArtistKey,
    &kMetadataGenreKey,
    &kMetadataComposerKey,
    &kMetadataReleaseDateKey,
    &kMetadataPurchaseDateKey,
    &kMetadataCompilationKey,
    &kMetadataTrackNumberKey,
    &kMetadataTrackTotalKey,
    &kMetadataDiscNumberKey,
    &kMetadataDiscTotalKey,
    &kMetadataLyricsKey,
    &kMetadataBPMKey,
    &kMetadataRatingKey,
    &kMetadataCommentKey,
    &kMetadataISRCKey,
    &kMetadataMCNKey,
    &kMetadataMusicBrainzReleaseIDKey,
    &kMetadataMusicBrainzRecordingIDKey,
    &kMetadataTitleSortOrderKey,
    &kMetadataAlbumTitleSortOrderKey,
    &kMetadataArtistSortOrderKey,
    &kMetadataAlbumArtistSortOrderKey,
    &kMetadataComposerSortOrderKey,
    &kMetadataGroupingKey,
    &kMetadataAdditionalMetadataKey,
    &kReplayGainReferenceLoudnessKey,
    &kReplayGainTrackGainKey,
    &kReplayGainTrackPeakKey,
    &kReplayGainAlbumGainKey,
    &kReplayGainAlbumPeakKey,
    &kiTunMOVIActorsKey,
    &kiTunMOVIDirectorsKey,
    &kiTunMOVICodirectorsKey,
    &kiTunMOVIProducersKey,
    &kiTunMOVIScreenwritersKey,
    &kiTunMOVIStudioKey,
    &kiTunMOVICopyWarningKey,
    &kiTunMOVIRatingKey,
    &kiTunMOVIHdVideoKey,
    &kMetadataYearKey,
    &kMetadataKindKey,
    &kMetadataIsCryptKey,
    &kMetadataDescriptionKey,
    &kMetadataShortDescriptionKey,
    &kMetadataCopyrightKey,
    &kMetadataMediaTypeKey,
    &kMetadataTVShowKey,
    &kMetadataTVShowNetworkKey,
    &kMetadataEpisodeNumberKey,
    &kMetadataTVEpisodeKey,
    &kMetadataTVSeasonKey,
    &kMetadataPodcastURLKey,
    &kMetadataPodcastIdentifierKey,
    &kMetadataIsPodcastKey,
    &kMetadataIsiTunesUKey,
    &kMetadataiTunesAccountKey,
    &kMetadataiTunesAccountTypeKey,
    &kMetadataiTunesCountryKey,
};

json StringJSON(CFStringRef text) {
    if (!text) return nullptr;
    return vm::CFStringToStdString(text);
}

json OwnedStringJSON(CFStringRef text) {
    json out = StringJSON(text);
    if (text) CFRelease(text);
    return out;
}

const char *NumberTypeName(CFNumberType type) {
    switch (type) {
    case kCFNumberSInt8Type:
        return "SInt8";
    case kCFNumberSInt16Type:
        return "SInt16";
    case kCFNumberSInt32Type:
        return "SInt32";
    case kCFNumberSInt64Type:
        return "SInt64";
    case kCFNumberFloat32Type:
        return "Float32";
    case kCFNumberFloat64Type:
        return "Float64";
    case kCFNumberCharType:
        return "char";
    case kCFNumberShortType:
        return "short";
    case kCFNumberIntType:
        return "int";
    case kCFNumberLongType:
        return "long";
    case kCFNumberLongLongType:
        return "long long";
    case kCFNumberFloatType:
        return "float";
    case kCFNumberDoubleType:
        return "double";
    case kCFNumberCFIndexType:
        return "CFIndex";
    default:
        return "unknown";
    }
}

json ValueJSON(CFTypeRef value, int depth = 0) {
    if (!value) return nullptr;
    if (depth > 64) return "<nested too deeply>";
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID()) return StringJSON(static_cast<CFStringRef>(value));
    if (type == CFBooleanGetTypeID())
        return static_cast<bool>(CFBooleanGetValue(static_cast<CFBooleanRef>(value)));
    if (type == CFNumberGetTypeID()) {
        auto number = static_cast<CFNumberRef>(value);
        json out = {{"type", NumberTypeName(CFNumberGetType(number))}};
        if (CFNumberIsFloatType(number)) {
            double d = 0;
            CFNumberGetValue(number, kCFNumberDoubleType, &d);
            out["value"] = d;
        } else {
            long long n = 0;
            CFNumberGetValue(number, kCFNumberLongLongType, &n);
            out["value"] = n;
        }
        return out;
    }
    if (type == CFArrayGetTypeID()) {
        auto array = static_cast<CFArrayRef>(value);
        json out = json::array();
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i)
            out.push_back(ValueJSON(CFArrayGetValueAtIndex(array, i), depth + 1));
        return out;
    }
    if (type == CFDictionaryGetTypeID()) {
        auto dictionary = static_cast<CFDictionaryRef>(value);
        const CFIndex count = CFDictionaryGetCount(dictionary);
        std::vector<const void *> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
        CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
        json out = json::object();
        for (CFIndex i = 0; i < count; ++i) {
            json key = ValueJSON(keys[static_cast<size_t>(i)], depth + 1);
            out[key.is_string() ? key.get<std::string>() : key.dump()] =
                ValueJSON(values[static_cast<size_t>(i)], depth + 1);
        }
        return out;
    }
    if (type == CFDataGetTypeID()) return {{"bytes", CFDataGetLength(static_cast<CFDataRef>(value))}};
    if (type == CFNullGetTypeID()) return nullptr;
    return OwnedStringJSON(CFCopyDescription(value));
}

json PictureJSON(AttachedPicture &picture) {
    json out = json::object();
    out["type"] = static_cast<int>(picture.GetType());
    out["description"] = StringJSON(picture.GetDescription());
    CFDataRef data = picture.GetData();
    out["bytes"] = data ? CFDataGetLength(data) : 0;
    json imageType = nullptr;
    if (data) {
        if (CGImageSourceRef source = CGImageSourceCreateWithData(data, nullptr)) {
            imageType = StringJSON(CGImageSourceGetType(source));
            CFRelease(source);
        }
    }
    out["imageType"] = imageType;
    return out;
}

json ErrorJSON(CFErrorRef error) {
    if (!error)
        return {{"domain", nullptr},
                {"code", nullptr},
                {"description", "no object for this file"},
                {"reason", nullptr},
                {"suggestion", nullptr}};
    json out = json::object();
    out["domain"] = StringJSON(CFErrorGetDomain(error));
    out["code"] = CFErrorGetCode(error);
    out["description"] = OwnedStringJSON(CFErrorCopyDescription(error));
    out["reason"] = OwnedStringJSON(CFErrorCopyFailureReason(error));
    out["suggestion"] = OwnedStringJSON(CFErrorCopyRecoverySuggestion(error));
    return out;
}

// The engine prints progress lines of its own to standard output; they go to
// standard error while it runs, so that standard output holds only JSON.
class StdoutToStderr {
public:
    StdoutToStderr() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        if (saved_ >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    ~StdoutToStderr() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    StdoutToStderr(const StdoutToStderr &) = delete;
    StdoutToStderr &operator=(const StdoutToStderr &) = delete;

private:
    int saved_ = -1;
};

json EngineEntry(const std::string &path, bool &gotResult) {
    json entry = json::object();
    entry["path"] = path;
    gotResult = false;
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault,
                                                           reinterpret_cast<const UInt8 *>(path.data()),
                                                           static_cast<CFIndex>(path.size()), false);
    if (!url) {
        entry["error"] = ErrorJSON(nullptr);
        return entry;
    }
    CFErrorRef error = nullptr;
    AudioMetadata *metadata = nullptr;
    {
        StdoutToStderr quiet;
        metadata = AudioMetadata::CreateMetadataForURL(url, &error);
    }
    CFRelease(url);
    if (!metadata) {
        entry["error"] = ErrorJSON(error);
        if (error) CFRelease(error);
        return entry;
    }
    if (error) CFRelease(error);
    gotResult = true;
    for (const CFStringRef *key : kKeys)
        if (CFTypeRef value = metadata->GetValue(*key))
            entry[vm::CFStringToStdString(*key)] = ValueJSON(value);
    json pictures = json::array();
    for (AttachedPicture *picture : metadata->GetAttachedPictures())
        pictures.push_back(PictureJSON(*picture));
    entry["pictures"] = std::move(pictures);
    delete metadata;
    return entry;
}

} // namespace

int RunEngineMode(const std::vector<std::string> &paths) {
    json results = json::array();
    bool allGood = true;
    for (const std::string &path : paths) {
        bool gotResult = false;
        results.push_back(EngineEntry(path, gotResult));
        allGood = allGood && gotResult;
    }
    const std::string text = results.dump(2, ' ', false, json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
    return allGood ? 0 : 1;
}
