// The tag record: fetched as mutagen reads the items, stored so that mutagen,
// TagLib and AtomicParsley read back the new values and nothing else moved.

#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include "MP4TestUtil.h"
#include "Platform/MP4/MP4.h"

using namespace mp4test;
using nlohmann::json;

namespace {

// Pairs an item code with the record member that holds its text, so that one loop can compare
// them. In the codes \251 is the single byte A9; MutagenKey turns a code into the key used by
// mutagen.
struct TextField {
    const char *code;
    const char *MP4Tags::*member;
};
// A text member missing from this table is not compared by ExpectFetchMatchesMutagen. An octal
// escape ends after three digits, so "\251ART" needs no split, unlike the \xA9 literals further
// down. The trailing space in "xid " is part of the four-character code.
const TextField kTextFields[] = {
    {"\251nam", &MP4Tags::name},
    {"\251ART", &MP4Tags::artist},
    {"aART", &MP4Tags::albumArtist},
    {"\251alb", &MP4Tags::album},
    {"\251grp", &MP4Tags::grouping},
    {"\251wrt", &MP4Tags::composer},
    {"\251cmt", &MP4Tags::comments},
    {"\251gen", &MP4Tags::genre},
    {"\251day", &MP4Tags::releaseDate},
    {"tvsh", &MP4Tags::tvShow},
    {"tvnn", &MP4Tags::tvNetwork},
    {"tven", &MP4Tags::tvEpisodeID},
    {"desc", &MP4Tags::description},
    {"ldes", &MP4Tags::longDescription},
    {"\251lyr", &MP4Tags::lyrics},
    {"sonm", &MP4Tags::sortName},
    {"soar", &MP4Tags::sortArtist},
    {"soaa", &MP4Tags::sortAlbumArtist},
    {"soal", &MP4Tags::sortAlbum},
    {"soco", &MP4Tags::sortComposer},
    {"sosn", &MP4Tags::sortTVShow},
    {"cprt", &MP4Tags::copyright},
    {"\251too", &MP4Tags::encodingTool},
    {"\251enc", &MP4Tags::encodedBy},
    {"purd", &MP4Tags::purchaseDate},
    {"keyw", &MP4Tags::keywords},
    {"catg", &MP4Tags::category},
    {"apID", &MP4Tags::iTunesAccount},
    {"xid ", &MP4Tags::xid},
};

// The number members point to integers of different widths; get brings them to one type and keeps
// an absent member apart from a zero.
struct NumberField {
    const char *code;
    std::function<std::optional<uint64_t>(const MP4Tags *)> get;
};
// T is deduced from the member, so one template serves the different widths. A tempo pointing to
// 99 gives 99, a null pointer gives nullopt.
template <typename T> std::function<std::optional<uint64_t>(const MP4Tags *)> Get(const T *MP4Tags::*m) {
    return [m](const MP4Tags *t) { return t->*m ? std::optional<uint64_t>(*(t->*m)) : std::nullopt; };
}
// These codes are plain ASCII, so they serve as mutagen keys without MutagenKey.
const NumberField kNumberFields[] = {
    {"cpil", Get(&MP4Tags::compilation)},       {"pcst", Get(&MP4Tags::podcast)},
    {"hdvd", Get(&MP4Tags::hdVideo)},           {"stik", Get(&MP4Tags::mediaType)},
    {"rtng", Get(&MP4Tags::contentRating)},     {"pgap", Get(&MP4Tags::gapless)},
    {"akID", Get(&MP4Tags::iTunesAccountType)}, {"tmpo", Get(&MP4Tags::tempo)},
    {"tvsn", Get(&MP4Tags::tvSeason)},          {"tves", Get(&MP4Tags::tvEpisode)},
    {"sfID", Get(&MP4Tags::iTunesCountry)},     {"cnID", Get(&MP4Tags::contentID)},
    {"atID", Get(&MP4Tags::artistID)},          {"plID", Get(&MP4Tags::playlistID)},
    {"geID", Get(&MP4Tags::genreID)},           {"cmID", Get(&MP4Tags::composerID)},
};

// Gives the number mutagen reports as a cover's "format". An undefined type falls to 0, but the
// comparison below skips such covers before calling this.
int CoverFormat(MP4TagArtworkType type) {
    switch (type) {
    case MP4_ART_JPEG:
        return 13;
    case MP4_ART_PNG:
        return 14;
    case MP4_ART_BMP:
        return 27;
    case MP4_ART_GIF:
        return 12;
    default:
        return 0;
    }
}

// Every member of a fetched record against mutagen's reading of the file.
void ExpectFetchMatchesMutagen(const fs::path &file) {
    SCOPED_TRACE(file.string());
    json m = MutagenTags(file);
    // A failed assertion leaves this function but not the calling test, which goes on with its
    // next file.
    ASSERT_TRUE(m.is_object()) << "mutagen could not read the file";
    MP4FileHandle h = MP4Read(file.c_str());
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    const MP4Tags *tags = MP4TagsAlloc();
    ASSERT_TRUE(MP4TagsFetch(tags, h));
    for (const auto &f : kTextFields) {
        std::string key = MutagenKey(f.code);
        const char *value = tags->*f.member;
        // Three cases: a string must equal the member, a missing key must leave it null, and a key
        // whose first value is not a string is not compared. Where mutagen lists several values,
        // the first one counts.
        if (m.contains(key) && m[key][0].is_string()) {
            ASSERT_NE(value, nullptr) << key;
            EXPECT_EQ(std::string(value), m[key][0].get<std::string>()) << key;
        } else if (!m.contains(key)) {
            EXPECT_EQ(value, nullptr) << key;
        }
    }
    for (const auto &f : kNumberFields) {
        auto value = f.get(tags);
        if (m.contains(f.code)) {
            // Stops here when there is no value, as the next line dereferences it.
            ASSERT_TRUE(value.has_value()) << f.code;
            EXPECT_EQ(*value, m[f.code][0].get<uint64_t>()) << f.code;
        } else {
            EXPECT_FALSE(value.has_value()) << f.code;
        }
    }
    // The cast lets one loop check both members; it relies on the disk record having index and
    // total laid out as in MP4TagTrack.
    for (auto [code, pair] : {std::pair{"trkn", (const MP4TagTrack *)tags->track},
                              std::pair{"disk", (const MP4TagTrack *)(const void *)tags->disk}}) {
        if (m.contains(code)) {
            ASSERT_NE(pair, nullptr) << code;
            // The first value is a pair of index and total, so track 4 of 10 reads as [4, 10].
            EXPECT_EQ(pair->index, m[code][0][0].get<int>()) << code;
            EXPECT_EQ(pair->total, m[code][0][1].get<int>()) << code;
        } else {
            EXPECT_EQ(pair, nullptr) << code;
        }
    }
    size_t covers = m.contains("covr") ? m["covr"].size() : 0;
    // Has to stop on a difference, as the loop below indexes both lists up to this count.
    ASSERT_EQ(tags->artworkCount, covers);
    for (size_t i = 0; i < covers; ++i) {
        EXPECT_EQ(Hex(tags->artwork[i].data, tags->artwork[i].size), m["covr"][i]["hex"].get<std::string>());
        // mutagen calls a cover of implicit type JPEG.
        if (tags->artwork[i].type != MP4_ART_UNDEFINED) {
            EXPECT_EQ(CoverFormat(tags->artwork[i].type), m["covr"][i]["format"].get<int>());
        }
    }
    MP4TagsFree(tags);
    MP4Close(h);
}

// Ties a handle opened for changing to a record fetched from it. Tests put it in a block of its
// own, so that the destructor has closed the file before they read it back.
struct Modified {
    // Declared before tags and therefore initialised first, whatever the order of the initialiser
    // list.
    MP4FileHandle h;
    const MP4Tags *tags;
    explicit Modified(const fs::path &p) : h(MP4Modify(p.c_str())), tags(MP4TagsAlloc()) {
        // After a failed open the record stays empty. Tests that care assert on h before going on.
        if (h != MP4_INVALID_FILE_HANDLE) MP4TagsFetch(tags, h);
    }
    ~Modified() {
        // Runs on a failed assertion too, since that returns from the test and unwinds the object.
        MP4TagsFree(tags);
        MP4Close(h);
    }
};

} // namespace

// The first loop covers the shared fixtures, the second those made for particular layouts.
TEST(MP4Tags, FetchMatchesMutagen) {
    for (const char *name :
         {"sample.m4a", "sample-alac.m4a", "sample.mp4", "sample.mov", "sample-movielast.m4a"})
        ExpectFetchMatchesMutagen(vmtest::FixturePath(name));
    for (const char *name : {"items.m4a", "base.m4a", "nometa.m4a", "fragmented.m4a"})
        ExpectFetchMatchesMutagen(LayoutFixture(name));
}

TEST(MP4Tags, FetchOfCorpusMatchesMutagen) {
    if (!vmtest::CorpusDir()) GTEST_SKIP() << "no sample corpus";
    for (const auto &file : vmtest::CorpusFiles()) {
        std::string ext = file.extension().string();
        if (ext != ".m4a" && ext != ".mp4" && ext != ".m4v" && ext != ".mov") continue;
        // 64bit.mp4: its items run past the movie box, which mutagen reads
        // on into and this layer does not. non-full-meta.m4a: mutagen reads
        // no tags from a "meta" box without version and flags (TagLib and
        // this layer do).
        if (file.filename() == "64bit.mp4" || file.filename() == "non-full-meta.m4a") continue;
        // Only probes whether the layer opens the file; the comparison opens it again.
        MP4FileHandle h = MP4Read(file.c_str());
        bool readable = h != MP4_INVALID_FILE_HANDLE;
        MP4Close(h);
        // A file that one of the two readers cannot read is passed over, not counted as a failure.
        if (readable && MutagenTags(file).is_object()) ExpectFetchMatchesMutagen(file);
    }
}

// Checks literal values of one fixture, so it does not depend on mutagen's reading as the tests
// above do.
TEST(MP4Tags, FetchDetails) {
    MP4FileHandle h = MP4Read(LayoutFixture("items.m4a").c_str());
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    const MP4Tags *tags = MP4TagsAlloc();
    ASSERT_TRUE(MP4TagsFetch(tags, h));
    EXPECT_STREQ(tags->releaseDate, "2009-04-21T07:00:00Z");
    ASSERT_NE(tags->track, nullptr);
    EXPECT_EQ(tags->track->index, 4);
    EXPECT_EQ(tags->track->total, 10);
    ASSERT_NE(tags->mediaType, nullptr);
    EXPECT_EQ(*tags->mediaType, 10); // TV show
    ASSERT_NE(tags->iTunesCountry, nullptr);
    EXPECT_EQ(*tags->iTunesCountry, 143441u);
    ASSERT_EQ(tags->artworkCount, 2u);
    EXPECT_EQ(tags->artwork[0].type, MP4_ART_JPEG);
    EXPECT_EQ(tags->artwork[1].type, MP4_ART_PNG);
    MP4TagsFree(tags);
    MP4Close(h);
    // A null record is refused. The handle is already closed here, so this has to be decided
    // before it is used.
    EXPECT_FALSE(MP4TagsFetch(nullptr, h));
    const MP4Tags *other = MP4TagsAlloc();
    // A failed fetch returns false and leaves a new record empty, as the next two checks show.
    EXPECT_FALSE(MP4TagsFetch(other, MP4_INVALID_FILE_HANDLE));
    EXPECT_EQ(other->name, nullptr);
    EXPECT_EQ(other->artworkCount, 0u);
    MP4TagsFree(other);
}

// Works on a record without a file: setters must copy what they are given, null must clear a
// member, and invalid arguments must be refused.
TEST(MP4Tags, SettersCopyAndClear) {
    const MP4Tags *tags = MP4TagsAlloc();
    std::string text = "first";
    MP4TagsSetName(tags, text.c_str());
    // Changes the caller's string after the call; a record that kept the pointer could not be
    // relied on to show "first" below.
    text = "changed";
    EXPECT_STREQ(tags->name, "first");
    MP4TagsSetName(tags, nullptr);
    EXPECT_EQ(tags->name, nullptr);
    uint16_t tempo = 99;
    MP4TagsSetTempo(tags, &tempo);
    // The same for a number passed by pointer: the record must still say 99.
    tempo = 1;
    ASSERT_NE(tags->tempo, nullptr);
    EXPECT_EQ(*tags->tempo, 99);
    MP4TagTrack track{3, 0};
    MP4TagsSetTrack(tags, &track);
    EXPECT_EQ(tags->track->index, 3);
    std::vector<uint8_t> image = vmtest::ReadFileBytes(vmtest::FixturePath("cover.png"));
    MP4TagArtwork art{image.data(), uint32_t(image.size()), MP4_ART_UNDEFINED};
    EXPECT_TRUE(MP4TagsAddArtwork(tags, &art));
    EXPECT_TRUE(MP4TagsAddArtwork(tags, &art));
    // Overwrites the first byte of the caller's image. The record must still have 0x89, the first
    // byte of a PNG signature, so it holds its own copy.
    image[0] = 0;
    EXPECT_EQ(static_cast<const uint8_t *>(tags->artwork[0].data)[0], 0x89);
    EXPECT_TRUE(MP4TagsRemoveArtwork(tags, 0));
    EXPECT_EQ(tags->artworkCount, 1u);
    // One cover is left, so index 1 lies just past the end.
    EXPECT_FALSE(MP4TagsRemoveArtwork(tags, 1));
    // A size of 10 without data is refused, so nothing is read through the null pointer.
    MP4TagArtwork bad{nullptr, 10, MP4_ART_JPEG};
    EXPECT_FALSE(MP4TagsAddArtwork(tags, &bad));
    EXPECT_FALSE(MP4TagsAddArtwork(tags, nullptr));
    EXPECT_FALSE(MP4TagsSetName(nullptr, "x"));
    MP4TagsFree(tags);
    MP4TagsFree(nullptr);
}

// Changes, clears and adds members in one store, then checks the result with three independent
// readers. Items that were not touched and the audio packets must come through as they were.
TEST(MP4Tags, StoreWritesChangesAndKeepsEverythingElse) {
    vmtest::TempDir dir;
    auto file = dir.copy(LayoutFixture("items.m4a"));
    json before = MutagenTags(file);
    std::string packets = AudioPacketChecksums(file);
    ASSERT_FALSE(packets.empty());
    auto png = vmtest::ReadFileBytes(vmtest::FixturePath("cover.png"));
    auto jpeg = vmtest::ReadFileBytes(vmtest::FixturePath("cover.jpg"));
    {
        Modified m(file);
        ASSERT_NE(m.h, MP4_INVALID_FILE_HANDLE);
        MP4TagsSetName(m.tags, "New Name \xE2\x9C\x93");
        // Null removes the item, whereas the empty string on the next line keeps one with empty
        // text. The checks on the written file tell the two apart.
        MP4TagsSetArtist(m.tags, nullptr);
        MP4TagsSetComments(m.tags, "");
        MP4TagTrack track{7, 8};
        MP4TagsSetTrack(m.tags, &track);
        uint16_t tempo = 140;
        MP4TagsSetTempo(m.tags, &tempo);
        uint8_t kind = 1;
        MP4TagsSetMediaType(m.tags, &kind);
        MP4TagsSetHDVideo(m.tags, nullptr);
        uint32_t episode = 12;
        MP4TagsSetTVEpisode(m.tags, &episode);
        // Done before the additions, so the former second cover moves to index 0 and the new ones
        // follow at 1 and 2.
        MP4TagsRemoveArtwork(m.tags, 0);
        // The type is left open for both covers, yet they must be stored as PNG and JPEG (14 and
        // 13 below), so it has to be worked out from the image data.
        MP4TagArtwork a{png.data(), uint32_t(png.size()), MP4_ART_UNDEFINED};
        MP4TagArtwork b{jpeg.data(), uint32_t(jpeg.size()), MP4_ART_UNDEFINED};
        MP4TagsAddArtwork(m.tags, &a);
        MP4TagsAddArtwork(m.tags, &b);
        ASSERT_TRUE(MP4TagsStore(m.tags, m.h));
    }
    json after = MutagenTags(file);
    ASSERT_TRUE(after.is_object());
    EXPECT_EQ(after["\xC2\xA9nam"][0], "New Name \xE2\x9C\x93");
    EXPECT_FALSE(after.contains("\xC2\xA9"
                                "ART"));
    EXPECT_EQ(after["\xC2\xA9"
                    "cmt"][0],
              "");
    EXPECT_EQ(after["trkn"][0], json::array({7, 8}));
    EXPECT_EQ(after["tmpo"][0], 140);
    EXPECT_EQ(after["stik"][0], 1);
    EXPECT_EQ(after["tves"][0], 12);
    EXPECT_FALSE(after.contains("hdvd"));
    ASSERT_EQ(after["covr"].size(), 3u);
    EXPECT_EQ(after["covr"][0], before["covr"][1]); // the PNG that was second
    EXPECT_EQ(after["covr"][1]["hex"], Hex(png.data(), png.size()));
    EXPECT_EQ(after["covr"][1]["format"], 14);
    EXPECT_EQ(after["covr"][2]["hex"], Hex(jpeg.data(), jpeg.size()));
    EXPECT_EQ(after["covr"][2]["format"], 13);
    for (const auto &[key, value] : before.items()) {
        // Keys the store was meant to alter or remove; each other key must keep its value,
        // free-form items included.
        static const std::set<std::string> changed = {"\xC2\xA9nam",
                                                      "\xC2\xA9"
                                                      "ART",
                                                      "\xC2\xA9"
                                                      "cmt",
                                                      "trkn",
                                                      "tmpo",
                                                      "stik",
                                                      "hdvd",
                                                      "tves",
                                                      "covr"};
        if (!changed.count(key)) {
            EXPECT_EQ(after[key], value) << key;
        }
    }
    // Two keys are gone and none is new. The other members set above must therefore have had an
    // item before, or the count would not fit.
    EXPECT_EQ(after.size(), before.size() - 2); // artist and HD flag gone
    EXPECT_EQ(AudioPacketChecksums(file), packets);

    // TagLib reads the same.
    TagLib::MP4::File t(file.c_str());
    // TagLib parses the file by itself, so it would notice a structure that mutagen happens to
    // accept.
    ASSERT_TRUE(t.isValid());
    EXPECT_EQ(t.tag()->title().to8Bit(true), "New Name \xE2\x9C\x93");
    EXPECT_TRUE(t.tag()->artist().isEmpty());
    EXPECT_EQ(t.tag()->track(), 7u);
    auto covers = t.tag()->item("covr").toCoverArtList();
    ASSERT_EQ(covers.size(), 3u);
    EXPECT_EQ(covers[1].format(), TagLib::MP4::CoverArt::PNG);
    EXPECT_EQ(covers[2].format(), TagLib::MP4::CoverArt::JPEG);
    // Compares the whole image, so a cover cut short or padded would show.
    EXPECT_EQ(covers[2].data(), TagLib::ByteVector(reinterpret_cast<const char *>(jpeg.data()), jpeg.size()));
    EXPECT_EQ(t.tag()->item("tmpo").toInt(), 140);

    // And AtomicParsley.
    if (vmtest::HaveProgram("AtomicParsley")) {
        auto ap = vmtest::RunCommand({"AtomicParsley", file.string(), "-t"});
        EXPECT_NE(ap.out.find("Atom \"\xC2\xA9nam\" contains: New Name \xE2\x9C\x93"), std::string::npos)
            << ap.out;
        EXPECT_NE(ap.out.find("Atom \"trkn\" contains: 7 of 8"), std::string::npos) << ap.out;
        // The removed artist must not be listed, so here the search has to fail.
        EXPECT_EQ(ap.out.find("Atom \"\xC2\xA9"
                              "ART\""),
                  std::string::npos);
    }
}

TEST(MP4Tags, StoreWithoutChangesLeavesFileAlone) {
    vmtest::TempDir dir;
    auto file = dir.copy(vmtest::FixturePath("sample.m4a"));
    auto bytes = vmtest::ReadFileBytes(file);
    {
        Modified m(file);
        ASSERT_NE(m.h, MP4_INVALID_FILE_HANDLE);
        // Copied first, so that the setter is not handed the very memory it is about to replace.
        std::string same = m.tags->name;
        MP4TagsSetName(m.tags, same.c_str());
        // Succeeds although there is nothing to write: setting a member to its present value does
        // not count as a change.
        EXPECT_TRUE(MP4TagsStore(m.tags, m.h));
    }
    EXPECT_EQ(vmtest::ReadFileBytes(file), bytes);
    // Opening for changing and closing does not touch the file either.
    MP4Close(MP4Modify(file.c_str()));
    EXPECT_EQ(vmtest::ReadFileBytes(file), bytes);
}

// Fetches a record from one file and stores it into another. Members the source lacks are null and
// so delete the target's items, while items outside the record stay.
TEST(MP4Tags, RecordFromAnotherFileIsWrittenWhole) {
    vmtest::TempDir dir;
    auto target = dir.copy(vmtest::FixturePath("sample.m4a"));
    MP4FileHandle src = MP4Read(LayoutFixture("base.m4a").c_str());
    const MP4Tags *tags = MP4TagsAlloc();
    MP4TagsFetch(tags, src);
    // Closed before the store, so the record must not depend on the handle it was fetched from.
    MP4Close(src);
    MP4FileHandle h = MP4Modify(target.c_str());
    // The target was never fetched into this record; the store has to work out the differences
    // from the target itself.
    ASSERT_TRUE(MP4TagsStore(tags, h));
    MP4Close(h);
    MP4TagsFree(tags);
    json m = MutagenTags(target);
    EXPECT_EQ(m["\xC2\xA9nam"][0], "Layout Test");
    EXPECT_EQ(m["trkn"][0], json::array({2, 9}));
    EXPECT_FALSE(m.contains("\xC2\xA9"
                            "alb")); // cleared: base.m4a has no album
    // The covers are replaced, not added to: sample.m4a has two, and one remains.
    EXPECT_EQ(m["covr"].size(), 1u);
    EXPECT_TRUE(m.contains("----:com.apple.iTunes:iTunNORM")); // not a member: kept
}

TEST(MP4Tags, GenreNumberAndText) {
    vmtest::TempDir dir;
    auto file = dir.copy(LayoutFixture("base.m4a"));
    // A genre number alone reads as its ID3v1 name (18: Rock).
    MP4FileHandle h = MP4Modify(file.c_str());
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    const MP4Tags *tags = MP4TagsAlloc();
    MP4TagsFetch(tags, h);
    uint16_t rock = 18;
    MP4TagsSetGenreType(tags, &rock);
    ASSERT_TRUE(MP4TagsStore(tags, h));
    // Fetched again through the same handle, which must already show what was stored.
    MP4TagsFetch(tags, h);
    EXPECT_STREQ(tags->genre, "Rock");
    ASSERT_NE(tags->genreType, nullptr);
    EXPECT_EQ(*tags->genreType, 18);
    // A new genre text replaces the number.
    MP4TagsSetGenre(tags, "Jazz");
    ASSERT_TRUE(MP4TagsStore(tags, h));
    MP4TagsFetch(tags, h);
    EXPECT_STREQ(tags->genre, "Jazz");
    // The record still held 18 when "Jazz" was stored, so the changed text wins over the unchanged
    // number, and the number item is dropped.
    EXPECT_EQ(tags->genreType, nullptr);
    MP4TagsFree(tags);
    MP4Close(h);
    EXPECT_EQ(MutagenTags(file)["\xC2\xA9gen"], json::array({"Jazz"}));
}

// First a store through a read-only handle is refused, then one that rewrites the whole file has
// to keep its permissions.
TEST(MP4Tags, StoreRefusedOnReadOnlyHandleAndKeepsPermissions) {
    vmtest::TempDir dir;
    auto file = dir.copy(vmtest::FixturePath("sample.m4a"));
    MP4FileHandle ro = MP4Read(file.c_str());
    const MP4Tags *tags = MP4TagsAlloc();
    MP4TagsFetch(tags, ro);
    MP4TagsSetName(tags, "x");
    EXPECT_FALSE(MP4TagsStore(tags, ro));
    MP4Close(ro);

    ::chmod(file.c_str(), 0640);
    MP4FileHandle h = MP4Modify(file.c_str());
    // Reuses the record, so this fetch replaces the title "x" left from the refused store.
    MP4TagsFetch(tags, h);
    std::string longName(5000, 'n'); // larger than any padding: the file is rewritten
    MP4TagsSetName(tags, longName.c_str());
    EXPECT_TRUE(MP4TagsStore(tags, h));
    MP4Close(h);
    MP4TagsFree(tags);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits. A file newly created for the
    // rewrite would not have 0640 unless the mode was carried over.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(MutagenTags(file)["\xC2\xA9nam"][0], longName);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(MP4Tags, CoversReaddedWithoutTypeAreNotAChange) {
    // The engine's save removes every cover and adds them back with type 0.
    vmtest::TempDir dir;
    auto file = dir.copy(vmtest::FixturePath("sample.m4a"));
    auto bytes = vmtest::ReadFileBytes(file);
    {
        Modified m(file);
        std::vector<std::vector<uint8_t>> covers;
        for (uint32_t i = 0; i < m.tags->artworkCount; ++i) {
            // The image data belongs to the record, so it is copied out before the covers are
            // removed.
            auto *p = static_cast<const uint8_t *>(m.tags->artwork[i].data);
            covers.emplace_back(p, p + m.tags->artwork[i].size);
        }
        // Removing index 0 moves the rest down, so two covers take two passes.
        while (m.tags->artworkCount > 0)
            MP4TagsRemoveArtwork(m.tags, 0);
        for (auto &c : covers) {
            // The type is left undefined although the file has one. The same image without a type
            // must count as the same cover, or the store below would write.
            MP4TagArtwork art{c.data(), uint32_t(c.size()), MP4_ART_UNDEFINED};
            MP4TagsAddArtwork(m.tags, &art);
        }
        EXPECT_TRUE(MP4TagsStore(m.tags, m.h));
    }
    // Compared after the block has closed the handle, so a write at the close would show as well.
    EXPECT_EQ(vmtest::ReadFileBytes(file), bytes);
}
