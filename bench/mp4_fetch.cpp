// Reading the tags of a tagged m4a: MP4Read + MP4TagsFetch against TagLib's
// MPEG-4 reader on the same file (tags only, no audio properties), on a small
// tagged file and on one with about 10 MB of covers.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <vector>

#include "Platform/MP4/MP4.h"

namespace {

const char *SamplePath() {
    // Static, so that the pointer returned below stays valid after the call and the path is joined
    // only once.
    static const std::string path = std::string(VM_FIXTURES_DIR) + "/mp4/items.m4a";
    return path.c_str();
}

void MP4LayerFetch(benchmark::State &state) {
    // Opening, parsing and freeing all happen inside the loop, so each iteration pays for a
    // complete read. The fields are used before MP4TagsFree, since they belong to the tag set.
    for (auto _ : state) {
        MP4FileHandle h = MP4Read(SamplePath());
        const MP4Tags *tags = MP4TagsAlloc();
        MP4TagsFetch(tags, h);
        benchmark::DoNotOptimize(tags->name);
        benchmark::DoNotOptimize(tags->artworkCount);
        MP4TagsFree(tags);
        MP4Close(h);
    }
}
BENCHMARK(MP4LayerFetch);

void TagLibRead(benchmark::State &state) {
    for (auto _ : state) {
        // False leaves the audio properties unread, so that only tag parsing is compared.
        TagLib::MP4::File file(SamplePath(), false);
        auto title = file.tag()->title();
        benchmark::DoNotOptimize(title);
        benchmark::DoNotOptimize(file.tag()->itemMap().size());
    }
}
BENCHMARK(TagLibRead);

// A copy of base.m4a with five covers of 2 MB each, made once in a temporary
// folder (removed at exit).
const char *LargeCoversPath() {
    // The lambda runs on the first call only. Both benchmarks call this function before their
    // timing loop, so building the file is not measured, and they read the same copy.
    static const std::string path = [] {
        namespace fs = std::filesystem;
        std::string tmpl = (fs::temp_directory_path() / "vm-bench-XXXXXX").string();
        // mkdtemp overwrites the X characters in place, so it needs a writable buffer ending in a
        // null byte.
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back('\0');
        const fs::path folder = ::mkdtemp(name.data());
        const fs::path file = folder / "covers.m4a";
        fs::copy_file(std::string(VM_FIXTURES_DIR) + "/mp4/base.m4a", file);
        // atexit takes a plain function pointer, so its lambda can't capture the folder and reads
        // this static instead. It is constructed before the handler is registered, so it is
        // destroyed only after the handler has run.
        static const fs::path cleanup = folder;
        std::atexit([] { fs::remove_all(cleanup); });
        MP4FileHandle h = MP4Modify(file.c_str());
        const MP4Tags *tags = MP4TagsAlloc();
        MP4TagsFetch(tags, h);
        // 2u << 20 is 2,097,152 bytes, so five covers add 10,485,760 bytes.
        std::vector<uint8_t> cover(2u << 20);
        // The product is shifted before the cast keeps its low byte. At i = 4, 10617743044 >> 13
        // is 1296111, which leaves 239.
        for (size_t i = 0; i < cover.size(); ++i)
            cover[i] = uint8_t(i * 2654435761u >> 13);
        // These are the bytes a JPEG starts with, to agree with the MP4_ART_JPEG type given below.
        // The rest is filler and not a decodable image.
        cover[0] = 0xFF, cover[1] = 0xD8, cover[2] = 0xFF;
        for (int i = 0; i < 5; ++i) {
            // The fourth byte runs from 0 to 4, so that no two covers are identical.
            cover[3] = uint8_t(i);
            MP4TagArtwork art{cover.data(), uint32_t(cover.size()), MP4_ART_JPEG};
            MP4TagsAddArtwork(tags, &art);
        }
        // Storing needs both the tag set and the open handle, so it comes before either is
        // released.
        MP4TagsStore(tags, h);
        MP4TagsFree(tags);
        MP4Close(h);
        return file.string();
    }();
    return path.c_str();
}

void MP4LayerFetchLargeCovers(benchmark::State &state) {
    const char *path = LargeCoversPath();
    for (auto _ : state) {
        MP4FileHandle h = MP4Read(path);
        const MP4Tags *tags = MP4TagsAlloc();
        MP4TagsFetch(tags, h);
        benchmark::DoNotOptimize(tags->artworkCount);
        // Only the pointer to the first cover is taken, and the loop itself never walks the image
        // bytes. The null check covers a tag set without artwork.
        benchmark::DoNotOptimize(tags->artwork ? tags->artwork[0].data : nullptr);
        MP4TagsFree(tags);
        MP4Close(h);
    }
}
BENCHMARK(MP4LayerFetchLargeCovers)->Unit(benchmark::kMillisecond);

void TagLibReadLargeCovers(benchmark::State &state) {
    const char *path = LargeCoversPath();
    for (auto _ : state) {
        TagLib::MP4::File file(path, false);
        // Builds the list of covers but asks only for its length, so the image bytes are not
        // walked here either.
        auto covers = file.tag()->item("covr").toCoverArtList();
        benchmark::DoNotOptimize(covers.size());
    }
}
BENCHMARK(TagLibReadLargeCovers)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
