// Engine saves of files with ID3 tags (MP3, WAVE, AIFF, True Audio): a save
// changes exactly what the caller changed, as python3-mutagen reads it.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <taglib/id3v1tag.h>
#include <taglib/mpegfile.h>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "RireVoradove/CoreMetadata/AttachedPicture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "SaveTestSupport.h"
#include "TestSupport.h"
#include "TestValues.h"

namespace {

namespace fs = std::filesystem;

using vmtest::Double;
using vmtest::Int;
using vmtest::Str;

// Turns a Core Foundation value into text so that one string comparison serves titles, numbers and
// flags alike. Absent values and unexpected types get markers in angle brackets, so a failed check
// shows what came back.
std::string Text(CFTypeRef value) {
    // This test has to come first, because CFGetTypeID must not be called with null, and the tests
    // pass getter results straight in.
    if (!value) return "<none>";
    if (CFGetTypeID(value) == CFStringGetTypeID())
        return vm::CFStringToStdString(static_cast<CFStringRef>(value));
    // Booleans have a type ID of their own in Core Foundation, so they do not reach the number
    // branch. The Compilation row of kKeys relies on this and expects "true", not "1".
    if (CFGetTypeID(value) == CFBooleanGetTypeID())
        return CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "true" : "false";
    if (CFGetTypeID(value) == CFNumberGetTypeID()) {
        double number = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &number);
        char buffer[64];
        // %g keeps six significant digits and drops trailing zeros: 128 becomes "128", -1.25 stays
        // "-1.25" and 0.5 is "0.5". Expected texts in the tests have to be written in this form,
        // not as the frames spell them ("-2.50 dB").
        snprintf(buffer, sizeof buffer, "%g", number);
        return buffer;
    }
    return "<other>";
}

// The returned object belongs to the caller through the unique_ptr. It is empty when
// CreateMetadataForURL returns null, so a test should assert it before use. Calling this again
// after a save gives a new object built from the path, which is how the tests check what reads
// back.
std::unique_ptr<AudioMetadata> Open(const fs::path &path) {
    CFRef<CFStringRef> text = Str(path.string());
    // CFURLCreateWithFileSystemPath follows the Create rule, so its reference is adopted rather
    // than retained a second time. The last argument says the path is not a directory.
    CFRef<CFURLRef> url = CFRef<CFURLRef>::adopt(
        CFURLCreateWithFileSystemPath(kCFAllocatorDefault, text.get(), kCFURLPOSIXPathStyle, false));
    return std::unique_ptr<AudioMetadata>(AudioMetadata::CreateMetadataForURL(url.get()));
}

fs::path Fixture(const std::string &name) {
    return vmtest::FixturePath("id3/" + name);
}

std::string Reason(CFErrorRef error) {
    if (!error) return "<no error>";
    CFRef<CFStringRef> text = CFRef<CFStringRef>::adopt(CFErrorCopyFailureReason(error));
    return Text(text.get());
}

// The paths ("tags/id3/frames/TIT2", "id3v1", ...) where two tag dumps differ.
std::set<std::string> DumpDifferences(const std::string &before, const std::string &after) {
    // The walk stops descending after four keys, which is the depth of "tags/id3/frames/TIT2";
    // whatever lies below is compared as a whole. A key found on one side counts as null on the
    // other, so the path ends where the structure stops matching: a removed composer gives
    // "apev2/composer", while an edited title present on both sides gives "apev2/title/text".
    static const char *const kScript = R"(
import json, sys
a, b = json.loads(sys.argv[1]), json.loads(sys.argv[2])
out = []
def walk(x, y, path, depth):
    if isinstance(x, dict) and isinstance(y, dict) and depth < 4:
        for k in sorted(set(x) | set(y)):
            walk(x.get(k), y.get(k), path + "/" + k if path else k, depth + 1)
    elif x != y:
        out.append(path)
walk(a, b, "", 0)
print("\n".join(out))
)";
    vmtest::CommandResult result = vmtest::RunPython(kScript, {before, after});
    std::set<std::string> paths;
    size_t start = 0;
    const std::string &out = result.out;
    // Splits the output into lines. The last line may lack its newline, in which case it runs to
    // the end of the text.
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        // Frames are named by their identifier alone ("POPM", not "POPM:e-mail").
        std::string path = out.substr(start, end - start);
        const size_t frames = path.find("/frames/");
        if (frames != std::string::npos) {
            const size_t colon = path.find(':', frames);
            if (colon != std::string::npos) path.resize(colon);
        }
        // Python prints a lone newline when nothing differs. Without this check that would put an
        // empty path into the set, and equal dumps would look different.
        if (end > start) paths.insert(path);
        start = end + 1;
    }
    // A script that fails may print nothing, which would otherwise read as "no differences". The
    // marker makes every comparison against expected paths fail and carries the Python error into
    // the message.
    if (result.exitStatus != 0) paths.insert("<diff failed> " + result.err);
    return paths;
}

// The frames of one identifier as mutagen reads them, as JSON text.
std::string Frames(const fs::path &file, const std::string &frameID) {
    // The ID3 part of a dump is taken from "tags" if it is there, else from the top level. The "or
    // {}" steps turn null into an empty object, so a file without tags gives an empty list and no
    // Python error.
    static const char *const kScript = R"(
import json, sys
dump = json.loads(sys.argv[1])
tags = (dump.get("tags") or {}).get("id3") or dump.get("id3") or {}
frames = []
for key, value in sorted(tags.get("frames", {}).items()):
    if key.split(":")[0] == sys.argv[2]:
        frames.extend(value)
print(json.dumps(frames, sort_keys=True, ensure_ascii=False))
)";
    vmtest::CommandResult result = vmtest::RunPython(kScript, {vmtest::TagDump(file), frameID});
    return result.exitStatus == 0 ? result.out : "<failed> " + result.err;
}

// Gives the version as Python prints a list, such as "[2, 4]", or "None" when the dump has no ID3
// part. The trailing newline is stripped so that tests can compare for equality, unlike the output
// of Frames.
std::string ID3Version(const fs::path &file) {
    static const char *const kScript = R"(
import json, sys
dump = json.loads(sys.argv[1])
tags = (dump.get("tags") or {}).get("id3") or dump.get("id3") or {}
print(tags.get("version"))
)";
    std::string out = vmtest::RunPython(kScript, {vmtest::TagDump(file)}).out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

bool Contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// The tag of a file's main frames, by format.
std::string FramePath(const std::string &frameID) {
    return "tags/id3/frames/" + frameID;
}

// ---- Saves with no change ---------------------------------------------------

const char *const kEveryFixture[] = {
    "rich-v24.mp3",   "rich-v23.mp3",   "rich-v24-id3v1.mp3", "v22.mp3",        "notag.mp3",
    "exthdr-v23.mp3", "footer-v24.mp3", "damaged-popm.mp3",   "rich.wav",       "rich-v23.wav",
    "notag.wav",      "rich.aiff",      "notag.aiff",         "tagged-v23.tta", "id3v1only.tta",
    "notag.tta",      "rvad-v23.mp3",
};

class NoChange : public ::testing::TestWithParam<const char *> {};

// The list includes the three files whose tags UnreadTag shows cannot be rewritten. A save without
// a change has to succeed on those too, so the check for changes must come before any refusal.
TEST_P(NoChange, LeavesTheFileAsItWas) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(Fixture(GetParam()));
    // The bytes are read before the file is opened for metadata, so the final comparison would
    // also show a change made by opening alone.
    const auto before = vmtest::ReadFileBytes(path);
    auto object = Open(path);
    ASSERT_TRUE(object);
    // Values set to what the file holds are no change either.
    if (CFStringRef title = object->GetTitle()) {
        // A copy is set, not the string the getter returned, since the rule is about equal values
        // and should not depend on how the string came to the setter.
        CFRef<CFStringRef> same = CFRef<CFStringRef>::adopt(CFStringCreateCopy(kCFAllocatorDefault, title));
        object->SetTitle(same.get());
    }
    if (CFNumberRef track = object->GetTrackNumber()) object->SetTrackNumber(track);
    CFRef<CFErrorRef> error;
    // The error object is passed so that a failure prints its reason. Success is also required
    // where nothing needs writing.
    EXPECT_TRUE(object->WriteMetadata(error.out())) << Reason(error.get());
    EXPECT_FALSE(object->HasUnsavedChanges());
    EXPECT_EQ(vmtest::ReadFileBytes(path), before);
}

// gtest accepts only letters, digits and underscores in test names and needs them to be unique,
// while the fixture names hold dots and dashes. The last argument therefore supplies the name for
// each case.
INSTANTIATE_TEST_SUITE_P(EngineID3, NoChange, ::testing::ValuesIn(kEveryFixture), vmtest::NameOfText());

// ---- A title edit -----------------------------------------------------------

struct TitleCase {
    const char *fixture;
    // Compared for equality, so a path listed here that did not change fails the test just as an
    // unlisted change does.
    std::set<std::string> changed; // the dump paths the edit may change
    const char *version;           // ID3v2 version after the save
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of TitleCase.
// Without it, a failure would print the raw bytes of the struct.
void PrintTo(const TitleCase &c, std::ostream *os) {
    *os << c.fixture;
}

class TitleEdit : public ::testing::TestWithParam<TitleCase> {};

// Checks one edit from two sides: the Python dumps show what is in the file, and a second
// AudioMetadata object shows what the engine reads back. Either alone could miss an error that
// reading and writing have in common.
TEST_P(TitleEdit, ChangesOnlyTheTitle) {
    const TitleCase &c = GetParam();
    vmtest::TempDir dir;
    const fs::path path = dir.copy(Fixture(c.fixture));
    const std::string before = vmtest::TagDump(path);
    {
        auto object = Open(path);
        ASSERT_TRUE(object);
        // The check mark is not in Latin-1, so the title frame must be stored in a Unicode
        // encoding for the text to come back unchanged.
        object->SetTitle(Str("New Title ✓"));
        CFRef<CFErrorRef> error;
        ASSERT_TRUE(object->WriteMetadata(error.out())) << Reason(error.get());
    }
    // The version is checked separately below, yet it also counts here: a tag converted to another
    // version would add "tags/id3/version" to the set and fail.
    EXPECT_EQ(DumpDifferences(before, vmtest::TagDump(path)), c.changed);
    EXPECT_TRUE(Contains(Frames(path, "TIT2"), "New Title ✓")) << vmtest::TagDump(path);
    EXPECT_EQ(ID3Version(path), c.version);
    auto fresh = Open(path);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(Text(fresh->GetTitle()), "New Title ✓");
}

const std::set<std::string> kTitleOnly = {FramePath("TIT2")};

INSTANTIATE_TEST_SUITE_P(
    EngineID3, TitleEdit,
    ::testing::Values(TitleCase{"rich-v24.mp3", kTitleOnly, "[2, 4]"},
                      TitleCase{"rich-v23.mp3", kTitleOnly, "[2, 3]"},
                      // The ID3v1 tag follows the title.
                      TitleCase{"rich-v24-id3v1.mp3", {FramePath("TIT2"), "id3v1/sha256"}, "[2, 4]"},
                      TitleCase{"rich.wav", kTitleOnly, "[2, 4]"},
                      TitleCase{"rich-v23.wav", kTitleOnly, "[2, 3]"},
                      TitleCase{"rich.aiff", kTitleOnly, "[2, 4]"},
                      TitleCase{"tagged-v23.tta", {FramePath("TIT2"), "id3v1/sha256"}, "[2, 3]"}),
    [](const ::testing::TestParamInfo<TitleCase> &info) { return vmtest::TestName(info.param.fixture); });

// The edit touches the title alone, yet the other frames have to move as well, since ID3v2.2 uses
// three-letter identifiers. Artist, year and track are read back to show that they survived, and
// "02/10" shows that the track text kept its leading zero and its total.
TEST(EngineID3Versions, AnID3v22TagIsSavedAsID3v23) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(Fixture("v22.mp3"));
    auto object = Open(path);
    ASSERT_TRUE(object);
    object->SetTitle(Str("New"));
    CFRef<CFErrorRef> error;
    ASSERT_TRUE(object->WriteMetadata(error.out())) << Reason(error.get());
    EXPECT_EQ(ID3Version(path), "[2, 3]");
    auto fresh = Open(path);
    EXPECT_EQ(Text(fresh->GetTitle()), "New");
    EXPECT_EQ(Text(fresh->GetArtist()), "Old Artist");
    EXPECT_EQ(Text(fresh->GetYear()), "1999");
    EXPECT_TRUE(Contains(Frames(path, "TRCK"), "02/10"));
}

// A file without tags gets an ID3v2.4 tag and no other kind of tag.
class FirstEdit : public ::testing::TestWithParam<const char *> {};

// Covers the four containers with no tag to start from. The dump is searched for the false flags
// as well, because a save that added an ID3v1 or APE tag would still read back the right title.
TEST_P(FirstEdit, AddsAnID3v24TagOnly) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(Fixture(GetParam()));
    auto object = Open(path);
    ASSERT_TRUE(object);
    object->SetTitle(Str("First"));
    ASSERT_TRUE(object->WriteMetadata());
    const std::string dump = vmtest::TagDump(path);
    EXPECT_EQ(ID3Version(path), "[2, 4]");
    EXPECT_TRUE(Contains(dump, "\"id3v1\": false")) << dump;
    EXPECT_TRUE(Contains(dump, "\"apev2\": false")) << dump;
    EXPECT_EQ(Text(Open(path)->GetTitle()), "First");
}

INSTANTIATE_TEST_SUITE_P(EngineID3, FirstEdit,
                         ::testing::Values("notag.mp3", "notag.wav", "notag.aiff", "notag.tta"),
                         vmtest::NameOfText());

// ---- Changes that keep what they do not change -------------------------------

struct EditCase {
    const char *name;
    // A plain function pointer, so the lambdas in the table cannot capture. It makes the change on
    // an open object, and the test does the saving.
    void (*edit)(AudioMetadata &);
    const char *frameID;              // the frames to look at after the save
    // These texts must match the sorted JSON from Frames, including the order of the keys and the
    // spaces after colons and commas.
    std::vector<std::string> present; // texts their JSON holds
    std::vector<std::string> absent;  // texts it must not hold
    std::set<std::string> changed;    // dump paths that change
};

void PrintTo(const EditCase &c, std::ostream *os) {
    *os << c.name;
}

class FrameEdit : public ::testing::TestWithParam<EditCase> {};

// Runs each edit on the same tag content in three containers. The frame texts show that
// neighbouring data in the edited frame survived, and the path set shows that no other frame
// changed.
TEST_P(FrameEdit, ChangesTheLeast) {
    const EditCase &c = GetParam();
    for (const char *fixture : {"rich-v24.mp3", "rich.wav", "rich.aiff"}) {
        // Puts the fixture name into each failure message. Without it a failure inside the loop
        // would not say which container it belongs to.
        SCOPED_TRACE(fixture);
        // A new directory and copy for each round, so an edit does not build on the file left by
        // the round before.
        vmtest::TempDir dir;
        const fs::path path = dir.copy(Fixture(fixture));
        const std::string before = vmtest::TagDump(path);
        {
            auto object = Open(path);
            ASSERT_TRUE(object);
            c.edit(*object);
            CFRef<CFErrorRef> error;
            ASSERT_TRUE(object->WriteMetadata(error.out())) << Reason(error.get());
        }
        const std::string frames = Frames(path, c.frameID);
        for (const std::string &text : c.present)
            EXPECT_TRUE(Contains(frames, text)) << text << " in " << frames;
        for (const std::string &text : c.absent)
            EXPECT_FALSE(Contains(frames, text)) << text << " in " << frames;
        EXPECT_EQ(DumpDifferences(before, vmtest::TagDump(path)), c.changed);
    }
}

// Each row changes one part of a frame that holds more. In the first, setting the rating to 100
// must replace 196 in the first POPM frame, keep its e-mail address and its count of 7, and leave
// the second frame at 64. Track number 5 on "02/10" gives "5/10", while total 12 gives "02/12".
// Replay gain is held in both TXXX and RVA2, so those rows expect both paths to change, or a
// reader of the other frame would find the old gain.
INSTANTIATE_TEST_SUITE_P(
    EngineID3, FrameEdit,
    ::testing::Values(
        EditCase{"RatingKeepsEmailAndCounter",
                 [](AudioMetadata &m) { m.SetRating(Int(100)); },
                 "POPM",
                 {"\"email\": \"first@example.com\", \"id\": \"POPM\", \"rating\": 100", "\"count\": 7",
                  "\"email\": \"second@example.com\", \"id\": \"POPM\", \"rating\": 64"},
                 {"196"},
                 {FramePath("POPM")}},
        EditCase{"TrackNumberKeepsTheTotal",
                 [](AudioMetadata &m) { m.SetTrackNumber(Int(5)); },
                 "TRCK",
                 {"\"5/10\""},
                 {},
                 {FramePath("TRCK")}},
        EditCase{"TrackTotalKeepsTheNumberText",
                 [](AudioMetadata &m) { m.SetTrackTotal(Int(12)); },
                 "TRCK",
                 {"\"02/12\""},
                 {},
                 {FramePath("TRCK")}},
        EditCase{"LyricsKeepLanguageAndDescription",
                 [](AudioMetadata &m) { m.SetLyrics(Str("Neu")); },
                 "USLT",
                 {"\"desc\": \"Strophe\", \"id\": \"USLT\", \"lang\": \"deu\", \"text\": \"Neu\"",
                  "Second lyrics"},
                 {"Erste Zeile"},
                 {FramePath("USLT")}},
        EditCase{"DateGoesInWhole",
                 [](AudioMetadata &m) { m.SetYear(Str("2010-02-03")); },
                 "TDRC",
                 {"2010-02-03"},
                 {"2004"},
                 {FramePath("TDRC")}},
        EditCase{"CopyrightIsWritten",
                 [](AudioMetadata &m) { m.SetCopyright(Str("2010 Other")); },
                 "TCOP",
                 {"2010 Other"},
                 {},
                 {FramePath("TCOP")}},
        EditCase{"UpperCaseReplayGainIsUpdatedWhereItIs",
                 [](AudioMetadata &m) { m.SetReplayGainTrackGain(Double(-3.0)); },
                 "TXXX",
                 {"\"desc\": \"REPLAYGAIN_TRACK_GAIN\", \"id\": \"TXXX\", \"text\": [\"-3.00 dB\"]"},
                 {"replaygain_track_gain", "-6.50 dB"},
                 {FramePath("TXXX"), FramePath("RVA2")}},
        EditCase{"ReplayGainGainKeepsTheRelativeVolumePeak",
                 [](AudioMetadata &m) { m.SetReplayGainTrackGain(Double(-3.0)); },
                 "RVA2",
                 {"\"desc\": \"track\", \"gain\": -3.0, \"id\": \"RVA2\", \"peak\": 0.988"},
                 {},
                 {FramePath("TXXX"), FramePath("RVA2")}},
        EditCase{"ReplayGainRemovalRemovesItEverywhere",
                 [](AudioMetadata &m) { m.SetReplayGainTrackGain(nullptr); },
                 "TXXX",
                 {"REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_ALBUM_GAIN"},
                 {"REPLAYGAIN_TRACK_GAIN"},
                 {FramePath("TXXX"), FramePath("RVA2")}}),
    [](const ::testing::TestParamInfo<EditCase> &info) { return std::string(info.param.name); });

TEST(EngineID3ReplayGain, AnEditAndARemovalReadBackFromUpperCaseFrames) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(Fixture("rich-v24.mp3"));
    {
        auto object = Open(path);
        object->SetReplayGainAlbumGain(Double(-1.25));
        object->SetReplayGainTrackGain(nullptr);
        ASSERT_TRUE(object->WriteMetadata());
    }
    auto fresh = Open(path);
    EXPECT_EQ(Text(fresh->GetReplayGainAlbumGain()), "-1.25");
    EXPECT_EQ(fresh->GetReplayGainTrackGain(), nullptr);
    EXPECT_EQ(Text(fresh->GetReplayGainTrackPeak()), "0.988");
}

// ---- Pictures ---------------------------------------------------------------

TEST(EngineID3Pictures, PicturesThatRemainKeepTheirFramesAlsoWhenUndecodable) {
    for (const char *fixture : {"rich-v24.mp3", "rich-v23.mp3", "rich.wav", "rich.aiff"}) {
        SCOPED_TRACE(fixture);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(Fixture(fixture));
        const std::string before = Frames(path, "APIC");
        {
            auto object = Open(path);
            ASSERT_TRUE(object);
            // The counts are asserted before the list is indexed below, because taking element 0
            // of an empty list would be undefined.
            ASSERT_EQ(object->GetAttachedPictures().size(), 4u);
            // The JPEG goes; the HEIC, JPEG 2000 and link pictures stay.
            ASSERT_EQ(object->GetAttachedPicturesOfType(AttachedPicture::kFrontCover).size(), 1u);
            object->RemoveAttachedPicture(object->GetAttachedPicturesOfType(AttachedPicture::kFrontCover)[0]);
            const auto png = vmtest::ReadFileBytes(vmtest::FixturePath("cover.png"));
            // CFDataCreate copies the bytes, so the data object does not depend on the vector
            // after this call.
            CFRef<CFDataRef> data =
                CFRef<CFDataRef>::adopt(CFDataCreate(kCFAllocatorDefault, png.data(), CFIndex(png.size())));
            // Data, type and description are given, but no MIME type. The "image/png" checked
            // below must therefore be worked out on the way to the frame.
            object->AttachPicture(
                new AttachedPicture(data.get(), AttachedPicture::kBackCover, Str("png").get()));
            CFRef<CFErrorRef> error;
            ASSERT_TRUE(object->WriteMetadata(error.out())) << Reason(error.get());
        }
        const std::string after = Frames(path, "APIC");
        EXPECT_FALSE(Contains(after, "image/jpeg")) << after;
        // The MIME type "-->" is how ID3 marks a picture frame that holds a link instead of image
        // data. It must be kept as it is, since replacing it would turn the address into broken
        // image bytes.
        for (const char *kept : {"\"desc\": \"heic\"", "\"mime\": \"image/heic\"", "\"mime\": \"image/jp2\"",
                                 "\"mime\": \"-->\"", "\"desc\": \"link\""})
            EXPECT_TRUE(Contains(after, kept)) << kept << " in " << after;
        EXPECT_TRUE(Contains(after, "\"desc\": \"png\", \"id\": \"APIC\", \"mime\": \"image/png\"")) << after;
        auto fresh = Open(path);
        EXPECT_EQ(fresh->GetAttachedPictures().size(), 4u);
    }
}

// ---- Tags that were not read whole -------------------------------------------

class UnreadTag : public ::testing::TestWithParam<const char *> {};

// A tag that was not fully understood would lose content if it were written anew, so the save must
// refuse and change no byte. NoChange covers the same three files without an edit, where the save
// succeeds.
TEST_P(UnreadTag, IsNotRewritten) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(Fixture(GetParam()));
    const auto before = vmtest::ReadFileBytes(path);
    auto object = Open(path);
    ASSERT_TRUE(object);
    object->SetTitle(Str("New"));
    CFRef<CFErrorRef> error;
    EXPECT_FALSE(object->WriteMetadata(error.out()));
    // The reason has to name the tag, so that a refusal for some unrelated cause does not pass for
    // this one.
    EXPECT_TRUE(Contains(Reason(error.get()), "ID3v2 tag")) << Reason(error.get());
    // After a refused save the edit is still pending, so a caller can see that it has not reached
    // the file.
    EXPECT_TRUE(object->HasUnsavedChanges());
    EXPECT_EQ(vmtest::ReadFileBytes(path), before);
}

INSTANTIATE_TEST_SUITE_P(EngineID3, UnreadTag,
                         ::testing::Values("exthdr-v23.mp3", "footer-v24.mp3", "damaged-popm.mp3"),
                         vmtest::NameOfText());

// ---- True Audio and ID3v1 ----------------------------------------------------

TEST(EngineID3v1, AnExistingID3v1TagFollowsOnlyTheChangedFields) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(Fixture("rich-v24-id3v1.mp3"));
    {
        auto object = Open(path);
        object->SetArtist(Str("Other"));
        ASSERT_TRUE(object->WriteMetadata());
    }
    TagLib::MPEG::File file(path.c_str());
    ASSERT_TRUE(file.hasID3v1Tag());
    // The tag belongs to the file object, so the pointer is valid only while that object lives and
    // must not be deleted.
    TagLib::ID3v1::Tag *v1 = file.ID3v1Tag();
    EXPECT_EQ(v1->artist(), "Other");
    EXPECT_EQ(v1->title(), "Title");
    EXPECT_EQ(v1->year(), 2004u);
    EXPECT_EQ(v1->track(), 2u);
}

// An ID3v1 title field has 30 bytes, so "Short" fits and no ID3v2 tag is needed. The version "[1,
// 1]" proves that none was added: with an ID3v2 tag present it would begin with 2.
TEST(EngineID3TrueAudio, ID3v1OnlyFileKeepsItsKindWhenTheValueFits) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(Fixture("id3v1only.tta"));
    {
        auto object = Open(path);
        object->SetTitle(Str("Short"));
        ASSERT_TRUE(object->WriteMetadata());
    }
    const std::string dump = vmtest::TagDump(path);
    EXPECT_TRUE(Contains(dump, "\"id3v1\": true")) << dump;
    EXPECT_EQ(ID3Version(path), "[1, 1]");
    EXPECT_EQ(Text(Open(path)->GetTitle()), "Short");
}

// The same fixture accepts a title edit in TitleEdit, so the refusal here depends on the key and
// not on the file. The reason must name the key, and the file must stay byte for byte the same.
TEST(EngineID3TrueAudio, KeysBeyondTheGenericOnesAreRefused) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(Fixture("tagged-v23.tta"));
    const auto before = vmtest::ReadFileBytes(path);
    auto object = Open(path);
    object->SetComposer(Str("Composer"));
    CFRef<CFErrorRef> error;
    EXPECT_FALSE(object->WriteMetadata(error.out()));
    EXPECT_TRUE(Contains(Reason(error.get()), "Composer")) << Reason(error.get());
    EXPECT_EQ(vmtest::ReadFileBytes(path), before);
}

// ---- Every settable key --------------------------------------------------------

struct KeyCase {
    const char *name;
    CFStringRef key;
    // A function rather than a value, so that the Core Foundation object is made when a test asks
    // for it and not while the table is set up.
    CFTypeRef (*value)();
    // Null marks a key that no ID3 tag can store, and the save is then expected to answer false.
    // Otherwise it is the text that Text gives for the value, which can differ from what was set:
    // the date "1999-12-31" reads back as "1999" although the frame holds all of it.
    const char *readBack; // what a fresh read gives
    const char *frameID;  // where mutagen finds it ("" when no frame holds it)
    // Searched for as a part of the frame text. "/14" for the track total therefore matches a
    // frame with a number before the slash and one without. An empty text matches anything, so the
    // test also checks that the frame exists.
    const char *frameText;
};

// Takes over the reference that the caller got from a Create function and holds it until the
// process ends, so the raw pointers in the table's lambdas stay valid. Do not pass a value the
// caller does not own, as its reference would be released once too often; the kCFBooleanTrue row
// returns its constant without coming here for that reason.
CFTypeRef Keep(CFTypeRef value) {
    static std::vector<CFRef<CFTypeRef>> values;
    values.push_back(CFRef<CFTypeRef>::adopt(value));
    return value;
}
CFTypeRef S(const char *text) {
    return Keep(vm::CFStringCreateFromUTF8(text));
}
CFTypeRef N(int value) {
    return Keep(CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &value));
}
CFTypeRef D(double value) {
    return Keep(CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &value));
}

// A new settable key needs a row here, with a null readBack if ID3 has no place for it. The frame
// identifiers are those of the dump, so Date is looked up under TDRC for ID3v2.3 files as well.
// Total rows share the frame of their number row, TRCK or TPOS.
const KeyCase kKeys[] = {
    {"Title", kMetadataTitleKey, [] { return S("T ✓"); }, "T ✓", "TIT2", "T ✓"},
    {"Artist", kMetadataArtistKey, [] { return S("Ar"); }, "Ar", "TPE1", "Ar"},
    {"Album", kMetadataAlbumTitleKey, [] { return S("Al"); }, "Al", "TALB", "Al"},
    {"AlbumArtist", kMetadataAlbumArtistKey, [] { return S("AA"); }, "AA", "TPE2", "AA"},
    {"Genre", kMetadataGenreKey, [] { return S("Jazz"); }, "Jazz", "TCON", "Jazz"},
    {"Composer", kMetadataComposerKey, [] { return S("Co"); }, "Co", "TCOM", "Co"},
    {"Comment", kMetadataCommentKey, [] { return S("Cm"); }, "Cm", "COMM", "Cm"},
    {"Date", kMetadataYearKey, [] { return S("1999-12-31"); }, "1999", "TDRC", "1999-12-31"},
    {"ReleaseDate", kMetadataReleaseDateKey, [] { return S("2001-02-03"); }, "2001-02-03", "TDRL",
     "2001-02-03"},
    {"Compilation", kMetadataCompilationKey, [] { return CFTypeRef(kCFBooleanTrue); }, "true", "TCMP", "1"},
    {"TrackNumber", kMetadataTrackNumberKey, [] { return N(4); }, "4", "TRCK", "4"},
    {"TrackTotal", kMetadataTrackTotalKey, [] { return N(14); }, "14", "TRCK", "/14"},
    {"DiscNumber", kMetadataDiscNumberKey, [] { return N(2); }, "2", "TPOS", "2"},
    {"DiscTotal", kMetadataDiscTotalKey, [] { return N(3); }, "3", "TPOS", "/3"},
    {"Lyrics", kMetadataLyricsKey, [] { return S("La la"); }, "La la", "USLT", "La la"},
    {"BPM", kMetadataBPMKey, [] { return N(128); }, "128", "TBPM", "128"},
    {"Rating", kMetadataRatingKey, [] { return N(200); }, "200", "POPM", "200"},
    {"ISRC", kMetadataISRCKey, [] { return S("GBAYE0000351"); }, "GBAYE0000351", "TSRC", "GBAYE0000351"},
    {"MusicBrainzRelease", kMetadataMusicBrainzReleaseIDKey, [] { return S("rel-1"); }, "rel-1", "TXXX",
     "rel-1"},
    {"MusicBrainzRecording", kMetadataMusicBrainzRecordingIDKey, [] { return S("rec-1"); }, "rec-1", "UFID",
     "http://musicbrainz.org"},
    {"TitleSort", kMetadataTitleSortOrderKey, [] { return S("ts"); }, "ts", "TSOT", "ts"},
    {"AlbumSort", kMetadataAlbumTitleSortOrderKey, [] { return S("as"); }, "as", "TSOA", "as"},
    {"ArtistSort", kMetadataArtistSortOrderKey, [] { return S("rs"); }, "rs", "TSOP", "rs"},
    {"AlbumArtistSort", kMetadataAlbumArtistSortOrderKey, [] { return S("aas"); }, "aas", "TSO2", "aas"},
    {"ComposerSort", kMetadataComposerSortOrderKey, [] { return S("cs"); }, "cs", "TSOC", "cs"},
    {"Grouping", kMetadataGroupingKey, [] { return S("Gr"); }, "Gr", "TIT1", "Gr"},
    {"Description", kMetadataDescriptionKey, [] { return S("Long"); }, "Long", "TDES", "Long"},
    {"Copyright", kMetadataCopyrightKey, [] { return S("(c) Me"); }, "(c) Me", "TCOP", "(c) Me"},
    {"MediaType", kMetadataMediaTypeKey, [] { return N(9); }, "9", "TMED", "9"},
    {"PodcastIdentifier", kMetadataPodcastIdentifierKey, [] { return S("pid"); }, "pid", "TGID", "pid"},
    {"IsPodcast", kMetadataIsPodcastKey, [] { return N(1); }, "1", "PCST", ""},
    {"TrackGain", kReplayGainTrackGainKey, [] { return D(-2.5); }, "-2.5", "TXXX", "-2.50 dB"},
    {"TrackPeak", kReplayGainTrackPeakKey, [] { return D(0.5); }, "0.5", "TXXX", "0.50000000"},
    {"AlbumGain", kReplayGainAlbumGainKey, [] { return D(-1.5); }, "-1.5", "TXXX", "-1.50 dB"},
    {"AlbumPeak", kReplayGainAlbumPeakKey, [] { return D(0.25); }, "0.25", "TXXX", "0.25000000"},
    // Values no ID3 frame holds: the save answers false.
    {"PurchaseDate", kMetadataPurchaseDateKey, [] { return S("2020-01-01"); }, nullptr, "", ""},
    {"MCN", kMetadataMCNKey, [] { return S("0123456789012"); }, nullptr, "", ""},
    {"TVShow", kMetadataTVShowKey, [] { return S("Show"); }, nullptr, "", ""},
    {"ShortDescription", kMetadataShortDescriptionKey, [] { return S("Short"); }, nullptr, "", ""},
    {"Studio", kiTunMOVIStudioKey, [] { return S("Studio"); }, nullptr, "", ""},
    {"UnknownKey", CFSTR("Some Key Of Its Own"), [] { return S("x"); }, nullptr, "", ""},
};

struct KeyFormat {
    const char *fixture;
    // The ID3v2 version the file has after the save, not before: the fixtures without tags are
    // listed with 4 because a first edit gives them an ID3v2.4 tag.
    int version;
    bool genericOnly = false; // True Audio: only the generic fields are read back
};

bool IsGenericKey(CFStringRef key) {
    // CFEqual compares the contents of the strings, so a key passes even if it is another object
    // with the same text. The album artist and the track total are not in the list, so a True
    // Audio file is expected to refuse them.
    for (CFStringRef generic :
         {kMetadataTitleKey, kMetadataArtistKey, kMetadataAlbumTitleKey, kMetadataGenreKey,
          kMetadataCommentKey, kMetadataYearKey, kMetadataTrackNumberKey})
        if (CFEqual(generic, key)) return true;
    return false;
}

void PrintTo(const KeyFormat &c, std::ostream *os) {
    *os << c.fixture << " ID3v2." << c.version;
}

class EveryKey : public ::testing::TestWithParam<KeyFormat> {};

// Allows two outcomes for each key and nothing between them: the value is saved and found again by
// both readers, or the save answers false, names the key and leaves the file alone. A save that
// answers true but drops the value fails.
TEST_P(EveryKey, LandsOrTheSaveAnswersFalse) {
    const KeyFormat &format = GetParam();
    for (const KeyCase &k : kKeys) {
        SCOPED_TRACE(k.name);
        // Each key starts from its own copy, so a value saved for one row cannot make a later row
        // pass.
        vmtest::TempDir dir;
        const fs::path path = dir.copy(Fixture(format.fixture));
        const auto before = vmtest::ReadFileBytes(path);
        auto object = Open(path);
        ASSERT_TRUE(object);
        object->SetValue(k.key, k.value());
        CFRef<CFErrorRef> error;
        // Not asserted here, since false is the right answer for some rows. The result is compared
        // with what the table and the format predict.
        const bool saved = object->WriteMetadata(error.out());
        // An ID3v2.3 tag has no release date frame.
        const bool storable = k.readBack && !(format.version == 3 && k.key == kMetadataReleaseDateKey) &&
                              (!format.genericOnly || IsGenericKey(k.key));
        if (!saved) {
            EXPECT_FALSE(storable) << Reason(error.get());
            // The reason must contain the key's own text, so that the caller can tell which value
            // stood in the way.
            EXPECT_TRUE(Contains(Reason(error.get()), vm::CFStringToStdString(k.key))) << Reason(error.get());
            EXPECT_EQ(vmtest::ReadFileBytes(path), before);
            continue;
        }
        // A save that succeeded for a value with no place is a failure. Stopping here also keeps a
        // null readBack out of the string comparison below, where it would be undefined.
        ASSERT_TRUE(storable);
        auto fresh = Open(path);
        EXPECT_EQ(Text(fresh->GetValue(k.key)), k.readBack);
        const std::string frames = Frames(path, k.frameID);
        EXPECT_TRUE(Contains(frames, k.frameText)) << frames;
        // This is the real check for the podcast flag, whose frame text is empty and so is found
        // in any output. "[]" with its newline is what Frames gives when the identifier is
        // missing.
        EXPECT_NE(frames, "[]\n");
    }
}

INSTANTIATE_TEST_SUITE_P(EngineID3, EveryKey,
                         ::testing::Values(KeyFormat{"notag.mp3", 4}, KeyFormat{"rich-v23.mp3", 3},
                                           KeyFormat{"notag.wav", 4}, KeyFormat{"rich-v23.wav", 3},
                                           KeyFormat{"notag.aiff", 4}, KeyFormat{"notag.tta", 4, true},
                                           KeyFormat{"tagged-v23.tta", 3, true}),
                         [](const ::testing::TestParamInfo<KeyFormat> &info) {
                             return vmtest::TestName(info.param.fixture);
                         });

// A removal lands too: a fresh read no longer finds the value.
TEST(EngineID3Removal, EveryRemovedValueIsGoneOnAFreshRead) {
    for (const char *fixture : {"rich-v24.mp3", "rich-v23.mp3", "rich.wav"}) {
        SCOPED_TRACE(fixture);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(Fixture(fixture));
        std::vector<CFStringRef> removed;
        {
            auto object = Open(path);
            for (CFStringRef key :
                 {kMetadataTitleKey, kMetadataArtistKey, kMetadataRatingKey, kMetadataLyricsKey,
                  kMetadataCommentKey, kMetadataYearKey, kMetadataTrackNumberKey, kMetadataTrackTotalKey,
                  kMetadataCopyrightKey, kMetadataISRCKey, kMetadataMusicBrainzReleaseIDKey,
                  kMetadataMusicBrainzRecordingIDKey, kReplayGainTrackGainKey, kReplayGainAlbumGainKey}) {
                // Makes sure the fixture holds the value first. Otherwise a null on the fresh read
                // would prove nothing about the removal.
                ASSERT_NE(object->GetValue(key), nullptr) << vm::CFStringToStdString(key);
                object->SetValue(key, nullptr);
                // Remembers the keys for the second pass, so the list is written once. The keys
                // are constants, so plain pointers outlive the block without being retained.
                removed.push_back(key);
            }
            CFRef<CFErrorRef> error;
            ASSERT_TRUE(object->WriteMetadata(error.out())) << Reason(error.get());
        }
        auto fresh = Open(path);
        for (CFStringRef key : removed)
            EXPECT_EQ(fresh->GetValue(key), nullptr) << vm::CFStringToStdString(key);
        // The album was not removed, so it guards against a save that passes the loop above by
        // dropping the whole tag.
        EXPECT_EQ(Text(fresh->GetAlbumTitle()), "Album");
    }
}

} // namespace

namespace {

// Real files no one here wrote: a title edit changes the title (and an ID3v1
// tag's copy of it) and nothing else, or the save answers false and leaves the
// file as it was.
TEST(EngineID3Corpus, ATitleEditChangesOnlyTheTitle) {
    // The corpus is optional, and without it the test is reported as skipped instead of passing
    // with nothing checked.
    if (!vmtest::CorpusDir()) GTEST_SKIP() << "no sample corpus";
    for (const fs::path &source : vmtest::CorpusFiles()) {
        // The extension is lowered first, so "SONG.MP3" is taken as well. The cast to unsigned
        // char is needed because tolower is undefined for negative values, which a plain char may
        // hold in a non-ASCII name.
        std::string extension = source.extension().string();
        for (char &ch : extension)
            ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        if (extension != ".mp3" && extension != ".wav" && extension != ".aif" && extension != ".aiff" &&
            extension != ".tta")
            continue;
        SCOPED_TRACE(source.filename().string());
        vmtest::TempDir dir;
        const fs::path path = dir.copy(source);
        auto object = Open(path);
        // A file the engine cannot open is passed over, since the test is about saves and a corpus
        // may hold files of any condition.
        if (!object) continue;
        // Bytes and dump are both taken before the edit, because the outcome is not yet known: a
        // refusal is checked against the bytes, a success against the dump.
        const auto bytes = vmtest::ReadFileBytes(path);
        const std::string before = vmtest::TagDump(path);
        object->SetTitle(Str("Corpus Title"));
        CFRef<CFErrorRef> error;
        if (!object->WriteMetadata(error.out())) {
            // Refused (a layout or a tag that cannot be rewritten safely).
            EXPECT_FALSE(Reason(error.get()).empty());
            EXPECT_EQ(vmtest::ReadFileBytes(path), bytes);
            continue;
        }
        // Here the set is an upper bound, not an exact answer as in TitleEdit. Corpus files differ
        // in which tags they hold, so a path may be listed without changing, but a change outside
        // the list fails. When a file had no tags at all, the whole "tags" branch counts as one
        // difference, which is why that short path is let in below.
        std::set<std::string> allowed = {FramePath("TIT2"), "id3v1/sha256", "apev2/title/text"};
        // A file without an ID3v2 tag gets one.
        if (!Contains(before, "\"version\": [2, "))
            allowed.insert({"tags", "tags/id3/version", "info/length"});
        // An ID3v2.2 tag is saved as ID3v2.3.
        if (Contains(before, "\"version\": [2, 2]")) allowed.insert("tags/id3/version");
        for (const std::string &changed : DumpDifferences(before, vmtest::TagDump(path)))
            EXPECT_TRUE(allowed.count(changed)) << changed;
        EXPECT_EQ(Text(Open(path)->GetTitle()), "Corpus Title");
    }
}

} // namespace

namespace {

// An MP3 file's APE tag (read below its ID3 tags) follows the changes, and
// its covers stay where they are unless removed.
TEST(EngineID3APE, TheAPETagOfAnMP3FileFollowsTheChanges) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath("sample-ape.mp3"));
    const std::string before = vmtest::TagDump(path);
    {
        auto object = Open(path);
        ASSERT_TRUE(object);
        // Asserted so that element 0 exists on the next line, and so that the single picture left
        // at the end is known to be the other one.
        ASSERT_EQ(object->GetAttachedPicturesOfType(AttachedPicture::kBackCover).size(), 1u);
        object->RemoveAttachedPicture(object->GetAttachedPicturesOfType(AttachedPicture::kBackCover)[0]);
        object->SetComposer(nullptr);
        object->SetTitle(Str("APE Title"));
        CFRef<CFErrorRef> error;
        ASSERT_TRUE(object->WriteMetadata(error.out())) << Reason(error.get());
    }
    const std::set<std::string> changed = DumpDifferences(before, vmtest::TagDump(path));
    // The forms of the paths tell removal from edit: the back cover and the composer are gone as
    // whole items, while the title is still an item and only its text differs. The loop variable
    // hides the file path of the same name inside the loop.
    for (const char *path : {"apev2/cover art (back)", "apev2/composer", "apev2/title/text", "id3v1/sha256"})
        EXPECT_TRUE(changed.count(path)) << path;
    // The search is for exact paths, and these are the ones that would appear if a whole item had
    // been dropped or added.
    for (const char *path : {"apev2/cover art (front)", "apev2/artist", "apev2/album"})
        EXPECT_FALSE(changed.count(path)) << path;
    // The front cover stays in the APE tag: no picture frame is added.
    EXPECT_EQ(Frames(path, "APIC"), "[]\n");

    // Reads through the merged view of the file's tags. A null composer shows that no tag still
    // supplies it, and the one picture left must be the front cover from the APE tag.
    auto fresh = Open(path);
    EXPECT_EQ(Text(fresh->GetTitle()), "APE Title");
    EXPECT_EQ(fresh->GetComposer(), nullptr);
    ASSERT_EQ(fresh->GetAttachedPictures().size(), 1u);
    EXPECT_EQ(fresh->GetAttachedPictures()[0]->GetType(), AttachedPicture::kFrontCover);
}

} // namespace
