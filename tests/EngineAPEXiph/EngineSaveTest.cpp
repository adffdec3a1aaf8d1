// Engine saves of files with APE tags (WavPack, Musepack, Monkey's Audio) and
// Vorbis comments (FLAC, Ogg Vorbis, Ogg FLAC, Ogg Speex): a save changes in
// the file exactly what the caller changed, every change comes back from a
// fresh read and from mutagen, or the save answers false and leaves the file
// as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "RireVoradove/CoreMetadata/AttachedPicture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "SaveTestSupport.h"
#include "TestSupport.h"
#include "TestValues.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using vmtest::Double;
using vmtest::Int;
using vmtest::Str;
using vmtest::Text;

// Names are relative to the apexiph folder. A name such as "../sample.flac" therefore reaches the
// fixtures one level up, which the format tests use too.
fs::path Fixture(const std::string &name) {
    return vmtest::FixturePath("apexiph/" + name);
}

// Null and non-numbers give -999999, a value none of the cases uses, so a missing number or a text
// in its place shows up as unequal instead of crashing CFNumberGetValue.
double NumberValue(CFTypeRef value) {
    if (!value || CFGetTypeID(value) != CFNumberGetTypeID()) return -999999;
    double out = 0;
    // Reading as a double lets an integer and a decimal number compare equal: 7 stored as an int
    // and 7.0 read back give the same result.
    CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &out);
    return out;
}

// Returns an object that already holds the file's values, so callers use the getters at once, or
// null when the engine does not open the file. The error is released unread because the callers
// only test for null.
std::unique_ptr<AudioMetadata> Open(const fs::path &path) {
    CFRef<CFURLRef> url = CFRef<CFURLRef>::adopt(CFURLCreateWithFileSystemPath(
        kCFAllocatorDefault, Str(path.string()).get(), kCFURLPOSIXPathStyle, false));
    CFErrorRef error = nullptr;
    std::unique_ptr<AudioMetadata> metadata(AudioMetadata::CreateMetadataForURL(url.get(), &error));
    if (error) CFRelease(error);
    return metadata;
}

// Copies the outcome into plain C++ values so that tests can print the reason without owning a
// CFError.
struct SaveResult {
    bool saved = false;
    std::string reason; // the error's failure reason when the save answered false
};

SaveResult Save(AudioMetadata &metadata) {
    CFErrorRef error = nullptr;
    SaveResult result;
    // The error arrives owned by the caller and is released below. The reason stays empty when
    // there is no error or when the error carries none, so a test that expects a certain reason
    // fails on an empty one.
    result.saved = metadata.WriteMetadata(&error);
    if (error) {
        if (CFRef<CFStringRef> reason = CFRef<CFStringRef>::adopt(CFErrorCopyFailureReason(error)))
            result.reason = vm::CFStringToStdString(reason.get());
        CFRelease(error);
    }
    return result;
}

// The tags of a dump without the members named (lower case) in names.
json TagsWithout(const json &dump, const std::vector<std::string> &names) {
    // Works on a copy and leaves the dump untouched. The members of "tags" are one object for each
    // kind, such as "ape" or "vorbis", and the name is erased from each. Erasing a name that is
    // not there does nothing, and a dump without tags gives an empty object.
    json tags = dump.value("tags", json::object());
    for (auto &kind : tags.items())
        for (const std::string &name : names)
            kind.value().erase(name);
    return tags;
}

// The tagged writable files of the project's fixtures and of this folder.
const std::vector<std::string> kTaggedFiles = {
    "../sample.flac", "../sample.ogg",    "../sample.spx",  "../sample-flac.oga",
    "../sample.wv",   "../sample.mpc",    "../sample.ape",  "multi.flac",
    "multi.ogg",      "multi.spx",        "multi.oga",      "multi.wv",
    "multi.mpc",      "multi.ape",        "stale-id3v1.wv", "comment-pictures.flac",
    "id3v24.flac",    "last-comment.oga",
};
// Files whose edits are refused still save without a change.
const std::vector<std::string> kRefusedFiles = {"short-block.flac", "short-comment.flac", "ape-count.wv",
                                                "id3v23.flac"};
// These join the save without a change, which must not add an empty tag to them. What an edit adds
// is checked in UntaggedFile.
const std::vector<std::string> kUntaggedFiles = {"untagged.wv", "untagged.mpc", "untagged.ape",
                                                 "untagged.flac", "untagged.ogg"};

// Takes the file name alone, so the "../" of the shared fixtures does not get into the test name.
// File names must therefore be unique within each list, even across folders.
std::string ParamName(const testing::TestParamInfo<std::string> &info) {
    return vmtest::TestName(fs::path(info.param).filename().string());
}

// Two suites, because their lists differ: WritableFile runs over tagged, untagged and refused
// files, while TaggedFile edits the title and takes only files where that edit must succeed.
class WritableFile : public testing::TestWithParam<std::string> {};
class TaggedFile : public testing::TestWithParam<std::string> {};

// Beyond opening and saving, the test sets the title to the value it already has. The engine has
// to compare values and not merely note that a setter was called, or the file would be rewritten.
TEST_P(WritableFile, SaveWithoutChangeLeavesTheFileAsItWas) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(Fixture(GetParam()));
    const std::vector<unsigned char> before = vmtest::ReadFileBytes(path);

    auto metadata = Open(path);
    ASSERT_TRUE(metadata);
    // A pending value equal to the saved one is no change either.
    if (CFStringRef title = metadata->GetTitle()) metadata->SetTitle(CFRef<CFStringRef>::retain(title).get());
    const SaveResult result = Save(*metadata);
    // Answering true matters as much as the bytes: for the refused files a save with nothing to do
    // must not report the error that an edit would get.
    EXPECT_TRUE(result.saved) << result.reason;
    EXPECT_EQ(vmtest::ReadFileBytes(path), before);
}

TEST_P(TaggedFile, TitleEditChangesOnlyTheTitle) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(Fixture(GetParam()));
    // Taken before the engine touches the file; each comparison below is between what mutagen saw
    // then and what it sees after the save.
    const json before = vmtest::TagDumpJson(path);

    auto metadata = Open(path);
    ASSERT_TRUE(metadata);
    metadata->SetTitle(Str("Edited Title").get());
    const SaveResult result = Save(*metadata);
    ASSERT_TRUE(result.saved) << result.reason;

    const json after = vmtest::TagDumpJson(path);
    // The title is removed from both sides, and everything else must be equal, including fields
    // the engine itself does not know.
    EXPECT_EQ(TagsWithout(after, {"title"}), TagsWithout(before, {"title"}));
    EXPECT_EQ(after.value("pictures", json()), before.value("pictures", json()));
    EXPECT_EQ(after.value("trailing", json()), before.value("trailing", json()));
    // An ID3v2 tag beside the comment (FLAC) changes its title only.
    json id3Before = before.value("id3", json()), id3After = after.value("id3", json());
    // TIT2 is the title frame of ID3v2. It is taken out of both dumps, so the version, the
    // remaining frames and whatever else the dump lists for this tag have to match.
    if (id3Before.is_object()) id3Before["frames"].erase("TIT2");
    if (id3After.is_object()) id3After["frames"].erase("TIT2");
    EXPECT_EQ(id3After, id3Before);
    // Searches the whole dump, since the title sits in a different place for each format. The
    // quotes make sure that it is a complete JSON string and not part of a longer one.
    EXPECT_NE(after.dump().find("\"Edited Title\""), std::string::npos) << after.dump();

    auto fresh = Open(path);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(Text(fresh->GetTitle()), "Edited Title");
}

// The same suite is instantiated three times, so each needs a prefix of its own; the prefix also
// shows in the test name which list a failing file came from.
INSTANTIATE_TEST_SUITE_P(Tagged, WritableFile, testing::ValuesIn(kTaggedFiles), ParamName);
INSTANTIATE_TEST_SUITE_P(Untagged, WritableFile, testing::ValuesIn(kUntaggedFiles), ParamName);
INSTANTIATE_TEST_SUITE_P(Refused, WritableFile, testing::ValuesIn(kRefusedFiles), ParamName);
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

        const json tags = vmtest::TagDumpJson(path).value("tags", json::object());
        // Exactly one kind of tag may exist afterwards. This catches a save that writes the right
        // tag and puts a second one beside it.
        ASSERT_EQ(tags.size(), 1u) << tags.dump();
        EXPECT_NE(tags.value(c.kind, json()).dump().find("Edited Title"), std::string::npos) << tags.dump();
        EXPECT_FALSE(vmtest::TagDumpJson(path).value("trailing", json::object()).value("id3v1", false));
    }
}

// ---- every settable key ------------------------------------------------------

struct KeyCase {
    // The engine's own key name. A refused save has to mention it in its reason, so the same
    // string serves for the lookup and for the message check.
    const char *key;
    CFRef<CFTypeRef> value;
    bool stored; // false: the format has no field for it and the save answers false
};

// Lists the keys that must be stored first and those that must be refused after them. Rating
// appears in both groups, with 80 and with 3.5, so a key alone does not identify a case.
std::vector<KeyCase> KeyCases() {
    // The one reference from this Create call is passed to keep further down, which adopts it;
    // releasing the dictionary here as well would release it twice.
    CFMutableDictionaryRef additional = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(additional, CFSTR("ENCODEDBY"), CFSTR("Encoder Person"));
    // Takes over a reference without adding one. The helpers below therefore retain first: the
    // temporary from Str, Int or Double gives up its own reference at the end of the statement,
    // and the extra one keeps the value alive.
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
    cases.push_back({"Additional Metadata", keep(additional), true});
    // SameValue compares these with ==, without a tolerance. They are all exact in binary and
    // short in decimal, so a trip through text returns the very same double; a value such as
    // 0.1234567891 might not.
    decimal("Replay Gain Reference Loudness", 89.0);
    decimal("Replay Gain Track Gain", -6.5);
    decimal("Replay Gain Track Peak", 0.5);
    decimal("Replay Gain Album Gain", 1.5);
    decimal("Replay Gain Album Peak", 0.25);
    // Keys these tags have no field for.
    cases.push_back({"MusicBrainz Release ID", keep(CFRetain(Str("a-release-id").get())), false});
    cases.push_back({"Copyright", keep(CFRetain(Str("(c) Someone").get())), false});
    // DESCRIPTION is read as the comment: the long description has no field.
    cases.push_back({"Long Description", keep(CFRetain(Str("Key long description").get())), false});
    cases.push_back({"TV Season", keep(CFRetain(Int(3).get())), false});
    // A rating the number fields cannot hold exactly.
    cases.push_back({"Rating", keep(CFRetain(Double(3.5).get())), false});
    return cases;
}

bool SameValue(CFTypeRef expected, CFTypeRef actual) {
    // Two nulls count as equal, one null does not. After this line both pointers can be passed to
    // CFGetTypeID and CFEqual.
    if (!expected || !actual) return expected == actual;
    // Numbers go through NumberValue, so the stored number type does not matter. Everything else,
    // such as text and booleans, is left to CFEqual.
    if (CFGetTypeID(expected) == CFNumberGetTypeID()) return NumberValue(expected) == NumberValue(actual);
    return CFEqual(expected, actual);
}

class EveryKey : public testing::TestWithParam<std::string> {};

TEST_P(EveryKey, LandsInAFreshReadAndInMutagenOrTheSaveAnswersFalse) {
    // Each key is saved into a copy of its own; mutagen reads the original
    // once and all saved copies in one run afterwards.
    vmtest::TempDir dir;
    // The cases are copied from this temporary file, which itself is never saved, so each one
    // starts from the same bytes and no key sees the effect of another.
    const fs::path original = dir.copy(Fixture(GetParam()));
    const std::vector<unsigned char> bytes = vmtest::ReadFileBytes(original);
    const std::string before = vmtest::TagDump(original);
    const std::vector<KeyCase> cases = KeyCases();
    // Holds pointers into cases, which is const and so never reallocates. saved and savedFiles
    // grow together: entry i of one belongs to entry i of the other, and the loop over the dumps
    // relies on that.
    std::vector<const KeyCase *> saved;
    std::vector<fs::path> savedFiles;
    for (size_t i = 0; i < cases.size(); ++i) {
        const KeyCase &c = cases[i];
        SCOPED_TRACE(c.key);
        // The index keeps the copies apart, because two cases share the key Rating. The extension
        // is kept so that the copy still looks like its format when it is opened by path.
        const fs::path path = dir.copy(original, "key-" + std::to_string(i) + original.extension().string());

        auto metadata = Open(path);
        ASSERT_TRUE(metadata);
        CFRef<CFStringRef> key = Str(c.key);
        metadata->SetValue(key.get(), c.value.get());
        const SaveResult result = Save(*metadata);
        if (!c.stored) {
            // A refusal has three parts: the save answers false, the reason names the key, and the
            // file keeps its bytes. Such a case then skips the mutagen pass, where it would fail
            // the check for a difference.
            EXPECT_FALSE(result.saved);
            EXPECT_NE(result.reason.find(c.key), std::string::npos) << result.reason;
            EXPECT_EQ(vmtest::ReadFileBytes(path), bytes);
            continue;
        }
        ASSERT_TRUE(result.saved) << result.reason;
        auto fresh = Open(path);
        ASSERT_TRUE(fresh);
        CFTypeRef read = fresh->GetValue(key.get());
        // The dictionary is checked for the one entry that was set rather than for equality, since
        // a tagged fixture can bring additional fields of its own into the same dictionary.
        if (CFGetTypeID(c.value.get()) == CFDictionaryGetTypeID()) {
            ASSERT_TRUE(read && CFGetTypeID(read) == CFDictionaryGetTypeID());
            EXPECT_EQ(Text(CFDictionaryGetValue(static_cast<CFDictionaryRef>(read), CFSTR("ENCODEDBY"))),
                      "Encoder Person");
        } else {
            EXPECT_TRUE(SameValue(c.value.get(), read));
        }
        saved.push_back(&c);
        savedFiles.push_back(path);
    }
    const std::vector<std::string> afters = vmtest::TagDumps(savedFiles);
    for (size_t i = 0; i < saved.size(); ++i) {
        const KeyCase &c = *saved[i];
        SCOPED_TRACE(c.key);
        const std::string &after = afters[i];
        // Shows that mutagen sees a change at all. A value that only the engine's own reader could
        // find again would pass the fresh read and fail here.
        EXPECT_NE(after, before);
        if (CFGetTypeID(c.value.get()) == CFStringGetTypeID()) {
            // Only text is searched for, as a complete quoted string. Numbers and booleans have no
            // single spelling across the formats, a track number can share its field with the
            // total, for instance, so for them the difference above has to do.
            EXPECT_NE(after.find("\"" + Text(c.value.get()) + "\""), std::string::npos) << after;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryKey,
                         testing::Values("multi.flac", "multi.ogg", "multi.spx", "multi.oga", "multi.wv",
                                         "multi.mpc", "multi.ape", "untagged.wv", "untagged.flac"),
                         ParamName);

// ---- what a file uses ----------------------------------------------------------

// A changed value replaces the field it came from, spelled as the file spells
// it; a track or disc number keeps its total; COMMENT and DESCRIPTION both
// carry the comment; a date follows the year.
TEST(ChangedValue, ReplacesTheFieldItCameFrom) {
    // The expected texts show how little may change. In multi.wv a new track number gives "04/03"
    // and a new total "02/09", so the other half and the leading zero stay. In multi.oga the year
    // 2010 turns the date into "2010/06/05", with month and day kept. A null entry means that no
    // second field, such as tracknumber beside track, may appear.
    const struct {
        const char *file;
        const char *key;
        CFRef<CFTypeRef> value;
        const char *kind;                                   // member of the dump's tags
        std::vector<std::pair<std::string, json>> expected; // field: what mutagen reads (null: none)
    } cases[] = {
        {"multi.wv",
         "Track Number",
         CFRef<CFTypeRef>::retain(Int(4).get()),
         "ape",
         {{"track", {{"key", "Track"}, {"text", {"04/03"}}}}, {"tracknumber", nullptr}}},
        {"multi.wv",
         "Track Total",
         CFRef<CFTypeRef>::retain(Int(9).get()),
         "ape",
         {{"track", {{"key", "Track"}, {"text", {"02/09"}}}}, {"tracktotal", nullptr}}},
        {"multi.mpc",
         "Disc Number",
         CFRef<CFTypeRef>::retain(Int(2).get()),
         "ape",
         {{"disc", {{"key", "Disc"}, {"text", {"2/2"}}}}, {"discnumber", nullptr}}},
        {"multi.ape",
         "Album Artist",
         CFRef<CFTypeRef>::retain(Str("New AA").get()),
         "ape",
         {{"album artist", {{"key", "Album Artist"}, {"text", {"New AA"}}}}, {"albumartist", nullptr}}},
        {"multi.wv",
         "Date",
         CFRef<CFTypeRef>::retain(Str("2010").get()),
         "ape",
         {{"year", {{"key", "Year"}, {"text", {"2010"}}}}}},
        {"multi.wv",
         "Comment",
         CFRef<CFTypeRef>::retain(Str("New comment").get()),
         "ape",
         {{"comment", {{"key", "Comment"}, {"text", {"New comment"}}}},
          {"description", {{"key", "Description"}, {"text", {"New comment"}}}}}},
        {"multi.flac",
         "Track Number",
         CFRef<CFTypeRef>::retain(Int(5).get()),
         "vorbis",
         {{"tracknumber", {"5/12"}}, {"tracktotal", nullptr}}},
        {"multi.ogg",
         "Comment",
         CFRef<CFTypeRef>::retain(Str("New comment").get()),
         "vorbis",
         {{"comment", {"New comment"}}, {"description", {"New comment"}}}},
        {"multi.oga",
         "Date",
         CFRef<CFTypeRef>::retain(Str("2010").get()),
         "vorbis",
         {{"year", {"2010"}}, {"date", {"2010/06/05"}}}},
        {"multi.spx",
         "Release Date",
         CFRef<CFTypeRef>::retain(Str("2006-01-02").get()),
         "vorbis",
         {{"date", {"2006-01-02"}}, {"year", {"2005"}}}},
        {"multi.flac",
         "Artist",
         CFRef<CFTypeRef>::retain(Str("Only Artist").get()),
         "vorbis",
         {{"artist", {"Only Artist"}}, {"performer", {"Performer One", "Performer Two"}}}},
    };
    // Each case gets its own copy, so several edits of multi.wv do not build on one another.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.key);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(Fixture(c.file));
        auto metadata = Open(path);
        ASSERT_TRUE(metadata);
        metadata->SetValue(Str(c.key).get(), c.value.get());
        const SaveResult result = Save(*metadata);
        ASSERT_TRUE(result.saved) << result.reason;
        // The first expectation of every case names a field that must exist, so a missing tag kind
        // cannot slip through on null entries alone.
        const json tags = vmtest::TagDumpJson(path)["tags"][c.kind];
        for (const auto &e : c.expected) {
            if (e.second.is_null())
                EXPECT_FALSE(tags.contains(e.first)) << tags.dump();
            else
                EXPECT_EQ(tags.value(e.first, json()), e.second) << tags.dump();
        }
        auto fresh = Open(path);
        ASSERT_TRUE(fresh);
        // The engine has to read back the plain value too: 4 for a track field that now says
        // "04/03".
        EXPECT_TRUE(SameValue(c.value.get(), fresh->GetValue(Str(c.key).get())));
    }
}

// A value cleared in the APE tag does not come back from the ID3v1 tag, and
// a changed value reaches it too.
TEST(StaleID3v1, IsKeptInStepWithTheChangedValues) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(Fixture("stale-id3v1.wv"));
    auto metadata = Open(path);
    ASSERT_TRUE(metadata);
    // These two lines check the fixture before the edit. The title comes from the APE tag and the
    // comment from the ID3v1 tag, so clearing both tests a value with a possible older copy behind
    // it and one that exists in the old tag alone.
    ASSERT_EQ(Text(metadata->GetTitle()), "APE Title");
    ASSERT_EQ(Text(metadata->GetComment()), "Old comment") << "only the ID3v1 tag has a comment";
    metadata->SetTitle(nullptr);
    metadata->SetComment(nullptr);
    metadata->SetArtist(Str("New Artist").get());
    const SaveResult result = Save(*metadata);
    ASSERT_TRUE(result.saved) << result.reason;

    auto fresh = Open(path);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->GetTitle(), nullptr);
    EXPECT_EQ(fresh->GetComment(), nullptr);
    EXPECT_EQ(Text(fresh->GetArtist()), "New Artist");
    EXPECT_EQ(Text(fresh->GetAlbumTitle()), "Old Album") << "an unchanged ID3v1 value stays";

    // The engine merges both tags, so the ID3v1 tag is read here on its own. It takes up the last
    // 128 bytes of the file; the script prints title, artist, album and comment, with "-" for a
    // field that is absent.
    const vmtest::CommandResult id3v1 = vmtest::RunPython(R"PY(
import sys
from mutagen.id3 import ParseID3v1
data = open(sys.argv[1], "rb").read()[-128:]
frames = ParseID3v1(data)
print("|".join(str(frames[k]) if k in frames else "-" for k in ("TIT2", "TPE1", "TALB", "COMM")))
)PY",
                                                          {path.string()});
    EXPECT_EQ(id3v1.out, "-|New Artist|Old Album|-\n") << id3v1.err;
}

// An Ogg FLAC file whose Vorbis comment is the last metadata block (as ffmpeg
// writes it) stays readable by TagLib after saves that grow and shrink it, and
// its audio stays as it was.
TEST(OggFLAC, LastCommentBlockStaysTheLast) {
    if (!vmtest::HaveProgram("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    vmtest::TempDir dir;
    const fs::path path = dir.copy(Fixture("last-comment.oga"));
    // Decodes the audio and returns its MD5 as text. The map option selects the audio streams
    // alone, so neither the tags nor an embedded picture can influence the result.
    auto audio = [&path] {
        return vmtest::RunCommand(
                   {"ffmpeg", "-v", "error", "-i", path.string(), "-map", "0:a", "-f", "md5", "-"})
            .out;
    };
    const std::string before = audio();
    // If ffmpeg failed, before would be empty and would equal every later failure, so the test
    // stops here.
    ASSERT_FALSE(before.empty());
    // Both titles go into the same file one after the other: the long one makes the comment block
    // grow, and the short one then shrinks the block that the first save wrote.
    for (const char *title : {"A title much longer than the one the file had", "Short"}) {
        SCOPED_TRACE(title);
        auto metadata = Open(path);
        ASSERT_TRUE(metadata);
        metadata->SetTitle(Str(title).get());
        const SaveResult result = Save(*metadata);
        ASSERT_TRUE(result.saved) << result.reason;
        auto fresh = Open(path);
        ASSERT_TRUE(fresh) << "TagLib opens the file again";
        EXPECT_EQ(Text(fresh->GetTitle()), title);
        EXPECT_NE(vmtest::TagDump(path).find(title), std::string::npos);
        // Compared with the audio from before the first save, so damage done by either round
        // shows.
        EXPECT_EQ(audio(), before);
    }
}

// A FLAC file's ID3v2 tag: a cleared title does not come back from it; a
// value only the ID3v2 tag holds, beyond the fields every tag has, cannot be
// cleared there, and the save says so.
TEST(FLACID3v2, ClearedValuesDoNotComeBack) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(Fixture("id3v24.flac"));
    auto metadata = Open(path);
    ASSERT_TRUE(metadata);
    // The title the engine shows must be the one from the ID3v2 tag; otherwise clearing it would
    // prove nothing about that tag.
    ASSERT_EQ(Text(metadata->GetTitle()), "ID3 title");
    metadata->SetTitle(nullptr);
    SaveResult result = Save(*metadata);
    ASSERT_TRUE(result.saved) << result.reason;
    auto fresh = Open(path);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->GetTitle(), nullptr);
    const json id3 = vmtest::TagDumpJson(path).value("id3", json::object());
    EXPECT_FALSE(id3.value("frames", json::object()).contains("TIT2")) << id3.dump();
    // The version has to stay at 2.4, which the dump gives as the array [2, 4].
    EXPECT_EQ(id3.value("version", json()), json({2, 4}));

    // Taken after the first, successful save, because the refused save below has to leave that
    // state alone and not the original fixture.
    const std::vector<unsigned char> bytes = vmtest::ReadFileBytes(path);
    ASSERT_EQ(Text(fresh->GetISRC()), "ID3ISRC0001");
    // ISRC is not among the fields the save can clear in the ID3v2 tag. Answering true would be
    // wrong, since the next read would find the old value there again.
    fresh->SetISRC(nullptr);
    result = Save(*fresh);
    EXPECT_FALSE(result.saved);
    EXPECT_NE(result.reason.find("ISRC"), std::string::npos) << result.reason;
    EXPECT_EQ(vmtest::ReadFileBytes(path), bytes);
}

// What a save cannot store, or a tag that was not read whole, answers false
// and leaves the file as it was.
TEST(Refused, SavesLeaveTheFileAsItWas) {
    // Twelve bytes: four of length and the eight letters "ftypheic". The literal is split after
    // \x18 because the f that follows is a hexadecimal digit and would otherwise be read as part
    // of the escape. The explicit length is needed as well, since the data starts with zero bytes.
    auto undecodable = [] {
        return CFRef<CFDataRef>::adopt(CFDataCreate(kCFAllocatorDefault,
                                                    reinterpret_cast<const UInt8 *>("\0\0\0\x18"
                                                                                    "ftypheic"),
                                                    12));
    };
    // Covers three grounds for refusal: a tag that could not be read whole or would have to be
    // rewritten, picture data that is not an image, and a picture the APE tag has no place for.
    // The two APE cases reuse the data of a picture already in the file, so the image itself
    // cannot be the cause, and they need a fixture with at least one picture.
    const struct {
        const char *file;
        std::function<void(AudioMetadata &)> change;
        const char *reason; // a part of the error's reason
    } cases[] = {
        {"short-block.flac", [](AudioMetadata &m) { m.SetTitle(CFSTR("x")); }, "could not be read whole"},
        {"short-comment.flac", [](AudioMetadata &m) { m.SetTitle(CFSTR("x")); }, "could not be read whole"},
        {"ape-count.wv", [](AudioMetadata &m) { m.SetTitle(CFSTR("x")); }, "could not be read whole"},
        {"id3v23.flac", [](AudioMetadata &m) { m.SetTitle(CFSTR("x")); }, "ID3v2 tag would be rewritten"},
        {"multi.flac",
         [&](AudioMetadata &m) {
             m.AttachPicture(new AttachedPicture(undecodable().get(), AttachedPicture::kArtist, nullptr));
         },
         "not an image"},
        {"multi.ogg",
         [&](AudioMetadata &m) {
             m.AttachPicture(new AttachedPicture(undecodable().get(), AttachedPicture::kArtist, nullptr));
         },
         "not an image"},
        {"multi.wv",
         [](AudioMetadata &m) {
             m.AttachPicture(new AttachedPicture(m.GetAttachedPictures().front()->GetData(),
                                                 AttachedPicture::kFrontCover, nullptr));
         },
         "one front cover"},
        {"multi.mpc",
         [](AudioMetadata &m) {
             m.AttachPicture(new AttachedPicture(m.GetAttachedPictures().front()->GetData(),
                                                 AttachedPicture::kArtist, nullptr));
         },
         "front and back covers only"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(Fixture(c.file));
        // Read before the engine opens the file, so a change made while opening would be noticed
        // as well.
        const std::vector<unsigned char> bytes = vmtest::ReadFileBytes(path);
        auto metadata = Open(path);
        ASSERT_TRUE(metadata);
        c.change(*metadata);
        const SaveResult result = Save(*metadata);
        EXPECT_FALSE(result.saved);
        // Looks for part of the message only. It is still specific to the case, so a save refused
        // for some other reason does not pass.
        EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
        EXPECT_EQ(vmtest::ReadFileBytes(path), bytes);
    }
}

// Removing one picture keeps the others where they are, those no image
// reader opens included.
// The pictures mutagen reads: picture blocks and METADATA_BLOCK_PICTURE values.
size_t MutagenPictureCount(const fs::path &path) {
    // A FLAC file keeps pictures in blocks of their own and an Ogg file keeps them in comment
    // fields; a FLAC file can have both. Adding the two counts gives one number for all formats,
    // with zero for a place that is not used.
    const json dump = vmtest::TagDumpJson(path);
    size_t count = dump.value("pictures", json::array()).size();
    const json vorbis = dump["tags"].value("vorbis", json::object());
    count += vorbis.value("metadata_block_picture", json::array()).size();
    return count;
}

// Keeps the object's order, so comparing two results checks the sequence of the pictures as well
// as which ones are there.
std::vector<std::string> Descriptions(const AudioMetadata &metadata) {
    std::vector<std::string> out;
    for (AttachedPicture *picture : metadata.GetAttachedPictures())
        out.push_back(Text(picture->GetDescription()));
    return out;
}

TEST(Pictures, RemovingOneKeepsTheOthers) {
    for (const char *file : {"multi.flac", "multi.ogg", "multi.oga", "multi.spx", "comment-pictures.flac"}) {
        SCOPED_TRACE(file);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(Fixture(file));
        // Counted by mutagen and not by the engine, so a picture the engine failed to list would
        // still be missed if a save dropped it.
        const size_t before = MutagenPictureCount(path);
        auto metadata = Open(path);
        ASSERT_TRUE(metadata);
        std::vector<std::string> kept;
        for (AttachedPicture *picture : metadata->GetAttachedPictures()) {
            // Each fixture must hold exactly one picture described as "Front": the count below is
            // expected to fall by one, and the remaining descriptions have to come back in order.
            if (Text(picture->GetDescription()) == "Front")
                metadata->RemoveAttachedPicture(picture);
            else
                kept.push_back(Text(picture->GetDescription()));
        }
        // Makes sure the fixture really contains the picture that no image reader opens; without
        // it the test would not cover the case it is there for.
        ASSERT_NE(std::find(kept.begin(), kept.end(), "Unopenable"), kept.end());
        const SaveResult result = Save(*metadata);
        ASSERT_TRUE(result.saved) << result.reason;

        EXPECT_EQ(MutagenPictureCount(path), before - 1);
        auto fresh = Open(path);
        ASSERT_TRUE(fresh);
        EXPECT_EQ(Descriptions(*fresh), kept);
    }
    // The APE cover item of a removed picture goes.
    vmtest::TempDir dir;
    const fs::path path = dir.copy(Fixture("multi.ape"));
    auto metadata = Open(path);
    ASSERT_TRUE(metadata);
    // Taking out the covers must not disturb the text items. The artist has two values, which
    // would also show a save that joins them or keeps only the first.
    metadata->RemoveAllAttachedPictures();
    ASSERT_TRUE(Save(*metadata).saved);
    const json tags = vmtest::TagDumpJson(path)["tags"]["ape"];
    EXPECT_FALSE(tags.contains("cover art (front)"));
    EXPECT_EQ(tags.value("artist", json()),
              (json{{"key", "Artist"}, {"text", {"First Artist", "Second Artist"}}}));
}

// ---- files no one here wrote -------------------------------------------------------

TEST(Corpus, SavesWithoutChangeAndTitleEdits) {
    if (!vmtest::CorpusDir()) GTEST_SKIP() << "no sample corpus";
    const std::vector<std::string> extensions = {".flac", ".ogg", ".oga", ".spx", ".wv", ".mpc", ".ape"};
    for (const fs::path &source : vmtest::CorpusFiles()) {
        // Compares extensions as they are spelled, so a file ending in ".FLAC" is passed over.
        if (std::find(extensions.begin(), extensions.end(), source.extension().string()) == extensions.end())
            continue;
        SCOPED_TRACE(source.filename().string());
        vmtest::TempDir dir;
        const fs::path path = dir.copy(source);
        const std::vector<unsigned char> bytes = vmtest::ReadFileBytes(path);
        auto metadata = Open(path);
        if (!metadata) continue; // not a file the engine reads
        // The first round saves without a change and has to succeed even for files whose edits are
        // refused later.
        EXPECT_TRUE(Save(*metadata).saved);
        EXPECT_EQ(vmtest::ReadFileBytes(path), bytes);

        const json before = vmtest::TagDumpJson(path);
        // Opens the file anew, so the edit starts from what is on disk and not from the object
        // that has already been through a save.
        metadata = Open(path);
        ASSERT_TRUE(metadata);
        metadata->SetTitle(Str("Edited Title").get());
        const SaveResult result = Save(*metadata);
        // Nobody knows in advance which of these files can be edited, so a refusal is accepted,
        // but only with a reason and with the file unchanged. A save that answers true has to pass
        // all the checks below.
        if (!result.saved) {
            EXPECT_FALSE(result.reason.empty());
            EXPECT_EQ(vmtest::ReadFileBytes(path), bytes);
            continue;
        }
        auto fresh = Open(path);
        ASSERT_TRUE(fresh);
        EXPECT_EQ(Text(fresh->GetTitle()), "Edited Title");
        const json after = vmtest::TagDumpJson(path);
        // A file without tags gains a tag through the edit: before has no kinds and after has one,
        // so the two could not be equal. The comparison is made only where tags existed.
        if (!before.value("tags", json::object()).empty()) {
            EXPECT_EQ(TagsWithout(after, {"title"}), TagsWithout(before, {"title"}));
        }
        EXPECT_EQ(after.value("pictures", json()), before.value("pictures", json()));
    }
}

} // namespace
