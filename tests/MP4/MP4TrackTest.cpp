// Track queries of the first track, checked against ffprobe and against the
// values the fixtures were made with.

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "MP4TestUtil.h"
#include "Platform/MP4/MP4.h"

using namespace mp4test;

namespace {

// Ties the open file to a scope, so it is closed even when an ASSERT_ returns early. The
// destructor does not look at h, so MP4Close is also called with MP4_INVALID_FILE_HANDLE after a
// failed open.
struct Handle {
    explicit Handle(const fs::path &p) : h(MP4Read(p.c_str())) {}
    ~Handle() { MP4Close(h); }
    MP4FileHandle h;
};

// Compares the first track with ffprobe's first stream.
void ExpectMatchesProbe(const fs::path &file) {
    // A failed ASSERT_ leaves only this function, so the loops that call it go on with the next
    // file. The trace tells which file a failure belongs to.
    SCOPED_TRACE(file.string());
    auto streams = ProbeStreams(file);
    ASSERT_TRUE(streams.is_array() && !streams.empty());
    // Cover art shows up as picture streams, before the tracks when "udta" comes first.
    nlohmann::json s;
    for (const auto &stream : streams)
        if (!(stream.contains("disposition") && stream["disposition"].value("attached_pic", 0) == 1)) {
            s = stream;
            break;
        }
    // s is still null here if each stream was an attached picture.
    ASSERT_TRUE(s.is_object());
    Handle f(file);
    ASSERT_NE(f.h, MP4_INVALID_FILE_HANDLE);
    ASSERT_GT(MP4GetNumberOfTracks(f.h), 0u);
    MP4TrackId id = MP4FindTrackId(f.h, 0);
    ASSERT_NE(id, MP4_INVALID_TRACK_ID);

    const char *name = MP4GetTrackMediaDataName(f.h, id);
    ASSERT_NE(name, nullptr);
    if (s.contains("codec_tag_string")) {
        EXPECT_EQ(std::string(name), s["codec_tag_string"].get<std::string>());
    }
    std::string timeBase = s["time_base"];
    // The time base is compared as text: a time scale of 44100 has to show up as "1/44100".
    EXPECT_EQ(timeBase, "1/" + std::to_string(MP4GetTrackTimeScale(f.h, id)));
    bool audio = s["codec_type"] == "audio";
    if (audio)
        EXPECT_EQ(MP4GetTrackAudioChannels(f.h, id), s["channels"].get<int>());
    else
        EXPECT_EQ(MP4GetTrackAudioChannels(f.h, id), -1);
    // Both durations count units of the time scale compared above, so they can be equal to the
    // unit. An edit list can make the presented duration differ from the stored media duration, so
    // tracks with "edts" are left out.
    if (s.contains("duration_ts") && !MP4HaveTrackAtom(f.h, id, "edts")) {
        EXPECT_EQ(MP4GetTrackDuration(f.h, id), s["duration_ts"].get<uint64_t>());
    }
    if (s.contains("bit_rate")) {
        // ffprobe writes bit_rate as a JSON string, not a number, hence the conversion.
        double expected = std::atof(s["bit_rate"].get<std::string>().c_str());
        double got = MP4GetTrackBitRate(f.h, id);
        // At 128000 bits per second the allowed difference is 6400 + 1000 = 7400. The fixed part
        // keeps the range from shrinking to almost nothing for low bit rates.
        EXPECT_NEAR(got, expected, expected * 0.05 + 1000) << "bit rate";
    }
}

} // namespace

TEST(MP4Track, FixturesMatchFfprobe) {
    for (const char *name :
         {"sample.m4a", "sample-alac.m4a", "sample.mp4", "sample.mov", "sample-movielast.m4a"})
        ExpectMatchesProbe(vmtest::FixturePath(name));
    for (const char *name : {"base.m4a", "co64.m4a", "multimdat.m4a", "ilstlast.m4a", "nometa.m4a"})
        ExpectMatchesProbe(LayoutFixture(name));
}

TEST(MP4Track, CorpusMatchesFfprobe) {
    if (!vmtest::CorpusDir()) GTEST_SKIP() << "no sample corpus";
    int checked = 0;
    for (const auto &file : vmtest::CorpusFiles()) {
        std::string ext = file.extension().string();
        // The comparison is case-sensitive, so a file ending in ".M4A" is passed over.
        if (ext != ".m4a" && ext != ".mp4" && ext != ".m4v" && ext != ".mov") continue;
        auto streams = ProbeStreams(file);
        Handle f(file);
        // The same conditions are fatal assertions in ExpectMatchesProbe, so a file that fails one
        // has to be dropped before the call.
        if (!streams.is_array() || streams.empty() || f.h == MP4_INVALID_FILE_HANDLE ||
            MP4GetNumberOfTracks(f.h) == 0)
            continue; // files that ffprobe or this layer cannot read are the fuzz test's business
        ExpectMatchesProbe(file);
        ++checked;
    }
    // A corpus in which no file got as far as the comparison fails instead of passing unnoticed.
    EXPECT_GT(checked, 0);
}

// Expected answers for the first track of one fixture. A timeScale of 0 means it is not compared;
// the other fields are compared in each row, so the zeros in objectType and audioType and the -1
// in channels are real expectations for tracks without that information.
struct KindCase {
    const char *file;
    const char *mediaName;
    uint8_t objectType;
    uint8_t audioType;
    int channels;
    uint32_t timeScale;
};

TEST(MP4Track, CodecFields) {
    const KindCase cases[] = {
        {"sample.m4a", "mp4a", 0x40, 2, 2, 44100},
        {"sample-movielast.m4a", "mp4a", 0x40, 2, 2, 44100},
        {"sample-alac.m4a", "alac", 0, 0, 1, 22050},
        {"sample.mov", "mp4a", 0x40, 2, 1, 22050}, // configuration inside "wave"
        {"sample.mp4", "avc1", 0, 0, -1, 0},       // video first; time scale checked against ffprobe
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        Handle f(vmtest::FixturePath(c.file));
        ASSERT_NE(f.h, MP4_INVALID_FILE_HANDLE);
        MP4TrackId id = MP4FindTrackId(f.h, 0);
        EXPECT_STREQ(MP4GetTrackMediaDataName(f.h, id), c.mediaName);
        EXPECT_EQ(MP4GetTrackEsdsObjectTypeId(f.h, id), c.objectType);
        EXPECT_EQ(MP4GetTrackAudioMpeg4Type(f.h, id), c.audioType);
        EXPECT_EQ(MP4GetTrackAudioChannels(f.h, id), c.channels);
        if (c.timeScale) {
            EXPECT_EQ(MP4GetTrackTimeScale(f.h, id), c.timeScale);
        }
        EXPECT_FALSE(MP4IsIsmaCrypMediaTrack(f.h, id));
        // The path has to exist exactly when it names the track's own sample entry. For the "avc1"
        // row both this check and the next expect false.
        EXPECT_EQ(MP4HaveTrackAtom(f.h, id, "mdia.minf.stbl.stsd.mp4a"),
                  std::strcmp(c.mediaName, "mp4a") == 0);
        EXPECT_EQ(MP4HaveTrackAtom(f.h, id, "mdia.minf.stbl.stsd.alac"),
                  std::strcmp(c.mediaName, "alac") == 0);
    }
}

TEST(MP4Track, TrackSelection) {
    Handle f(vmtest::FixturePath("sample.mp4"));
    ASSERT_NE(f.h, MP4_INVALID_FILE_HANDLE);
    EXPECT_EQ(MP4GetNumberOfTracks(f.h), 2u);
    EXPECT_EQ(MP4GetNumberOfTracks(f.h, MP4_AUDIO_TRACK_TYPE), 1u);
    // The index counts within the requested type: 0 with the audio type finds the audio track,
    // while 0 without a type finds the video track that precedes it.
    MP4TrackId audio = MP4FindTrackId(f.h, 0, MP4_AUDIO_TRACK_TYPE);
    EXPECT_NE(audio, MP4FindTrackId(f.h, 0));
    EXPECT_STREQ(MP4GetTrackMediaDataName(f.h, audio), "mp4a");
    EXPECT_STREQ(MP4GetTrackType(f.h, MP4FindTrackId(f.h, 0)), "vide");
    // Indexes start at 0, so with two tracks 2 is the first one past the end.
    EXPECT_EQ(MP4FindTrackId(f.h, 2), MP4_INVALID_TRACK_ID);
    // Queries of a track that does not exist answer neutral values.
    EXPECT_EQ(MP4GetTrackMediaDataName(f.h, 999), nullptr);
    EXPECT_EQ(MP4GetTrackAudioChannels(f.h, 999), -1);
    EXPECT_EQ(MP4GetTrackBitRate(f.h, 999), 0u);
    EXPECT_EQ(MP4GetTrackDuration(MP4_INVALID_FILE_HANDLE, 1), 0u);
}

TEST(MP4Track, AppleLosslessProperties) {
    Handle f(vmtest::FixturePath("sample-alac.m4a"));
    ASSERT_NE(f.h, MP4_INVALID_FILE_HANDLE);
    MP4TrackId id = MP4FindTrackId(f.h, 0);
    uint8_t *config = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(
        MP4GetTrackBytesProperty(f.h, id, "mdia.minf.stbl.stsd.alac.alac.decoderConfig", &config, &size));
    // The 28 bytes are 4 of version and flags plus the 24-byte decoder configuration. Bit depth is
    // at offset 5 of the configuration, giving index 9, and the channel count at offset 9, giving
    // index 13. The size has to be asserted before either is read.
    ASSERT_EQ(size, 28u);
    EXPECT_EQ(config[9], 16);    // bit depth, after version, flags and the frame length
    EXPECT_EQ(config[4 + 9], 1); // channels
    // The caller owns the returned buffer and releases it with free.
    std::free(config);
    uint64_t sampleSize = 0;
    ASSERT_TRUE(MP4GetTrackIntegerProperty(f.h, id, "mdia.minf.stbl.stsd.alac.sampleSize", &sampleSize));
    EXPECT_EQ(sampleSize, 16u);
    // config still holds the freed address at this point, so the null check that follows proves
    // that a failed call resets the pointer.
    EXPECT_FALSE(
        MP4GetTrackBytesProperty(f.h, id, "mdia.minf.stbl.stsd.mp4a.alac.decoderConfig", &config, &size));
    EXPECT_EQ(config, nullptr);
    // The box exists and only the last part of the path is unknown, which has to fail as well.
    EXPECT_FALSE(MP4GetTrackIntegerProperty(f.h, id, "mdia.minf.stbl.stsd.alac.noSuchField", &sampleSize));
}

TEST(MP4Track, BrokenFilesAreRefusedOrReadInPart) {
    vmtest::TempDir dir;
    // No movie box at all: not an MPEG-4 file.
    auto notMp4 = dir.path() / "x.m4a";
    // The MP3 bytes get an .m4a name, so the refusal has to come from the content and not from the
    // extension.
    vmtest::WriteFileBytes(notMp4, vmtest::ReadFileBytes(vmtest::FixturePath("sample.mp3")));
    EXPECT_EQ(MP4Read(notMp4.c_str()), MP4_INVALID_FILE_HANDLE);
    auto empty = dir.path() / "empty.m4a";
    vmtest::WriteFileBytes(empty, {});
    EXPECT_EQ(MP4Read(empty.c_str()), MP4_INVALID_FILE_HANDLE);
    EXPECT_EQ(MP4Read((dir.path() / "missing.m4a").c_str()), MP4_INVALID_FILE_HANDLE);
    EXPECT_EQ(MP4Read(nullptr), MP4_INVALID_FILE_HANDLE);
    // A directory exists and can be opened for reading on POSIX systems, yet it must be refused
    // like a missing file.
    EXPECT_EQ(MP4Read(dir.path().c_str()), MP4_INVALID_FILE_HANDLE);

    // A movie box whose size runs past the end: what is there is read.
    Handle damaged(vmtest::FixturePath("damaged.m4a"));
    ASSERT_NE(damaged.h, MP4_INVALID_FILE_HANDLE);
    MP4TrackId id = MP4FindTrackId(damaged.h, 0);
    EXPECT_STREQ(MP4GetTrackMediaDataName(damaged.h, id), "mp4a");
    EXPECT_EQ(MP4GetTrackTimeScale(damaged.h, id), 44100u);
    // ... but not rewritten.
    auto copy = dir.copy(vmtest::FixturePath("damaged.m4a"));
    auto before = vmtest::ReadFileBytes(copy);
    // Opening for modification succeeds even for this file; the refusal is expected later, from
    // MP4TagsStore. A plain handle is used because the file has to be closed before its bytes are
    // read back at the end.
    MP4FileHandle h = MP4Modify(copy.c_str());
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    const MP4Tags *tags = MP4TagsAlloc();
    MP4TagsFetch(tags, h);
    MP4TagsSetName(tags, "changed");
    EXPECT_FALSE(MP4TagsStore(tags, h));
    MP4TagsFree(tags);
    MP4Close(h);
    // A false result alone would not show that nothing was written, so the bytes are compared
    // after the close.
    EXPECT_EQ(vmtest::ReadFileBytes(copy), before);
}

TEST(MP4Track, FragmentedFileIsRead) {
    Handle f(LayoutFixture("fragmented.m4a"));
    ASSERT_NE(f.h, MP4_INVALID_FILE_HANDLE);
    // In a fragmented file the samples are described by later fragments, but the track and its
    // sample description are in the movie box, so the fields asked for here can be answered from
    // that box.
    MP4TrackId id = MP4FindTrackId(f.h, 0);
    EXPECT_STREQ(MP4GetTrackMediaDataName(f.h, id), "mp4a");
    EXPECT_EQ(MP4GetTrackTimeScale(f.h, id), 22050u);
    EXPECT_EQ(MP4GetTrackAudioChannels(f.h, id), 1);
    EXPECT_EQ(MP4GetTrackAudioMpeg4Type(f.h, id), 2);
}
