// vellumark-info --engine: the engine's values and pictures of each file; with
// --set, --remove, --picture or --no-pictures it changes one file through the
// engine, saves it and prints what a fresh read of the saved file gives.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <vellumark/Vellumark.h>

#include "HostCommon.h"

// Prints the engine's metadata of audio files as JSON, or edits one file and prints what the
// engine reads back from it. RunEngineMode picks the path: a save option among the arguments sends
// them all to RunEngineSave, otherwise each argument is a file for EngineEntry. A save converts
// its arguments first, then opens the file, applies the changes, writes, drops the engine object
// and calls EngineEntry for a fresh read. Both paths share the key table, which decides what is
// listed and what a save accepts. Exit codes are 0 for success, 1 for a failed file and 2 for
// wrong arguments.
int RunEngineMode(const std::vector<std::string> &paths);

namespace {

using nlohmann::json;

// Every key of the metadata object, in the order of its groups, with the kind
// of value that a save takes for it.
enum class Kind { ReadOnly, Text, Integer, Real, Boolean, TextList, Fields };

struct KeyInfo {
    // Points at the engine's key constant instead of copying it, so the string is fetched when the
    // table is used and not while static objects are being set up.
    const CFStringRef *key;
    Kind kind;
};

// EngineEntry walks this table to list values and FindKey walks it to resolve a --set or --remove
// name, so a key without a row is neither printed nor settable. A row marked ReadOnly is printed
// but refused by a save. The kind must agree with the type the engine expects, because MakeValue
// builds the CF object from it.
const KeyInfo kKeys[] = {
    {&kPropertiesFormatNameKey, Kind::ReadOnly},
    {&kPropertiesTotalFramesKey, Kind::ReadOnly},
    {&kPropertiesChannelsPerFrameKey, Kind::ReadOnly},
    {&kPropertiesBitsPerChannelKey, Kind::ReadOnly},
    {&kPropertiesSampleRateKey, Kind::ReadOnly},
    {&kPropertiesDurationKey, Kind::ReadOnly},
    {&kPropertiesBitrateKey, Kind::ReadOnly},
    {&kMetadataTitleKey, Kind::Text},
    {&kMetadataAlbumTitleKey, Kind::Text},
    {&kMetadataArtistKey, Kind::Text},
    {&kMetadataAlbumArtistKey, Kind::Text},
    {&kMetadataGenreKey, Kind::Text},
    {&kMetadataComposerKey, Kind::Text},
    {&kMetadataReleaseDateKey, Kind::Text},
    {&kMetadataPurchaseDateKey, Kind::Text},
    {&kMetadataCompilationKey, Kind::Boolean},
    {&kMetadataTrackNumberKey, Kind::Integer},
    {&kMetadataTrackTotalKey, Kind::Integer},
    {&kMetadataDiscNumberKey, Kind::Integer},
    {&kMetadataDiscTotalKey, Kind::Integer},
    {&kMetadataLyricsKey, Kind::Text},
    {&kMetadataBPMKey, Kind::Integer},
    {&kMetadataRatingKey, Kind::Integer},
    {&kMetadataCommentKey, Kind::Text},
    {&kMetadataISRCKey, Kind::Text},
    {&kMetadataMCNKey, Kind::Text},
    {&kMetadataMusicBrainzReleaseIDKey, Kind::Text},
    {&kMetadataMusicBrainzRecordingIDKey, Kind::Text},
    {&kMetadataTitleSortOrderKey, Kind::Text},
    {&kMetadataAlbumTitleSortOrderKey, Kind::Text},
    {&kMetadataArtistSortOrderKey, Kind::Text},
    {&kMetadataAlbumArtistSortOrderKey, Kind::Text},
    {&kMetadataComposerSortOrderKey, Kind::Text},
    {&kMetadataGroupingKey, Kind::Text},
    {&kMetadataAdditionalMetadataKey, Kind::Fields},
    {&kReplayGainReferenceLoudnessKey, Kind::Real},
    {&kReplayGainTrackGainKey, Kind::Real},
    {&kReplayGainTrackPeakKey, Kind::Real},
    {&kReplayGainAlbumGainKey, Kind::Real},
    {&kReplayGainAlbumPeakKey, Kind::Real},
    {&kiTunMOVIActorsKey, Kind::TextList},
    {&kiTunMOVIDirectorsKey, Kind::TextList},
    {&kiTunMOVICodirectorsKey, Kind::TextList},
    {&kiTunMOVIProducersKey, Kind::TextList},
    {&kiTunMOVIScreenwritersKey, Kind::TextList},
    {&kiTunMOVIStudioKey, Kind::Text},
    {&kiTunMOVICopyWarningKey, Kind::Text},
    {&kiTunMOVIRatingKey, Kind::Text},
    {&kiTunMOVIHdVideoKey, Kind::Integer},
    {&kMetadataYearKey, Kind::Text},
    {&kMetadataKindKey, Kind::ReadOnly},
    {&kMetadataIsCryptKey, Kind::ReadOnly},
    {&kMetadataDescriptionKey, Kind::Text},
    {&kMetadataShortDescriptionKey, Kind::Text},
    {&kMetadataCopyrightKey, Kind::Text},
    {&kMetadataMediaTypeKey, Kind::Integer},
    {&kMetadataTVShowKey, Kind::Text},
    {&kMetadataTVShowNetworkKey, Kind::Text},
    {&kMetadataEpisodeNumberKey, Kind::Text},
    {&kMetadataTVEpisodeKey, Kind::Integer},
    {&kMetadataTVSeasonKey, Kind::Integer},
    {&kMetadataPodcastURLKey, Kind::Text},
    {&kMetadataPodcastIdentifierKey, Kind::Text},
    {&kMetadataIsPodcastKey, Kind::Integer},
    {&kMetadataIsiTunesUKey, Kind::Integer},
    {&kMetadataiTunesAccountKey, Kind::ReadOnly},
    {&kMetadataiTunesAccountTypeKey, Kind::ReadOnly},
    {&kMetadataiTunesCountryKey, Kind::ReadOnly},
};

// Borrows the string and leaves its reference count alone; a null string becomes JSON null, which
// keeps a missing text apart from an empty one.
json StringJSON(CFStringRef text) {
    if (!text) return nullptr;
    return vm::CFStringToStdString(text);
}

// For strings from Copy or Create functions: it converts first and releases after, so the caller
// must not touch the string again.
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

// Turns a CF value into JSON by its runtime type, calling itself for the items of arrays and
// dictionaries. The depth argument grows by one for each level, and a value below level 64 is
// replaced by a short text so that the recursion stays bounded. Numbers become an object with
// their CF type beside the value, so an SInt32 of 7 prints as type "SInt32" and value 7.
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
        // Integers and floats are read through separate 64-bit types, since a large integer sent
        // through a double would lose its low digits.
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
        // The two arrays are filled in parallel, so index i in both belongs to one pair. The
        // pointers are borrowed from the dictionary and need no release.
        std::vector<const void *> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
        CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
        json out = json::object();
        for (CFIndex i = 0; i < count; ++i) {
            json key = ValueJSON(keys[static_cast<size_t>(i)], depth + 1);
            // JSON object keys must be text. A key that is not a string is replaced by the compact
            // dump of its own JSON, so an SInt64 key of 5 becomes the text
            // {"type":"SInt64","value":5}.
            out[key.is_string() ? key.get<std::string>() : key.dump()] =
                ValueJSON(values[static_cast<size_t>(i)], depth + 1);
        }
        return out;
    }
    // Binary data is reported by its length alone. The doubled braces make this an object with one
    // member, not an array.
    if (type == CFDataGetTypeID()) return {{"bytes", CFDataGetLength(static_cast<CFDataRef>(value))}};
    if (type == CFNullGetTypeID()) return nullptr;
    // Other CF types, such as dates, are shown by their description, a new string that
    // OwnedStringJSON releases.
    return OwnedStringJSON(CFCopyDescription(value));
}

// Describes a picture without its bytes. The image type stays null when there is no data, when the
// data is empty or when the header probe recognises nothing.
json PictureJSON(AttachedPicture &picture) {
    json out = json::object();
    out["type"] = static_cast<int>(picture.GetType());
    out["description"] = StringJSON(picture.GetDescription());
    CFDataRef data = picture.GetData();
    out["bytes"] = data ? CFDataGetLength(data) : 0;
    // The type its header names; the picture is not decoded for a listing.
    json imageType = nullptr;
    if (data && CFDataGetLength(data) > 0)
        if (auto info = vm::image::ProbeImageHeader(CFDataGetBytePtr(data), size_t(CFDataGetLength(data))))
            imageType = info->typeIdentifier;
    out["imageType"] = imageType;
    return out;
}

// Takes over the reference like OwnedStringJSON, but returns an optional, so that an absent
// failure reason stays unset in the HostError instead of turning into an empty text.
std::optional<std::string> OwnedText(CFStringRef text) {
    if (!text) return std::nullopt;
    std::string out = vm::CFStringToStdString(text);
    CFRelease(text);
    return out;
}

// The engine's error object in the host's error shape; without one, missing
// is the message.
HostError EngineError(CFErrorRef error, const char *missing = "no object for this file") {
    if (!error) return HostError(missing);
    HostError out(OwnedText(CFErrorCopyDescription(error)).value_or(""));
    // The domain comes from a Get function and is borrowed, so it is converted directly; the three
    // Copy results go through OwnedText, which releases them. The error itself stays with the
    // caller.
    if (CFStringRef domain = CFErrorGetDomain(error)) out.domain = vm::CFStringToStdString(domain);
    out.code = CFErrorGetCode(error);
    out.reason = OwnedText(CFErrorCopyFailureReason(error));
    out.suggestion = OwnedText(CFErrorCopyRecoverySuggestion(error));
    return out;
}

// The engine prints progress lines of its own to standard output; they go to
// standard error while it runs, so that standard output holds only JSON.
class StdoutToStderr {
public:
    StdoutToStderr() {
        // Text already buffered belongs to the real standard output and has to leave before the
        // descriptor changes.
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        // If dup failed there would be no way back, so the redirection is skipped and the
        // destructor leaves the descriptor alone.
        if (saved_ >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    ~StdoutToStderr() {
        // What the engine left in the buffer must go out while the descriptor still points to
        // standard error; flushed after the restore, it would land in the JSON.
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    // A copy would restore and close the same saved descriptor a second time.
    StdoutToStderr(const StdoutToStderr &) = delete;
    StdoutToStderr &operator=(const StdoutToStderr &) = delete;

private:
    int saved_ = -1;
};

// Builds the JSON entry of one file and sets gotResult to tell whether the engine opened it. On
// failure the entry holds the path and an error; on success it holds the path, the keys that have
// a value and a list of pictures, which may be empty.
json EngineEntry(const std::string &path, bool &gotResult) {
    json entry = json::object();
    entry["path"] = path;
    gotResult = false;
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault,
                                                           reinterpret_cast<const UInt8 *>(path.data()),
                                                           static_cast<CFIndex>(path.size()), false);
    if (!url) {
        entry["error"] = ErrorJSON(EngineError(nullptr));
        return entry;
    }
    // The engine fills this on failure and the reference belongs to this function, so both ways
    // out below release it.
    CFErrorRef error = nullptr;
    AudioMetadata *metadata = nullptr;
    {
        StdoutToStderr quiet;
        metadata = AudioMetadata::CreateMetadataForURL(url, &error);
    }
    CFRelease(url);
    if (!metadata) {
        entry["error"] = ErrorJSON(EngineError(error));
        if (error) CFRelease(error);
        return entry;
    }
    if (error) CFRelease(error);
    gotResult = true;
    // Keys for which the engine returns null are left out of the entry instead of being printed as
    // null. The values are borrowed from the metadata object, so they are converted before it is
    // deleted.
    for (const KeyInfo &info : kKeys)
        if (CFTypeRef value = metadata->GetValue(*info.key))
            entry[vm::CFStringToStdString(*info.key)] = ValueJSON(value);
    json pictures = json::array();
    for (AttachedPicture *picture : metadata->GetAttachedPictures())
        pictures.push_back(PictureJSON(*picture));
    entry["pictures"] = std::move(pictures);
    // The pictures listed above are reached through raw pointers from this object, so the deletion
    // comes last.
    delete metadata;
    return entry;
}

// ---- Save ------------------------------------------------------------------

int SaveUsage(const std::string &why) {
    std::fprintf(stderr,
                 "vellumark-info: %s\n"
                 "usage: vellumark-info --engine --set [KEY=VALUE...] [--remove KEY...]\n"
                 "                      [--picture PATH... | --no-pictures] FILE\n"
                 "       KEY is a key text of the engine (\"Title\", \"Track Number\", ...); numbers are\n"
                 "       decimal, booleans true/false/1/0, people lists a JSON array of texts and\n"
                 "       \"Additional Metadata\" a JSON object of texts\n",
                 why.c_str());
    // The value 2 is passed on as the exit code, apart from the 1 used when a file could not be
    // read or saved.
    return 2;
}

// Compares the whole text, including case, so "title" does not find "Title". The result points
// into the static table; equal keys therefore give equal pointers, which the duplicate check of
// the save relies on.
const KeyInfo *FindKey(const std::string &text) {
    for (const KeyInfo &info : kKeys)
        if (vm::CFStringToStdString(*info.key) == text) return &info;
    return nullptr;
}

std::optional<int> ParseInteger(const std::string &text) {
    // strtoll skips leading blanks and reads an empty text as 0 without an error, so both cases
    // are refused beforehand.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The end pointer must have reached the terminator, which refuses "12a", and the value must
    // fit an int: 2147483647 passes, 2147483648 does not.
    if (errno != 0 || *end != '\0' || value < -2147483647LL - 1 || value > 2147483647LL) return std::nullopt;
    return static_cast<int>(value);
}

std::optional<double> ParseReal(const std::string &text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
    errno = 0;
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod also accepts words such as "inf" and "nan", which set no errno, so the result is
    // tested for being finite as well. A text like "1e999" is caught by the range error.
    if (errno != 0 || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

CFRef<CFStringRef> MakeString(const std::string &text) {
    return CFRef<CFStringRef>::adopt(vm::CFStringCreateFromUTF8(text));
}

// The value a --set gives a key; null (with why filled) when the text does not fit the key's kind.
CFRef<CFTypeRef> MakeValue(Kind kind, const std::string &text, std::string &why) {
    switch (kind) {
    case Kind::ReadOnly:
        why = "the key is read only";
        return {};
    case Kind::Text: {
        CFRef<CFStringRef> value = MakeString(text);
        if (!value) why = "not UTF-8 text";
        // The local reference is given up at the end of this block, so the returned one needs a
        // retain of its own.
        return CFRef<CFTypeRef>::retain(value.get());
    }
    case Kind::Integer: {
        auto number = ParseInteger(text);
        if (!number) {
            why = "not a whole number";
            return {};
        }
        // CFNumberCreate reads through the pointer according to the type constant, so the variable
        // must be exactly an int here and a double in the Real case.
        int n = *number;
        return CFRef<CFTypeRef>::adopt(CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &n));
    }
    case Kind::Real: {
        auto number = ParseReal(text);
        if (!number) {
            why = "not a number";
            return {};
        }
        double d = *number;
        return CFRef<CFTypeRef>::adopt(CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &d));
    }
    case Kind::Boolean:
        // The boolean constants are shared objects not created here; the retain balances the
        // release that the returned reference makes later.
        if (text == "true" || text == "1") return CFRef<CFTypeRef>::retain(kCFBooleanTrue);
        if (text == "false" || text == "0") return CFRef<CFTypeRef>::retain(kCFBooleanFalse);
        why = "not true, false, 1 or 0";
        return {};
    case Kind::TextList: {
        // With exceptions switched off, broken JSON yields a discarded value, which is not an
        // array and so ends in the same message as JSON of the wrong shape.
        const json list = json::parse(text, nullptr, false);
        if (!list.is_array()) {
            why = "not a JSON array of texts";
            return {};
        }
        std::vector<CFRef<CFStringRef>> items;
        for (const json &item : list) {
            // Each string is stored before it is tested, so a failed conversion and a non-text
            // item take the same exit. The list ["a","b"] passes, ["a",3] is refused as a whole.
            if (!item.is_string() || !(items.emplace_back(MakeString(item.get<std::string>())))) {
                why = "not a JSON array of texts";
                return {};
            }
        }
        // CFArrayCreate wants plain pointers. The items vector keeps the strings alive until the
        // array has retained them through its callbacks.
        std::vector<const void *> refs;
        for (const auto &item : items)
            refs.push_back(item.get());
        return CFRef<CFTypeRef>::adopt(CFArrayCreate(
            kCFAllocatorDefault, refs.data(), static_cast<CFIndex>(refs.size()), &kCFTypeArrayCallBacks));
    }
    case Kind::Fields: {
        const json fields = json::parse(text, nullptr, false);
        if (!fields.is_object()) {
            why = "not a JSON object of texts";
            return {};
        }
        CFRef<CFMutableDictionaryRef> out = CFRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
            kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        for (const auto &[name, item] : fields.items()) {
            CFRef<CFStringRef> key = MakeString(name);
            CFRef<CFStringRef> value =
                item.is_string() ? MakeString(item.get<std::string>()) : CFRef<CFStringRef>();
            if (!key || !value) {
                why = "not a JSON object of texts";
                return {};
            }
            // The dictionary retains key and value through its callbacks, so the two local
            // references may end with each turn of the loop.
            CFDictionarySetValue(out, key, value);
        }
        return CFRef<CFTypeRef>::retain(out.get());
    }
    }
    return {};
}

struct Change {
    const KeyInfo *key;
    CFRef<CFTypeRef> value; // null: remove the key
};

// Returns nothing when the file cannot be opened or a read error occurs; an empty file gives an
// empty vector. The stream buffer iterators copy bytes unchanged, where formatted input would skip
// whitespace bytes.
std::optional<std::vector<unsigned char>> ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

CFRef<CFURLRef> FileURL(const std::string &path) {
    return CFRef<CFURLRef>::adopt(CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(path.data()), static_cast<CFIndex>(path.size()),
        false));
}

bool IsEngineSaveOption(const std::string &arg) {
    return arg == "--set" || arg == "--remove" || arg == "--picture" || arg == "--no-pictures";
}

// args: everything after "--engine"; the last one is the file.
int RunEngineSave(const std::vector<std::string> &args) {
    SaveArguments parsed;
    if (auto why = ParseSaveArguments(args, {"--remove", "--picture"}, {"--no-pictures"}, parsed))
        return SaveUsage(*why);
    const std::string &file = parsed.file;

    std::vector<Change> changes;
    // Checks one edit and appends it to the changes, returning the complaint or nothing. A null
    // text pointer means removal. A key may appear once across both options, so setting and
    // removing "Title" in one call is refused instead of depending on order.
    auto addChange = [&changes](const std::string &keyText,
                                const std::string *text) -> std::optional<std::string> {
        const KeyInfo *key = FindKey(keyText);
        if (!key) return "unknown key \"" + keyText + "\"";
        if (key->kind == Kind::ReadOnly) return "the key \"" + keyText + "\" is read only";
        for (const Change &change : changes)
            if (change.key == key) return "the key \"" + keyText + "\" is given twice";
        Change change{key, {}};
        if (text) {
            std::string why;
            change.value = MakeValue(key->kind, *text, why);
            if (!change.value) return "\"" + keyText + "\": " + why;
        }
        changes.push_back(std::move(change));
        return std::nullopt;
    };
    for (const auto &[keyText, text] : parsed.fields)
        if (auto why = addChange(keyText, &text)) return SaveUsage(*why);
    for (const std::string &keyText : parsed.values["--remove"])
        if (auto why = addChange(keyText, nullptr)) return SaveUsage(*why);

    // Pictures are loaded before the engine opens the file, so an unreadable picture path ends the
    // run with nothing changed.
    std::vector<CFRef<CFDataRef>> pictures;
    for (const std::string &path : parsed.values["--picture"]) {
        auto bytes = ReadWholeFile(path);
        if (!bytes) return SaveUsage("cannot read the picture " + path);
        pictures.push_back(CFRef<CFDataRef>::adopt(
            CFDataCreate(kCFAllocatorDefault, bytes->data(), static_cast<CFIndex>(bytes->size()))));
    }
    const bool noPictures = parsed.flags.count("--no-pictures") > 0;
    if (noPictures && !pictures.empty()) return SaveUsage("--picture and --no-pictures exclude each other");

    json entry = json::object();
    entry["path"] = file;
    CFRef<CFURLRef> url = FileURL(file);
    CFRef<CFErrorRef> error;
    std::unique_ptr<AudioMetadata> metadata;
    if (url) {
        StdoutToStderr quiet;
        metadata.reset(AudioMetadata::CreateMetadataForURL(url, error.out()));
    }
    if (!metadata) {
        const HostError why = EngineError(error);
        ReportFailedSave(file, why);
        entry["error"] = ErrorJSON(why);
        PrintResults(json::array({entry}));
        return 1;
    }
    // The variable is used again for the write, so an error left from opening must not be taken
    // for a save error.
    error.reset();

    for (const Change &change : changes)
        metadata->SetValue(*change.key->key, change.value.get());
    // Given pictures replace the whole set rather than adding to it, and without a picture option
    // the existing ones are left alone. Of three paths, the first becomes the front cover and the
    // other two get the type kOther.
    if (noPictures || !pictures.empty()) {
        metadata->RemoveAllAttachedPictures();
        for (size_t i = 0; i < pictures.size(); ++i)
            metadata->AttachPicture(new AttachedPicture(pictures[i], i == 0 ? AttachedPicture::kFrontCover
                                                                            : AttachedPicture::kOther));
    }

    bool saved = false;
    {
        StdoutToStderr quiet;
        saved = metadata->WriteMetadata(error.out());
    }
    metadata.reset(); // closes the file before it is read again

    bool gotResult = false;
    // The entry is rebuilt from the file even after a failed write, so the output shows what is on
    // disk and not the values that were asked for.
    entry = EngineEntry(file, gotResult);
    entry["saved"] = saved;
    if (!saved) {
        const HostError why = EngineError(error, "the save failed");
        ReportFailedSave(file, why);
        // After a failed save its error takes the place of one that the fresh read may have put in
        // the entry.
        entry["error"] = ErrorJSON(why);
    }
    PrintResults(json::array({entry}));
    // Success needs both the write and the read that follows it.
    return saved && gotResult ? 0 : 1;
}

} // namespace

int RunEngineMode(const std::vector<std::string> &args) {
    // The whole list is searched because the option may stand anywhere; RunEngineSave then
    // receives the arguments unchanged, option included.
    for (const std::string &arg : args)
        if (IsEngineSaveOption(arg)) return RunEngineSave(args);
    json results = json::array();
    bool allGood = true;
    for (const std::string &path : args) {
        bool gotResult = false;
        results.push_back(EngineEntry(path, gotResult));
        // A failed file lowers the exit code but does not stop the loop, so the files after it are
        // still listed.
        allGood = allGood && gotResult;
    }
    PrintResults(results);
    return allGood ? 0 : 1;
}
