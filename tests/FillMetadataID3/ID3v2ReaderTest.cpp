// Reading ID3v2 tags into the metadata dictionary.

#include <gtest/gtest.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/popularimeterframe.h>
#include <taglib/relativevolumeframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unknownframe.h>
#include <taglib/unsynchronizedlyricsframe.h>

#include "ID3TestSupport.h"
#include "RireVoradove/FillMetadata/AddID3v2TagToDictionary.h"
#include "RireVoradove/FillMetadata/TagLibStringUtilities.h"

using namespace id3test;
using TagLib::ID3v2::RelativeVolumeFrame;

namespace {

// Builds ID3v2 tags in memory, frame by frame, and checks which dictionary entries and pictures
// the reader makes of them. The Add helpers put frames into a tag, Reader collects the result, and
// most tests run a table of cases with a new tag and a new Reader for each, so that no value
// carries over. No file is involved, so the frames are seen just as they were built. Expected
// values are often optional: nullopt means that the key must be absent, which is not the same as
// zero or an empty string.
void AddText(TagLib::ID3v2::Tag &tag, const char *id, const std::string &text,
             TagLib::String::Type encoding = TagLib::String::UTF8) {
    // The tag takes ownership of frames passed to addFrame and deletes them with itself, so the
    // helpers here allocate without a matching delete.
    auto frame = new TagLib::ID3v2::TextIdentificationFrame(id, encoding);
    // The UTF-8 argument says how to decode the source bytes and is separate from the frame's own
    // encoding. Without it TagLib would read them as Latin-1, and the é in Café would turn into
    // two characters.
    frame->setText(TagLib::String(text, TagLib::String::UTF8));
    tag.addFrame(frame);
}

// Description and value are converted as Latin-1, which is enough for the plain ASCII names and
// numbers used here. Other characters would need the explicit decoding that AddText does.
void AddUserText(TagLib::ID3v2::Tag &tag, const char *description, const char *value) {
    tag.addFrame(new TagLib::ID3v2::UserTextIdentificationFrame(description, TagLib::StringList(value),
                                                                TagLib::String::Latin1));
}

// An empty channel list is allowed and gives a frame without any adjustment, a case the reader has
// to cope with. TagLib keeps adjustments in steps of 1/512 dB, so multiples of a half, such as
// -6.5, are held exactly and can be compared for equality.
void AddRelativeVolume(TagLib::ID3v2::Tag &tag, const char *identification,
                       std::vector<std::pair<RelativeVolumeFrame::ChannelType, float>> channels) {
    auto frame = new RelativeVolumeFrame();
    frame->setIdentification(identification);
    for (auto [channel, adjustment] : channels)
        frame->setVolumeAdjustment(adjustment, channel);
    tag.addFrame(frame);
}

// A frame that TagLib keeps as raw bytes, under any identifier.
void AddUnknown(TagLib::ID3v2::Tag &tag, const char *id) {
    // Assembles a complete frame of 13 bytes: a ten-byte header of identifier, size and flags,
    // then the three bytes of abc. The size field counts the body alone, hence 3, and must be
    // changed together with it.
    TagLib::ByteVector data(id);
    data.append(TagLib::ByteVector::fromUInt(3)); // size (synchsafe and plain agree below 128)
    data.append(TagLib::ByteVector(2, '\0'));     // flags
    data.append("abc");
    tag.addFrame(new TagLib::ID3v2::UnknownFrame(data));
}

// Collects the result of one read. The dictionary starts empty but can be filled before Read to
// test what happens to earlier values, and the pictures are deleted together with this object.
struct Reader {
    CFRef<CFMutableDictionaryRef> dictionary = NewDictionary();
    PictureList pictures;
    bool Read(const TagLib::ID3v2::Tag &tag) {
        return AddID3v2TagToDictionary(dictionary, pictures.pictures, &tag);
    }
};

} // namespace

// A missing dictionary or tag is refused with false before anything changes. The vector starts
// with one picture because a successful read drops earlier contents; finding it still there shows
// that the refusal comes before that step.
TEST(ID3v2Reader, NullArguments) {
    TagLib::ID3v2::Tag tag;
    tag.setTitle("x");
    auto d = NewDictionary();
    auto *kept = new AttachedPicture();
    std::vector<AttachedPicture *> pictures{kept};
    EXPECT_FALSE(AddID3v2TagToDictionary(nullptr, pictures, &tag));
    EXPECT_FALSE(AddID3v2TagToDictionary(d, pictures, nullptr));
    EXPECT_EQ(CFDictionaryGetCount(d), 0);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0], kept);
    // The vector holds plain pointers and the refused calls left this one alone, so it is still
    // the test's to delete.
    delete kept;
}

// Covers the fields that TagLib's common tag interface offers. The year goes in as the number 2001
// but is stored as a string, unlike the track and disc numbers.
TEST(ID3v2Reader, GenericFieldsFirst) {
    TagLib::ID3v2::Tag tag;
    tag.setTitle(TagLib::String("Tïtle", TagLib::String::UTF8));
    tag.setArtist("Artist");
    tag.setAlbum("Album");
    tag.setComment("Comment");
    tag.setGenre("Jazz");
    tag.setYear(2001);
    Reader r;
    ASSERT_TRUE(r.Read(tag));
    EXPECT_EQ(StringAt(r.dictionary, kMetadataTitleKey), "Tïtle");
    EXPECT_EQ(StringAt(r.dictionary, kMetadataArtistKey), "Artist");
    EXPECT_EQ(StringAt(r.dictionary, kMetadataAlbumTitleKey), "Album");
    EXPECT_EQ(StringAt(r.dictionary, kMetadataCommentKey), "Comment");
    EXPECT_EQ(StringAt(r.dictionary, kMetadataGenreKey), "Jazz");
    EXPECT_EQ(StringAt(r.dictionary, kMetadataYearKey), "2001");
}

// Pairs each frame identifier with its key, and varies the encoding to show that it has no
// influence on the stored string.
TEST(ID3v2Reader, TextFrames) {
    struct Case {
        const char *id;
        CFStringRef key;
        TagLib::String::Type encoding;
    };
    const Case cases[] = {
        {"TCOM", kMetadataComposerKey, TagLib::String::Latin1},
        {"TPE2", kMetadataAlbumArtistKey, TagLib::String::UTF16},
        {"TSRC", kMetadataISRCKey, TagLib::String::Latin1},
        {"TSOT", kMetadataTitleSortOrderKey, TagLib::String::UTF8},
        {"TSOA", kMetadataAlbumTitleSortOrderKey, TagLib::String::UTF16BE},
        {"TSOP", kMetadataArtistSortOrderKey, TagLib::String::UTF8},
        {"TSO2", kMetadataAlbumArtistSortOrderKey, TagLib::String::UTF8},
        {"TSOC", kMetadataComposerSortOrderKey, TagLib::String::UTF8},
        {"TIT1", kMetadataGroupingKey, TagLib::String::UTF8},
        {"TDRL", kMetadataReleaseDateKey, TagLib::String::Latin1},
        {"TDES", kMetadataDescriptionKey, TagLib::String::UTF8},
        {"TCOP", kMetadataCopyrightKey, TagLib::String::UTF16},
        {"WFED", kMetadataPodcastURLKey, TagLib::String::UTF8},
        {"TGID", kMetadataPodcastIdentifierKey, TagLib::String::UTF8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // Latin-1 cannot hold the Japanese characters, so those cases use an accented letter
        // instead. Appending the identifier makes each text distinct, so a message about a wrong
        // value shows which frame it came from.
        const std::string text = c.encoding == TagLib::String::Latin1 ? std::string("Café ") + c.id
                                                                      : std::string("日本 ✓ ") + c.id;
        TagLib::ID3v2::Tag tag;
        AddText(tag, c.id, text, c.encoding);
        // A second frame with the same identifier must not replace the first or be joined to it.
        AddText(tag, c.id, "second frame");
        Reader r;
        ASSERT_TRUE(r.Read(tag));
        EXPECT_EQ(StringAt(r.dictionary, c.key), text);
    }
}

// Lyrics have a frame class of their own and not the plain text one, so the rule that the first
// frame wins is checked separately. The line break must survive as well.
TEST(ID3v2Reader, FirstLyricsFrameWins) {
    TagLib::ID3v2::Tag tag;
    for (const char *text : {"First lyrics\nline two", "Second lyrics"}) {
        auto frame = new TagLib::ID3v2::UnsynchronizedLyricsFrame(TagLib::String::UTF16);
        frame->setText(text);
        tag.addFrame(frame);
    }
    Reader r;
    ASSERT_TRUE(r.Read(tag));
    EXPECT_EQ(StringAt(r.dictionary, kMetadataLyricsKey), "First lyrics\nline two");
}

// The reader adds to the dictionary it is given. A frame that is present but empty counts as no
// value, so the string put there beforehand stays.
TEST(ID3v2Reader, EmptyTextKeepsEarlierValue) {
    TagLib::ID3v2::Tag tag;
    AddText(tag, "TCOM", "");
    Reader r;
    CFDictionarySetValue(r.dictionary, kMetadataComposerKey, Str("Earlier composer").get());
    ASSERT_TRUE(r.Read(tag));
    EXPECT_EQ(StringAt(r.dictionary, kMetadataComposerKey), "Earlier composer");
}

TEST(ID3v2Reader, NumberAndTotal) {
    struct Case {
        const char *text;
        std::optional<int> number, total;
    };
    // The two sides of the slash are judged separately: in x/12 the number is dropped while 12 is
    // kept as the total, and 3/x gives 3 without a total. Text without a slash is the number
    // alone.
    const Case cases[] = {
        {"7/12", 7, 12},
        {"7", 7, std::nullopt},
        {"/12", std::nullopt, 12},
        {"7/", 7, std::nullopt},
        {"x/12", std::nullopt, 12},
        {"", std::nullopt, std::nullopt},
        {"x", std::nullopt, std::nullopt},
        {"3/x", 3, std::nullopt},
    };
    struct Frame {
        const char *id;
        CFStringRef numberKey, totalKey;
    };
    // Track and disc frames follow the same rules, so each text is run against both with their own
    // pair of keys.
    const Frame frames[] = {{"TRCK", kMetadataTrackNumberKey, kMetadataTrackTotalKey},
                            {"TPOS", kMetadataDiscNumberKey, kMetadataDiscTotalKey}};
    for (const Frame &f : frames) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(f.id) + " \"" + c.text + "\"");
            TagLib::ID3v2::Tag tag;
            AddText(tag, f.id, c.text, TagLib::String::Latin1);
            Reader r;
            ASSERT_TRUE(r.Read(tag));
            // Both sides are optional, so the expected nullopt passes only if the key is missing
            // or holds no number; a stored 0 would fail.
            EXPECT_EQ(IntAt(r.dictionary, f.numberKey), c.number);
            EXPECT_EQ(IntAt(r.dictionary, f.totalKey), c.total);
            if (CFNumberRef n = NumberAt(r.dictionary, f.totalKey)) {
                // IntAt converts whatever number type it finds, so the stored type needs this
                // check of its own.
                EXPECT_EQ(CFNumberGetType(n), kCFNumberIntType);
            }
        }
    }
}

// Tempo and media type are stored only when the entire text is an integer: 120.5 gives nothing,
// not 120. The podcast flags are more lenient and store 0 for text that is no number.
TEST(ID3v2Reader, ParsedIntegers) {
    struct Case {
        const char *id;
        CFStringRef key;
        const char *text;
        std::optional<int> value;
    };
    const Case cases[] = {
        {"TBPM", kMetadataBPMKey, "120", 120},
        {"TBPM", kMetadataBPMKey, "120.5", std::nullopt},
        {"TBPM", kMetadataBPMKey, "fast", std::nullopt},
        {"TMED", kMetadataMediaTypeKey, "6", 6},
        {"TMED", kMetadataMediaTypeKey, "CD", std::nullopt},
        // Podcast flags: 1 for any positive number, else 0, also for text.
        {"PCST", kMetadataIsPodcastKey, "1", 1},
        {"PCST", kMetadataIsPodcastKey, "0", 0},
        {"PCST", kMetadataIsPodcastKey, "5", 1},
        {"PCST", kMetadataIsPodcastKey, "-1", 0},
        {"PCST", kMetadataIsPodcastKey, "yes", 0},
        {"ITNU", kMetadataIsiTunesUKey, "1", 1},
        {"ITNU", kMetadataIsiTunesUKey, "0", 0},
        {"ITNU", kMetadataIsiTunesUKey, "no", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.id) + " \"" + c.text + "\"");
        TagLib::ID3v2::Tag tag;
        AddText(tag, c.id, c.text, TagLib::String::Latin1);
        Reader r;
        ASSERT_TRUE(r.Read(tag));
        EXPECT_EQ(IntAt(r.dictionary, c.key), c.value);
    }

    // Without a frame none of the flags may appear. This keeps an unknown flag distinct from one
    // that is stored as 0 or false.
    TagLib::ID3v2::Tag none;
    Reader r;
    ASSERT_TRUE(r.Read(none));
    EXPECT_EQ(CFDictionaryGetValue(r.dictionary, kMetadataIsPodcastKey), nullptr);
    EXPECT_EQ(CFDictionaryGetValue(r.dictionary, kMetadataIsiTunesUKey), nullptr);
    EXPECT_EQ(CFDictionaryGetValue(r.dictionary, kMetadataCompilationKey), nullptr);
}

// The text is judged as a number, not compared with a single character: 00 is zero and gives false
// too. Empty text and yes are not numbers and leave the flag set, the opposite of what the podcast
// flags do with yes.
TEST(ID3v2Reader, CompilationFrame) {
    // Any TCMP frame marks a compilation, except the text 0 that a cleared flag is written as.
    const std::pair<const char *, CFBooleanRef> cases[] = {
        {"1", kCFBooleanTrue},   {"2", kCFBooleanTrue},  {"", kCFBooleanTrue},
        {"yes", kCFBooleanTrue}, {"0", kCFBooleanFalse}, {"00", kCFBooleanFalse},
    };
    for (auto [text, expected] : cases) {
        SCOPED_TRACE(text);
        TagLib::ID3v2::Tag tag;
        AddText(tag, "TCMP", text, TagLib::String::Latin1);
        Reader r;
        ASSERT_TRUE(r.Read(tag));
        // Comparing pointers works because Core Foundation has exactly one object for each
        // boolean. An absent key gives null and matches neither.
        EXPECT_EQ(CFDictionaryGetValue(r.dictionary, kMetadataCompilationKey), expected);
    }
}

// The rating is passed on unscaled, as the frame's own number from 0 to 255. The lower second
// rating shows that the first frame counts, not the last.
TEST(ID3v2Reader, RatingFromFirstPopularimeter) {
    TagLib::ID3v2::Tag tag;
    for (int rating : {196, 12}) {
        auto frame = new TagLib::ID3v2::PopularimeterFrame();
        frame->setRating(rating);
        tag.addFrame(frame);
    }
    Reader r;
    ASSERT_TRUE(r.Read(tag));
    EXPECT_EQ(IntAt(r.dictionary, kMetadataRatingKey), 196);
}

// TagLib groups frames by identifier, so an UnknownFrame named POPM turns up among the
// popularimeter frames. The reader must check the class of each frame before using it; a plain
// cast on the strength of the identifier would be undefined behaviour.
TEST(ID3v2Reader, FramesOfAnotherClassAreSkipped) {
    TagLib::ID3v2::Tag tag;
    for (const char *id : {"POPM", "RVA2", "APIC"})
        AddUnknown(tag, id);
    Reader r;
    ASSERT_TRUE(r.Read(tag));
    EXPECT_EQ(CFDictionaryGetValue(r.dictionary, kMetadataRatingKey), nullptr);
    EXPECT_EQ(CFDictionaryGetValue(r.dictionary, kReplayGainTrackGainKey), nullptr);
    EXPECT_EQ(CFDictionaryGetValue(r.dictionary, kReplayGainAlbumGainKey), nullptr);
    EXPECT_TRUE(r.pictures.pictures.empty());
}

// Each case gives the user text frames and the five values that should come out. A reference
// loudness of 89.0 accompanies any gain found, but not a peak on its own.
TEST(ID3v2Reader, ReplayGainFromUserText) {
    struct Frame {
        const char *description, *value;
    };
    struct Case {
        const char *name;
        std::vector<Frame> frames;
        // The case table fills these by position, in this order, so a new field belongs at the end
        // or each case must be adapted.
        std::optional<double> trackGain, trackPeak, albumGain, albumPeak, reference;
    };
    const std::nullopt_t none = std::nullopt;
    // Only the fully upper-case and fully lower-case descriptions are known, and the upper-case
    // one wins wherever it stands in the tag: with -1.00 first and +2.50 second the result is 2.5.
    // A leading number is enough, so the dB suffix is ignored. Text without a number is stored as
    // 0.0 and still counts as a gain, so the reference loudness appears there too.
    const std::vector<Case> cases = {
        {"upper-case track gain", {{"REPLAYGAIN_TRACK_GAIN", "-6.48 dB"}}, -6.48, none, none, none, 89.0},
        {"upper-case before lower-case",
         {{"replaygain_track_gain", "-1.00 dB"}, {"REPLAYGAIN_TRACK_GAIN", "+2.50 dB"}},
         2.5,
         none,
         none,
         none,
         89.0},
        {"lower-case alone", {{"replaygain_album_gain", "-3.10 dB"}}, none, none, -3.1, none, 89.0},
        {"all four",
         {{"REPLAYGAIN_TRACK_GAIN", "-6.50 dB"},
          {"REPLAYGAIN_TRACK_PEAK", "0.98800000"},
          {"replaygain_album_gain", "-7.25 dB"},
          {"REPLAYGAIN_ALBUM_PEAK", "1.02 dB"}},
         -6.5,
         0.988,
         -7.25,
         1.02,
         89.0},
        {"peak alone gives no reference loudness",
         {{"replaygain_album_peak", "0.5"}},
         none,
         none,
         none,
         0.5,
         none},
        {"not a number", {{"REPLAYGAIN_TRACK_GAIN", "loud"}}, 0.0, none, none, none, 89.0},
        {"other case is not matched", {{"ReplayGain_Track_Gain", "-2 dB"}}, none, none, none, none, none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TagLib::ID3v2::Tag tag;
        for (const Frame &f : c.frames)
            AddUserText(tag, f.description, f.value);
        Reader r;
        ASSERT_TRUE(r.Read(tag));
        // Exact comparison is possible because the text and the literal in the table stand for the
        // same decimal number and so give the same double.
        EXPECT_EQ(DoubleAt(r.dictionary, kReplayGainTrackGainKey), c.trackGain);
        EXPECT_EQ(DoubleAt(r.dictionary, kReplayGainTrackPeakKey), c.trackPeak);
        EXPECT_EQ(DoubleAt(r.dictionary, kReplayGainAlbumGainKey), c.albumGain);
        EXPECT_EQ(DoubleAt(r.dictionary, kReplayGainAlbumPeakKey), c.albumPeak);
        EXPECT_EQ(DoubleAt(r.dictionary, kReplayGainReferenceLoudnessKey), c.reference);
        for (CFStringRef key : {kReplayGainTrackGainKey, kReplayGainTrackPeakKey, kReplayGainAlbumGainKey,
                                kReplayGainAlbumPeakKey, kReplayGainReferenceLoudnessKey})
            if (CFNumberRef n = NumberAt(r.dictionary, key)) {
                // Values from text are stored as doubles, whereas those from relative volume
                // frames are stored as floats, as RelativeVolumeFrames checks.
                EXPECT_EQ(CFNumberGetType(n), kCFNumberDoubleType);
            }
    }
}

// Relative volume frames are a fallback for the whole tag, not for single values. In the first
// block the track gain from text suppresses the album gain of -3.5, although no text gives an
// album gain.
TEST(ID3v2Reader, RelativeVolumeOnlyWithoutUserTextGain) {
    // A user text gain wins: the relative volume frames are not read at all.
    {
        TagLib::ID3v2::Tag tag;
        AddUserText(tag, "REPLAYGAIN_TRACK_GAIN", "-6.48 dB");
        AddRelativeVolume(tag, "album", {{RelativeVolumeFrame::MasterVolume, -3.5f}});
        Reader r;
        ASSERT_TRUE(r.Read(tag));
        EXPECT_EQ(DoubleAt(r.dictionary, kReplayGainTrackGainKey), -6.48);
        EXPECT_EQ(CFDictionaryGetValue(r.dictionary, kReplayGainAlbumGainKey), nullptr);
    }
    // A peak alone does not count as a gain.
    {
        TagLib::ID3v2::Tag tag;
        AddUserText(tag, "replaygain_album_peak", "0.75");
        AddRelativeVolume(tag, "track", {{RelativeVolumeFrame::MasterVolume, -2.5f}});
        Reader r;
        ASSERT_TRUE(r.Read(tag));
        EXPECT_EQ(DoubleAt(r.dictionary, kReplayGainAlbumPeakKey), 0.75);
        EXPECT_EQ(DoubleAt(r.dictionary, kReplayGainTrackGainKey), -2.5);
        // The gain of -2.5 came from the relative volume frame, and only gains from text bring a
        // reference loudness with them.
        EXPECT_EQ(CFDictionaryGetValue(r.dictionary, kReplayGainReferenceLoudnessKey), nullptr);
    }
}

// Covers the fallback in detail: which key a frame goes to, which of its channels is used, and
// what happens when several frames compete.
TEST(ID3v2Reader, RelativeVolumeFrames) {
    using Channels = std::vector<std::pair<RelativeVolumeFrame::ChannelType, float>>;
    struct Frame {
        const char *identification;
        Channels channels;
    };
    struct Case {
        const char *name;
        std::vector<Frame> frames;
        std::optional<float> trackGain, albumGain;
    };
    const std::nullopt_t none = std::nullopt;
    // The identification track leads to the track gain and any other to the album gain. The master
    // channel is taken first, otherwise the first one present, so 1.5 on the front left channel
    // alone is used. An adjustment of zero stores nothing, unlike a zero from user text. Of two
    // album frames the later one wins, so -2.0 gives way to -4.0, the reverse of the rule for text
    // frames.
    const std::vector<Case> cases = {
        {"track master", {{"track", {{RelativeVolumeFrame::MasterVolume, -6.5f}}}}, -6.5f, none},
        {"zero adjustment stores nothing",
         {{"track", {{RelativeVolumeFrame::MasterVolume, 0.0f}}}},
         none,
         none},
        {"album", {{"album", {{RelativeVolumeFrame::MasterVolume, -3.5f}}}}, none, -3.5f},
        {"any other identification is album",
         {{"normalize", {{RelativeVolumeFrame::MasterVolume, -3.5f}}}},
         none,
         -3.5f},
        {"front channel only", {{"track", {{RelativeVolumeFrame::FrontLeft, 1.5f}}}}, 1.5f, none},
        {"master preferred over the first channel",
         {{"track", {{RelativeVolumeFrame::FrontRight, 4.0f}, {RelativeVolumeFrame::MasterVolume, -1.0f}}}},
         -1.0f,
         none},
        {"no channel at all", {{"track", {}}}, none, none},
        {"later frame replaces earlier",
         {{"album", {{RelativeVolumeFrame::MasterVolume, -2.0f}}},
          {"track", {{RelativeVolumeFrame::MasterVolume, 3.0f}}},
          {"album", {{RelativeVolumeFrame::MasterVolume, -4.0f}}}},
         3.0f,
         -4.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TagLib::ID3v2::Tag tag;
        for (const Frame &f : c.frames)
            AddRelativeVolume(tag, f.identification, f.channels);
        Reader r;
        ASSERT_TRUE(r.Read(tag));
        // Both keys are checked in each case, so a gain stored under the wrong one fails twice:
        // once as missing and once as unexpected.
        for (auto [key, expected] : {std::pair{kReplayGainTrackGainKey, c.trackGain},
                                     std::pair{kReplayGainAlbumGainKey, c.albumGain}}) {
            CFNumberRef n = NumberAt(r.dictionary, key);
            if (!expected) {
                EXPECT_EQ(n, nullptr);
                continue;
            }
            // This has to stop the test, since the calls below need a number object.
            ASSERT_NE(n, nullptr);
            // The number is examined directly and not through DoubleAt, which would convert a
            // float and hide a change of the stored type.
            EXPECT_EQ(CFNumberGetType(n), kCFNumberFloatType);
            float value = 0;
            CFNumberGetValue(n, kCFNumberFloatType, &value);
            EXPECT_EQ(value, *expected);
        }
        EXPECT_EQ(CFDictionaryGetValue(r.dictionary, kReplayGainReferenceLoudnessKey), nullptr);
    }
}

// The back cover comes before the front cover to show that pictures keep the order of the tag and
// are not sorted by type.
TEST(ID3v2Reader, PicturesInTagOrder) {
    TagLib::ID3v2::Tag tag;
    struct Picture {
        TagLib::ID3v2::AttachedPictureFrame::Type type;
        const char *bytes;
        std::optional<std::string> description; // nullopt: TagLib's null string
    };
    // The last two cases tell two kinds of missing description apart: a null string must come back
    // as a null pointer, an empty one as an empty string.
    const Picture pictures[] = {
        {TagLib::ID3v2::AttachedPictureFrame::BackCover, "back bytes", std::string("Back ✓")},
        {TagLib::ID3v2::AttachedPictureFrame::FrontCover, "front bytes", std::nullopt},
        {TagLib::ID3v2::AttachedPictureFrame::BandLogo, "logo", std::string("")},
    };
    for (const Picture &p : pictures) {
        auto frame = new TagLib::ID3v2::AttachedPictureFrame();
        frame->setMimeType("image/png");
        frame->setPicture(TagLib::ByteVector(p.bytes));
        frame->setType(p.type);
        frame->setDescription(p.description ? TagLib::String(*p.description, TagLib::String::UTF8)
                                            : TagLib::StringFromCFString(nullptr));
        tag.addFrame(frame);
    }

    Reader r;
    // What the vector held before is dropped from it, not deleted.
    AttachedPicture earlier;
    // This object lives on the stack, while the picture list deletes whatever it still holds at
    // the end. The test therefore relies on the reader emptying the vector before adding its own
    // pictures.
    r.pictures.pictures.push_back(&earlier);
    ASSERT_TRUE(r.Read(tag));
    ASSERT_EQ(r.pictures.pictures.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        AttachedPicture *picture = r.pictures.pictures[i];
        ASSERT_NE(picture, &earlier);
        // The two enumerations are separate types, so they are compared as integers. They have to
        // agree on the numbers, which are those of the ID3v2 standard.
        EXPECT_EQ(static_cast<int>(picture->GetType()), static_cast<int>(pictures[i].type));
        std::string bytes(pictures[i].bytes);
        EXPECT_EQ(Bytes(picture->GetData()), std::vector<unsigned char>(bytes.begin(), bytes.end()));
        // A null description is compared as a pointer, because converting it to text could blur
        // the difference from an empty one.
        if (pictures[i].description)
            EXPECT_EQ(Text(picture->GetDescription()), *pictures[i].description);
        else
            EXPECT_EQ(picture->GetDescription(), nullptr);
    }
}

// An empty tag is not an error: the reader returns true, adds no default values and leaves the
// earlier title in place. The count of 1 also catches an entry under a key that no other check
// names.
TEST(ID3v2Reader, EmptyTagStoresNothing) {
    TagLib::ID3v2::Tag tag;
    Reader r;
    CFDictionarySetValue(r.dictionary, kMetadataTitleKey, Str("Earlier").get());
    ASSERT_TRUE(r.Read(tag));
    EXPECT_EQ(CFDictionaryGetCount(r.dictionary), 1);
    EXPECT_TRUE(r.pictures.pictures.empty());
}
