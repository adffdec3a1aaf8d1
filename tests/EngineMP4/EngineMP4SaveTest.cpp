// Saves through the engine's MPEG-4 class change exactly what the caller
// changed, land where other readers look, or fail with the file untouched.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include "../MP4Metadata/MP4MetadataTestSupport.h"
#include "SaveTestSupport.h"

using namespace mp4meta;
using nlohmann::json;
using vmtest::FixturePath;
using vmtest::TempDir;

namespace {

// The part free-form item names share; a row adds its own name, as in kFreeForm + "ISRC". It is a
// std::string, so that + with a literal joins text.
const std::string kFreeForm = "----:com.apple.iTunes:";

fs::path MP4Fixture(const std::string &name) {
    return FixturePath("mp4/" + name);
}

// The match is on the exact extension, dot included and case kept, so "x.m4a" passes and "x.M4A"
// does not.
bool IsMPEG4Name(const fs::path &path) {
    static const char *const extensions[] = {".m4a", ".mp4", ".m4v", ".m4b", ".m4r", ".m4p", ".mov"};
    for (const char *e : extensions)
        if (path.extension() == e) return true;
    return false;
}

// Every MPEG-4 file of the project's fixtures, then those of the corpus.
std::vector<fs::path> MPEG4Files() {
    // The list is in two parts: fixtures in sorted order, then corpus files in the order
    // CorpusFiles gives them. A folder's own files are taken but not those of its subfolders,
    // which is why the mp4 folder is named beside its parent.
    std::vector<fs::path> files;
    for (const auto &folder : {FixturePath(""), FixturePath("mp4")})
        for (const auto &entry : fs::directory_iterator(folder))
            if (entry.is_regular_file() && IsMPEG4Name(entry.path())) files.push_back(entry.path());
    // Directory iteration has no set order; sorting here gives the fixtures the same order in each
    // run. It comes before the corpus files are added, so their order is left alone.
    std::sort(files.begin(), files.end());
    for (const fs::path &file : vmtest::CorpusFiles())
        if (IsMPEG4Name(file)) files.push_back(file);
    return files;
}

// ---- a save changes exactly what changed ---------------------------------------

TEST(EngineMP4Save, NoChangeKeepsEverythingAndATitleEditChangesOnlyTheTitle) {
    for (const fs::path &source : MPEG4Files()) {
        SCOPED_TRACE(source.string());
        TempDir dir;
        // The copy keeps the source's extension, so a .mov is still a .mov when it is read and
        // saved.
        const fs::path file = dir.copy(source, "copy" + source.extension().string());
        // Two baselines are kept: the raw bytes for a save that is refused, and the tag dump for
        // one that succeeds, since a successful save may lay the file out differently while its
        // contents stay equal.
        const auto bytes = vmtest::ReadFileBytes(file);
        const json before = vmtest::TagDumpJson(file);
        bool read = false;
        auto m = Read(file, &read);
        if (!read) continue; // not a file the engine reads

        // Nothing has been set on this object. The save may succeed or refuse; a refusal is
        // accepted for any file here as long as not one byte has moved.
        const bool saved = m->WriteMetadata(nullptr);
        if (!saved) {
            EXPECT_EQ(vmtest::ReadFileBytes(file), bytes);
            continue;
        }
        EXPECT_EQ(vmtest::TagDumpJson(file), before);

        // A new object is read from the file as the first save left it, so the title is the sole
        // change this second save carries.
        auto edited = Read(file);
        edited->SetTitle(Str("Only the title"));
        CFRef<CFErrorRef> error;
        if (!edited->WriteMetadata(error.out())) {
            // Refused: the error says so and the file is as it was.
            EXPECT_NE(error.get(), nullptr);
            // The dump is compared here and not the bytes: those were taken before the first save,
            // which succeeded and may have moved boxes.
            EXPECT_EQ(vmtest::TagDumpJson(file), before);
            continue;
        }
        EXPECT_EQ(Text(Read(file)->GetTitle()), "Only the title");
        if (before["tags"].is_null()) continue; // mutagen reads no tags of this file
        // The expectation is the old dump with one entry replaced. Indexing a non-const json adds
        // a missing key, so a file that had no title gets the entry too, and any other difference
        // in the tags then fails the comparison.
        json expected = before;
        expected["tags"]["mp4"]["\xC2\xA9nam"] = json::array({"Only the title"});
        json after = vmtest::TagDumpJson(file);
        EXPECT_EQ(after["tags"], expected["tags"]);
        // The stream information is compared as well, since a rewrite that disturbed the movie box
        // or the media data could leave the tags right and still change it.
        EXPECT_EQ(after["info"], before["info"]);
    }
}

TEST(EngineMP4Save, NoEmptyPairsOrFlagsAreAdded) {
    // A file without track, disc, media kind or television items keeps
    // having none after an unrelated edit.
    TempDir dir;
    const fs::path file = dir.copy(MP4Fixture("nometa.m4a"));
    auto m = Read(file);
    m->SetArtist(Str("Someone"));
    ASSERT_TRUE(m->WriteMetadata(nullptr));
    // The whole item list is compared, not just the artist, so an added zero track pair or a false
    // flag would show up as an extra item.
    const json items = MutagenItems(file);
    // The literal is split after \xA9 because a hex escape runs on as long as hex digits follow:
    // the A of ART would be read as part of it.
    EXPECT_EQ(items, json({{"\xC2\xA9"
                            "ART",
                            {"Someone"}}}));
}

// ---- every settable key lands or the save says no ------------------------------

struct KeyCase {
    // One row of the key table: what to set, and where the result should be found.
    // EverySettableKeyLandsOrTheSaveSaysNo reads the fields in order, and the form of item decides
    // which checks run.
    const char *name;
    CFStringRef key;
    // A function rather than a value, so that the object is made when its row is run and is owned
    // by that run.
    std::function<CFRef<CFTypeRef>()> value;
    // Two special forms exist beside a plain key. "nothing" means the save succeeds and leaves the
    // items as they were; "bytes:" followed by a box name means the box is searched for in the raw
    // file.
    std::string item; // mutagen key; empty when the save must answer false
    // Null skips the comparison of stored values, leaving the item's presence and the fresh read
    // as the checks. A single value such as true is wrapped, so it is compared as [true].
    json stored;      // mutagen's values
    // Needed where the value read back is not the one set, as with a year set from a full date or
    // a rating of 0 that reads back as none.
    std::function<void(const MP4Metadata &)> check = nullptr; // the fresh read; default: equal value
};

CFRef<CFTypeRef> S(const char *text) {
    return CFRef<CFTypeRef>::adopt(vm::CFStringCreateFromUTF8(text));
}
// CFNumberCreate copies the number from the address it is given, so pointing it at the parameter
// is fine although that is gone after the return.
CFRef<CFTypeRef> N(int value) {
    return CFRef<CFTypeRef>::adopt(CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &value));
}
CFRef<CFTypeRef> F(float value) {
    return CFRef<CFTypeRef>::adopt(CFNumberCreate(kCFAllocatorDefault, kCFNumberFloatType, &value));
}
// Builds the shape the people lists of iTunMOVI have: an array with one dictionary, whose "name"
// is the text. The kCFType callbacks make each container retain what it holds, so text and person
// can be released when the function returns.
CFRef<CFTypeRef> People(const char *name) {
    CFRef<CFTypeRef> text = S(name);
    const void *keys[] = {CFSTR("name")};
    const void *values[] = {text.get()};
    CFRef<CFDictionaryRef> person = CFRef<CFDictionaryRef>::adopt(
        CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                           &kCFTypeDictionaryValueCallBacks));
    const void *elements[] = {person.get()};
    return CFRef<CFTypeRef>::adopt(CFArrayCreate(kCFAllocatorDefault, elements, 1, &kCFTypeArrayCallBacks));
}
// A one-entry dictionary, used for the additional metadata row, whose save is expected to be
// refused.
CFRef<CFTypeRef> Dictionary() {
    const void *keys[] = {CFSTR("MOOD")};
    const void *values[] = {CFSTR("calm")};
    return CFRef<CFTypeRef>::adopt(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                                      &kCFTypeDictionaryKeyCallBacks,
                                                      &kCFTypeDictionaryValueCallBacks));
}

std::string Nam(const char *code) {
    return std::string("\xC2\xA9") + code;
}

// The rows assume sample.m4a as the starting point. It holds track 3 of 12 and disc 1 of 2, so
// setting track number 7 must store the pair 7, 12 and setting track total 20 must store 3, 20:
// the half that was not set is carried over. A changed sample needs these rows changed with it.
std::vector<KeyCase> KeyCases() {
    return {
        {"Title", kMetadataTitleKey, [] { return S("T"); }, Nam("nam"), {"T"}},
        {"AlbumTitle", kMetadataAlbumTitleKey, [] { return S("A"); }, Nam("alb"), {"A"}},
        {"Artist", kMetadataArtistKey, [] { return S("Ar"); }, Nam("ART"), {"Ar"}},
        {"AlbumArtist", kMetadataAlbumArtistKey, [] { return S("AA"); }, "aART", {"AA"}},
        {"Genre", kMetadataGenreKey, [] { return S("Jazz"); }, Nam("gen"), {"Jazz"}},
        {"Composer", kMetadataComposerKey, [] { return S("C"); }, Nam("wrt"), {"C"}},
        {"ReleaseDate", kMetadataReleaseDateKey, [] { return S("2004-05-01"); }, Nam("day"), {"2004-05-01"}},
        {"PurchaseDate", kMetadataPurchaseDateKey, [] { return S("2011-01-02"); }, "purd", {"2011-01-02"}},
        {"YearKeepsTheFullDate",
         kMetadataYearKey,
         [] { return S("1999-12-31"); },
         Nam("day"),
         {"1999-12-31"},
         [](const MP4Metadata &m) {
             // The two getters answer differently from the one stored text "1999-12-31": the year
             // is its first four characters, the release date all of it. Comparing with the value
             // that was set would therefore fail for the year.
             EXPECT_EQ(Text(m.GetYear()), "1999");
             EXPECT_EQ(Text(m.GetReleaseDate()), "1999-12-31");
         }},
        {"Compilation", kMetadataCompilationKey, [] { return CFRef<CFTypeRef>(kCFBooleanTrue); }, "cpil",
         true},
        {"TrackNumber", kMetadataTrackNumberKey, [] { return N(7); }, "trkn",
         json::array({json::array({7, 12})})},
        {"TrackTotal", kMetadataTrackTotalKey, [] { return N(20); }, "trkn",
         json::array({json::array({3, 20})})},
        {"DiscNumber", kMetadataDiscNumberKey, [] { return N(2); }, "disk",
         json::array({json::array({2, 2})})},
        {"DiscTotal", kMetadataDiscTotalKey, [] { return N(4); }, "disk", json::array({json::array({1, 4})})},
        {"Lyrics", kMetadataLyricsKey, [] { return S("La la"); }, Nam("lyr"), {"La la"}},
        {"BPM", kMetadataBPMKey, [] { return N(98); }, "tmpo", {98}},
        {"Comment", kMetadataCommentKey, [] { return S("New comment"); }, Nam("cmt"), {"New comment"}},
        {"ISRC", kMetadataISRCKey, [] { return S("USRC17607839"); }, kFreeForm + "ISRC", {"USRC17607839"}},
        {"MusicBrainzReleaseID",
         kMetadataMusicBrainzReleaseIDKey,
         [] { return S("0a1b2c3d-0000-4000-8000-000000000001"); },
         kFreeForm + "MusicBrainz Album Id",
         {"0a1b2c3d-0000-4000-8000-000000000001"}},
        {"MusicBrainzRecordingID",
         kMetadataMusicBrainzRecordingIDKey,
         [] { return S("0a1b2c3d-0000-4000-8000-000000000002"); },
         kFreeForm + "MusicBrainz Track Id",
         {"0a1b2c3d-0000-4000-8000-000000000002"}},
        {"TitleSortOrder", kMetadataTitleSortOrderKey, [] { return S("ts"); }, "sonm", {"ts"}},
        {"AlbumTitleSortOrder", kMetadataAlbumTitleSortOrderKey, [] { return S("as"); }, "soal", {"as"}},
        {"ArtistSortOrder", kMetadataArtistSortOrderKey, [] { return S("ars"); }, "soar", {"ars"}},
        {"AlbumArtistSortOrder", kMetadataAlbumArtistSortOrderKey, [] { return S("aas"); }, "soaa", {"aas"}},
        {"ComposerSortOrder", kMetadataComposerSortOrderKey, [] { return S("cs"); }, "soco", {"cs"}},
        {"Grouping", kMetadataGroupingKey, [] { return S("G"); }, Nam("grp"), {"G"}},
        {"ReplayGainReferenceLoudness",
         kReplayGainReferenceLoudnessKey,
         [] { return F(89.0f); },
         kFreeForm + "replaygain_reference_loudness",
         {"89.0 dB"}},
        {"ReplayGainTrackGain",
         kReplayGainTrackGainKey,
         [] { return F(-6.5f); },
         kFreeForm + "replaygain_track_gain",
         {"-6.50 dB"}},
        {"ReplayGainTrackPeak",
         kReplayGainTrackPeakKey,
         [] { return F(0.988f); },
         kFreeForm + "replaygain_track_peak",
         {"0.98800000"}},
        {"ReplayGainAlbumGain",
         kReplayGainAlbumGainKey,
         [] { return F(2.1f); },
         kFreeForm + "replaygain_album_gain",
         {"+2.10 dB"}},
        {"ReplayGainAlbumPeak",
         kReplayGainAlbumPeakKey,
         [] { return F(0.5f); },
         kFreeForm + "replaygain_album_peak",
         {"0.50000000"}},
        {"ContentRating",
         kiTunMOVIRatingKey,
         [] { return S("mpaa|PG|200|"); },
         kFreeForm + "iTunEXTC",
         {"mpaa|PG|200|"}},
        {"HdVideo", kiTunMOVIHdVideoKey, [] { return N(1); }, "hdvd", {1}},
        {"LongDescription", kMetadataDescriptionKey, [] { return S("Long"); }, "ldes", {"Long"}},
        {"ShortDescription", kMetadataShortDescriptionKey, [] { return S("Short"); }, "desc", {"Short"}},
        {"Copyright", kMetadataCopyrightKey, [] { return S("(c) 1999"); }, "cprt", {"(c) 1999"}},
        {"MediaType", kMetadataMediaTypeKey, [] { return N(10); }, "stik", {10}},
        {"TVShow", kMetadataTVShowKey, [] { return S("Show"); }, "tvsh", {"Show"}},
        {"TVShowNetwork", kMetadataTVShowNetworkKey, [] { return S("Net"); }, "tvnn", {"Net"}},
        {"EpisodeNumber", kMetadataEpisodeNumberKey, [] { return S("S01E02"); }, "tven", {"S01E02"}},
        {"TVEpisode", kMetadataTVEpisodeKey, [] { return N(2); }, "tves", {2}},
        {"TVSeason", kMetadataTVSeasonKey, [] { return N(1); }, "tvsn", {1}},
        {"PodcastURL",
         kMetadataPodcastURLKey,
         [] { return S("http://feed.example/x"); },
         "purl",
         {"http://feed.example/x"}},
        {"PodcastIdentifier",
         kMetadataPodcastIdentifierKey,
         [] { return S("episode-7"); },
         "egid",
         {"episode-7"}},
        {"IsPodcast", kMetadataIsPodcastKey, [] { return N(1); }, "pcst", true},
        // mutagen does not list "itnu": its box is looked for in the bytes.
        {"IsiTunesU", kMetadataIsiTunesUKey, [] { return N(1); }, "bytes:itnu", nullptr},
        {"iTunesAccount",
         kMetadataiTunesAccountKey,
         [] { return S("buyer@example.com"); },
         "apID",
         {"buyer@example.com"}},
        {"iTunesAccountType", kMetadataiTunesAccountTypeKey, [] { return N(1); }, "akID", {1}},
        {"iTunesCountry", kMetadataiTunesCountryKey, [] { return N(143441); }, "sfID", {143441}},
        {"Actors", kiTunMOVIActorsKey, [] { return People("Actor A"); }, kFreeForm + "iTunMOVI", nullptr},
        {"Directors", kiTunMOVIDirectorsKey, [] { return People("Director D"); }, kFreeForm + "iTunMOVI",
         nullptr},
        {"Codirectors", kiTunMOVICodirectorsKey, [] { return People("Codirector C"); },
         kFreeForm + "iTunMOVI", nullptr},
        {"Producers", kiTunMOVIProducersKey, [] { return People("Producer P"); }, kFreeForm + "iTunMOVI",
         nullptr},
        {"Screenwriters", kiTunMOVIScreenwritersKey, [] { return People("Writer W"); },
         kFreeForm + "iTunMOVI", nullptr},
        {"Studio", kiTunMOVIStudioKey, [] { return S("Studio S"); }, kFreeForm + "iTunMOVI", nullptr},
        {"CopyWarning", kiTunMOVICopyWarningKey, [] { return S("Warning W"); }, kFreeForm + "iTunMOVI",
         nullptr},
        // No MPEG-4 item holds these: the save says so. A rating of 0 is no
        // rating, which a file without one already holds.
        {"Rating", kMetadataRatingKey, [] { return N(80); }, "", nullptr},
        {"RatingZero", kMetadataRatingKey, [] { return N(0); }, "nothing", nullptr,
         [](const MP4Metadata &m) { EXPECT_EQ(m.GetRating(), nullptr); }},
        {"MCN", kMetadataMCNKey, [] { return S("0123456789012"); }, "", nullptr},
        // A value of a type the item cannot hold is refused, not taken for a removal.
        {"TitleOfTheWrongType", kMetadataTitleKey, [] { return N(5); }, "", nullptr},
        {"TrackNumberOfTheWrongType", kMetadataTrackNumberKey, [] { return S("5"); }, "", nullptr},
        {"AdditionalMetadata", kMetadataAdditionalMetadataKey, [] { return Dictionary(); }, "", nullptr},
    };
}

TEST(EngineMP4Save, EverySettableKeyLandsOrTheSaveSaysNo) {
    for (const KeyCase &c : KeyCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Each row starts from a new copy of the sample, so no row sees another's edit and the
        // expected pairs hold whatever the order of the rows.
        const fs::path file = dir.copy(FixturePath("sample.m4a"));
        const auto bytes = vmtest::ReadFileBytes(file);
        const json before = MutagenItems(file);
        auto m = Read(file);
        // Held in a variable because it is needed twice: for setting, and further down for
        // comparing with what the fresh read gives.
        CFRef<CFTypeRef> value = c.value();
        m->SetValue(c.key, value.get());
        CFRef<CFErrorRef> error;
        const bool saved = m->WriteMetadata(error.out());
        if (c.item.empty()) {
            EXPECT_FALSE(saved);
            ASSERT_NE(error.get(), nullptr);
            CFRef<CFStringRef> reason = CFRef<CFStringRef>::adopt(CFErrorCopyFailureReason(error.get()));
            // A refusal must tell the caller which value was at fault, so the failure reason has
            // to contain the key's own text. The null check above has to stop the test first, as
            // the reason is taken from the error.
            EXPECT_NE(Text(reason.get()).find(Text(c.key)), std::string::npos) << Text(reason.get());
            EXPECT_EQ(vmtest::ReadFileBytes(file), bytes);
            continue;
        }
        ASSERT_TRUE(saved) << (error ? Text(CFErrorCopyDescription(error.get())) : "");
        // The check uses a new object read from disk. The one that was saved could still answer
        // from its own memory and would prove nothing about the file.
        auto fresh = Read(file);
        if (c.check)
            c.check(*fresh);
        else
            EXPECT_TRUE(fresh->GetValue(c.key) && CFEqual(fresh->GetValue(c.key), value.get()))
                << "fresh read of " << Text(c.key);
        json items = MutagenItems(file);
        if (c.item == "nothing") {
            // The save reports success here, so it is the items that show nothing was written for
            // the key.
            EXPECT_EQ(items, before);
            continue;
        }
        if (c.item.rfind("bytes:", 0) == 0) {
            // The item box with one data box of an integer 1.
            const std::string box = c.item.substr(6) + std::string("\0\0\0\x11"
                                                                   "data\0\0\0\x15\0\0\0\0\x01",
                                                                   17);
            const auto data = vmtest::ReadFileBytes(file);
            EXPECT_NE(std::string(data.begin(), data.end()).find(box), std::string::npos);
            EXPECT_EQ(items, before);
            continue;
        }
        ASSERT_TRUE(items.contains(c.item)) << c.item;
        {
            // TagLib finds the item too.
            TagLib::MP4::File taglib(file.c_str(), false);
            ASSERT_TRUE(taglib.isValid());
            EXPECT_TRUE(taglib.tag()->contains(TagLib::String(c.item, TagLib::String::UTF8)))
                << "TagLib: " << c.item;
        }
        if (!c.stored.is_null()) {
            json expected = c.stored.is_array() ? c.stored : json::array({c.stored});
            EXPECT_EQ(items[c.item], expected) << c.item;
        }
        // Nothing else changed.
        json rest = items, restBefore = before;
        // The row's item is taken out of both sides, whether the sample had it before or not; what
        // remains must be equal. This catches a save that drops or alters a neighbouring item.
        rest.erase(c.item);
        restBefore.erase(c.item);
        if (c.item == Nam("day")) restBefore.erase(Nam("day"));
        EXPECT_EQ(rest, restBefore);
    }
}

TEST(EngineMP4Save, RemovedValuesLeaveTheFile) {
    TempDir dir;
    const fs::path file = dir.copy(MP4Fixture("items.m4a"));
    auto m = Read(file);
    // A null value asks for removal. Track number and total share the one trkn item, so both are
    // removed here before it is expected to be gone.
    for (CFStringRef key : {kMetadataTVShowKey, kMetadataTrackNumberKey, kMetadataTrackTotalKey,
                            kMetadataIsPodcastKey, kMetadataiTunesCountryKey, kReplayGainTrackGainKey})
        m->SetValue(key, nullptr);
    ASSERT_TRUE(m->WriteMetadata(nullptr));
    const json items = MutagenItems(file);
    for (const std::string &gone :
         std::vector<std::string>{"tvsh", "trkn", "pcst", "sfID", kFreeForm + "replaygain_track_gain"})
        EXPECT_FALSE(items.contains(gone)) << gone;
    // The neighbours must stay: disk is a pair like trkn, tvnn sits beside tvsh, and akID beside
    // sfID. A removal that took a whole group would fail here.
    for (const std::string &kept : std::vector<std::string>{"disk", "tvnn", "akID", "cnID", Nam("too")})
        EXPECT_TRUE(items.contains(kept)) << kept;
}

// ---- iTunMOVI ---------------------------------------------------------------------

TEST(EngineMP4Save, MovieChangesMergeIntoTheStoredDictionary) {
    TempDir dir;
    // The stored dictionary has one entry this test replaces (studio) and two it leaves alone
    // (cast and asset-info). The directors list is not there yet, so the merge has to add as well
    // as replace.
    const std::string plist =
        XMLPlist("<dict><key>cast</key><array><dict><key>name</key><string>Actor A</string></dict></array>"
                 "<key>asset-info</key><dict><key>flavor</key><string>1:640x480</string></dict>"
                 "<key>studio</key><string>Old Studio</string></dict>");
    const fs::path file = Edit(dir, FixturePath("sample.m4a"), "movie.m4a", {"item", "iTunMOVI", Hex(plist)});
    auto m = Read(file);
    m->SetStudio(Str("New Studio"));
    // The temporary that People returns lives until the end of this statement, so the pointer is
    // good for the whole call.
    m->SetValue(kiTunMOVIDirectorsKey, People("Director D").get());
    ASSERT_TRUE(m->WriteMetadata(nullptr));

    const json items = MutagenItems(file);
    // Exactly one value: the change goes into the stored text and is not added as a second one
    // next to it.
    ASSERT_EQ(items[kFreeForm + "iTunMOVI"].size(), 1u);
    const std::string text = items[kFreeForm + "iTunMOVI"][0];
    for (const char *kept : {"asset-info", "1:640x480", "Actor A", "New Studio", "Director D"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
    // Without this line a merge that kept both studios would pass, as the loop above looks just
    // for what must be present.
    EXPECT_EQ(text.find("Old Studio"), std::string::npos);
    auto fresh = Read(file);
    EXPECT_EQ(Text(fresh->GetStudio()), "New Studio");
    EXPECT_NE(fresh->GetActors(), nullptr);
}

TEST(EngineMP4Save, MovieChangesOnAnUnreadableDictionaryAreRefused) {
    // The stored item cannot be merged into: replacing it would lose it.
    TempDir dir;
    const fs::path file =
        Edit(dir, FixturePath("sample.m4a"), "movie.m4a", {"item", "iTunMOVI", Hex("not a plist")});
    // Taken after Edit has planted the text, so the unreadable item is part of what must survive.
    const auto bytes = vmtest::ReadFileBytes(file);
    auto m = Read(file);
    m->SetStudio(Str("New Studio"));
    CFRef<CFErrorRef> error;
    EXPECT_FALSE(m->WriteMetadata(error.out()));
    EXPECT_NE(error.get(), nullptr);
    EXPECT_EQ(vmtest::ReadFileBytes(file), bytes);
}

// ---- refused rewrites ----------------------------------------------------------------

TEST(EngineMP4Save, UnreadableLayoutsAreNotRewritten) {
    const struct {
        // The fixture is a name in the mp4 folder; the text beside it is shown when a check fails.
        const char *fixture;
        const char *why;
    } cases[] = {
        {"badilst.m4a", "an item box too small for its header, with an item after it"},
        {"truncated-mdat.m4a", "media data cut short"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        const fs::path file = dir.copy(MP4Fixture(c.fixture));
        const auto bytes = vmtest::ReadFileBytes(file);
        auto m = Read(file);
        // Too long for any room the file has: the whole file would be rewritten.
        m->SetTitle(Str(std::string(5000, 't')));
        CFRef<CFErrorRef> error;
        EXPECT_FALSE(m->WriteMetadata(error.out()));
        EXPECT_NE(error.get(), nullptr);
        // A failed save keeps the edit pending in the object, so the caller still sees that there
        // is something to save.
        EXPECT_TRUE(m->HasUnsavedChanges());
        EXPECT_EQ(vmtest::ReadFileBytes(file), bytes);
    }
}

// ---- one commit ----------------------------------------------------------------------

TEST(EngineMP4Save, AFailureBeforeTheStoreWritesNothing) {
    // Free-form items are handed to the layer before the tag record; a text
    // of the record that does not convert fails the save with none written.
    TempDir dir;
    const fs::path file = dir.copy(FixturePath("sample.m4a"));
    const auto bytes = vmtest::ReadFileBytes(file);
    auto m = Read(file);
    // These three go to free-form items: ISRC, the album gain and iTunMOVI. The title set after
    // them is what makes the save fail.
    m->SetISRC(Str("USRC17607839"));
    m->SetValue(kReplayGainAlbumGainKey, F(-1.0f).get());
    m->SetStudio(Str("Studio"));
    // 0xD800 is the first half of a surrogate pair and has no second half here. Such text has no
    // valid UTF-8 form, so the title cannot be converted, although the string object itself can be
    // made.
    const UniChar lone[] = {'a', 0xD800};
    m->SetTitle(CFRef<CFStringRef>::adopt(CFStringCreateWithCharacters(kCFAllocatorDefault, lone, 2)));
    EXPECT_FALSE(m->WriteMetadata(nullptr));
    EXPECT_EQ(vmtest::ReadFileBytes(file), bytes);
}

// Runs the save in a child whose file-size limit stops any write past limit.
bool SaveUnderFileSizeLimit(const fs::path &file, rlim_t limit,
                            const std::function<void(MP4Metadata &)> &edit) {
    // The limit and the signal setting belong to a process, and a lowered hard limit cannot in
    // general be raised again. Doing this in a child leaves the test process and the tests after
    // it unaffected.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // By default a write past the limit kills the process. With the signal ignored the write
        // fails with an error instead, so the save gets to handle it and clean up, which is what
        // the caller of this function checks.
        std::signal(SIGXFSZ, SIG_IGN);
        // Reading and editing are done before the limit is set, so that only the save runs under
        // it. The child leaves through _exit, which runs no exit handlers and so none of the test
        // program's own.
        auto m = Read(file);
        edit(*m);
        struct rlimit r {
            limit, limit
        };
        ::setrlimit(RLIMIT_FSIZE, &r);
        ::_exit(m->WriteMetadata(nullptr) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // True just for a child that ended by itself with 0, meaning the save succeeded. A child that
    // a signal ended counts as a failed save, the same as exit code 1.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(EngineMP4Save, AWriteCutShortLeavesTheFileAsItWas) {
    for (const char *fixture : {"sample.m4a", "sample-movielast.m4a"}) {
        SCOPED_TRACE(fixture);
        TempDir dir;
        const fs::path file = dir.copy(FixturePath(fixture));
        const auto bytes = vmtest::ReadFileBytes(file);
        // The shorter title alone would fit where the movie box is; the long
        // studio needs a new file, which the limit stops.
        const bool saved = SaveUnderFileSizeLimit(file, bytes.size() + 100, [](MP4Metadata &m) {
            m.SetTitle(Str("New title"));
            m.SetISRC(Str("USRC17607839"));
            m.SetValue(kReplayGainTrackGainKey, F(-3.0f).get());
            m.SetStudio(Str(std::string(20000, 's')));
        });
        EXPECT_FALSE(saved);
        EXPECT_EQ(vmtest::ReadFileBytes(file), bytes);
        // The copy has to be the sole entry left in the folder: a partly written new file next to
        // it would make the count 2.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

// ---- technical values against ffprobe ---------------------------------------------

json FirstAudioStream(const fs::path &file) {
    auto result =
        vmtest::RunCommand({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=sample_rate,channels,duration,bit_rate", "-of", "json", file.string()});
    // Failure and a file without an audio stream both give a null json, so callers test is_object
    // before they look up a field.
    if (result.exitStatus != 0) return nullptr;
    json streams = json::parse(result.out)["streams"];
    return streams.empty() ? json() : streams[0];
}

// ffprobe writes the sample rate, duration and bit rate as quoted text but the channel count as a
// number; both forms come out as a double. Text that does not begin with a number makes std::stod
// throw.
double NumberOf(const json &value) {
    return value.is_string() ? std::stod(value.get<std::string>()) : value.get<double>();
}

TEST(EngineMP4Technical, FirstAudioStreamAsFfprobeSeesIt) {
    if (!vmtest::HaveProgram("ffprobe")) GTEST_SKIP() << "no ffprobe";
    for (const fs::path &file : MPEG4Files()) {
        SCOPED_TRACE(file.string());
        const json stream = FirstAudioStream(file);
        if (!stream.is_object() || !stream.contains("duration")) continue; // no audio ffprobe can time
        bool read = false;
        auto m = Read(file, &read);
        if (!read) continue;
        EXPECT_EQ(Number(m->GetSampleRate()), NumberOf(stream["sample_rate"]));
        EXPECT_EQ(Number(m->GetChannelsPerFrame()), NumberOf(stream["channels"]));
        // Whole seconds (the remainder dropped) of a duration within 1% of
        // ffprobe's.
        const double seconds = NumberOf(stream["duration"]);
        // For 10.5 seconds the bounds are floor(10.395) = 10 and 10.605, so 10 passes and 11 does
        // not. For half a second the lower bound is 0, which is what dropping the remainder gives.
        EXPECT_GE(Number(m->GetDuration()), std::floor(seconds * 0.99));
        EXPECT_LE(Number(m->GetDuration()), seconds * 1.01);
    }
}

TEST(EngineMP4Technical, VideoFirstFileDescribesItsSound) {
    auto m = Read(MP4Fixture("video-first.m4v"));
    // The format, sample rate and channels must come from the sound track even though it is not
    // the first; the kind alone follows track order.
    EXPECT_EQ(Text(m->GetFormatName()), "AAC");
    EXPECT_EQ(Text(m->GetKind()), "mp4v") << "the kind is the first track's";
    EXPECT_EQ(Number(m->GetSampleRate()), 44100); // not the video's 12800
    EXPECT_EQ(Number(m->GetChannelsPerFrame()), 2);
}

TEST(EngineMP4Technical, AppleLosslessBitRateIsTheStreamRate) {
    if (!vmtest::HaveProgram("ffprobe")) GTEST_SKIP() << "no ffprobe";
    for (const fs::path &file : {MP4Fixture("silent-alac.m4a"), FixturePath("sample-alac.m4a")}) {
        SCOPED_TRACE(file.string());
        const json stream = FirstAudioStream(file);
        ASSERT_TRUE(stream.is_object());
        // ffprobe gives bits per second, the engine thousands of them.
        const double kbps = NumberOf(stream["bit_rate"]) / 1000.0;
        auto m = Read(file);
        EXPECT_EQ(Text(m->GetFormatName()), "Apple Lossless");
        // The tolerance is 1% plus a fixed 0.01. At 800 kbps that is 8.01; for a silent file,
        // whose rate can be very low, the fixed part keeps the window from shrinking to almost
        // nothing.
        EXPECT_NEAR(Number(m->GetBitrate()), kbps, kbps * 0.01 + 0.01);
    }
}

} // namespace

namespace {

TEST(EngineMP4Save, PicturesAreWrittenOnlyWhenChangedAndKeepTheirDataType) {
    TempDir dir;
    const fs::path file = dir.copy(FixturePath("sample.m4a"));
    // A PNG labelled JPEG, as some programs store it, then a JPEG.
    Mutagen(file, "covers = list(f['covr'])\n"
                  "f['covr'] = [MP4Cover(bytes(covers[1]), MP4Cover.FORMAT_JPEG), covers[0]]");
    // Taken after the covers were swapped and relabelled, so the wrong label is part of the
    // baseline. From here on the first cover is the PNG marked as JPEG and the second the sample's
    // original first cover.
    const json before = vmtest::TagDumpJson(file);

    auto unchanged = Read(file);
    unchanged->SetTitle(Str("Title only"));
    ASSERT_TRUE(unchanged->WriteMetadata(nullptr));
    // The comparison covers the whole covr list, so a title edit that wrote the pictures again
    // with corrected labels or in another order would fail.
    EXPECT_EQ(vmtest::TagDumpJson(file)["tags"]["mp4"]["covr"], before["tags"]["mp4"]["covr"]);

    auto m = Read(file);
    // Must stop the test on a wrong count, since the next line takes the second picture by index.
    ASSERT_EQ(m->GetAttachedPictures().size(), 2u);
    // Removing the second picture changes the list, so this save does have to write covers. The
    // one that stays is the mislabelled PNG, the case where working out the type from the image
    // data would alter the stored label.
    m->RemoveAttachedPicture(m->GetAttachedPictures()[1]);
    ASSERT_TRUE(m->WriteMetadata(nullptr));
    const json covers = vmtest::TagDumpJson(file)["tags"]["mp4"]["covr"];
    ASSERT_EQ(covers.size(), 1u);
    // Equal to the first entry of the baseline, label included: the picture is carried over as it
    // was stored.
    EXPECT_EQ(covers[0], before["tags"]["mp4"]["covr"][0]);
}

} // namespace
