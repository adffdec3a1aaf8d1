// Reading the tags of a tagged m4a: MP4Read + MP4TagsFetch against TagLib's
// MPEG-4 reader on the same file (tags only, no audio properties).

#include <benchmark/benchmark.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include "Platform/MP4/MP4.h"

namespace {

const char *SamplePath() {
    static const std::string path = std::string(VM_FIXTURES_DIR) + "/mp4/items.m4a";
    return path.c_str();
}

void MP4LayerFetch(benchmark::State &state) {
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
        TagLib::MP4::File file(SamplePath(), false);
        auto title = file.tag()->title();
        benchmark::DoNotOptimize(title);
        benchmark::DoNotOptimize(file.tag()->itemMap().size());
    }
}
BENCHMARK(TagLibRead);

} // namespace

BENCHMARK_MAIN();
