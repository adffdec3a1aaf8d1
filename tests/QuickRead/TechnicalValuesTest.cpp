// Sample rate, channels and duration of the quick read and of the engine read
// against ffprobe's first audio stream; lengths TagLib cannot have measured.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "EasyTagHandle.h"
#include "Platform/CoreFoundation/CoreFoundation.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "TestSupport.h"

using nlohmann::json;
using vmtest::FixturePath;

namespace {

struct Probe {
    int sampleRate = 0;
    int channels = 0;
    std::optional<double> duration; // seconds of the stream, else of the file
};

std::optional<Probe> FFprobe(const std::string &path) {
    auto r =
        vmtest::RunCommand({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=sample_rate,channels,duration:format=duration", "-of", "json", path});
    if (r.exitStatus != 0) return std::nullopt;
    const json j = json::parse(r.out, nullptr, false);
    if (j.is_discarded() || !j.contains("streams") || j["streams"].empty()) return std::nullopt;
    const json &s = j["streams"][0];
    Probe p;
    p.sampleRate = std::stoi(s.value("sample_rate", std::string("0")));
    p.channels = s.value("channels", 0);
    auto seconds = [](const json &o) -> std::optional<double> {
        if (!o.contains("duration")) return std::nullopt;
        const double d = std::stod(o["duration"].get<std::string>());
        return d > 0 ? std::optional<double>(d) : std::nullopt;
    };
    p.duration = seconds(s);
    if (!p.duration && j.contains("format")) p.duration = seconds(j["format"]);
    return p;
}

// A whole-second duration agrees with a measured one when it is its rounding
// (either way: the record keeps whole seconds) or lies within 1 %.
void ExpectDuration(int seconds, std::optional<double> measured) {
    if (!measured) return;
    const bool rounded = seconds == int(std::floor(*measured)) || seconds == int(std::lround(*measured));
    EXPECT_TRUE(rounded || std::fabs(seconds - *measured) <= *measured * 0.01)
        << seconds << " s against " << *measured << " s";
}

struct FormatCase {
    const char *name;
    // TagLib's channels and rate are the file's sound, not a tracker module's tracks.
    bool soundChannels = true;
    // ffprobe's duration is the sound's (for an MP3 with a trailing APE tag it
    // counts the tag as audio: 1.01 s where mutagen and TagLib find 0.3 s).
    bool probeDuration = true;
};

// One file per format the quick read knows.
const FormatCase kFormats[] = {
    {"sample.mp3"},          {"sample-id3v23.mp3"}, {"sample-ape.mp3", true, false},
    {"sample.m4a"},          {"sample-alac.m4a"},   {"sample-movielast.m4a"},
    {"mp4/base.m4a"},        {"sample.mp4"},        {"sample.mov"},
    {"quickread/video.m4v"}, {"sample.flac"},       {"sample-flac.oga"},
    {"sample.ogg"},          {"sample.spx"},        {"sample.wav"},
    {"sample.aiff"},         {"sample.ape"},        {"quickread/overflow.ape"},
    {"sample.wv"},           {"sample.mpc"},        {"sample.tta"},
    {"sample.wma"},          {"sample.it", false},  {"sample.mod", false},
    {"sample.s3m", false},   {"sample.xm", false},  {"quickread/ogg-flac-no-total.oga"},
};

TEST(TechnicalValues, QuickReadAgainstFFprobe) {
    if (!vmtest::HaveProgram("ffprobe")) GTEST_SKIP() << "no ffprobe";
    for (const FormatCase &c : kFormats) {
        SCOPED_TRACE(c.name);
        const std::string path = FixturePath(c.name).string();
        const auto probe = FFprobe(path);
        ASSERT_TRUE(probe);
        EasyTagHandle handle(path);
        auto record = handle.audioMetadata();
        ASSERT_TRUE(record);
        if (c.soundChannels) {
            EXPECT_EQ(record->sampleRate(), probe->sampleRate);
            EXPECT_EQ(record->channels(), probe->channels);
        }
        if (c.probeDuration) ExpectDuration(record->duration(), probe->duration);
        EXPECT_GE(record->bitrate(), 0);
    }
}

// Corpus files whose codec TagLib's MPEG-4 reader does not know (it gives 0
// Hz, 0 channels): the quick read takes libavformat's values.
TEST(TechnicalValues, CodecsTagLibDoesNotKnow) {
    const auto dir = vmtest::CorpusDir();
    if (!dir) GTEST_SKIP() << "no sample corpus";
    if (!vmtest::HaveProgram("ffprobe")) GTEST_SKIP() << "no ffprobe";
    for (const char *name : {"ac3.m4a", "eac3.m4a", "opus.m4a", "flac.m4a", "flac96.m4a"}) {
        SCOPED_TRACE(name);
        const std::string path = (*dir / name).string();
        const auto probe = FFprobe(path);
        if (!probe) continue;
        EasyTagHandle handle(path);
        auto record = handle.audioMetadata();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->sampleRate(), probe->sampleRate);
        EXPECT_EQ(record->channels(), probe->channels);
    }
}

CFRef<CFURLRef> FileURL(const std::string &path) {
    return CFRef<CFURLRef>::adopt(CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(path.data()), CFIndex(path.size()), false));
}

int IntValue(CFNumberRef number) {
    int value = 0;
    if (number) CFNumberGetValue(number, kCFNumberIntType, &value);
    return value;
}

// The engine reads through its format classes; MPEG-4 files are left to the
// tests of the MPEG-4 class, which reads them through its own layer. The
// engine tells no length of a tracker module (TagLib measures none).
TEST(TechnicalValues, EngineReadAgainstFFprobe) {
    if (!vmtest::HaveProgram("ffprobe")) GTEST_SKIP() << "no ffprobe";
    for (const FormatCase &c : kFormats) {
        const std::string name = c.name;
        const std::string extension = name.substr(name.rfind('.') + 1);
        if (extension == "m4a" || extension == "mp4" || extension == "mov" || extension == "m4v" ||
            extension == "wma")
            continue;
        SCOPED_TRACE(c.name);
        const std::string path = FixturePath(c.name).string();
        const auto probe = FFprobe(path);
        ASSERT_TRUE(probe);
        std::unique_ptr<AudioMetadata> metadata(AudioMetadata::CreateMetadataForURL(FileURL(path)));
        ASSERT_TRUE(metadata);
        if (!c.soundChannels) continue;
        EXPECT_EQ(IntValue(metadata->GetSampleRate()), probe->sampleRate);
        EXPECT_EQ(IntValue(metadata->GetChannelsPerFrame()), probe->channels);
        if (c.probeDuration) ExpectDuration(IntValue(metadata->GetDuration()), probe->duration);
    }
}

// Tracker modules of the corpus: the quick read's length is ffprobe's (which
// plays them with libopenmpt) wherever ffprobe reads the file.
TEST(TechnicalValues, CorpusModulesAgainstFFprobe) {
    const auto files = vmtest::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample corpus";
    if (!vmtest::HaveProgram("ffprobe")) GTEST_SKIP() << "no ffprobe";
    for (const auto &file : files) {
        const std::string extension = file.extension().string();
        if (extension != ".mod" && extension != ".s3m" && extension != ".xm" && extension != ".it") continue;
        SCOPED_TRACE(file.filename().string());
        EasyTagHandle handle(file.string());
        auto record = handle.audioMetadata();
        const auto probe = FFprobe(file.string());
        if (!record) continue;
        if (probe && probe->duration)
            ExpectDuration(record->duration(), probe->duration);
        else
            EXPECT_EQ(record->duration(), 0);
    }
}

// TagLib's length of this Monkey's Audio file overflows (-2147483 s); both
// reads take libavformat's length instead.
TEST(TechnicalValues, OverflowingLengthIsTakenFromLibavformat) {
    const std::string path = FixturePath("quickread/overflow.ape").string();
    const int expected = 3677309; // 29 409 544 blocks at 8 Hz
    EasyTagHandle handle(path);
    auto record = handle.audioMetadata();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->duration(), expected);
    std::unique_ptr<AudioMetadata> metadata(AudioMetadata::CreateMetadataForURL(FileURL(path)));
    ASSERT_TRUE(metadata);
    EXPECT_EQ(IntValue(metadata->GetDuration()), expected);
}

// No negative technical value from any corpus file (one has a header whose
// sample rate and channel count read as negative numbers).
TEST(TechnicalValues, CorpusGivesNoNegativeValues) {
    const auto files = vmtest::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample corpus";
    for (const auto &file : files) {
        SCOPED_TRACE(file.filename().string());
        EasyTagHandle handle(file.string());
        if (auto record = handle.audioMetadata()) {
            EXPECT_GE(record->duration(), 0);
            EXPECT_GE(record->bitrate(), 0);
            EXPECT_GE(record->sampleRate(), 0);
            EXPECT_GE(record->channels(), 0);
        }
        // MPEG-4 files: see the engine test above.
        const std::string extension = file.extension().string();
        if (extension == ".m4a" || extension == ".mp4" || extension == ".m4v" || extension == ".3g2")
            continue;
        std::unique_ptr<AudioMetadata> metadata(AudioMetadata::CreateMetadataForURL(FileURL(file.string())));
        if (metadata) {
            EXPECT_GE(IntValue(metadata->GetDuration()), 0);
            EXPECT_GE(IntValue(metadata->GetSampleRate()), 0);
            EXPECT_GE(IntValue(metadata->GetChannelsPerFrame()), 0);
        }
    }
}

} // namespace
