// Decimal texts beyond the double range: below it they read as zero (or the
// nearest double), never as infinity; and no save writes "inf" or "nan".

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "HostileSupport.h"

using hostile::EngineRead;
using vmtest::FixturePath;
using vmtest::TempDir;

namespace {

// Tests number texts at both ends of the double range, first by direct conversion, then through
// whole files: a script writes two gains, the engine reads them and saves a new title, and a
// second script prints the tags to be searched. Doubles end near 1.8e308 and 4.9e-324, so 400
// zeros put a written-out number past either end.
const std::string kZeros(400, '0');

TEST(NumberText, DecimalsBeyondTheRange) {
    // The exponent has to count before a text is judged too small: 400 zeros and a 1 after the
    // point make 1e-401, and with e300 that is 1e-101, an ordinary double.
    struct Case {
        std::string text;
        double value;
    } cases[] = {
        {"0." + kZeros + "1", 0.0},
        {"-0." + kZeros + "1 dB", -0.0},
        {"0." + kZeros + "1e300", 1e-101},
        {"1e-400", 0.0},
        {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
        {"2.5e-320", 2.5e-320}, // subnormal: the nearest double
        {"1" + kZeros, std::numeric_limits<double>::infinity()},
        {"-1e400", -std::numeric_limits<double>::infinity()},
        {"+6.02 dB", 6.02},
    };
    for (const Case &c : cases) {
        CFRef<CFStringRef> text(vm::CFStringCreateFromUTF8(c.text));
        const double value = CFStringGetDoubleValue(text);
        EXPECT_EQ(value, c.value) << c.text.substr(0, 40);
        // -0.0 equals 0.0, so the comparison above cannot tell a lost sign.
        EXPECT_EQ(std::signbit(value), std::signbit(c.value)) << c.text.substr(0, 40);
    }
}

// One container's ReplayGain text fields, written by mutagen.
struct Container {
    const char *fixture;
    const char *setScript;  // argv: file, track gain text, album gain text
    const char *dumpScript; // prints every tag value, one a line
};

// The dumps cut values to 60 characters, which keeps the long decimals short. The printed names
// are searched as well, so none may contain "inf" or "nan".
const Container kContainers[] = {
    {"sample.flac",
     "import sys\nfrom mutagen.flac import FLAC\nf = FLAC(sys.argv[1])\n"
     "f['REPLAYGAIN_TRACK_GAIN'] = sys.argv[2]\nf['REPLAYGAIN_ALBUM_GAIN'] = sys.argv[3]\nf.save()",
     "import sys\nfrom mutagen.flac import FLAC\nfor k, v in FLAC(sys.argv[1]).tags: print(k, v[:60])"},
    {"sample.mp3",
     "import sys\nfrom mutagen.id3 import ID3, TXXX\nf = ID3(sys.argv[1])\n"
     "f.add(TXXX(encoding=3, desc='replaygain_track_gain', text=[sys.argv[2]]))\n"
     "f.add(TXXX(encoding=3, desc='replaygain_album_gain', text=[sys.argv[3]]))\nf.save()",
     "import sys\nfrom mutagen.id3 import ID3\nfor f in ID3(sys.argv[1]).values(): print(f.FrameID, "
     "str(f)[:60])"},
    {"sample.m4a",
     "import sys\nfrom mutagen.mp4 import MP4, MP4FreeForm\nf = MP4(sys.argv[1])\n"
     "f['----:com.apple.iTunes:replaygain_track_gain'] = [MP4FreeForm(sys.argv[2].encode())]\n"
     "f['----:com.apple.iTunes:replaygain_album_gain'] = [MP4FreeForm(sys.argv[3].encode())]\nf.save()",
     "import sys\nfrom mutagen.mp4 import MP4\n"
     "for k, v in MP4(sys.argv[1]).tags.items(): print(k, str(v)[:60])"},
};

TEST(NumberText, NoSaveWritesInfinityOrNaN) {
    for (const Container &c : kContainers) {
        TempDir dir;
        const auto file = dir.copy(FixturePath(c.fixture));
        // The track gain is 1e-401, which reads as zero; the album gain of 1e400 would read as
        // infinity.
        auto r = vmtest::RunPython(c.setScript, {file.string(), "0." + kZeros + "1 dB", "1e400 dB"});
        ASSERT_EQ(r.exitStatus, 0) << c.fixture << r.err;

        auto media = EngineRead(file.string());
        ASSERT_TRUE(media) << c.fixture;
        // the tiny gain is (about) zero; the huge one is no value
        double gain = 1;
        ASSERT_TRUE(media->GetReplayGainTrackGain()) << c.fixture;
        // gain starts at 1, so a zero afterwards must come from the file.
        CFNumberGetValue(media->GetReplayGainTrackGain(), kCFNumberDoubleType, &gain);
        EXPECT_EQ(gain, 0.0) << c.fixture;
        EXPECT_EQ(media->GetReplayGainAlbumGain(), nullptr) << c.fixture;

        CFRef<CFStringRef> title(vm::CFStringCreateFromUTF8("Saved"));
        // An edit unrelated to the gains, so the save has a change to write and leaves a mark to
        // look for.
        media->SetTitle(title);
        ASSERT_TRUE(media->WriteMetadata()) << c.fixture;
        r = vmtest::RunPython(c.dumpScript, {file.string()});
        ASSERT_EQ(r.exitStatus, 0) << c.fixture << r.err;
        // Lower case lets one search find "Inf", "INF" or "NaN".
        std::string lower = r.out;
        for (char &ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(lower.find("inf"), std::string::npos) << c.fixture << ":\n" << r.out;
        EXPECT_EQ(lower.find("nan"), std::string::npos) << c.fixture << ":\n" << r.out;
        // Without this, an empty dump or a save that wrote nothing would pass the two searches
        // above.
        EXPECT_NE(lower.find("saved"), std::string::npos) << c.fixture << ":\n" << r.out;
    }
}

} // namespace
