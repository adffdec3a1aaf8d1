// The edge cases of the format classes: error objects, tag precedence,
// technical values, tracker modules, Ogg FLAC, FLAC picture blocks, files
// without the tag a class writes, and repeated reads.

#include "FormatTestSupport.h"

#include "Common/LoggerTesting.h"
#include "RireVoradove/CoreMetadata/AIFFMetadata.h"
#include "RireVoradove/CoreMetadata/FLACMetadata.h"
#include "RireVoradove/CoreMetadata/MODMetadata.h"
#include "RireVoradove/CoreMetadata/MP3Metadata.h"
#include "RireVoradove/CoreMetadata/MonkeysAudioMetadata.h"
#include "RireVoradove/CoreMetadata/MusepackMetadata.h"
#include "RireVoradove/CoreMetadata/OggFLACMetadata.h"
#include "RireVoradove/CoreMetadata/OggSpeexMetadata.h"
#include "RireVoradove/CoreMetadata/OggVorbisMetadata.h"
#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"
#include "RireVoradove/CoreMetadata/TrueAudioMetadata.h"
#include "RireVoradove/CoreMetadata/WAVEMetadata.h"
#include "RireVoradove/CoreMetadata/WavPackMetadata.h"

using namespace fmt;

namespace {

// Runs a script that prepares a file and shows its error output if it fails. ASSERT_EQ returns
// from the enclosing function, so the helper must return void, and a failure ends the helper while
// the calling test goes on.
void RunPythonOrFail(const std::string &script, const std::vector<std::string> &args) {
    auto result = vmtest::RunPython(script, args);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
}

// Takes one of the CFErrorCopy functions as an argument. They follow the Copy rule, so the result
// is adopted and released here, after Text has turned it into a std::string.
std::string ErrorText(CFStringRef (*copy)(CFErrorRef), CFErrorRef error) {
    CFRef<CFStringRef> text = CFRef<CFStringRef>::adopt(copy(error));
    return Text(text.get());
}

// ---- Error objects ----------------------------------------------------------

struct ErrorCase {
    // Goes into both the file name and the test name, so no two rows may share one.
    const char *extension;
    // Makes an object of the class under test from a URL, which lets one test body serve unrelated
    // classes.
    Maker make;
    const char *kind; // the words of the description
    // Written out in full because it cannot be built from kind: the article changes, as in "Not an
    // AIFF file" and "Not a WAVE file".
    const char *reason;
};

// Keeps failure messages short: the extension and the kind, in place of the raw bytes of the
// struct.
void PrintTo(const ErrorCase &c, std::ostream *os) {
    *os << c.extension << " " << c.kind;
}

// Has no members; the temporary directory and the object belong to the test body, so each row
// works on its own copy of the file.
class InvalidFile : public ::testing::TestWithParam<ErrorCase> {};

// Gives every class in the table a file with a fitting extension and contents that are not its
// format. A failed read must clear the object, while a failed write must keep its pending change
// and leave the file alone.
TEST_P(InvalidFile, ReadAndWriteAnswerFalseWithTheClassError) {
    const ErrorCase &c = GetParam();
    vmtest::TempDir dir;
    const std::string name = std::string("not-audio.") + c.extension;
    const fs::path path = dir.copy(vmtest::FixturePath("not-an-image.bin"), name);
    // Taken before any call on the object, to show at the end that the refused write changed no
    // byte.
    const auto before = vmtest::ReadFileBytes(path);
    // The name in the text is the file's own, with curly quotes. For the "wav" row it reads: The
    // file “not-audio.wav” is not a valid WAVE file.
    const std::string description =
        std::string("The file “") + name + "” is not a valid " + c.kind + " file.";

    auto object = c.make(FileURL(path));
    // Set before the read on purpose, so that the checks after it can tell whether a failed read
    // also drops pending edits.
    object->SetTitle(Str("Pending"));
    CFRef<CFErrorRef> error;
    EXPECT_FALSE(object->ReadMetadata(error.out()));
    // The lines below take the error apart, so the test stops here if none was made.
    ASSERT_TRUE(error);
    EXPECT_EQ(Text(CFErrorGetDomain(error)), "Corvelle.ErrorDomain.AudioMetadata");
    // The same number MetadataKeysTest pins for AudioMetadataErrorCodeInvalidFile.
    EXPECT_EQ(CFErrorGetCode(error), 2);
    EXPECT_EQ(ErrorText(CFErrorCopyDescription, error), description);
    EXPECT_EQ(ErrorText(CFErrorCopyFailureReason, error), c.reason);
    EXPECT_EQ(ErrorText(CFErrorCopyRecoverySuggestion, error),
              "The file's extension may not match the file's type.");
    // Both dictionaries are empty: the pending title is gone too.
    EXPECT_EQ(object->GetFormatName(), nullptr);
    EXPECT_EQ(object->GetTitle(), nullptr);
    EXPECT_FALSE(object->HasUnsavedChanges());

    // Without an error pointer: the same answer, nothing made.
    EXPECT_FALSE(object->ReadMetadata(nullptr));

    // MODMetadata is left out because its write is refused for any file and sets no error, as
    // WriteIsNotSupported shows, so the demand for an error below could not hold.
    if (std::string(c.kind) != "MOD") {
        // Needed a second time, since the failed read threw the first title away.
        object->SetTitle(Str("Pending"));
        CFRef<CFErrorRef> writeError;
        EXPECT_FALSE(object->WriteMetadata(writeError.out()));
        ASSERT_TRUE(writeError);
        EXPECT_EQ(ErrorText(CFErrorCopyFailureReason, writeError), c.reason);
        // Here a failed write differs from a failed read: the edit survives, so the caller can try
        // again.
        EXPECT_TRUE(object->HasUnsavedChanges());
        EXPECT_EQ(vmtest::ReadFileBytes(path), before);
    }
}

// One row for each class. The "oga" row expects plain "Ogg" in its texts, although the class reads
// Ogg FLAC.
INSTANTIATE_TEST_SUITE_P(
    AllClasses, InvalidFile,
    ::testing::Values(ErrorCase{"aiff", MakerOf<AIFFMetadata>(), "AIFF", "Not an AIFF file"},
                      ErrorCase{"wav", MakerOf<WAVEMetadata>(), "WAVE", "Not a WAVE file"},
                      ErrorCase{"mp3", MakerOf<MP3Metadata>(), "MPEG", "Not an MPEG file"},
                      ErrorCase{"mpc", MakerOf<MusepackMetadata>(), "Musepack", "Not a Musepack file"},
                      ErrorCase{"wv", MakerOf<WavPackMetadata>(), "WavPack", "Not a WavPack file"},
                      ErrorCase{"ape", MakerOf<MonkeysAudioMetadata>(), "Monkey's Audio",
                                "Not a Monkey's Audio file"},
                      ErrorCase{"tta", MakerOf<TrueAudioMetadata>(), "True Audio", "Not a True Audio file"},
                      ErrorCase{"xm", MakerOf<MODMetadata>(), "MOD", "Not a MOD file"},
                      ErrorCase{"flac", MakerOf<FLACMetadata>(), "FLAC", "Not a FLAC file"},
                      ErrorCase{"ogg", MakerOf<OggVorbisMetadata>(), "Ogg Vorbis", "Not an Ogg Vorbis file"},
                      ErrorCase{"oga", MakerOf<OggFLACMetadata>(), "Ogg", "Not an Ogg file"},
                      ErrorCase{"spx", MakerOf<OggSpeexMetadata>(), "Ogg Speex", "Not an Ogg Speex file"}),
    [](const auto &info) { return vmtest::TestName(info.param.extension); });

// Covers files that carry the right extension but hold other contents, nothing at all, or only
// part of a stream. The fixtures are opened in place, which is possible because the test never
// writes.
TEST(InvalidFileFixtures, NonMPEGEmptyAndTruncatedFilesAreRefused) {
    struct Case {
        const char *fixture;
        Maker make;
        const char *reason;
    };
    for (const Case &c : {Case{"not-really.mp3", MakerOf<MP3Metadata>(), "Not an MPEG file"},
                          Case{"empty.mp3", MakerOf<MP3Metadata>(), "Not an MPEG file"},
                          Case{"truncated.flac", MakerOf<FLACMetadata>(), "Not a FLAC file"}}) {
        // Adds the fixture's name to each failure inside the loop, where the line number alone
        // would not tell which case failed.
        SCOPED_TRACE(c.fixture);
        auto object = c.make(FileURL(vmtest::FixturePath(c.fixture)));
        CFRef<CFErrorRef> error;
        EXPECT_FALSE(object->ReadMetadata(error.out()));
        ASSERT_TRUE(error);
        EXPECT_EQ(ErrorText(CFErrorCopyFailureReason, error), c.reason);
        EXPECT_EQ(object->GetFormatName(), nullptr);
        // The error pointer is optional, and leaving it out must not change the answer.
        EXPECT_FALSE(object->ReadMetadata(nullptr));
    }
    // MakerOf returns the maker, which the second pair of parentheses calls with the URL. This
    // part checks that the description takes up a name containing a hyphen unchanged.
    auto object = MakerOf<MP3Metadata>()(FileURL(vmtest::FixturePath("not-really.mp3")));
    CFRef<CFErrorRef> error;
    ASSERT_FALSE(object->ReadMetadata(error.out()));
    EXPECT_EQ(ErrorText(CFErrorCopyDescription, error),
              "The file “not-really.mp3” is not a valid MPEG file.");
}

// Neither kind of URL leads to a file that can be opened. Both reading and writing must answer
// false, with or without an error pointer.
TEST(InvalidFileFixtures, MissingFileAndNonFileURL) {
    vmtest::TempDir dir;
    auto missing = MakerOf<FLACMetadata>()(FileURL(dir.path() / "missing.flac"));
    CFRef<CFErrorRef> error;
    EXPECT_FALSE(missing->ReadMetadata(error.out()));
    EXPECT_FALSE(missing->WriteMetadata(nullptr));
    // A write to a path with no file must not create one on the way to failing.
    EXPECT_FALSE(fs::exists(dir.path() / "missing.flac"));

    // A URL of another scheme names no file that can be opened.
    CFRef<CFURLRef> web = CFRef<CFURLRef>::adopt(
        CFURLCreateWithString(kCFAllocatorDefault, Str("http://example.invalid/"), nullptr));
    // The URL itself is valid, so the failures below come from what it points to and not from a
    // null URL.
    ASSERT_TRUE(web);
    // Built directly, because FileURL makes URLs from paths and this one has another scheme.
    MP3Metadata remote(web);
    CFRef<CFErrorRef> remoteError;
    EXPECT_FALSE(remote.ReadMetadata(remoteError.out()));
    EXPECT_FALSE(remote.WriteMetadata(nullptr));
}

// Writes and reads back a title through a path well past 1024 bytes, a common size for fixed path
// buffers.
TEST(Paths, PathLongerThan1024BytesIsRead) {
    vmtest::TempDir dir;
    fs::path deep = dir.path();
    // Each pass adds a separator and 100 letters, so 101 bytes. From a 20-byte base, 15 passes
    // give 20 + 15 × 101 = 1535. The length is spread over many directories because a single name
    // is usually limited to 255 bytes.
    while (deep.string().size() < 1500)
        deep /= std::string(100, 'd');
    fs::create_directories(deep);
    const fs::path path = deep / "sample.ogg";
    fs::copy_file(vmtest::FixturePath("sample.ogg"), path);
    auto object = MakerOf<OggVorbisMetadata>()(FileURL(path));
    ASSERT_TRUE(object->ReadMetadata());
    object->SetTitle(Str("Deep"));
    ASSERT_TRUE(object->WriteMetadata());
    // A new object, so the title has to come from the disk and not from the memory of the one that
    // wrote it.
    auto fresh = MakerOf<OggVorbisMetadata>()(FileURL(path));
    ASSERT_TRUE(fresh->ReadMetadata());
    EXPECT_EQ(Text(fresh->GetTitle()), "Deep");
}

// ---- Tag precedence ---------------------------------------------------------

TEST(Precedence, MP3ID3v2OverID3v1OverAPEWithAPEPicturesFirst) {
    // The copy then carries three kinds of tag. The checks show which one supplies a value when
    // several have it, and that a value held by one tag alone still comes through.
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath("sample.mp3"));
    // Add an APE tag with its own title, an ISRC only it has, and a cover.
    RunPythonOrFail(R"PY(
import sys
from mutagen.apev2 import APEv2, APEValue, BINARY
t = APEv2()
t["Title"] = "APE title"
t["ISRC"] = "APEISRC0001"
t["Cover Art (Front)"] = APEValue(b"ape cover\0" + open(sys.argv[2], "rb").read(), BINARY)
t.save(sys.argv[1])
)PY",
                    {path.string(), vmtest::FixturePath("cover.png").string()});
    auto object = MakerOf<MP3Metadata>()(FileURL(path));
    ASSERT_TRUE(object->ReadMetadata());
    // The ID3v2 title hides "APE title", while the ISRC on the next line comes through because
    // only the APE tag has one.
    EXPECT_EQ(Text(object->GetTitle()), "Vellumark Sample Ünïcødé 日本");
    EXPECT_EQ(Text(object->GetISRC()), "APEISRC0001");
    // Each entry gives type, size in bytes and description. "3:3504:ape cover" is a front cover
    // with the 3504 bytes of cover.png, and it stands before the two pictures the sample already
    // had.
    EXPECT_EQ(PictureSummary(*object),
              (std::vector<std::string>{"3:3504:ape cover", "3:1129:", "4:3504:Back"}));

    // After a save every picture is stored once: a new read lists exactly the
    // current pictures, the APE cover among them, and a removed one is gone.
    object->RemoveAttachedPicture(object->GetAttachedPictures()[2]);
    ASSERT_TRUE(object->WriteMetadata());
    // Each round reads the file and writes it back with no edit. If a save stored a picture in
    // both tags or dropped one, the second round would list a different set.
    for (int round = 0; round < 2; ++round) {
        auto fresh = MakerOf<MP3Metadata>()(FileURL(path));
        ASSERT_TRUE(fresh->ReadMetadata());
        EXPECT_EQ(PictureSummary(*fresh), (std::vector<std::string>{"3:3504:ape cover", "3:1129:"}));
        EXPECT_EQ(Text(fresh->GetISRC()), "APEISRC0001");
        ASSERT_TRUE(fresh->WriteMetadata());
    }
    auto fresh = MakerOf<MP3Metadata>()(FileURL(path));
    ASSERT_TRUE(fresh->ReadMetadata());
    // Must empty each place that can hold a picture. One left behind in the APE tag would show up
    // again in the next read.
    fresh->RemoveAllAttachedPictures();
    ASSERT_TRUE(fresh->WriteMetadata());
    auto last = MakerOf<MP3Metadata>()(FileURL(path));
    ASSERT_TRUE(last->ReadMetadata());
    EXPECT_TRUE(last->GetAttachedPictures().empty());
}

// For these three formats the APE tag is the main one. An ID3v1 tag at the end may not replace its
// values, even though it comes later in the file.
TEST(Precedence, APEValuesWinOverID3v1InAPEFormats) {
    struct Case {
        const char *fixture;
        Maker make;
    };
    for (const Case &c :
         {Case{"sample.mpc", MakerOf<MusepackMetadata>()}, Case{"sample.wv", MakerOf<WavPackMetadata>()},
          Case{"sample.ape", MakerOf<MonkeysAudioMetadata>()}}) {
        SCOPED_TRACE(c.fixture);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(vmtest::FixturePath(c.fixture));
        // An ID3v1 tag placed after the APE tag, with another title and a
        // comment of its own.
        RunPythonOrFail(R"PY(
import sys
def field(s, n): return s.encode("latin-1")[:n].ljust(n, b"\0")
tag = b"TAG" + field("ID3v1 title", 30) + field("V1 Artist", 30) + field("", 30) + b"2001" + \
      field("v1 only comment", 28) + b"\0\x05" + b"\x11"
with open(sys.argv[1], "ab") as f: f.write(tag)
)PY",
                        {path.string()});
        // The script appended 3 + 30 + 30 + 30 + 4 + 28 + 2 + 1 = 128 bytes, the fixed size of an
        // ID3v1 tag, which readers look for at the very end of the file.
        auto object = c.make(FileURL(path));
        ASSERT_TRUE(object->ReadMetadata());
        EXPECT_EQ(Text(object->GetTitle()), "Vellumark Sample Ünïcødé 日本");
        EXPECT_EQ(Text(object->GetArtist()), "Artist Ärtist");
    }
}

// Checks the order of the tags on reading, then that saving one changed title updates the ID3v2
// tag as well and leaves the pictures where they are.
TEST(Precedence, FLACVorbisOverID3v2OverID3v1AndTitleWriteKeepsID3v2InStep) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath("sample.flac"));
    // Put an ID3v2 tag in front of the FLAC stream: a title, an ISRC that
    // only it has, and a picture.
    RunPythonOrFail(R"PY(
import sys, os
from mutagen.id3 import ID3, TIT2, TSRC, APIC
tmp = sys.argv[1] + ".id3"
open(tmp, "wb").close()
t = ID3()
t.add(TIT2(encoding=3, text="ID3 title"))
t.add(TSRC(encoding=3, text="ID3ISRC0001"))
t.add(APIC(encoding=3, mime="image/png", type=7, desc="Artist", data=open(sys.argv[2], "rb").read()))
t.save(tmp, v2_version=4)
data = open(tmp, "rb").read() + open(sys.argv[1], "rb").read()
open(sys.argv[1], "wb").write(data)
os.remove(tmp)
)PY",
                    {path.string(), vmtest::FixturePath("cover.png").string()});
    auto object = MakerOf<FLACMetadata>()(FileURL(path));
    ASSERT_TRUE(object->ReadMetadata());
    EXPECT_EQ(Text(object->GetTitle()), "Vellumark Sample Ünïcødé 日本");
    // The Vorbis comment has no ISRC here, so the value from the ID3v2 tag fills the gap.
    EXPECT_EQ(Text(object->GetISRC()), "ID3ISRC0001");
    // The picture from the ID3v2 tag comes first, followed by the two picture blocks of the
    // sample.
    EXPECT_EQ(PictureSummary(*object), (std::vector<std::string>{"7:3504:Artist", "3:1129:", "4:3504:Back"}));

    object->SetTitle(Str("New FLAC title"));
    ASSERT_TRUE(object->WriteMetadata());
    // Measured after the first save, which may change the size. The saves in the loop have nothing
    // new to store and must keep exactly this size.
    const auto size = fs::file_size(path);
    for (int round = 0; round < 2; ++round) {
        auto fresh = MakerOf<FLACMetadata>()(FileURL(path));
        ASSERT_TRUE(fresh->ReadMetadata());
        EXPECT_EQ(Text(fresh->GetTitle()), "New FLAC title");
        EXPECT_EQ(Text(fresh->GetISRC()), "ID3ISRC0001");
        // Each picture stays where it was, once: a title edit leaves the
        // pictures alone.
        EXPECT_EQ(PictureSummary(*fresh),
                  (std::vector<std::string>{"7:3504:Artist", "3:1129:", "4:3504:Back"}));
        ASSERT_TRUE(fresh->WriteMetadata());
        EXPECT_EQ(fs::file_size(path), size);
    }
    // The ID3v2 tag is kept in step with the changed title; its picture stays.
    auto id3 = vmtest::RunPython(R"PY(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
print(t["TIT2"].text[0], len(t.getall("APIC")))
)PY",
                                 {path.string()});
    // The script prints the title and the number of APIC frames. The 1 shows that the tag still
    // has its own picture and that the two block pictures were not copied into it.
    EXPECT_EQ(id3.out, "New FLAC title 1\n") << id3.err;
}

// Each of the checked fields is left to a different tag: the script deletes title, album and genre
// from the comment, then supplies the title in both ID3 tags and the album and genre in ID3v1
// alone.
TEST(Precedence, FLACID3v2OverID3v1WhereTheCommentIsSilent) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath("sample.flac"));
    RunPythonOrFail(R"PY(
import sys, os
from mutagen.flac import FLAC
from mutagen.id3 import ID3, TIT2
f = FLAC(sys.argv[1])
for key in ("TITLE", "ALBUM", "GENRE"):
    if key in f: del f[key]
f.save()
tmp = sys.argv[1] + ".id3"
open(tmp, "wb").close()
t = ID3()
t.add(TIT2(encoding=3, text="ID3v2 title"))
t.save(tmp, v2_version=4)
def field(s, n): return s.encode("latin-1")[:n].ljust(n, b"\0")
v1 = b"TAG" + field("ID3v1 title", 30) + field("V1 Artist", 30) + field("V1 Album", 30) + b"2001" + \
     field("", 28) + b"\0\x05" + b"\x11"
data = open(tmp, "rb").read() + open(sys.argv[1], "rb").read() + v1
open(sys.argv[1], "wb").write(data)
os.remove(tmp)
)PY",
                    {path.string()});
    // The ID3v1 genre byte in the script is 0x11, which is 17 in decimal, the number for Rock. The
    // tag again comes to 128 bytes, so it is found at the end.
    auto object = MakerOf<FLACMetadata>()(FileURL(path));
    ASSERT_TRUE(object->ReadMetadata());
    EXPECT_EQ(Text(object->GetTitle()), "ID3v2 title");    // ID3v2 over ID3v1
    EXPECT_EQ(Text(object->GetAlbumTitle()), "V1 Album");  // only ID3v1 has it
    EXPECT_EQ(Text(object->GetArtist()), "Artist Ärtist"); // the comment over both
    EXPECT_EQ(Text(object->GetGenre()), "Rock");           // ID3v1 genre 17
}

// A FLAC picture can sit in a block of its own or, in base64, in the Vorbis comment. The read
// lists both kinds; saving moves the second kind into a block.
TEST(Precedence, FLACCommentPicturesBecomeBlocksOnce) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath("sample.flac"));
    RunPythonOrFail(R"PY(
import sys, base64
from mutagen.flac import FLAC, Picture
f = FLAC(sys.argv[1])
p = Picture()
p.type = 8
p.mime = "image/png"
p.desc = "In comment"
p.data = open(sys.argv[2], "rb").read()
f["METADATA_BLOCK_PICTURE"] = [base64.b64encode(p.write()).decode("ascii")]
f.save()
)PY",
                    {path.string(), vmtest::FixturePath("cover.png").string()});
    // The comment's picture leads the list. The same order has to hold after the save, when all
    // three are blocks.
    const std::vector<std::string> expected = {"8:3504:In comment", "3:1129:", "4:3504:Back"};
    auto object = MakerOf<FLACMetadata>()(FileURL(path));
    ASSERT_TRUE(object->ReadMetadata());
    EXPECT_EQ(PictureSummary(*object), expected);
    ASSERT_TRUE(object->WriteMetadata());
    // If the comment kept its copy after the move, the next read would list "In comment" twice,
    // and each further save could add another.
    for (int round = 0; round < 2; ++round) {
        auto fresh = MakerOf<FLACMetadata>()(FileURL(path));
        ASSERT_TRUE(fresh->ReadMetadata());
        EXPECT_EQ(PictureSummary(*fresh), expected);
        ASSERT_TRUE(fresh->WriteMetadata());
    }
    // Asks a separate library what the file holds now, since the class itself would list the
    // picture the same way from either place.
    const std::string dump = MutagenDump(path, "vorbis");
    EXPECT_EQ(dump.find("metadata_block_picture"), std::string::npos) << dump;

    // A picture removed by the caller is gone whichever place held it.
    auto object2 = MakerOf<FLACMetadata>()(FileURL(path));
    ASSERT_TRUE(object2->ReadMetadata());
    // Index 0 is the "In comment" picture, as the expected list shows.
    object2->RemoveAttachedPicture(object2->GetAttachedPictures()[0]);
    ASSERT_TRUE(object2->WriteMetadata());
    auto last = MakerOf<FLACMetadata>()(FileURL(path));
    ASSERT_TRUE(last->ReadMetadata());
    EXPECT_EQ(PictureSummary(*last), (std::vector<std::string>{"3:1129:", "4:3504:Back"}));
}

// ---- Technical values -------------------------------------------------------

TEST(TechnicalValues, MP3WithoutXingHeaderHasNoTotalFrames) {
    // The first read shows that the unchanged sample does give a frame count. The second uses the
    // same file with only the header's marker destroyed.
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath("sample.mp3"));
    auto bytes = vmtest::ReadFileBytes(path);
    // A copy of the bytes as text, made for find alone. Positions are the same in both, so a match
    // here can be used as an index into bytes.
    const std::string text(bytes.begin(), bytes.end());
    size_t at = text.find("Xing");
    // The same header carries the marker "Info" instead of "Xing" in files of constant bitrate, so
    // either one will do.
    if (at == std::string::npos) at = text.find("Info");
    ASSERT_NE(at, std::string::npos) << "the fixture has a Xing header";
    {
        auto object = MakerOf<MP3Metadata>()(FileURL(path));
        ASSERT_TRUE(object->ReadMetadata());
        EXPECT_GT(Number(object->GetTotalFrames()), 0);
        EXPECT_EQ(NumberType(object->GetTotalFrames()), kCFNumberIntType);
    }
    // Overwrites the four letters of the marker in place. The file keeps its length and its audio
    // frames, so it is still a valid MPEG file, just one without a recognisable header.
    for (size_t i = 0; i < 4; ++i)
        bytes[at + i] = 'Z';
    vmtest::WriteFileBytes(path, bytes);
    auto object = MakerOf<MP3Metadata>()(FileURL(path));
    ASSERT_TRUE(object->ReadMetadata());
    // Null, not zero and not an estimate from the file size. The sample rate below is still there,
    // as it is stated in the audio frames themselves.
    EXPECT_EQ(object->GetTotalFrames(), nullptr);
    EXPECT_EQ(object->GetBitsPerChannel(), nullptr);
    EXPECT_EQ(Number(object->GetSampleRate()), 44100);
}

// A count is stored as an int while it fits and as a long long beyond that. 2147483647 is the
// largest 32-bit int; one more, 2147483648, would turn negative if it were stored as an int, and
// 4294967295 would read as -1.
TEST(TechnicalValues, FrameCountsPastTheIntRangeStayPositive) {
    struct Case {
        unsigned long long frames;
        CFNumberType type; // 0: nothing stored
    };
    for (const Case &c :
         {Case{0, 0}, Case{2400, kCFNumberIntType}, Case{2147483647ULL, kCFNumberIntType},
          Case{2147483648ULL, kCFNumberLongLongType}, Case{4294967295ULL, kCFNumberLongLongType}}) {
        SCOPED_TRACE(c.frames);
        CFRef<CFMutableDictionaryRef> d = CFRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
            kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        // Called directly on a dictionary, because a real file with more than two thousand million
        // frames would be far too large for a test.
        vm::formats::AddFrameCount(d, c.frames);
        CFTypeRef value = CFDictionaryGetValue(d, kPropertiesTotalFramesKey);
        // For 0 frames no entry is made, the lookup gives null, and NumberType is expected to
        // answer 0 for it.
        EXPECT_EQ(NumberType(value), c.type);
        if (c.type) {
            EXPECT_EQ(Number(value), static_cast<long long>(c.frames));
        }
    }
}

// Zero frames must be reported as no value at all, in line with AddFrameCount above, and the other
// properties must still be read.
TEST(TechnicalValues, AIFFWithZeroSampleFramesHasNoTotalFrames) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath("sample.aiff"));
    auto bytes = vmtest::ReadFileBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    // From the start of the chunk there are 4 bytes of name, 4 of size and 2 of channel count, so
    // the frame count begins at offset 10 and fills bytes 10 to 13.
    const size_t comm = text.find("COMM");
    ASSERT_NE(comm, std::string::npos);
    // numSampleFrames follows the channel count.
    for (size_t i = 0; i < 4; ++i)
        bytes[comm + 10 + i] = 0;
    vmtest::WriteFileBytes(path, bytes);
    auto object = MakerOf<AIFFMetadata>()(FileURL(path));
    ASSERT_TRUE(object->ReadMetadata());
    EXPECT_EQ(object->GetTotalFrames(), nullptr);
    // The bit depth sits right behind the zeroed bytes, so 16 also shows that nothing more than
    // the frame count was overwritten.
    EXPECT_EQ(Number(object->GetBitsPerChannel()), 16);
}

TEST(TechnicalValues, FileWithoutTagsGivesFormatNameAndPropertiesOnly) {
    vmtest::TempDir dir;
    const fs::path path = dir.path() / "plain.flac";
    // Generates a 1.5 second tone. Dropping the metadata and asking for bit-exact output keeps
    // ffmpeg from adding tags of its own.
    auto made = vmtest::RunCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                    "sine=frequency=440:duration=1.5", "-map_metadata", "-1", "-fflags",
                                    "+bitexact", "-flags:a", "+bitexact", path.string()});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    auto object = MakerOf<FLACMetadata>()(FileURL(path));
    ASSERT_TRUE(object->ReadMetadata());
    EXPECT_EQ(Text(object->GetFormatName()), "FLAC");
    // The 1.5 seconds compare as 1: the fraction is dropped, not rounded up to 2.
    EXPECT_EQ(Number(object->GetDuration()), 1);
    EXPECT_EQ(object->GetTitle(), nullptr);
    EXPECT_EQ(object->GetArtist(), nullptr);
    EXPECT_TRUE(object->GetAttachedPictures().empty());
}

// ---- Tracker modules --------------------------------------------------------

TEST(Modules, ExtensionInCapitalsIsReadAsExtendedModule) {
    vmtest::TempDir dir;
    // The contents stay those of the sample; only the name changes. The type of a module is chosen
    // by extension, so the comparison has to ignore case.
    const fs::path path = dir.copy(vmtest::FixturePath("sample.xm"), "LOUD.XM");
    ASSERT_TRUE(MODMetadata::HandlesFilesWithExtension(Str("XM")));
    auto object = MakerOf<MODMetadata>()(FileURL(path));
    ASSERT_TRUE(object->ReadMetadata());
    EXPECT_EQ(Text(object->GetFormatName()), "MOD (Extended Module)");
}

// Two refusals that differ in what they report: an extension that is not known makes an error
// object, a path with no extension makes none. The contents are a valid module in both cases.
TEST(Modules, UnknownOrMissingExtension) {
    vmtest::TempDir dir;
    const fs::path other = dir.copy(vmtest::FixturePath("sample.xm"), "sample.mtm");
    auto object = MakerOf<MODMetadata>()(FileURL(other));
    CFRef<CFErrorRef> error;
    EXPECT_FALSE(object->ReadMetadata(error.out()));
    ASSERT_TRUE(error);
    EXPECT_EQ(ErrorText(CFErrorCopyFailureReason, error), "Not a MOD file");

    const fs::path bare = dir.copy(vmtest::FixturePath("sample.xm"), "sample");
    auto noExtension = MakerOf<MODMetadata>()(FileURL(bare));
    // A plain pointer that starts as null. It must still be null after the call, so there is
    // nothing to release.
    CFErrorRef none = nullptr;
    EXPECT_FALSE(noExtension->ReadMetadata(&none));
    EXPECT_EQ(none, nullptr);
}

// A write is refused with a log line only. The object keeps its edit, the file keeps its bytes,
// and the caller's error pointer is not touched.
TEST(Modules, WriteIsNotSupported) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath("sample.it"));
    const auto before = vmtest::ReadFileBytes(path);
    auto object = MakerOf<MODMetadata>()(FileURL(path));
    ASSERT_TRUE(object->ReadMetadata());
    object->SetTitle(Str("Changed"));

    std::vector<logger::LogRecord> records;
    // The sink refers to the local vector, so it has to be taken out again before the test ends.
    logger::SetLogSinkForTesting([&](const logger::LogRecord &r) { records.push_back(r); });
    const int threshold = logger::currentLogLevel;
    // Not a real object, only a recognisable value. It is compared and never used, and unlike null
    // it can show that the call did not write to the pointer at all, not even to clear it.
    CFErrorRef sentinel = reinterpret_cast<CFErrorRef>(0x1);
    CFErrorRef error = sentinel;
    EXPECT_FALSE(object->WriteMetadata(&error));
    EXPECT_EQ(error, sentinel);
    EXPECT_TRUE(records.empty()); // the default threshold drops level 5

    // Lets notices through, so the second write shows the message that the first one made in
    // silence.
    logger::currentLogLevel = logger::notice;
    EXPECT_FALSE(object->WriteMetadata(nullptr));
    // The level and the sink are shared by the whole program. Both are put back before the next
    // ASSERT, which could leave the test early.
    logger::currentLogLevel = threshold;
    logger::SetLogSinkForTesting({});
    // One record from two writes: the first was dropped by the level.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "Writing of MOD metadata is not supported");
    EXPECT_EQ(records[0].level, logger::notice);
    EXPECT_EQ(records[0].facility.value_or(""), "Corvelle.AudioMetadata.MOD");

    EXPECT_TRUE(object->HasUnsavedChanges());
    EXPECT_EQ(Text(object->GetTitle()), "Changed");
    EXPECT_EQ(vmtest::ReadFileBytes(path), before);
}

// ---- Ogg --------------------------------------------------------------------

TEST(Ogg, OggFLACIsRefusedByOggVorbisAndReadByOggFLAC) {
    // The same bytes under both names, so the outcome depends on what is inside the Ogg container
    // and not on the extension.
    for (const char *name : {"flac-inside.ogg", "flac-inside.oga"}) {
        SCOPED_TRACE(name);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(vmtest::FixturePath("sample-flac.oga"), name);
        auto vorbis = MakerOf<OggVorbisMetadata>()(FileURL(path));
        CFRef<CFErrorRef> error;
        EXPECT_FALSE(vorbis->ReadMetadata(error.out()));
        ASSERT_TRUE(error);
        // The container itself is valid; it is the codec inside that makes the Vorbis class refuse
        // the file.
        EXPECT_EQ(ErrorText(CFErrorCopyFailureReason, error), "Not an Ogg Vorbis file");

        auto flac = MakerOf<OggFLACMetadata>()(FileURL(path));
        ASSERT_TRUE(flac->ReadMetadata());
        EXPECT_EQ(Text(flac->GetFormatName()), "Ogg FLAC");
        EXPECT_EQ(Number(flac->GetBitsPerChannel()), 16);
        // This class gives no frame count for the sample, although the bit depth is known. Callers
        // have to allow for a null here.
        EXPECT_EQ(flac->GetTotalFrames(), nullptr);
    }
}

// ---- FLAC picture blocks ----------------------------------------------------

// A picture that cannot be stored refuses the save: the file keeps its
// pictures, the object its changes.
TEST(FLACPictures, NonImageRefusesTheSaveWithOneLogLine) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath("sample.flac"));
    auto object = MakerOf<FLACMetadata>()(FileURL(path));
    ASSERT_TRUE(object->ReadMetadata());
    // Starts from an empty list so that the three pictures below are all there is. The one that is
    // not an image stands between two valid ones, so stopping halfway could show in the file.
    object->RemoveAllAttachedPictures();
    object->AttachPicture(
        new AttachedPicture(DataOfFile(vmtest::FixturePath("cover.jpg")), AttachedPicture::kFrontCover));
    object->AttachPicture(new AttachedPicture(DataOfFile(vmtest::FixturePath("not-an-image.bin")),
                                              AttachedPicture::kOther, Str("text")));
    object->AttachPicture(new AttachedPicture(DataOfFile(vmtest::FixturePath("cover.png")),
                                              AttachedPicture::kBackCover, Str("Back")));

    const auto before = vmtest::ReadFileBytes(path);
    std::vector<logger::LogRecord> records;
    logger::SetLogSinkForTesting([&](const logger::LogRecord &r) { records.push_back(r); });
    // The result is kept in a variable so that the sink is removed before any check can end the
    // test.
    const bool written = object->WriteMetadata();
    logger::SetLogSinkForTesting({});
    EXPECT_FALSE(written);
    EXPECT_EQ(vmtest::ReadFileBytes(path), before);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "Skipping album art (unable to create image)");
    EXPECT_EQ(records[0].level, logger::err);
    EXPECT_EQ(records[0].facility.value_or(""), "Corvelle.AudioMetadata.FLAC");
    // The failed save removes nothing from the object, the unusable picture included. Taking it
    // out is up to the caller, as the loop below does.
    EXPECT_EQ(object->GetAttachedPictures().size(), 3u);
    EXPECT_TRUE(object->HasUnsavedChanges());

    // Without it the blocks carry the facts of their images.
    for (AttachedPicture *picture : object->GetAttachedPictures())
        if (picture->GetType() == AttachedPicture::kOther) object->RemoveAttachedPicture(picture);
    ASSERT_TRUE(object->WriteMetadata());
    auto blocks = vmtest::RunPython(R"PY(
import sys
from mutagen.flac import FLAC
for p in FLAC(sys.argv[1]).pictures:
    print(p.type, p.mime, p.width, p.height, p.depth, len(p.data), p.desc)
)PY",
                                    {path.string()});
    // Type, MIME type, width, height, depth, size and description. The JPEG has no description,
    // which leaves a space before the line break. The depth is in bits per pixel, 24 for the JPEG
    // and 32 for the PNG.
    EXPECT_EQ(blocks.out, "3 image/jpeg 64 48 24 1129 \n4 image/png 32 32 32 3504 Back\n") << blocks.err;
}

// Size is checked apart from whether the data is an image: this picture can be decoded and still
// must not reach the file.
TEST(FLACPictures, PictureTooLargeForABlockRefusesTheSave) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath("sample.flac"));
    // The new chunk goes in after byte 33 of cover.png: 8 bytes of signature, 8 of chunk length
    // and name, 13 of image header and 4 of checksum. Its text of 17 × 1024 × 1024 = 17825792
    // bytes exceeds 16777215, the most a 24-bit length can state.
    const fs::path big = dir.path() / "big.png";
    // cover.png with a 17 MiB text chunk: still an image, but larger than the
    // 24-bit length of a metadata block.
    RunPythonOrFail(R"PY(
import sys, struct, zlib
png = open(sys.argv[1], "rb").read()
body = b"Comment\0" + b"x" * (17 * 1024 * 1024)
chunk = struct.pack(">I", len(body)) + b"tEXt" + body + struct.pack(">I", zlib.crc32(b"tEXt" + body) & 0xffffffff)
end_of_ihdr = 8 + 8 + 13 + 4
open(sys.argv[2], "wb").write(png[:end_of_ihdr] + chunk + png[end_of_ihdr:])
)PY",
                    {vmtest::FixturePath("cover.png").string(), big.string()});
    auto object = MakerOf<FLACMetadata>()(FileURL(path));
    ASSERT_TRUE(object->ReadMetadata());
    // Added to the pictures the sample already has. Refusing the whole save means those stay in
    // the file as they were.
    object->AttachPicture(new AttachedPicture(DataOfFile(big), AttachedPicture::kIllustration));
    const auto before = vmtest::ReadFileBytes(path);
    std::vector<logger::LogRecord> records;
    logger::SetLogSinkForTesting([&](const logger::LogRecord &r) { records.push_back(r); });
    const bool written = object->WriteMetadata();
    logger::SetLogSinkForTesting({});
    EXPECT_FALSE(written);
    ASSERT_EQ(records.size(), 1u);
    // A different message from the one for data that is no image, so the log tells the two
    // refusals apart.
    EXPECT_EQ(records[0].message, "Skipping album art (picture too large)");
    EXPECT_EQ(vmtest::ReadFileBytes(path), before);
}

TEST(FLACPictures, CommentTooLargeForABlockIsNotWritten) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath("sample.flac"));
    const auto before = vmtest::ReadFileBytes(path);
    auto object = MakerOf<FLACMetadata>()(FileURL(path));
    ASSERT_TRUE(object->ReadMetadata());
    // One byte per letter, so the lyrics alone take 17825792 bytes and pass the 16777215 that a
    // block can hold, before any other field is counted.
    const std::string lyrics(17 * 1024 * 1024, 'l');
    object->SetLyrics(Str(lyrics.c_str()));
    CFRef<CFErrorRef> error;
    EXPECT_FALSE(object->WriteMetadata(error.out()));
    // The limit is the same as for pictures, but this refusal must also hand the caller an error
    // object with its reason.
    ASSERT_TRUE(error);
    EXPECT_EQ(ErrorText(CFErrorCopyFailureReason, error),
              "The Vorbis comment is too large for a FLAC metadata block");
    EXPECT_TRUE(object->HasUnsavedChanges());
    EXPECT_EQ(vmtest::ReadFileBytes(path), before);
}

// ---- Files without the tag a class writes -----------------------------------

TEST(MissingTags, WriteCreatesTheTagSoTheValuesAreStored) {
    // A row pairs a sample with the class that reads it and a script that strips that class's main
    // tag. The write then has to create the tag before it can store anything.
    struct Case {
        const char *fixture;
        Maker make;
        const char *strip; // Python that removes the tag the class writes
    };
    // The three scripts use sys without importing it; the import line is put in front when they
    // are run.
    const char *stripAPE = "from mutagen.apev2 import delete\ndelete(sys.argv[1])\n";
    const char *stripVorbis = "from mutagen.flac import FLAC\nFLAC(sys.argv[1]).delete()\n";
    // Leaves an ID3v1 tag in place, so the file may still have some values and only the ID3v2 tag
    // has to be created.
    const char *stripID3 = "from mutagen.id3 import delete\ndelete(sys.argv[1], delete_v1=False)\n";
    for (const Case &c : {Case{"sample.mpc", MakerOf<MusepackMetadata>(), stripAPE},
                          Case{"sample.wv", MakerOf<WavPackMetadata>(), stripAPE},
                          Case{"sample.ape", MakerOf<MonkeysAudioMetadata>(), stripAPE},
                          Case{"sample.flac", MakerOf<FLACMetadata>(), stripVorbis},
                          Case{"sample.mp3", MakerOf<MP3Metadata>(), stripID3}}) {
        SCOPED_TRACE(c.fixture);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(vmtest::FixturePath(c.fixture));
        RunPythonOrFail(std::string("import sys\n") + c.strip, {path.string()});
        {
            // The inner block ends the life of this object before the file is read again, so the
            // later checks depend on the file alone.
            auto object = c.make(FileURL(path));
            ASSERT_TRUE(object->ReadMetadata());
            // Shows that the strip worked. ID3v1 has no field for an album artist, so a tag of
            // that kind left in the file cannot supply it either.
            EXPECT_NE(Text(object->GetAlbumArtist()), "Album Artist");
            object->SetAlbumArtist(Str("Stored"));
            object->AttachPicture(new AttachedPicture(DataOfFile(vmtest::FixturePath("cover.jpg")),
                                                      AttachedPicture::kFrontCover));
            ASSERT_TRUE(object->WriteMetadata());
            EXPECT_FALSE(object->HasUnsavedChanges());
            // The value must also stay readable in the object that wrote it, now as a saved value
            // and not a pending one.
            EXPECT_EQ(Text(object->GetAlbumArtist()), "Stored");
        }
        auto fresh = c.make(FileURL(path));
        ASSERT_TRUE(fresh->ReadMetadata());
        EXPECT_EQ(Text(fresh->GetAlbumArtist()), "Stored");
        // Has to stop the test, because back() on an empty list is undefined.
        ASSERT_FALSE(fresh->GetAttachedPictures().empty());
        // Only the last picture is checked, as a file may still have pictures of its own from
        // before the strip.
        EXPECT_EQ(fresh->GetAttachedPictures().back()->GetType(), AttachedPicture::kFrontCover);
    }
}

TEST(MissingTags, TrueAudioWithoutTagsStoresTheGenericFields) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath("sample.tta"));
    // Without delete_v1=False, unlike the MP3 script above, this removes both the ID3v1 and the
    // ID3v2 tag.
    RunPythonOrFail("import sys\nfrom mutagen.id3 import delete\ndelete(sys.argv[1])\n", {path.string()});
    {
        auto object = MakerOf<TrueAudioMetadata>()(FileURL(path));
        ASSERT_TRUE(object->ReadMetadata());
        // Confirms that no tag is left before the new values go in.
        EXPECT_EQ(object->GetTitle(), nullptr);
        object->SetTitle(Str("Tagged now"));
        // A number next to the text title, since a tag stores it as text and the read has to turn
        // it back into a number.
        object->SetTrackNumber(Int(4));
        ASSERT_TRUE(object->WriteMetadata());
    }
    auto fresh = MakerOf<TrueAudioMetadata>()(FileURL(path));
    ASSERT_TRUE(fresh->ReadMetadata());
    EXPECT_EQ(Text(fresh->GetTitle()), "Tagged now");
    EXPECT_EQ(Number(fresh->GetTrackNumber()), 4);
}

// Both formats keep their tag in a chunk inside the file, so adding one changes the file's
// structure. The audio must come out the same.
TEST(MissingTags, WaveAndAIFFWithoutID3ChunkGetOne) {
    struct Case {
        const char *name;
        Maker make;
    };
    for (const Case &c :
         {Case{"plain.wav", MakerOf<WAVEMetadata>()}, Case{"plain.aiff", MakerOf<AIFFMetadata>()}}) {
        SCOPED_TRACE(c.name);
        vmtest::TempDir dir;
        const fs::path path = dir.path() / c.name;
        // ffmpeg picks the container from the extension of the output name, so one command makes
        // both files.
        auto made = vmtest::RunCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                        "sine=frequency=440:duration=0.2", "-map_metadata", "-1", "-fflags",
                                        "+bitexact", "-flags:a", "+bitexact", path.string()});
        ASSERT_EQ(made.exitStatus, 0) << made.err;
        // A hash of the decoded sound, not of the file, which is bound to change when the chunk is
        // added.
        const std::string audio = DecodedAudioMD5(path);
        {
            auto object = c.make(FileURL(path));
            ASSERT_TRUE(object->ReadMetadata());
            object->SetTitle(Str("Chunk added"));
            object->AttachPicture(new AttachedPicture(DataOfFile(vmtest::FixturePath("cover.jpg")),
                                                      AttachedPicture::kFrontCover));
            ASSERT_TRUE(object->WriteMetadata());
        }
        auto fresh = c.make(FileURL(path));
        ASSERT_TRUE(fresh->ReadMetadata());
        EXPECT_EQ(Text(fresh->GetTitle()), "Chunk added");
        // Exactly one picture, a front cover with the 1129 bytes of cover.jpg and no description.
        EXPECT_EQ(PictureSummary(*fresh), (std::vector<std::string>{"3:1129:"}));
        EXPECT_EQ(DecodedAudioMD5(path), audio);
    }
}

// ---- Repeated reads ---------------------------------------------------------

TEST(RepeatedReads, ReadDropsEditsAndReplacesThePictureList) {
    // Opened in place without a copy, so this test must never call WriteMetadata.
    auto object = MakerOf<OggVorbisMetadata>()(FileURL(vmtest::FixturePath("sample.ogg")));
    ASSERT_TRUE(object->ReadMetadata());
    object->SetTitle(Str("Never written"));
    // After this and the removal below the list differs both ways: it has a picture that is not in
    // the file and lacks one that is.
    object->AttachPicture(new AttachedPicture(DataOfFile(vmtest::FixturePath("cover.jpg"))));
    object->RemoveAttachedPicture(object->GetAttachedPictures()[0]);
    // The second read on the same object has to start over. If it added to what was there, the new
    // picture would stay and the others would appear twice.
    ASSERT_TRUE(object->ReadMetadata());
    EXPECT_EQ(Text(object->GetTitle()), "Vellumark Sample Ünïcødé 日本");
    EXPECT_EQ(PictureSummary(*object), (std::vector<std::string>{"3:1129:", "4:3504:Back"}));
    // The dropped edits must not leave a change flag behind, neither from the title nor from the
    // two picture edits.
    EXPECT_FALSE(object->HasUnsavedChanges());
}

} // namespace
