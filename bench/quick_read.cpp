// Cost of the quick read per file: the whole basic record, the bare TagLib
// read it builds on, and the thumbnail attempt it makes for files without
// embedded pictures.
#include <benchmark/benchmark.h>

#include <taglib/fileref.h>

#include <string>

#include "EasyTagHandle.h"
#include "Platform/Thumbnail.h"

namespace {

std::string Fixture(const char *name) { return std::string(VM_FIXTURES_DIR) + "/" + name; }

const char *const kFiles[] = {"sample.mp3", "sample.m4a", "sample.flac", "sample.ogg", "sample.wav", "sample.mp4"};

void BM_BasicRecord(benchmark::State &state) {
    const std::string path = Fixture(kFiles[state.range(0)]);
    state.SetLabel(kFiles[state.range(0)]);
    for (auto _ : state) {
        EasyTagHandle handle{std::optional<std::string>(path)};
        benchmark::DoNotOptimize(handle.audioMetadata());
    }
}
BENCHMARK(BM_BasicRecord)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

void BM_TagLibRead(benchmark::State &state) {
    const std::string path = Fixture(kFiles[state.range(0)]);
    state.SetLabel(kFiles[state.range(0)]);
    for (auto _ : state) {
        TagLib::FileRef ref(path.c_str());
        benchmark::DoNotOptimize(ref.tag() ? ref.tag()->title().size() : 0);
    }
}
BENCHMARK(BM_TagLibRead)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

void BM_ThumbnailAttempt(benchmark::State &state) {
    const std::string path = Fixture(kFiles[state.range(0)]);
    state.SetLabel(kFiles[state.range(0)]);
    for (auto _ : state) benchmark::DoNotOptimize(vm::CreateThumbnail(path, 512, 512));
}
BENCHMARK(BM_ThumbnailAttempt)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
