// Writing ID3v2 tags into real files and reading them back: through our
// reader, through mutagen, and over the sample corpus.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include <taglib/aifffile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tfilestream.h>
#include <taglib/wavfile.h>

#include "ID3TestSupport.h"
#include "RireVoradove/FillMetadata/AddID3v2TagToDictionary.h"
#include "RireVoradove/FillMetadata/SetID3v2TagFromMetadata.h"
#include "TestSupport.h"
#include "TestValues.h"

using namespace id3test;
using vmtest::Hex;
namespace fs = std::filesystem;

namespace {

// Writes a full set of metadata into copies of real MPEG, AIFF and WAVE files as ID3v2 tags and
// checks what comes back. One table, AllValues, drives both sides: FillAll applies its setters,
// and ExpectValue compares its expected values with the dictionary that the reader filled. WithTag
// opens the file anew on each call, so a value seen after a save has been through the disk and not
// just through memory. The mutagen test replaces our reader with an independent one, so that a
// mistake shared by writer and reader still shows. The corpus test works on tags in memory and
// saves nothing.
enum class Container { MPEG, AIFF, WAVE };

struct Fixture {
    const char *name;
    Container container;
};

// The container is stated here and not detected, because it decides which TagLib file class
// WithTag opens. The names differ, so one temporary directory can hold a copy of each within a
// single test.
const Fixture kFixtures[] = {
    {"sample.mp3", Container::MPEG},
    {"sample-id3v23.mp3", Container::MPEG},
    {"sample.aiff", Container::AIFF},
    {"sample.wav", Container::WAVE},
};

// Opens the file, hands its ID3v2 tag (created when missing) to the action
// and saves when asked. False when the file cannot be opened or saved.
bool WithTag(const fs::path &path, Container container,
             const std::function<void(TagLib::ID3v2::Tag *)> &action, bool save,
             TagLib::ID3v2::Version version = TagLib::ID3v2::v4) {
    // The file object lives only inside its case and owns the tag, so the action must not keep the
    // pointer it gets. Saving has to happen here too, before the file object goes out of scope.
    switch (container) {
    case Container::MPEG: {
        TagLib::MPEG::File file(path.c_str());
        if (!file.isValid()) return false;
        // The argument true makes TagLib create the tag when the file has none, so the action does
        // not get a null pointer.
        action(file.ID3v2Tag(true));
        // Only the ID3v2 tag is written. StripNone leaves other tag types in the file as they are,
        // and DoNotDuplicate keeps TagLib from copying values between ID3v1 and ID3v2, which would
        // blur what the writer itself produced.
        return !save || file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, version,
                                  TagLib::File::DoNotDuplicate);
    }
    case Container::AIFF: {
        TagLib::RIFF::AIFF::File file(path.c_str());
        if (!file.isValid()) return false;
        // An AIFF file has a single tag, and it is an ID3v2 tag, so there is nothing to choose or
        // create.
        action(file.tag());
        return !save || file.save(version);
    }
    case Container::WAVE: {
        TagLib::RIFF::WAV::File file(path.c_str());
        if (!file.isValid()) return false;
        action(file.ID3v2Tag());
        // A WAVE file can carry an INFO tag beside the ID3v2 tag. Only the latter is saved, and
        // StripNone keeps the former.
        return !save || file.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone, version);
    }
    }
    // Reached only for a value outside the enumeration; each case above returns.
    return false;
}

// Ties a key to the setter that fills it and to the value expected after reading. A new key added
// to the table is then covered by each test that loops over it, though the mutagen test keeps its
// own list of frames.
struct Expected {
    CFStringRef key;
    std::function<void(TestMetadata &)> set;
    // The alternative chosen here picks the comparison in ExpectValue. Integers are listed as
    // doubles, such as 128.0 for a tempo set with Int(128), because numbers are read back through
    // DoubleAt.
    std::variant<std::string, double, bool> value; // as the reader gives it back
};

// One value per key the writer handles; texts in all three encodings that the
// writer uses, with characters that need them.
std::vector<Expected> AllValues() {
    // Track and disc values come in pairs that share a frame: track 3 and total 12 end up as the
    // text 3/12, and the reader has to split them again.
    return {
        {kMetadataTitleKey, [](TestMetadata &m) { m.SetTitle(Str("Título — 題名 🎵")); }, "Título — 題名 🎵"},
        {kMetadataAlbumTitleKey, [](TestMetadata &m) { m.SetAlbumTitle(Str("Albüm")); }, "Albüm"},
        {kMetadataArtistKey, [](TestMetadata &m) { m.SetArtist(Str("Артист")); }, "Артист"},
        {kMetadataGenreKey, [](TestMetadata &m) { m.SetGenre(Str("Ambient")); }, "Ambient"},
        {kMetadataCommentKey, [](TestMetadata &m) { m.SetComment(Str("Ein Kommentar")); }, "Ein Kommentar"},
        {kMetadataYearKey, [](TestMetadata &m) { m.SetYear(Str("2004")); }, "2004"},
        {kMetadataComposerKey, [](TestMetadata &m) { m.SetComposer(Str("Café Señor")); }, "Café Señor"},
        {kMetadataReleaseDateKey, [](TestMetadata &m) { m.SetReleaseDate(Str("2004-05-01")); }, "2004-05-01"},
        {kMetadataAlbumArtistKey, [](TestMetadata &m) { m.SetAlbumArtist(Str("Dvořák")); }, "Dvořák"},
        {kMetadataBPMKey, [](TestMetadata &m) { m.SetBPM(Int(128)); }, 128.0},
        {kMetadataRatingKey, [](TestMetadata &m) { m.SetRating(Int(200)); }, 200.0},
        {kMetadataTrackNumberKey, [](TestMetadata &m) { m.SetTrackNumber(Int(3)); }, 3.0},
        {kMetadataTrackTotalKey, [](TestMetadata &m) { m.SetTrackTotal(Int(12)); }, 12.0},
        {kMetadataCompilationKey, [](TestMetadata &m) { m.SetCompilation(kCFBooleanTrue); }, true},
        {kMetadataDiscNumberKey, [](TestMetadata &m) { m.SetDiscNumber(Int(1)); }, 1.0},
        {kMetadataDiscTotalKey, [](TestMetadata &m) { m.SetDiscTotal(Int(2)); }, 2.0},
        {kMetadataLyricsKey, [](TestMetadata &m) { m.SetLyrics(Str("Первая строка\nsecond line ♪")); },
         "Первая строка\nsecond line ♪"},
        {kMetadataISRCKey, [](TestMetadata &m) { m.SetISRC(Str("USRC17607839")); }, "USRC17607839"},
        {kMetadataTitleSortOrderKey, [](TestMetadata &m) { m.SetTitleSortOrder(Str("Titulo")); }, "Titulo"},
        {kMetadataAlbumTitleSortOrderKey,
         [](TestMetadata &m) { m.SetAlbumTitleSortOrder(Str("Album, The")); }, "Album, The"},
        {kMetadataArtistSortOrderKey, [](TestMetadata &m) { m.SetArtistSortOrder(Str("Артист, ✓")); },
         "Артист, ✓"},
        {kMetadataAlbumArtistSortOrderKey, [](TestMetadata &m) { m.SetAlbumArtistSortOrder(Str("Dvorak")); },
         "Dvorak"},
        {kMetadataComposerSortOrderKey, [](TestMetadata &m) { m.SetComposerSortOrder(Str("Senor")); },
         "Senor"},
        {kMetadataGroupingKey, [](TestMetadata &m) { m.SetGrouping(Str("Gruppe")); }, "Gruppe"},
        {kMetadataDescriptionKey, [](TestMetadata &m) { m.SetDescription(Str("Lange Beschreibung")); },
         "Lange Beschreibung"},
        {kMetadataPodcastURLKey, [](TestMetadata &m) { m.SetPodcastURL(Str("https://example.org/feed")); },
         "https://example.org/feed"},
        {kMetadataPodcastIdentifierKey, [](TestMetadata &m) { m.SetPodcastIdentifier(Str("id-42")); },
         "id-42"},
        {kMetadataIsPodcastKey, [](TestMetadata &m) { m.SetIsPodcast(Int(1)); }, 1.0},
        {kMetadataIsiTunesUKey, [](TestMetadata &m) { m.SetIsiTunesU(Int(1)); }, 1.0},
        {kReplayGainTrackGainKey, [](TestMetadata &m) { m.SetReplayGainTrackGain(Double(-6.5)); }, -6.5},
        {kReplayGainTrackPeakKey, [](TestMetadata &m) { m.SetReplayGainTrackPeak(Double(0.988)); }, 0.988},
        {kReplayGainAlbumGainKey, [](TestMetadata &m) { m.SetReplayGainAlbumGain(Double(-7.25)); }, -7.25},
        {kReplayGainAlbumPeakKey, [](TestMetadata &m) { m.SetReplayGainAlbumPeak(Double(1.0)); }, 1.0},
    };
}

// A missing key fails cleanly here: StringAt and DoubleAt then return nullopt, which is unequal to
// any expected value, and a missing flag gives a null pointer, which is neither boolean constant.
void ExpectValue(CFDictionaryRef d, const Expected &e) {
    SCOPED_TRACE(Text(e.key));
    if (auto *text = std::get_if<std::string>(&e.value)) {
        EXPECT_EQ(StringAt(d, e.key), *text);
    } else if (auto *number = std::get_if<double>(&e.value)) {
        // Exact equality works although the gains travel as decimal text: 0.988 is written as
        // 0.98800000, which parses to the same double.
        EXPECT_EQ(DoubleAt(d, e.key), *number);
    } else {
        // Core Foundation has one object for true and one for false, so comparing pointers is
        // enough. It also rejects a number 1 stored in place of the boolean.
        EXPECT_EQ(CFDictionaryGetValue(d, e.key), std::get<bool>(e.value) ? kCFBooleanTrue : kCFBooleanFalse);
    }
}

// Starts with an empty dictionary and owns the pictures it receives. Use a new one for each read,
// or values from an earlier file could hide a missing one.
struct ReadBack {
    CFRef<CFMutableDictionaryRef> dictionary = NewDictionary();
    PictureList pictures;
};

// Opens without saving, so the file stays as the writer left it. The result says only that the
// file could be opened; what the reader found has to be checked in out.
bool Read(const fs::path &path, Container container, ReadBack &out) {
    return WithTag(
        path, container,
        [&](TagLib::ID3v2::Tag *tag) { AddID3v2TagToDictionary(out.dictionary, out.pictures.pictures, tag); },
        false);
}

// Gives each test its own temporary directory and the two cover images. Tests work on copies made
// with dir.copy, so the fixture files keep their contents.
class ID3v2Files : public ::testing::Test {
protected:
    vmtest::TempDir dir;
    std::vector<unsigned char> jpeg = vmtest::ReadFileBytes(vmtest::FixturePath("cover.jpg"));
    std::vector<unsigned char> png = vmtest::ReadFileBytes(vmtest::FixturePath("cover.png"));

    // An unreadable image would be an empty vector, and the picture tests would then compare empty
    // with empty. Stopping here prevents such a hollow pass.
    void SetUp() override {
        ASSERT_FALSE(jpeg.empty());
        ASSERT_FALSE(png.empty());
    }

    // The order of the two pictures matters, as ExpectPictures and the mutagen test look them up
    // by index. Nothing here deletes them: the metadata object takes them over. The second has no
    // description, which covers that case too.
    void FillAll(TestMetadata &metadata) {
        for (const Expected &e : AllValues())
            e.set(metadata);
        metadata.AttachPicture(new AttachedPicture(Data(jpeg), AttachedPicture::kFrontCover, Str("Front ✓")));
        metadata.AttachPicture(new AttachedPicture(Data(png), AttachedPicture::kBackCover));
    }

    // The size check must come first because the lines below index the vector. A failed ASSERT
    // leaves just this helper, so the calling test goes on.
    void ExpectPictures(const ReadBack &r) {
        ASSERT_EQ(r.pictures.pictures.size(), 2u);
        EXPECT_EQ(Bytes(r.pictures.pictures[0]->GetData()), jpeg);
        EXPECT_EQ(r.pictures.pictures[0]->GetType(), AttachedPicture::kFrontCover);
        EXPECT_EQ(Text(r.pictures.pictures[0]->GetDescription()), "Front ✓");
        EXPECT_EQ(Bytes(r.pictures.pictures[1]->GetData()), png);
        EXPECT_EQ(r.pictures.pictures[1]->GetType(), AttachedPicture::kBackCover);
    }
};

} // namespace

TEST_F(ID3v2Files, RoundTripThroughTheReader) {
    for (const Fixture &fixture : kFixtures) {
        SCOPED_TRACE(fixture.name);
        fs::path path = dir.copy(vmtest::FixturePath(fixture.name));
        TestMetadata metadata;
        FillAll(metadata);
        // WithTag returns false for a failed open as well as a failed save. Stopping at that point
        // avoids comparing the fixture's old tag with the new values.
        ASSERT_TRUE(WithTag(
            path, fixture.container,
            [&](TagLib::ID3v2::Tag *tag) { SetID3v2TagFromMetadata(metadata, tag, true); }, true));

        ReadBack r;
        ASSERT_TRUE(Read(path, fixture.container, r));
        for (const Expected &e : AllValues())
            ExpectValue(r.dictionary, e);
        // Derived from the gains; not written.
        EXPECT_EQ(DoubleAt(r.dictionary, kReplayGainReferenceLoudnessKey), 89.0);
        ExpectPictures(r);
    }
}

// Saves twice into the same file. After the first save it holds a frame for each value in the
// table, so whatever the second save fails to remove is found by the read at the end.
TEST_F(ID3v2Files, SecondSaveReplacesAndClears) {
    for (const Fixture &fixture : kFixtures) {
        SCOPED_TRACE(fixture.name);
        fs::path path = dir.copy(vmtest::FixturePath(fixture.name));
        TestMetadata first;
        FillAll(first);
        ASSERT_TRUE(WithTag(
            path, fixture.container,
            [&](TagLib::ID3v2::Tag *tag) { SetID3v2TagFromMetadata(first, tag, true); }, true));

        // A cleared flag, a changed title and every other value removed:
        // every other value goes.
        TestMetadata second;
        FillAll(second);
        // Moves the values just set into the saved state, as if they had been loaded from the
        // file. The null values set next are then removals of existing data and not merely edits
        // taken back.
        second.MergeChangedMetadataIntoMetadata();
        for (const Expected &e : AllValues())
            second.SetValue(e.key, nullptr);
        // These three setters must follow the loop, which has just set their keys to null as well.
        second.SetTitle(Str("Second"));
        second.SetCompilation(kCFBooleanFalse);
        second.SetIsPodcast(Int(0));
        second.RemoveAllAttachedPictures();
        ASSERT_TRUE(WithTag(
            path, fixture.container,
            [&](TagLib::ID3v2::Tag *tag) { SetID3v2TagFromMetadata(second, tag, true); }, true));

        ReadBack r;
        ASSERT_TRUE(Read(path, fixture.container, r));
        EXPECT_EQ(StringAt(r.dictionary, kMetadataTitleKey), "Second");
        // A cleared flag is different from a removed one: false is written to the file and read
        // back as false, whereas a removed value leaves no key. The podcast flag below behaves
        // alike, with the number 0.
        EXPECT_EQ(CFDictionaryGetValue(r.dictionary, kMetadataCompilationKey), kCFBooleanFalse);
        EXPECT_EQ(IntAt(r.dictionary, kMetadataIsPodcastKey), 0);
        for (const Expected &e : AllValues()) {
            // These three keys were given new values and have been checked above. For the rest the
            // key itself must be absent, not merely empty or zero.
            if (CFEqual(e.key, kMetadataTitleKey) || CFEqual(e.key, kMetadataCompilationKey) ||
                CFEqual(e.key, kMetadataIsPodcastKey))
                continue;
            EXPECT_EQ(CFDictionaryGetValue(r.dictionary, e.key), nullptr) << Text(e.key);
        }
        EXPECT_TRUE(r.pictures.pictures.empty());
    }
}

// Here the save converts the tag to ID3v2.3. That version has no UTF-8 text, so TagLib stores such
// strings as UTF-16, and it splits the recording time into older frames. On reading, TagLib turns
// the year frame back into TDRC, so the year 2004 is still expected.
TEST_F(ID3v2Files, ID3v23SaveKeepsWhatTheVersionCanHold) {
    fs::path path = dir.copy(vmtest::FixturePath("sample-id3v23.mp3"));
    TestMetadata metadata;
    FillAll(metadata);
    ASSERT_TRUE(WithTag(
        path, Container::MPEG, [&](TagLib::ID3v2::Tag *tag) { SetID3v2TagFromMetadata(metadata, tag, true); },
        true, TagLib::ID3v2::v3));

    ReadBack r;
    ASSERT_TRUE(Read(path, Container::MPEG, r));
    for (const Expected &e : AllValues()) {
        // ID3v2.3 has no release-date frame; TagLib drops it.
        if (CFEqual(e.key, kMetadataReleaseDateKey)) continue;
        ExpectValue(r.dictionary, e);
    }
    ExpectPictures(r);
}

namespace {

// Prints the tag as JSON, grouped by kind of frame. TXXX and USLT are tested before the general
// branches because they have a text attribute too and would otherwise land there. Text frames are
// collected as a list of lists, one inner list per frame, so a duplicate frame is visible. Picture
// bytes become hex, since JSON cannot hold them.
const char *kMutagenScript = R"PY(
import json, sys
import mutagen

f = mutagen.File(sys.argv[1])
tags = f.tags
out = {"text": {}, "url": {}, "txxx": {}, "apic": [], "rva2": [], "popm": [], "uslt": [], "pcst": []}
for frame in tags.values():
    fid = frame.FrameID
    if fid == "TXXX":
        out["txxx"].setdefault(frame.desc, []).append([str(t) for t in frame.text])
    elif fid == "APIC":
        out["apic"].append({"mime": frame.mime, "type": int(frame.type), "desc": frame.desc,
                            "data": frame.data.hex()})
    elif fid == "RVA2":
        out["rva2"].append({"desc": frame.desc, "channel": frame.channel, "gain": frame.gain})
    elif fid == "POPM":
        out["popm"].append({"email": frame.email, "rating": frame.rating})
    elif fid == "USLT":
        out["uslt"].append(frame.text)
    elif fid == "PCST":
        out["pcst"].append(frame.value)
    elif hasattr(frame, "url"):
        out["url"][fid] = frame.url
    elif hasattr(frame, "text"):
        out["text"].setdefault(fid, []).append([str(t) for t in frame.text])
print(json.dumps(out))
)PY";

} // namespace

TEST_F(ID3v2Files, MutagenReadsWhatWeWrote) {
    for (const Fixture &fixture : kFixtures) {
        SCOPED_TRACE(fixture.name);
        fs::path path = dir.copy(vmtest::FixturePath(fixture.name));
        TestMetadata metadata;
        FillAll(metadata);
        ASSERT_TRUE(WithTag(
            path, fixture.container,
            [&](TagLib::ID3v2::Tag *tag) { SetID3v2TagFromMetadata(metadata, tag, true); }, true));

        vmtest::CommandResult result = vmtest::RunPython(kMutagenScript, {path.string()});
        // A script that fails, for instance because mutagen is not installed, stops the test with
        // Python's error text instead of a JSON parsing error.
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        nlohmann::json tags = nlohmann::json::parse(result.out);
        const auto &text = tags["text"];
        using Texts = std::vector<std::vector<std::string>>;

        // Expected text by frame identifier, written out by hand and not taken from AllValues,
        // because some frames combine keys or change the form: 3 and 12 become 3/12, and the true
        // compilation flag becomes 1.
        const std::pair<const char *, const char *> texts[] = {
            {"TIT2", "Título — 題名 🎵"},
            {"TALB", "Albüm"},
            {"TPE1", "Артист"},
            {"TCON", "Ambient"},
            {"TDRC", "2004"},
            {"TCOM", "Café Señor"},
            {"TDRL", "2004-05-01"},
            {"TPE2", "Dvořák"},
            {"TBPM", "128"},
            {"TRCK", "3/12"},
            {"TCMP", "1"},
            {"TPOS", "1/2"},
            {"TSRC", "USRC17607839"},
            {"TSOT", "Titulo"},
            {"TSOA", "Album, The"},
            {"TSOP", "Артист, ✓"},
            {"TSO2", "Dvorak"},
            {"TSOC", "Senor"},
            {"TIT1", "Gruppe"},
            {"TDES", "Lange Beschreibung"},
            {"TGID", "id-42"},
        };
        for (auto [id, value] : texts) {
            SCOPED_TRACE(id);
            // The contains check has to stop the test, since looking up a missing key in a const
            // JSON object is undefined behaviour.
            ASSERT_TRUE(text.contains(id)) << result.out;
            // Compares with one frame holding one string, so a second frame of the same identifier
            // fails as well as a wrong text.
            EXPECT_EQ(text[id].get<Texts>(), Texts{{value}});
        }
        // The generic setter replaces the text of the first comment frame only.
        ASSERT_TRUE(text.contains("COMM"));
        EXPECT_EQ(text["COMM"][0].get<std::vector<std::string>>(), std::vector<std::string>{"Ein Kommentar"});
        // mutagen takes WFED for a link frame without an encoding byte, so the
        // UTF-8 marker comes first in its view.
        ASSERT_TRUE(tags["url"].contains("WFED")) << result.out;
        // The hex escape ends after 03 because the next character, h, is not a hex digit. An
        // address starting with a to f would be swallowed into the escape.
        EXPECT_EQ(tags["url"]["WFED"].get<std::string>(), "\x03https://example.org/feed");

        EXPECT_EQ(tags["uslt"].get<std::vector<std::string>>(),
                  std::vector<std::string>{"Первая строка\nsecond line ♪"});

        ASSERT_EQ(tags["popm"].size(), 1u);
        // The rating is stored unscaled: 200 in the metadata is 200 in the frame.
        EXPECT_EQ(tags["popm"][0]["rating"].get<int>(), 200);

        // Gains are written with two decimals and peaks with eight, so -6.5 becomes -6.50 and
        // 0.988 becomes 0.98800000. The descriptions are lower case, and the lookup in the JSON is
        // case-sensitive.
        const std::pair<const char *, const char *> gains[] = {
            {"replaygain_track_gain", "-6.50 dB"},
            {"replaygain_track_peak", "0.98800000 dB"},
            {"replaygain_album_gain", "-7.25 dB"},
            {"replaygain_album_peak", "1.00000000 dB"},
        };
        for (auto [description, value] : gains) {
            SCOPED_TRACE(description);
            ASSERT_TRUE(tags["txxx"].contains(description)) << result.out;
            EXPECT_EQ(tags["txxx"][description].get<Texts>(), Texts{{value}});
        }

        // The gains are in the user text frames; no relative volume frame is
        // added to a tag that had none.
        EXPECT_EQ(tags["rva2"].size(), 0u);

        // The podcast marker is there; mutagen reads its body as a number of its own.
        EXPECT_EQ(tags["pcst"].size(), 1u);

        const auto &apic = tags["apic"];
        ASSERT_EQ(apic.size(), 2u);
        // FillAll passes only the image bytes, so the MIME type has to be worked out from them on
        // the way into the tag.
        EXPECT_EQ(apic[0]["mime"], "image/jpeg");
        // In ID3v2, picture type 3 is the front cover and 4, expected for the second picture, is
        // the back cover.
        EXPECT_EQ(apic[0]["type"], 3);
        EXPECT_EQ(apic[0]["desc"], "Front ✓");
        EXPECT_EQ(apic[0]["data"], Hex(jpeg));
        EXPECT_EQ(apic[1]["mime"], "image/png");
        EXPECT_EQ(apic[1]["type"], 4);
        EXPECT_EQ(apic[1]["desc"], "");
        EXPECT_EQ(apic[1]["data"], Hex(png));
    }
}

// Checks that real tags of unknown content pass through reader and writer without failure. It
// compares no values, because there is no list of what the files should contain.
TEST(ID3v2Corpus, EveryTagGoesThroughTheReaderAndWriter) {
    if (!vmtest::CorpusDir()) GTEST_SKIP() << "no sample corpus";
    size_t tags = 0;
    for (const fs::path &path : vmtest::CorpusFiles()) {
        if (path.extension() != ".mp3") continue;
        SCOPED_TRACE(path.filename().string());
        // The argument true opens the stream read-only. The stream must be declared before the
        // file object, which uses it without owning it and has to be destroyed first.
        TagLib::FileStream stream(path.c_str(), true);
        if (!stream.isOpen()) continue;
        TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance());
        // TagLib may provide an empty tag in memory for a file that has none. hasID3v2Tag tells
        // whether one was found on disk, so only those are counted and tested.
        if (!file.isValid() || !file.hasID3v2Tag()) continue;
        ++tags;

        // What the reader finds becomes an object's saved state...
        TestMetadata metadata;
        std::vector<AttachedPicture *> pictures;
        EXPECT_TRUE(AddID3v2TagToDictionary(metadata.Saved(), pictures, file.ID3v2Tag()));
        for (AttachedPicture *picture : pictures) {
            EXPECT_NE(picture->GetData(), nullptr);
            // Hands the picture to the metadata object, which is why this vector is a plain one
            // and not a PictureList: that would delete the pictures a second time.
            metadata.AddSavedPicture(picture);
        }

        // ...which the writer puts back into the tag (in memory only).
        EXPECT_TRUE(SetID3v2TagFromMetadata(metadata, file.ID3v2Tag(), true));
        // Rendering builds the bytes of the tag without touching the file, so frames that cannot
        // be turned into bytes would still show up.
        EXPECT_FALSE(file.ID3v2Tag()->render().isEmpty());
    }
    // Without this check a corpus in which no file has a tag would pass without testing anything.
    EXPECT_GT(tags, 0u);
}
