// Engine saves of files with APE tags (WavPack, Musepack, Monkey's Audio) and
// Vorbis comments (FLAC, Ogg Vorbis, Ogg FLAC, Ogg Speex): a save changes in
// the file exactly what the caller changed, every change comes back from a
// fresh read and from mutagen, or the save answers false and leaves the file
// as it was.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/CoreFoundation.h"
#include "RireVoradove/CoreMetadata/AttachedPicture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "TestSupport.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

fs::path Fixture(const std::string &name) {
    return vmtest::FixturePath("apexiph/" + name);
}

CFRef<CFStringRef> Str(const std::string &utf8) {
    return CFRef<CFStringRef>::adopt(vm::CFStringCreateFromUTF8(utf8));
}

CFRef<CFNumberRef> Int(int value) {
    return CFRef<CFNumberRef>::adopt(CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &value));
}

CFRef<CFNumberRef> Double(double value) {
    return CFRef<CFNumberRef>::adopt(CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &value));
}

std::string Text(CFTypeRef value) {
    if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return "<none>";
    return vm::CFStringToStdString(static_cast<CFStringRef>(value));
}

double NumberValue(CFTypeRef value) {
    if (!value || CFGetTypeID(value) != CFNumberGetTypeID()) return -999999;
    double out = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &out);
    return out;
}

std::unique_ptr<AudioMetadata> Open(const fs::path &path) {
    CFRef<CFURLRef> url = CFRef<CFURLRef>::adopt(CFURLCreateWithFileSystemPath(
        kCFAllocatorDefault, Str(path.string()).get(), kCFURLPOSIXPathStyle, false));
    CFErrorRef error = nullptr;
    std::unique_ptr<AudioMetadata> metadata(AudioMetadata::CreateMetadataForURL(url.get(), &error));
    if (error) CFRelease(error);
    return metadata;
}

struct SaveResult {
    bool saved = false;
    std::string reason; // the error's failure reason when the save answered false
};

SaveResult Save(AudioMetadata &metadata) {
    CFErrorRef error = nullptr;
    SaveResult result;
    result.saved = metadata.WriteMetadata(&error);
    if (error) {
        if (CFRef<CFStringRef> reason = CFRef<CFStringRef>::adopt(CFErrorCopyFailureReason(error)))
            result.reason = vm::CFStringToStdString(reason.get());
        CFRelease(error);
    }
    return result;
}

json Dump(const fs::path &path) {
    return json::parse(vmtest::TagDump(path));
}

// The tags of a dump without the members named (lower case) in names.
json TagsWithout(const json &dump, const std::vector<std::string> &names) {
    json tags = dump.value("tags", json::object());
    for (auto &kind : tags.items())
        for (const std::string &name : names)
            kind.value().erase(name);
    return tags;
}

// The tagged writable files of the project's fixtures and of this folder.
const std::vector<std::string> kTaggedFiles = {
    "../sample.flac", "../sample.ogg", "../sample.spx", "../sample-flac.oga", "../sample.wv",
    "../sample.mpc",  "../sample.ape", "multi.flac",    "multi.ogg",          "multi.spx",
    "multi.oga",      "multi.wv",      "multi.mpc",     "multi.ape",          "stale-id3v1.wv",
};
const std::vector<std::string> kUntaggedFiles = {"untagged.wv", "untagged.mpc", "untagged.ape",
                                                 "untagged.flac", "untagged.ogg"};

std::string ParamName(const testing::TestParamInfo<std::string> &info) {
    std::string name;
    for (char c : fs::path(info.param).filename().string())
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

class WritableFile : public testing::TestWithParam<std::string> {};
class TaggedFile : public testing::TestWithParam<std::string> {};

TEST_P(WritableFile, SaveWithoutChangeLeavesTheFileAsItWas) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(Fixture(GetParam()));
    const std::vector<unsigned char> before = vmtest::ReadFileBytes(path);

    auto metadata = Open(path);
    ASSERT_TRUE(metadata);
    // A pending value equal to the saved one is no change either.
    if (CFStringRef title = metadata->GetTitle()) metadata->SetTitle(CFRef<CFStringRef>::retain(title).get());
    const SaveResult result = Save(*metadata);
    EXPECT_TRUE(result.saved) << result.reason;
    EXPECT_EQ(vmtest::ReadFileBytes(path), before);
}

TEST_P(TaggedFile, TitleEditChangesOnlyTheTitle) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(Fixture(GetParam()));
    const json before = Dump(path);

    auto metadata = Open(path);
    ASSERT_TRUE(metadata);
    metadata->SetTitle(Str("Edited Title").get());
    const SaveResult result = Save(*metadata);
    ASSERT_TRUE(result.saved) << result.reason;

    const json after = Dump(path);
    EXPECT_EQ(TagsWithout(after, {"title"}), TagsWithout(before, {"title"}));
    EXPECT_EQ(after.value("pictures", json()), before.value("pictures", json()));
    EXPECT_EQ(after.value("trailing", json()), before.value("trailing", json()));
    EXPECT_NE(after.dump().find("\"Edited Title\""), std::string::npos) << after.dump();

    auto fresh = Open(path);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(Text(fresh->GetTitle()), "Edited Title");
}

INSTANTIATE_TEST_SUITE_P(Tagged, WritableFile, testing::ValuesIn(kTaggedFiles), ParamName);
INSTANTIATE_TEST_SUITE_P(Untagged, WritableFile, testing::ValuesIn(kUntaggedFiles), ParamName);
INSTANTIATE_TEST_SUITE_P(Files, TaggedFile, testing::ValuesIn(kTaggedFiles), ParamName);

// A file without tags gets the format's own tag, and no ID3v1 tag.
TEST(UntaggedFile, GetsTheFormatsOwnTag) {
    const struct {
        const char *file;
        const char *kind; // the member of the dump's tags
    } cases[] = {{"untagged.wv", "ape"},
                 {"untagged.mpc", "ape"},
                 {"untagged.ape", "ape"},
                 {"untagged.flac", "vorbis"},
                 {"untagged.ogg", "vorbis"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(Fixture(c.file));
        auto metadata = Open(path);
        ASSERT_TRUE(metadata);
        metadata->SetTitle(Str("Edited Title").get());
        const SaveResult result = Save(*metadata);
        ASSERT_TRUE(result.saved) << result.reason;

        const json tags = Dump(path).value("tags", json::object());
        ASSERT_EQ(tags.size(), 1u) << tags.dump();
        EXPECT_NE(tags.value(c.kind, json()).dump().find("Edited Title"), std::string::npos) << tags.dump();
        EXPECT_FALSE(Dump(path).value("trailing", json::object()).value("id3v1", false));
    }
}

// ---- every settable key ------------------------------------------------------

struct KeyCase {
    const char *key;
    CFRef<CFTypeRef> value;
    bool stored; // false: the format has no field for it and the save answers false
};

std::vector<KeyCase> KeyCases() {
    CFMutableDictionaryRef additional = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(additional, CFSTR("ENCODEDBY"), CFSTR("Encoder Person"));
    auto keep = [](CFTypeRef value) { return CFRef<CFTypeRef>::adopt(value); };
    std::vector<KeyCase> cases;
    auto text = [&](const char *key, const char *value) {
        cases.push_back({key, keep(CFRetain(Str(value).get())), true});
    };
    auto number = [&](const char *key, int value) {
        cases.push_back({key, keep(CFRetain(Int(value).get())), true});
    };
    auto decimal = [&](const char *key, double value) {
        cases.push_back({key, keep(CFRetain(Double(value).get())), true});
    };
    text("Title", "Key Title");
    text("Album Title", "Key Album");
    text("Artist", "Key Artist");
    text("Album Artist", "Key Album Artist");
    text("Genre", "Key Genre");
    text("Composer", "Key Composer");
    text("Release Date", "2001-02-03");
    cases.push_back({"Compilation", keep(CFRetain(kCFBooleanTrue)), true});
    number("Track Number", 7);
    number("Track Total", 9);
    number("Disc Number", 2);
    number("Disc Total", 4);
    text("Lyrics", "Key lyrics");
    number("BPM", 128);
    number("Rating", 80);
    text("Comment", "Key comment");
    text("ISRC", "USABC0000001");
    text("MCN", "0123456789012");
    text("Title Sort Order", "Title, Key");
    text("Album Title Sort Order", "Album, Key");
    text("Artist Sort Order", "Artist, Key");
    text("Album Artist Sort Order", "Album Artist, Key");
    text("Composer Sort Order", "Composer, Key");
    text("Grouping", "Key Grouping");
    text("Date", "2010");
    text("Long Description", "Key long description");
    cases.push_back({"Additional Metadata", keep(additional), true});
    decimal("Replay Gain Reference Loudness", 89.0);
    decimal("Replay Gain Track Gain", -6.5);
    decimal("Replay Gain Track Peak", 0.5);
    decimal("Replay Gain Album Gain", 1.5);
    decimal("Replay Gain Album Peak", 0.25);
    // Keys these tags have no field for.
    cases.push_back({"MusicBrainz Release ID", keep(CFRetain(Str("a-release-id").get())), false});
    cases.push_back({"Copyright", keep(CFRetain(Str("(c) Someone").get())), false});
    cases.push_back({"TV Season", keep(CFRetain(Int(3).get())), false});
    // A rating the number fields cannot hold exactly.
    cases.push_back({"Rating", keep(CFRetain(Double(3.5).get())), false});
    return cases;
}

bool SameValue(CFTypeRef expected, CFTypeRef actual) {
    if (!expected || !actual) return expected == actual;
    if (CFGetTypeID(expected) == CFNumberGetTypeID()) return NumberValue(expected) == NumberValue(actual);
    return CFEqual(expected, actual);
}

class EveryKey : public testing::TestWithParam<std::string> {};

TEST_P(EveryKey, LandsInAFreshReadAndInMutagenOrTheSaveAnswersFalse) {
    for (const KeyCase &c : KeyCases()) {
        SCOPED_TRACE(c.key);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(Fixture(GetParam()));
        const std::vector<unsigned char> bytes = vmtest::ReadFileBytes(path);
        const std::string before = vmtest::TagDump(path);

        auto metadata = Open(path);
        ASSERT_TRUE(metadata);
        CFRef<CFStringRef> key = Str(c.key);
        metadata->SetValue(key.get(), c.value.get());
        const SaveResult result = Save(*metadata);
        if (!c.stored) {
            EXPECT_FALSE(result.saved);
            EXPECT_NE(result.reason.find(c.key), std::string::npos) << result.reason;
            EXPECT_EQ(vmtest::ReadFileBytes(path), bytes);
            continue;
        }
        ASSERT_TRUE(result.saved) << result.reason;
        auto fresh = Open(path);
        ASSERT_TRUE(fresh);
        CFTypeRef read = fresh->GetValue(key.get());
        if (CFGetTypeID(c.value.get()) == CFDictionaryGetTypeID()) {
            ASSERT_TRUE(read && CFGetTypeID(read) == CFDictionaryGetTypeID());
            EXPECT_EQ(Text(CFDictionaryGetValue(static_cast<CFDictionaryRef>(read), CFSTR("ENCODEDBY"))),
                      "Encoder Person");
        } else {
            EXPECT_TRUE(SameValue(c.value.get(), read));
        }
        const std::string after = vmtest::TagDump(path);
        EXPECT_NE(after, before);
        if (CFGetTypeID(c.value.get()) == CFStringGetTypeID()) {
            EXPECT_NE(after.find("\"" + Text(c.value.get()) + "\""), std::string::npos) << after;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryKey,
                         testing::Values("multi.flac", "multi.ogg", "multi.spx", "multi.oga", "multi.wv",
                                         "multi.mpc", "multi.ape", "untagged.wv", "untagged.flac"),
                         ParamName);

} // namespace
