// Mutated copies of the fixtures through every reading call, and a few
// through a store: nothing may crash, hang or leak, and a store either
// succeeds or leaves the file as it was.

#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "MP4TestUtil.h"
#include "Platform/MP4/MP4.h"

using namespace mp4test;

namespace {

// Each fixture is read into memory once, and the tests mutate a copy of one per round, so damage
// from one round never carries over into the next.
std::vector<std::vector<uint8_t>> Seeds() {
    std::vector<std::vector<uint8_t>> seeds;
    for (const char *name : {"sample.m4a", "sample-alac.m4a", "sample.mov", "sample.mp4", "damaged.m4a",
                             "mp4/items.m4a", "mp4/fragmented.m4a", "mp4/co64.m4a", "mp4/multimdat.m4a"})
        seeds.push_back(vmtest::ReadFileBytes(vmtest::FixturePath(name)));
    return seeds;
}

// Box sizes and counts are where parsers go wrong: overwrite 32-bit fields
// with telling values, flip bytes, cut the file.
void Mutate(std::vector<uint8_t> &bytes, std::mt19937 &rng) {
    static const uint32_t values[] = {0, 1, 7, 8, 9, 16, 0x7FFFFFFF, 0xFFFFFFFF, 0x10000, 24};
    // Between one and four mutations land on the same bytes, so a later one can hit what an
    // earlier one wrote. The loop ends early once a cut at offset 0 has emptied the data, since a
    // remainder by a size of zero is undefined.
    int n = 1 + int(rng() % 4);
    for (int i = 0; i < n && !bytes.empty(); ++i) {
        size_t at = rng() % bytes.size();
        switch (rng() % 4) {
        case 0:
            bytes[at] = uint8_t(rng());
            break;
        case 1:
        case 2: {
            // Half of these writes take a value from the table and half take random bits. They go
            // out big-endian, the byte order of MP4 boxes: 24 becomes 00 00 00 18. Two bytes
            // before the end, only the top two bytes are written.
            uint32_t v = (rng() % 2) ? values[rng() % std::size(values)] : uint32_t(rng());
            // Favour the size field of a box: four bytes before a type.
            for (size_t k = 0; k < 4 && at + k < bytes.size(); ++k)
                bytes[at + k] = uint8_t(v >> (24 - 8 * k));
            break;
        }
        default:
            bytes.resize(at);
            break;
        }
    }
}

void ReadEverything(const fs::path &file) {
    MP4FileHandle h = MP4Read(file.c_str());
    if (h == MP4_INVALID_FILE_HANDLE) return;
    uint32_t tracks = MP4GetNumberOfTracks(h);
    // The count comes from a damaged file, so at most four tracks are queried.
    for (uint16_t i = 0; i < tracks && i < 4; ++i) {
        MP4TrackId id = MP4FindTrackId(h, i);
        (void)MP4GetTrackMediaDataName(h, id);
        (void)MP4GetTrackEsdsObjectTypeId(h, id);
        (void)MP4GetTrackAudioMpeg4Type(h, id);
        (void)MP4IsIsmaCrypMediaTrack(h, id);
        (void)MP4GetTrackDuration(h, id);
        (void)MP4GetTrackTimeScale(h, id);
        (void)MP4GetTrackAudioChannels(h, id);
        (void)MP4GetTrackBitRate(h, id);
        (void)MP4HaveTrackAtom(h, id, "mdia.minf.stbl.stsd.alac");
        uint8_t *config = nullptr;
        uint32_t size = 0;
        // On success the caller owns the returned buffer and must free it, or a leak checker would
        // report the test itself.
        if (MP4GetTrackBytesProperty(h, id, "mdia.minf.stbl.stsd.alac.alac.decoderConfig", &config, &size))
            std::free(config);
        uint64_t value = 0;
        (void)MP4GetTrackIntegerProperty(h, id, "mdia.minf.stbl.stsd.alac.sampleSize", &value);
    }
    const MP4Tags *tags = MP4TagsAlloc();
    MP4TagsFetch(tags, h);
    MP4TagsFree(tags);
    for (const char *name : {"iTunMOVI", "replaygain_track_gain", "iTunEXTC"})
        MP4ItmfItemListFree(MP4ItmfGetItemsByMeaning(h, "com.apple.iTunes", name));
    MP4Close(h);
}

} // namespace

TEST(MP4Fuzz, MutatedFilesAreReadSafely) {
    auto seeds = Seeds();
    // A fixed seed gives the same mutations on every run, so a failing iteration can be
    // reproduced.
    std::mt19937 rng(20261226);
    vmtest::TempDir dir;
    auto file = dir.path() / "fuzz.m4a";
    // Nothing is asserted here: the test passes if all 3000 rounds finish without a crash.
    for (int i = 0; i < 3000; ++i) {
        auto bytes = seeds[size_t(i) % seeds.size()];
        Mutate(bytes, rng);
        vmtest::WriteFileBytes(file, bytes);
        ReadEverything(file);
    }
}

TEST(MP4Fuzz, MutatedFilesAreStoredSafelyOrNotAtAll) {
    auto seeds = Seeds();
    std::mt19937 rng(42);
    vmtest::TempDir dir;
    auto file = dir.path() / "fuzz.m4a";
    for (int i = 0; i < 300; ++i) {
        auto bytes = seeds[size_t(i) % seeds.size()];
        Mutate(bytes, rng);
        vmtest::WriteFileBytes(file, bytes);
        MP4FileHandle h = MP4Modify(file.c_str());
        if (h == MP4_INVALID_FILE_HANDLE) continue;
        const MP4Tags *tags = MP4TagsAlloc();
        MP4TagsFetch(tags, h);
        // A title of 0 to 3999 bytes varies how much room the store needs.
        MP4TagsSetName(tags, std::string(size_t(rng() % 4000), 'z').c_str());
        bool stored = MP4TagsStore(tags, h);
        MP4TagsFree(tags);
        MP4Close(h);
        if (!stored) {
            // The comparison is with the mutated bytes this round wrote, not with the undamaged
            // fixture.
            EXPECT_EQ(vmtest::ReadFileBytes(file), bytes) << "iteration " << i;
        } else {
            MP4FileHandle again = MP4Read(file.c_str());
            EXPECT_NE(again, MP4_INVALID_FILE_HANDLE) << "iteration " << i;
            MP4Close(again);
        }
        // The file is read again after either outcome, so a stored result also goes through every
        // reading call.
        ReadEverything(file);
    }
}
