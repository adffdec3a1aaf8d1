// APE tags and Vorbis comments of real files: read the fixtures, write new
// values and pictures, save with TagLib, read back, and let mutagen check
// what was written.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/speexfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include "APEXiphTestSupport.h"
#include "Platform/Media/ImageIO.h"
#include "RireVoradove/FillMetadata/AddAPETagToDictionary.h"
#include "RireVoradove/FillMetadata/AddXiphCommentToDictionary.h"
#include "RireVoradove/FillMetadata/SetAPETagFromMetadata.h"
#include "RireVoradove/FillMetadata/SetXiphCommentFromMetadata.h"

using namespace apexiph;
using nlohmann::json;
using vmtest::Hex;

namespace {

// The values every tagged fixture carries.
const char *const kTitle = "Vellumark Sample Ünïcødé 日本";
const char *const kArtist = "Artist Ärtist";
// Also expected after the edits, which leave the album title alone.
const char *const kAlbum = "Album Ålbum";
const char *const kComment = "Comment çà va";

// Runs the script with the file's path as its argument and parses what it prints as JSON.
json RunMutagen(const std::string &script, const vmtest::fs::path &file) {
    vmtest::CommandResult result = vmtest::RunPython(script, {file.string()});
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. The script's
    // error output goes into the failure message, and the early return keeps a failed run's output
    // away from the parser.
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    if (result.exitStatus != 0) return json::object();
    return json::parse(result.out);
}

// Gives the expected bit depth from the image itself, so the tests need no fixed number. The
// result is -1 if the data does not open as an image or has no depth property.
int DepthOf(CFDataRef data) {
    CFRef<CGImageSourceRef> source(CGImageSourceCreateWithData(data, nullptr));
    if (!source) return -1;
    CFRef<CFDictionaryRef> properties(CGImageSourceCopyPropertiesAtIndex(source.get(), 0, nullptr));
    if (!properties) return -1;
    return IntAt(properties.get(), kCGImagePropertyDepth).value_or(-1);
}

// Moves what a reader found into a metadata object, as a format class does.
void Adopt(TestMetadata &metadata, CFDictionaryRef values, PictureList &found) {
    // The values go into the saved state and not in as changes, so that later setter calls act as
    // edits on top of what the file held.
    CFIndex count = CFDictionaryGetCount(values);
    std::vector<const void *> keys(static_cast<size_t>(count)), objects(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(values, keys.data(), objects.data());
    for (CFIndex i = 0; i < count; ++i)
        CFDictionarySetValue(metadata.Saved(), keys[static_cast<size_t>(i)], objects[static_cast<size_t>(i)]);
    for (AttachedPicture *p : found.pictures)
        metadata.AddSavedPicture(p);
    // The metadata object has the pictures now; clearing the list keeps its destructor from
    // deleting them too.
    found.pictures.clear();
}

// The edits every round trip makes.
void Edit(TestMetadata &metadata, CFDataRef jpeg, CFDataRef png) {
    metadata.SetTitle(Str("New Title ✓").get());
    metadata.SetArtist(Str("Nëw Artist").get());
    metadata.SetComment(Str("new comment").get());
    // The track total is not touched, so the 12 from the fixture has to survive beside the new 5.
    metadata.SetTrackNumber(Int(5).get());
    metadata.SetCompilation(kCFBooleanTrue);
    metadata.SetReplayGainAlbumGain(Double(-1.25).get());
    // A null value removes the field; the checks after the save expect it to be absent, not empty.
    metadata.SetGrouping(nullptr);
    // Has to come before the two Attach calls, so that the pictures from the file are gone and the
    // new ones stay.
    metadata.RemoveAllAttachedPictures();
    // The fixtures have the JPEG in front and the PNG at the back. The edit swaps them, so an old
    // picture left in place cannot pass for a new one. The front cover is attached first, which is
    // the order expected later from a Vorbis comment.
    Attach(metadata, png, AttachedPicture::kFrontCover);
    Attach(metadata, jpeg, AttachedPicture::kBackCover, Str("Bäck").get());
}

// Mixes edited values with untouched ones, so that a writer which drops what was not edited fails
// as well.
void ExpectEditedValues(CFDictionaryRef d) {
    EXPECT_EQ(StringAt(d, kMetadataTitleKey), "New Title ✓");
    EXPECT_EQ(StringAt(d, kMetadataArtistKey), "Nëw Artist");
    EXPECT_EQ(StringAt(d, kMetadataCommentKey), "new comment");
    EXPECT_EQ(IntAt(d, kMetadataTrackNumberKey), 5);
    EXPECT_EQ(IntAt(d, kMetadataTrackTotalKey), 12) << "an unchanged value stays";
    EXPECT_EQ(StringAt(d, kMetadataAlbumTitleKey), kAlbum);
    EXPECT_EQ(BoolAt(d, kMetadataCompilationKey), true);
    // The fallback 0 differs from the expected gain, so a missing entry fails the comparison.
    EXPECT_DOUBLE_EQ(DoubleAt(d, kReplayGainAlbumGainKey).value_or(0), -1.25);
    // This gain was not edited. It has to come back unchanged after being formatted as text and
    // parsed again.
    EXPECT_DOUBLE_EQ(DoubleAt(d, kReplayGainTrackGainKey).value_or(0), -6.5);
    EXPECT_FALSE(StringAt(d, kMetadataGroupingKey).has_value());
}

// ---- the formats -----------------------------------------------------------------

enum class TagKind { APE, Vorbis };

// One tagged fixture and the way to its tag.
struct TaggedFormat {
    const char *name; // of the test case
    const char *fixture;
    TagKind kind;
    bool commentPictures; // false: FLAC keeps its pictures in blocks of their own
    // Gives the concrete TagLib class for the row; read and write cast back to that same class.
    std::function<std::unique_ptr<TagLib::File>(const char *)> open;
    // Reads the file's tag into d and pictures; false without a tag or when it does not read.
    std::function<bool(TagLib::File &, CFMutableDictionaryRef, std::vector<AttachedPicture *> &)> read;
    // Writes the object's values into the file's tag; false without a tag or on a refusal.
    std::function<bool(const TestMetadata &, TagLib::File &)> write;
};

// gtest finds this overload by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(const TaggedFormat &format, std::ostream *os) {
    *os << format.fixture;
}

// The class is named by the caller, not detected from the content, so a file that does not fit
// still gives an object. Callers check isValid() or rely on read failing.
template <typename F> std::unique_ptr<TagLib::File> Open(const char *path) {
    return std::make_unique<F>(path);
}

// F ties the three functions of a row together: open creates an F, and the static_casts in read
// and write are correct only for a file that came from that open.
template <typename F> TaggedFormat APEFormat(const char *name, const char *fixture) {
    return {name,
            fixture,
            TagKind::APE,
            true,
            Open<F>,
            [](TagLib::File &file, CFMutableDictionaryRef d, std::vector<AttachedPicture *> &pictures) {
                // With false no tag is created, so a file without one gives null, and the && turns
                // that into a false result before the reader is called.
                TagLib::APE::Tag *tag = static_cast<F &>(file).APETag(false);
                return tag && AddAPETagToDictionary(d, pictures, tag);
            },
            [](const TestMetadata &metadata, TagLib::File &file) {
                // Writing needs a tag that is already in the file, as the tagged fixtures have.
                TagLib::APE::Tag *tag = static_cast<F &>(file).APETag(false);
                return tag && SetAPETagFromMetadata(metadata, tag);
            }};
}

// The accessor is a parameter because Ogg files and FLAC files reach their comment in different
// ways. The lambdas capture the pointer by value, so they stay usable after this function has
// returned.
template <typename F>
TaggedFormat VorbisFormat(const char *name, const char *fixture, bool commentPictures,
                          TagLib::Ogg::XiphComment *(*comment)(F &)) {
    return {
        name,
        fixture,
        TagKind::Vorbis,
        commentPictures,
        Open<F>,
        [comment](TagLib::File &file, CFMutableDictionaryRef d, std::vector<AttachedPicture *> &pictures) {
            TagLib::Ogg::XiphComment *tag = comment(static_cast<F &>(file));
            return tag && AddXiphCommentToDictionary(d, pictures, tag);
        },
        [comment, commentPictures](const TestMetadata &metadata, TagLib::File &file) {
            TagLib::Ogg::XiphComment *tag = comment(static_cast<F &>(file));
            // The flag reaches the writer too: for FLAC it is false, so pictures are not put into
            // the comment.
            return tag && SetXiphCommentFromMetadata(metadata, tag, commentPictures);
        }};
}

// A template, because the Ogg classes share no base that returns a XiphComment; the parameter type
// in VorbisFormat selects the right instance.
template <typename F> TagLib::Ogg::XiphComment *OggComment(F &file) {
    return file.tag();
}
TagLib::Ogg::XiphComment *FLACComment(TagLib::FLAC::File &file) {
    return file.xiphComment(false);
}

// The first string of a row becomes part of the test name, so it must be unique in the table and
// consist of letters, digits or underscores.
const TaggedFormat kFormats[] = {
    APEFormat<TagLib::MPC::File>("Musepack", "sample.mpc"),
    APEFormat<TagLib::WavPack::File>("WavPack", "sample.wv"),
    APEFormat<TagLib::APE::File>("MonkeysAudio", "sample.ape"),
    APEFormat<TagLib::MPEG::File>("MPEGWithAPE", "sample-ape.mp3"),
    VorbisFormat<TagLib::Ogg::Vorbis::File>("OggVorbis", "sample.ogg", true, OggComment),
    VorbisFormat<TagLib::Ogg::FLAC::File>("OggFLAC", "sample-flac.oga", true, OggComment),
    VorbisFormat<TagLib::Ogg::Speex::File>("Speex", "sample.spx", true, OggComment),
    VorbisFormat<TagLib::FLAC::File>("FLAC", "sample.flac", false, FLACComment),
};

// A picture as a test expects it; no description: not checked.
struct PictureExpectation {
    // The data pointer is borrowed; the caller's CFRef has to live until the comparison is done.
    AttachedPicture::Type type;
    CFDataRef data;
    // An empty text is a real expectation here and differs from no value: the description must
    // then be present and have no characters.
    std::optional<std::string> description;
};

// APE cover items come in key order ("Cover Art (Back)" first), Vorbis
// comment pictures in the order of the fields.
void ExpectPictures(const TaggedFormat &format, const std::vector<AttachedPicture *> &pictures,
                    const PictureExpectation &front, const PictureExpectation &back) {
    // For FLAC the reader is expected to report no pictures, even though the file has picture
    // blocks.
    if (!format.commentPictures) {
        EXPECT_TRUE(pictures.empty());
        return;
    }
    const PictureExpectation *order[] = {&front, &back};
    // With the back cover first in APE order, index 0 is compared with the back expectation and
    // index 1 with the front one.
    if (format.kind == TagKind::APE) std::swap(order[0], order[1]);
    // ASSERT, because the loop below indexes two elements. It leaves this helper only; the calling
    // test goes on.
    ASSERT_EQ(pictures.size(), 2u) << "the old pictures are replaced, not kept beside the new";
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pictures[i]->GetType(), order[i]->type);
        if (order[i]->description) {
            // Text gives no value for a null description, so null does not pass for an expected
            // "".
            EXPECT_EQ(Text(pictures[i]->GetDescription()), *order[i]->description);
        }
        EXPECT_EQ(Bytes(pictures[i]->GetData()), Bytes(order[i]->data));
    }
}

// mutagen's view of the tag: {"fields": {key: [text]}, "binary": {key: hex}}
// for an APE tag, {"fields": {KEY: [text]}, "pictures": [...]} for a Vorbis
// comment (METADATA_BLOCK_PICTURE fields, or FLAC's picture blocks).
const char *const kMutagenAPE = R"(
import json, sys
from mutagen.apev2 import APEv2
tag = APEv2(sys.argv[1])
out = {"fields": {}, "binary": {}}
for key, value in tag.items():
    if value.kind == 0:
        out["fields"][key] = list(value)
    elif value.kind == 1:
        out["binary"][key] = bytes(value.value).hex()
print(json.dumps(out))
)";

// Field names are put in upper case so that the tests can look them up in one spelling. Pictures
// come from the blocks of a FLAC file and from the Base64 fields of the others, but leave the
// script in the same form.
const char *const kMutagenVorbis = R"(
import base64, json, sys
import mutagen
from mutagen.flac import FLAC, Picture
f = mutagen.File(sys.argv[1])
fields = {}
for key in f.tags.keys():
    if key.upper() != "METADATA_BLOCK_PICTURE":
        fields[key.upper()] = list(f.tags[key])
if isinstance(f, FLAC):
    pictures = list(f.pictures)
else:
    pictures = [Picture(base64.b64decode(t)) for t in f.tags.get("METADATA_BLOCK_PICTURE", [])]
out = {"fields": fields, "pictures": [
    {"type": p.type, "mime": p.mime, "desc": p.desc, "width": p.width, "height": p.height,
     "depth": p.depth, "data": p.data.hex()} for p in pictures]}
print(json.dumps(out))
)";

// Holds no state; it exists to give the tests their format parameter.
class TaggedFileTest : public ::testing::TestWithParam<TaggedFormat> {};

} // namespace

TEST_P(TaggedFileTest, FixtureReadsWithItsValuesAndPictures) {
    const TaggedFormat &format = GetParam();
    auto jpeg = FileData("cover.jpg");
    auto png = FileData("cover.png");
    // Opens the fixture in place, which is fine because this test does not save.
    auto file = format.open(vmtest::FixturePath(format.fixture).c_str());
    ASSERT_TRUE(file->isValid());

    auto d = NewDictionary();
    PictureList list;
    // Everything below reads from d, so a failed read ends the test here.
    ASSERT_TRUE(format.read(*file, d.get(), list.pictures));
    EXPECT_EQ(StringAt(d.get(), kMetadataTitleKey), kTitle);
    EXPECT_EQ(StringAt(d.get(), kMetadataArtistKey), kArtist);
    EXPECT_EQ(StringAt(d.get(), kMetadataCommentKey), kComment);
    EXPECT_EQ(StringAt(d.get(), kMetadataYearKey), "2021");
    EXPECT_EQ(IntAt(d.get(), kMetadataTrackNumberKey), 3);
    EXPECT_EQ(IntAt(d.get(), kMetadataTrackTotalKey), 12);
    EXPECT_EQ(StringAt(d.get(), kMetadataLyricsKey), "Line one\nLine two");
    EXPECT_DOUBLE_EQ(DoubleAt(d.get(), kReplayGainTrackPeakKey).value_or(0), 0.988);
    if (format.kind == TagKind::APE) {
        // These values are checked for the APE fixtures; the branch for Vorbis comments checks the
        // release date in their place.
        EXPECT_EQ(StringAt(d.get(), kMetadataAlbumTitleKey), kAlbum);
        EXPECT_EQ(IntAt(d.get(), kMetadataDiscNumberKey), 1);
        EXPECT_EQ(IntAt(d.get(), kMetadataDiscTotalKey), 2);
        EXPECT_EQ(IntAt(d.get(), kMetadataBPMKey), 120);
        EXPECT_DOUBLE_EQ(DoubleAt(d.get(), kReplayGainTrackGainKey).value_or(0), -6.5);
        // TRACK "3/12" is the APE spelling of the track number and total.
        EXPECT_EQ(AdditionalAt(d.get()), nullptr);
    } else {
        // The same "2021" was found under the year key above: one date gives both entries.
        EXPECT_EQ(StringAt(d.get(), kMetadataReleaseDateKey), "2021");
    }

    const bool ape = format.kind == TagKind::APE;
    // The front cover of an APE item must have an empty description, not a null one. For Vorbis
    // comments that description is left unchecked.
    ExpectPictures(
        format, list.pictures,
        {AttachedPicture::kFrontCover, jpeg.get(), ape ? std::optional<std::string>("") : std::nullopt},
        {AttachedPicture::kBackCover, png.get(), "Back"});
}

// Goes through the whole chain: read, adopt, edit, write and save, then a second read with the
// project's own reader and a third one with mutagen, so that an error shared by our reader and
// writer still shows.
TEST_P(TaggedFileTest, WrittenValuesAndPicturesSurviveASaveAndMutagenReadsThem) {
    const TaggedFormat &format = GetParam();
    const bool ape = format.kind == TagKind::APE;
    auto jpeg = FileData("cover.jpg");
    auto png = FileData("cover.png");
    vmtest::TempDir dir;
    // The test saves to the file, so it works on a copy in a temporary directory.
    vmtest::fs::path path = dir.copy(vmtest::FixturePath(format.fixture));

    {
        // The block closes the first file object before the path is opened again, so the second
        // read sees what was saved, not what is still in memory.
        auto file = format.open(path.c_str());
        auto d = NewDictionary();
        PictureList found;
        ASSERT_TRUE(format.read(*file, d.get(), found.pictures));
        TestMetadata metadata;
        // Adopting before editing matters: values such as the track total and the album would
        // otherwise be missing from the object.
        Adopt(metadata, d.get(), found);
        Edit(metadata, jpeg.get(), png.get());
        // The APE writer leaves the file's year and lyrics items alone.
        if (!ape) {
            metadata.SetLyrics(Str("new words").get());
            metadata.SetYear(Str("1999").get());
        }
        ASSERT_TRUE(format.write(metadata, *file));
        // The writer changes the tag in memory; this call puts it on disk.
        ASSERT_TRUE(file->save());
    }

    {
        auto file = format.open(path.c_str());
        ASSERT_TRUE(file->isValid());
        auto d = NewDictionary();
        PictureList list;
        ASSERT_TRUE(format.read(*file, d.get(), list.pictures));
        ExpectEditedValues(d.get());
        // The expected text depends on the format: old lyrics and year for APE, where no edit was
        // made, and the new ones for Vorbis comments.
        EXPECT_EQ(StringAt(d.get(), kMetadataLyricsKey), ape ? "Line one\nLine two" : "new words");
        EXPECT_EQ(StringAt(d.get(), kMetadataYearKey), ape ? "2021" : "1999");
        // The images are swapped compared with the test above: PNG in front, JPEG at the back.
        ExpectPictures(
            format, list.pictures,
            {AttachedPicture::kFrontCover, png.get(), ape ? std::optional<std::string>("") : std::nullopt},
            {AttachedPicture::kBackCover, jpeg.get(), "Bäck"});
        if (!format.commentPictures) {
            // The cast is valid because the FLAC row is the one with commentPictures set to false.
            // The pictures removed and attached in Edit must not reach the file's blocks.
            EXPECT_EQ(static_cast<TagLib::FLAC::File &>(*file).pictureList().size(), 2u)
                << "the file's own picture blocks stay";
        }
    }

    json out = RunMutagen(ape ? kMutagenAPE : kMutagenVorbis, path);
    const json &fields = out["fields"];
    EXPECT_EQ(fields["TITLE"], json::array({"New Title ✓"}));
    EXPECT_EQ(fields["ARTIST"], json::array({"Nëw Artist"}));
    EXPECT_EQ(fields["COMMENT"], json::array({"new comment"}));
    // The reader takes the comment from either name, but after a write it has to stand under
    // COMMENT alone.
    EXPECT_FALSE(fields.contains("DESCRIPTION"));
    EXPECT_EQ(fields["TRACKNUMBER"], json::array({"5"}));
    EXPECT_EQ(fields["COMPILATION"], json::array({"1"}));
    EXPECT_EQ(fields["REPLAYGAIN_ALBUM_GAIN"], json::array({"-1.25 dB"}));
    EXPECT_EQ(fields["REPLAYGAIN_TRACK_GAIN"], json::array({"-6.50 dB"}));
    EXPECT_FALSE(fields.contains("GROUPING"));
    if (ape) {
        // The new number 5 and the unchanged total 12 are joined in TRACK, while TRACKNUMBER holds
        // the plain "5".
        EXPECT_EQ(fields["TRACK"], json::array({"5/12"})) << "both spellings the file uses";
        EXPECT_EQ(fields["REPLAYGAIN_TRACK_PEAK"], json::array({"0.98800000"}));
        // An APE cover item is the description, one zero byte and then the image. With an empty
        // description the item starts with the zero byte. It is built by count, because the
        // literal "\0" would give an empty std::string.
        EXPECT_EQ(out["binary"]["Cover Art (Front)"], Hex(std::string(1, '\0') + Bytes(png.get())));
        // The literal is split after \xA4 because a hex escape takes as many hex digits as follow,
        // and the c of "ck" is one.
        EXPECT_EQ(out["binary"]["Cover Art (Back)"], Hex(std::string("B\xC3\xA4"
                                                                     "ck") +
                                                         '\0' + Bytes(jpeg.get())));
        // The script for APE tags prints no "pictures" entry, so the checks below do not apply.
        return;
    }
    // A Vorbis comment has the total in a field of its own, not joined to the number.
    EXPECT_EQ(fields["TRACKTOTAL"], json::array({"12"}));
    EXPECT_EQ(fields["LYRICS"], json::array({"new words"}));
    EXPECT_EQ(fields["YEAR"], json::array({"1999"}));
    EXPECT_EQ(fields["DATE"], json::array({"1999"})) << "the date carries the year too";

    const json &pictures = out["pictures"];
    // Two for FLAC as well: there they are the blocks that the fixture came with.
    ASSERT_EQ(pictures.size(), 2u);
    if (!format.commentPictures) return; // the fixture's own blocks, untouched
    // Type 3 is the front cover and type 4 the back cover, in the order in which Edit attached
    // them.
    EXPECT_EQ(pictures[0]["type"], 3);
    EXPECT_EQ(pictures[0]["mime"], "image/png");
    EXPECT_EQ(pictures[0]["desc"], "");
    // Edit passed in data, type and description, so the MIME type, size and depth must have been
    // worked out from the image data: 32 by 32 for the PNG and 64 by 48 for the JPEG.
    EXPECT_EQ(pictures[0]["width"], 32);
    EXPECT_EQ(pictures[0]["height"], 32);
    EXPECT_EQ(pictures[0]["depth"], DepthOf(png.get()));
    EXPECT_EQ(pictures[0]["data"], Hex(Bytes(png.get())));
    EXPECT_EQ(pictures[1]["type"], 4);
    EXPECT_EQ(pictures[1]["mime"], "image/jpeg");
    EXPECT_EQ(pictures[1]["desc"], "Bäck");
    EXPECT_EQ(pictures[1]["width"], 64);
    EXPECT_EQ(pictures[1]["height"], 48);
    EXPECT_EQ(pictures[1]["depth"], DepthOf(jpeg.get()));
    EXPECT_EQ(pictures[1]["data"], Hex(Bytes(jpeg.get())));
}

// Names each case after its row instead of its index, which gives Formats/TaggedFileTest and a
// suffix such as "/FLAC".
INSTANTIATE_TEST_SUITE_P(Formats, TaggedFileTest, ::testing::ValuesIn(kFormats),
                         [](const auto &info) { return std::string(info.param.name); });
