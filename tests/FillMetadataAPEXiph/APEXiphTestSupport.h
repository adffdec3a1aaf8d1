/*
 * Turns test input into Core Foundation objects and metadata edits, and turns what the code under
 * test returns back into plain C++ values that gtest can compare and print. The factories return
 * owning CFRef objects, while the lookups borrow their dictionary and answer with an optional, so
 * an entry that is absent or of another type fails a comparison instead of being cast wrongly.
 * SharedWriteCases pairs one setter call with the text expected from it. Pictures travel as raw
 * pointers: PictureList deletes whatever it still holds, so a test that passes them on to a
 * metadata object has to clear the list before it goes out of scope.
 */
#pragma once

// Helpers of the APE and Vorbis comment mapper tests: a metadata object with
// no file behind it, short ways to make and inspect platform values, and a
// capture of what the logger sends.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <taglib/tbytevector.h>
#include <taglib/tstring.h>

#include "Common/Logger.h"
#include "LogCapture.h"
#include "Platform/CoreFoundation/CoreFoundation.h"
#include "RireVoradove/CoreMetadata/AttachedPicture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "TestMetadata.h"
#include "TestSupport.h"

namespace apexiph {

using vmtest::Double;
using vmtest::Int;
using vmtest::NewDictionary;
using vmtest::Str;
using vmtest::TestMetadata;

// A value set on an object, the field (or item) it lands in, and its text there.
struct WriteCase {
    const char *field;
    // Runs against the object under test, so a row can be applied to a new object for each case.
    std::function<void(TestMetadata &)> set;
    std::string text;
};

// The values that the APE and Vorbis comment writers store alike: under the
// same name, in the same form.
inline std::vector<WriteCase> SharedWriteCases() {
    // Numbers pin the exact text form: loudness has one decimal (89 gives "89.0 dB"), gains have
    // two and an explicit sign (1.5 gives "+1.50 dB"), and peaks have eight decimals without a
    // unit (0.5 gives "0.50000000"). COMPILATION stands twice because false must be written as
    // "0", not left out.
    return {
        {"ALBUM", [](TestMetadata &m) { m.SetAlbumTitle(Str("Ålbum")); }, "Ålbum"},
        {"ARTIST", [](TestMetadata &m) { m.SetArtist(Str("Artist")); }, "Artist"},
        {"ALBUMARTIST", [](TestMetadata &m) { m.SetAlbumArtist(Str("Band")); }, "Band"},
        {"COMPOSER", [](TestMetadata &m) { m.SetComposer(Str("Čomposer")); }, "Čomposer"},
        {"GENRE", [](TestMetadata &m) { m.SetGenre(Str("Rock")); }, "Rock"},
        {"DATE", [](TestMetadata &m) { m.SetReleaseDate(Str("1999-05-01")); }, "1999-05-01"},
        {"TITLE", [](TestMetadata &m) { m.SetTitle(Str("日本")); }, "日本"},
        {"TRACKNUMBER", [](TestMetadata &m) { m.SetTrackNumber(Int(7)); }, "7"},
        {"TRACKTOTAL", [](TestMetadata &m) { m.SetTrackTotal(Int(12)); }, "12"},
        {"COMPILATION", [](TestMetadata &m) { m.SetCompilation(kCFBooleanTrue); }, "1"},
        {"COMPILATION", [](TestMetadata &m) { m.SetCompilation(kCFBooleanFalse); }, "0"},
        {"DISCNUMBER", [](TestMetadata &m) { m.SetDiscNumber(Int(1)); }, "1"},
        {"DISCTOTAL", [](TestMetadata &m) { m.SetDiscTotal(Int(2)); }, "2"},
        {"BPM", [](TestMetadata &m) { m.SetBPM(Int(120)); }, "120"},
        {"ISRC", [](TestMetadata &m) { m.SetISRC(Str("USRC17607839")); }, "USRC17607839"},
        {"MCN", [](TestMetadata &m) { m.SetMCN(Str("0123456789012")); }, "0123456789012"},
        {"TITLESORT", [](TestMetadata &m) { m.SetTitleSortOrder(Str("T, The")); }, "T, The"},
        {"ALBUMTITLESORT", [](TestMetadata &m) { m.SetAlbumTitleSortOrder(Str("A, An")); }, "A, An"},
        {"ARTISTSORT", [](TestMetadata &m) { m.SetArtistSortOrder(Str("X, Y")); }, "X, Y"},
        {"ALBUMARTISTSORT", [](TestMetadata &m) { m.SetAlbumArtistSortOrder(Str("B, The")); }, "B, The"},
        {"COMPOSERSORT", [](TestMetadata &m) { m.SetComposerSortOrder(Str("C, C")); }, "C, C"},
        {"GROUPING", [](TestMetadata &m) { m.SetGrouping(Str("Group")); }, "Group"},
        {"REPLAYGAIN_REFERENCE_LOUDNESS", [](TestMetadata &m) { m.SetReplayGainReferenceLoudness(Int(89)); },
         "89.0 dB"},
        {"REPLAYGAIN_TRACK_GAIN", [](TestMetadata &m) { m.SetReplayGainTrackGain(Double(-6.5)); },
         "-6.50 dB"},
        {"REPLAYGAIN_TRACK_PEAK", [](TestMetadata &m) { m.SetReplayGainTrackPeak(Double(0.5)); },
         "0.50000000"},
        {"REPLAYGAIN_ALBUM_GAIN", [](TestMetadata &m) { m.SetReplayGainAlbumGain(Double(1.5)); }, "+1.50 dB"},
        {"REPLAYGAIN_ALBUM_PEAK", [](TestMetadata &m) { m.SetReplayGainAlbumPeak(Double(0.98765432)); },
         "0.98765432"},
    };
}

inline CFRef<CFDataRef> Data(const std::string &bytes) {
    // CFDataCreate copies the bytes, so a temporary string may be passed. The explicit length
    // keeps zero bytes inside the data.
    return CFRef<CFDataRef>(CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(bytes.data()),
                                         static_cast<CFIndex>(bytes.size())));
}

inline CFRef<CFDataRef> FileData(const std::string &fixture) {
    std::vector<unsigned char> bytes = vmtest::ReadFileBytes(vmtest::FixturePath(fixture));
    // The copy made here outlives the local vector.
    return CFRef<CFDataRef>(
        CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size())));
}

inline std::string Bytes(CFDataRef data) {
    // Null and empty data both give an empty string, so a test that must tell them apart has to
    // check the pointer itself.
    if (!data) return {};
    return std::string(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                       static_cast<size_t>(CFDataGetLength(data)));
}

inline std::string Bytes(const TagLib::ByteVector &v) {
    // Built from pointer and size, because tag data can contain zero bytes that would end a C
    // string early.
    return std::string(v.data(), v.size());
}

inline std::string Utf8(const TagLib::String &s) {
    // True asks TagLib for UTF-8; its default is Latin-1, which cannot hold text such as "日本".
    return s.to8Bit(true);
}

inline std::optional<std::string> Text(CFStringRef s) {
    // A null string stays distinct from an empty one; picture descriptions are compared with ""
    // and must not be null there.
    if (!s) return std::nullopt;
    return vm::CFStringToStdString(s);
}

// What a dictionary holds under a key, in a form a test can compare.
inline std::optional<std::string> StringAt(CFDictionaryRef d, CFStringRef key) {
    CFTypeRef v = CFDictionaryGetValue(d, key);
    // The cast below is unchecked, so the type ID has to be compared first.
    if (!v || CFGetTypeID(v) != CFStringGetTypeID()) return std::nullopt;
    return vm::CFStringToStdString(static_cast<CFStringRef>(v));
}

inline std::optional<int> IntAt(CFDictionaryRef d, CFStringRef key) {
    CFTypeRef v = CFDictionaryGetValue(d, key);
    // A CFBoolean has a type ID of its own, so a flag stored as a boolean is not accepted as a
    // number here.
    if (!v || CFGetTypeID(v) != CFNumberGetTypeID()) return std::nullopt;
    int value = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberIntType, &value);
    return value;
}

inline std::optional<double> DoubleAt(CFDictionaryRef d, CFStringRef key) {
    CFTypeRef v = CFDictionaryGetValue(d, key);
    if (!v || CFGetTypeID(v) != CFNumberGetTypeID()) return std::nullopt;
    double value = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberDoubleType, &value);
    return value;
}

inline std::optional<bool> BoolAt(CFDictionaryRef d, CFStringRef key) {
    CFTypeRef v = CFDictionaryGetValue(d, key);
    // The reverse also holds: a flag stored as the number 1 gives no value.
    if (!v || CFGetTypeID(v) != CFBooleanGetTypeID()) return std::nullopt;
    return static_cast<bool>(CFBooleanGetValue(static_cast<CFBooleanRef>(v)));
}

inline CFDictionaryRef AdditionalAt(CFDictionaryRef d) {
    // The nested dictionary is borrowed from d and must not be used after d is released. A null
    // result means that there is no such entry, or one of another type.
    CFTypeRef v = CFDictionaryGetValue(d, kMetadataAdditionalMetadataKey);
    if (!v || CFGetTypeID(v) != CFDictionaryGetTypeID()) return nullptr;
    return static_cast<CFDictionaryRef>(v);
}

// Owns the pictures a reader handed back.
struct PictureList {
    std::vector<AttachedPicture *> pictures;
    PictureList() = default;
    // Two lists with the same pointers would delete each picture twice.
    PictureList(const PictureList &) = delete;
    PictureList &operator=(const PictureList &) = delete;
    ~PictureList() {
        for (AttachedPicture *p : pictures)
            delete p;
    }
};

// Hands a new picture to the object.
inline void Attach(AudioMetadata &metadata, CFDataRef data, AttachedPicture::Type type,
                   CFStringRef description = nullptr) {
    // Ownership goes to the metadata object with the call; nothing here deletes the picture.
    metadata.AttachPicture(new AttachedPicture(data, type, description));
}

} // namespace apexiph
