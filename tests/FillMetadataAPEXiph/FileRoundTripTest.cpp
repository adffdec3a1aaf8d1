// APE tags and Vorbis comments of real files: read the fixtures, write new
// values and pictures, save with TagLib, read back, and let mutagen check
// what was written.

#include <gtest/gtest.h>

#include <functional>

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

namespace {

// The values every tagged fixture carries.
const char *const kTitle = "Vellumark Sample Ünïcødé 日本";
const char *const kArtist = "Artist Ärtist";
const char *const kAlbum = "Album Ålbum";
const char *const kComment = "Comment çà va";

std::string Hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

json RunMutagen(const std::string &script, const vmtest::fs::path &file) {
    vmtest::CommandResult result = vmtest::RunPython(script, {file.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    if (result.exitStatus != 0) return json::object();
    return json::parse(result.out);
}

int DepthOf(CFDataRef data) {
    CFRef<CGImageSourceRef> source(CGImageSourceCreateWithData(data, nullptr));
    if (!source) return -1;
    CFRef<CFDictionaryRef> properties(CGImageSourceCopyPropertiesAtIndex(source.get(), 0, nullptr));
    if (!properties) return -1;
    return IntAt(properties.get(), kCGImagePropertyDepth).value_or(-1);
}

// Moves what a reader found into a metadata object, as a format class does.
void Adopt(TestMetadata &metadata, CFDictionaryRef values, PictureList &found) {
    CFIndex count = CFDictionaryGetCount(values);
    std::vector<const void *> keys(static_cast<size_t>(count)), objects(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(values, keys.data(), objects.data());
    for (CFIndex i = 0; i < count; ++i)
        CFDictionarySetValue(metadata.Saved(), keys[static_cast<size_t>(i)], objects[static_cast<size_t>(i)]);
    for (AttachedPicture *p : found.pictures)
        metadata.AddSavedPicture(p);
    found.pictures.clear();
}

// The edits every round trip makes.
void Edit(TestMetadata &metadata, CFDataRef jpeg, CFDataRef png) {
    metadata.SetTitle(Str("New Title ✓").get());
    metadata.SetArtist(Str("Nëw Artist").get());
    metadata.SetComment(Str("new comment").get());
    metadata.SetTrackNumber(Int(5).get());
    metadata.SetCompilation(kCFBooleanTrue);
    metadata.SetReplayGainAlbumGain(Double(-1.25).get());
    metadata.SetGrouping(nullptr);
    metadata.RemoveAllAttachedPictures();
    Attach(metadata, png, AttachedPicture::kFrontCover);
    Attach(metadata, jpeg, AttachedPicture::kBackCover, Str("Bäck").get());
}

void ExpectEditedValues(CFDictionaryRef d) {
    EXPECT_EQ(StringAt(d, kMetadataTitleKey), "New Title ✓");
    EXPECT_EQ(StringAt(d, kMetadataArtistKey), "Nëw Artist");
    EXPECT_EQ(StringAt(d, kMetadataCommentKey), "new comment");
    EXPECT_EQ(IntAt(d, kMetadataTrackNumberKey), 5);
    EXPECT_EQ(IntAt(d, kMetadataTrackTotalKey), 12) << "an unchanged value stays";
    EXPECT_EQ(StringAt(d, kMetadataAlbumTitleKey), kAlbum);
    EXPECT_EQ(BoolAt(d, kMetadataCompilationKey), true);
    EXPECT_DOUBLE_EQ(DoubleAt(d, kReplayGainAlbumGainKey).value_or(0), -1.25);
    EXPECT_DOUBLE_EQ(DoubleAt(d, kReplayGainTrackGainKey).value_or(0), -6.5);
    EXPECT_FALSE(StringAt(d, kMetadataGroupingKey).has_value());
}

// ---- APE ----------------------------------------------------------------------

struct APEFormat {
    const char *fixture;
    std::function<std::unique_ptr<TagLib::File>(const char *)> open;
    std::function<TagLib::APE::Tag *(TagLib::File &)> tag;
};

template <typename F> APEFormat MakeAPEFormat(const char *fixture) {
    return {fixture, [](const char *path) { return std::unique_ptr<TagLib::File>(new F(path)); },
            [](TagLib::File &file) { return static_cast<F &>(file).APETag(false); }};
}

std::vector<APEFormat> APEFormats() {
    return {MakeAPEFormat<TagLib::MPC::File>("sample.mpc"), MakeAPEFormat<TagLib::WavPack::File>("sample.wv"),
            MakeAPEFormat<TagLib::APE::File>("sample.ape"),
            MakeAPEFormat<TagLib::MPEG::File>("sample-ape.mp3")};
}

const char *const kMutagenAPE = R"(
import json, sys
from mutagen.apev2 import APEv2
tag = APEv2(sys.argv[1])
out = {}
for key, value in tag.items():
    if value.kind == 0:
        out[key] = {"text": list(value)}
    elif value.kind == 1:
        out[key] = {"binary": bytes(value.value).hex()}
print(json.dumps(out))
)";

} // namespace

TEST(APEFiles, FixturesReadWithTheirValuesAndCovers) {
    auto jpeg = FileData("cover.jpg");
    auto png = FileData("cover.png");
    for (const APEFormat &format : APEFormats()) {
        SCOPED_TRACE(format.fixture);
        auto file = format.open(vmtest::FixturePath(format.fixture).c_str());
        ASSERT_TRUE(file->isValid());
        TagLib::APE::Tag *tag = format.tag(*file);
        ASSERT_NE(tag, nullptr);

        auto d = NewDictionary();
        PictureList list;
        ASSERT_TRUE(AddAPETagToDictionary(d.get(), list.pictures, tag));
        EXPECT_EQ(StringAt(d.get(), kMetadataTitleKey), kTitle);
        EXPECT_EQ(StringAt(d.get(), kMetadataArtistKey), kArtist);
        EXPECT_EQ(StringAt(d.get(), kMetadataAlbumTitleKey), kAlbum);
        EXPECT_EQ(StringAt(d.get(), kMetadataCommentKey), kComment);
        EXPECT_EQ(StringAt(d.get(), kMetadataYearKey), "2021");
        EXPECT_EQ(IntAt(d.get(), kMetadataTrackNumberKey), 3);
        EXPECT_EQ(IntAt(d.get(), kMetadataTrackTotalKey), 12);
        EXPECT_EQ(IntAt(d.get(), kMetadataDiscNumberKey), 1);
        EXPECT_EQ(IntAt(d.get(), kMetadataDiscTotalKey), 2);
        EXPECT_EQ(IntAt(d.get(), kMetadataBPMKey), 120);
        EXPECT_EQ(StringAt(d.get(), kMetadataLyricsKey), "Line one\nLine two");
        EXPECT_DOUBLE_EQ(DoubleAt(d.get(), kReplayGainTrackGainKey).value_or(0), -6.5);
        EXPECT_DOUBLE_EQ(DoubleAt(d.get(), kReplayGainTrackPeakKey).value_or(0), 0.988);
        // TRACK "3/12" is the APE spelling of the track number and total.
        EXPECT_EQ(AdditionalAt(d.get()), nullptr);

        ASSERT_EQ(list.pictures.size(), 2u);
        EXPECT_EQ(list.pictures[0]->GetType(), AttachedPicture::kBackCover);
        EXPECT_EQ(Text(list.pictures[0]->GetDescription()), "Back");
        EXPECT_EQ(Bytes(list.pictures[0]->GetData()), Bytes(png.get()));
        EXPECT_EQ(list.pictures[1]->GetType(), AttachedPicture::kFrontCover);
        EXPECT_EQ(Text(list.pictures[1]->GetDescription()), "");
        EXPECT_EQ(Bytes(list.pictures[1]->GetData()), Bytes(jpeg.get()));
    }
}

TEST(APEFiles, WrittenValuesAndCoversSurviveASaveAndMutagenReadsThem) {
    auto jpeg = FileData("cover.jpg");
    auto png = FileData("cover.png");
    for (const APEFormat &format : APEFormats()) {
        SCOPED_TRACE(format.fixture);
        vmtest::TempDir dir;
        vmtest::fs::path path = dir.copy(vmtest::FixturePath(format.fixture));

        {
            auto file = format.open(path.c_str());
            TagLib::APE::Tag *tag = format.tag(*file);
            ASSERT_NE(tag, nullptr);
            auto d = NewDictionary();
            PictureList found;
            ASSERT_TRUE(AddAPETagToDictionary(d.get(), found.pictures, tag));
            TestMetadata metadata;
            Adopt(metadata, d.get(), found);
            Edit(metadata, jpeg.get(), png.get());
            ASSERT_TRUE(SetAPETagFromMetadata(metadata, tag));
            ASSERT_TRUE(file->save());
        }

        {
            auto file = format.open(path.c_str());
            ASSERT_TRUE(file->isValid());
            TagLib::APE::Tag *tag = format.tag(*file);
            ASSERT_NE(tag, nullptr);
            auto d = NewDictionary();
            PictureList list;
            ASSERT_TRUE(AddAPETagToDictionary(d.get(), list.pictures, tag));
            ExpectEditedValues(d.get());
            // The year and lyrics items of the file are not the writer's.
            EXPECT_EQ(StringAt(d.get(), kMetadataYearKey), "2021");
            EXPECT_EQ(StringAt(d.get(), kMetadataLyricsKey), "Line one\nLine two");

            ASSERT_EQ(list.pictures.size(), 2u);
            EXPECT_EQ(list.pictures[0]->GetType(), AttachedPicture::kBackCover);
            EXPECT_EQ(Text(list.pictures[0]->GetDescription()), "Bäck");
            EXPECT_EQ(Bytes(list.pictures[0]->GetData()), Bytes(jpeg.get()));
            EXPECT_EQ(list.pictures[1]->GetType(), AttachedPicture::kFrontCover);
            EXPECT_EQ(Text(list.pictures[1]->GetDescription()), "");
            EXPECT_EQ(Bytes(list.pictures[1]->GetData()), Bytes(png.get()));
        }

        json items = RunMutagen(kMutagenAPE, path);
        EXPECT_EQ(items["TITLE"]["text"], json::array({"New Title ✓"}));
        EXPECT_EQ(items["ARTIST"]["text"], json::array({"Nëw Artist"}));
        EXPECT_EQ(items["COMMENT"]["text"], json::array({"new comment"}));
        EXPECT_FALSE(items.contains("DESCRIPTION"));
        EXPECT_EQ(items["TRACKNUMBER"]["text"], json::array({"5"}));
        EXPECT_EQ(items["TRACK"]["text"], json::array({"5/12"})) << "both spellings the file uses";
        EXPECT_EQ(items["COMPILATION"]["text"], json::array({"1"}));
        EXPECT_EQ(items["REPLAYGAIN_ALBUM_GAIN"]["text"], json::array({"-1.25 dB"}));
        EXPECT_EQ(items["REPLAYGAIN_TRACK_GAIN"]["text"], json::array({"-6.50 dB"}));
        EXPECT_EQ(items["REPLAYGAIN_TRACK_PEAK"]["text"], json::array({"0.98800000"}));
        EXPECT_FALSE(items.contains("GROUPING"));
        EXPECT_EQ(items["Cover Art (Front)"]["binary"], Hex(std::string(1, '\0') + Bytes(png.get())));
        EXPECT_EQ(items["Cover Art (Back)"]["binary"], Hex(std::string("B\xC3\xA4"
                                                                       "ck") +
                                                           '\0' + Bytes(jpeg.get())));
    }
}

// ---- Vorbis comments ------------------------------------------------------------

namespace {

struct XiphFormat {
    const char *fixture;
    bool writePictures; // FLAC files keep their pictures in blocks of their own
    std::function<std::unique_ptr<TagLib::File>(const char *)> open;
    std::function<TagLib::Ogg::XiphComment *(TagLib::File &)> comment;
};

template <typename F> XiphFormat MakeOggFormat(const char *fixture) {
    return {fixture, true, [](const char *path) { return std::unique_ptr<TagLib::File>(new F(path)); },
            [](TagLib::File &file) { return static_cast<F &>(file).tag(); }};
}

std::vector<XiphFormat> XiphFormats() {
    return {MakeOggFormat<TagLib::Ogg::Vorbis::File>("sample.ogg"),
            MakeOggFormat<TagLib::Ogg::FLAC::File>("sample-flac.oga"),
            MakeOggFormat<TagLib::Ogg::Speex::File>("sample.spx"),
            {"sample.flac", false,
             [](const char *path) { return std::unique_ptr<TagLib::File>(new TagLib::FLAC::File(path)); },
             [](TagLib::File &file) { return static_cast<TagLib::FLAC::File &>(file).xiphComment(false); }}};
}

const char *const kMutagenXiph = R"(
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

} // namespace

TEST(XiphFiles, FixturesReadWithTheirValuesAndPictures) {
    auto jpeg = FileData("cover.jpg");
    auto png = FileData("cover.png");
    for (const XiphFormat &format : XiphFormats()) {
        SCOPED_TRACE(format.fixture);
        auto file = format.open(vmtest::FixturePath(format.fixture).c_str());
        ASSERT_TRUE(file->isValid());
        TagLib::Ogg::XiphComment *comment = format.comment(*file);
        ASSERT_NE(comment, nullptr);

        auto d = NewDictionary();
        PictureList list;
        ASSERT_TRUE(AddXiphCommentToDictionary(d.get(), list.pictures, comment));
        EXPECT_EQ(StringAt(d.get(), kMetadataTitleKey), kTitle);
        EXPECT_EQ(StringAt(d.get(), kMetadataArtistKey), kArtist);
        EXPECT_EQ(StringAt(d.get(), kMetadataCommentKey), kComment);
        EXPECT_EQ(StringAt(d.get(), kMetadataYearKey), "2021");
        EXPECT_EQ(StringAt(d.get(), kMetadataReleaseDateKey), "2021");
        EXPECT_EQ(IntAt(d.get(), kMetadataTrackNumberKey), 3);
        EXPECT_EQ(IntAt(d.get(), kMetadataTrackTotalKey), 12);
        EXPECT_EQ(StringAt(d.get(), kMetadataLyricsKey), "Line one\nLine two");
        EXPECT_DOUBLE_EQ(DoubleAt(d.get(), kReplayGainTrackPeakKey).value_or(0), 0.988);

        if (!format.writePictures) {
            EXPECT_TRUE(list.pictures.empty());
            continue;
        }
        ASSERT_EQ(list.pictures.size(), 2u);
        EXPECT_EQ(list.pictures[0]->GetType(), AttachedPicture::kFrontCover);
        EXPECT_EQ(Bytes(list.pictures[0]->GetData()), Bytes(jpeg.get()));
        EXPECT_EQ(list.pictures[1]->GetType(), AttachedPicture::kBackCover);
        EXPECT_EQ(Text(list.pictures[1]->GetDescription()), "Back");
        EXPECT_EQ(Bytes(list.pictures[1]->GetData()), Bytes(png.get()));
    }
}

TEST(XiphFiles, WrittenValuesAndPicturesSurviveASaveAndMutagenReadsThem) {
    auto jpeg = FileData("cover.jpg");
    auto png = FileData("cover.png");
    for (const XiphFormat &format : XiphFormats()) {
        SCOPED_TRACE(format.fixture);
        vmtest::TempDir dir;
        vmtest::fs::path path = dir.copy(vmtest::FixturePath(format.fixture));

        {
            auto file = format.open(path.c_str());
            TagLib::Ogg::XiphComment *comment = format.comment(*file);
            ASSERT_NE(comment, nullptr);
            auto d = NewDictionary();
            PictureList found;
            ASSERT_TRUE(AddXiphCommentToDictionary(d.get(), found.pictures, comment));
            TestMetadata metadata;
            Adopt(metadata, d.get(), found);
            Edit(metadata, jpeg.get(), png.get());
            metadata.SetLyrics(Str("new words").get());
            metadata.SetYear(Str("1999").get());
            ASSERT_TRUE(SetXiphCommentFromMetadata(metadata, comment, format.writePictures));
            ASSERT_TRUE(file->save());
        }

        {
            auto file = format.open(path.c_str());
            ASSERT_TRUE(file->isValid());
            TagLib::Ogg::XiphComment *comment = format.comment(*file);
            ASSERT_NE(comment, nullptr);
            auto d = NewDictionary();
            PictureList list;
            ASSERT_TRUE(AddXiphCommentToDictionary(d.get(), list.pictures, comment));
            ExpectEditedValues(d.get());
            EXPECT_EQ(StringAt(d.get(), kMetadataLyricsKey), "new words");
            EXPECT_EQ(StringAt(d.get(), kMetadataYearKey), "1999");

            if (format.writePictures) {
                ASSERT_EQ(list.pictures.size(), 2u)
                    << "the old pictures are replaced, not kept beside the new";
                EXPECT_EQ(list.pictures[0]->GetType(), AttachedPicture::kFrontCover);
                EXPECT_EQ(Bytes(list.pictures[0]->GetData()), Bytes(png.get()));
                EXPECT_EQ(list.pictures[1]->GetType(), AttachedPicture::kBackCover);
                EXPECT_EQ(Text(list.pictures[1]->GetDescription()), "Bäck");
                EXPECT_EQ(Bytes(list.pictures[1]->GetData()), Bytes(jpeg.get()));
            } else {
                EXPECT_TRUE(list.pictures.empty());
                EXPECT_EQ(static_cast<TagLib::FLAC::File &>(*file).pictureList().size(), 2u)
                    << "the file's own picture blocks stay";
            }
        }

        json out = RunMutagen(kMutagenXiph, path);
        const json &fields = out["fields"];
        EXPECT_EQ(fields["TITLE"], json::array({"New Title ✓"}));
        EXPECT_EQ(fields["ARTIST"], json::array({"Nëw Artist"}));
        EXPECT_EQ(fields["COMMENT"], json::array({"new comment"}));
        EXPECT_FALSE(fields.contains("DESCRIPTION"));
        EXPECT_EQ(fields["TRACKNUMBER"], json::array({"5"}));
        EXPECT_EQ(fields["TRACKTOTAL"], json::array({"12"}));
        EXPECT_EQ(fields["COMPILATION"], json::array({"1"}));
        EXPECT_EQ(fields["LYRICS"], json::array({"new words"}));
        EXPECT_EQ(fields["YEAR"], json::array({"1999"}));
        EXPECT_EQ(fields["DATE"], json::array({"1999"})) << "the date carries the year too";
        EXPECT_EQ(fields["REPLAYGAIN_ALBUM_GAIN"], json::array({"-1.25 dB"}));
        EXPECT_EQ(fields["REPLAYGAIN_TRACK_GAIN"], json::array({"-6.50 dB"}));
        EXPECT_FALSE(fields.contains("GROUPING"));

        const json &pictures = out["pictures"];
        ASSERT_EQ(pictures.size(), 2u);
        if (!format.writePictures) continue; // the fixture's own blocks, untouched
        EXPECT_EQ(pictures[0]["type"], 3);
        EXPECT_EQ(pictures[0]["mime"], "image/png");
        EXPECT_EQ(pictures[0]["desc"], "");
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
}
