// The quick read, the bare TagLib read it builds on and the engine read, on
// the same files: one row per format, with the file's pictures and without
// them. Targets: without pictures the quick read costs at most twice TagLib's
// read; with pictures at most TagLib's read plus the export of each picture
// (Export/cover rows, and bench_picture_export); the engine read at most
// twice TagLib's.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "BaseMetadata/TLPictureExport.h"
#include "BenchFiles.h"
#include "EasyTagHandle.h"
#include "Platform/CoreFoundation.h"
#include "Platform/ImageServices.h"
#include "Platform/TemporaryFolder.h"
#include "Platform/Thumbnail.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"

namespace fs = std::filesystem;

namespace {

std::string Fixture(const std::string &name) {
    return std::string(VM_FIXTURES_DIR) + "/" + name;
}

// A scratch folder for the copies and the exported pictures, removed at exit.
struct Scratch {
    fs::path dir;
    Scratch() {
        dir = fs::path(vm::TemporaryDirectory()) / ("vellumark-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir / "tmp");
        ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Scratch &TheScratch() {
    static Scratch scratch;
    return scratch;
}

// The fixture copied, and when asked stripped of its pictures.
std::string Prepare(const bench::FormatFile &format, bool pictures) {
    const fs::path source = Fixture(format.fixture);
    const fs::path copy =
        TheScratch().dir /
        (std::string(format.format) + (pictures ? "-pictures" : "-bare") + source.extension().string());
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    if (!pictures) bench::StripPictures(copy.string());
    return copy.string();
}

void TagLibRead(benchmark::State &state, const std::string &path) {
    for (auto _ : state) {
        TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Average);
        if (const TagLib::Tag *tag = ref.tag()) {
            benchmark::DoNotOptimize(tag->title().size() + tag->artist().size() + tag->album().size() +
                                     tag->comment().size() + tag->genre().size() + tag->year() +
                                     tag->track());
        }
        if (const TagLib::AudioProperties *p = ref.audioProperties())
            benchmark::DoNotOptimize(p->lengthInSeconds() + p->bitrate() + p->sampleRate() + p->channels());
    }
}

void QuickRead(benchmark::State &state, const std::string &path) {
    size_t pictures = 0;
    for (auto _ : state) {
        EasyTagHandle handle{std::optional<std::string>(path)};
        auto record = handle.audioMetadata();
        benchmark::DoNotOptimize(record);
        state.PauseTiming();
        pictures = record && record->artworks() ? record->artworks()->size() : 0;
        if (pictures)
            for (const auto &p : *record->artworks())
                ::unlink(p.c_str());
        state.ResumeTiming();
    }
    state.counters["pictures"] = double(pictures);
}

void EngineRead(benchmark::State &state, const std::string &path) {
    CFRef<CFURLRef> url = CFRef<CFURLRef>::adopt(CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(path.data()), CFIndex(path.size()), false));
    for (auto _ : state) {
        std::unique_ptr<AudioMetadata> metadata(AudioMetadata::CreateMetadataForURL(url));
        benchmark::DoNotOptimize(metadata.get());
    }
}

// The export of the fixtures' covers (64x48 JPEG, 32x32 PNG), the step a
// quick read adds per picture.
void ExportCover(benchmark::State &state, const std::string &name) {
    const auto bytes = *vm::image::ReadFile(Fixture(name));
    std::vector<std::string> paths;
    for (auto _ : state) {
        paths.clear();
        vm::ExportPictureBytes(bytes.data(), bytes.size(), paths);
        state.PauseTiming();
        for (const auto &p : paths)
            ::unlink(p.c_str());
        state.ResumeTiming();
    }
}

// The thumbnail attempt alone, for a file without pictures of its own.
void ThumbnailAttempt(benchmark::State &state, const std::string &path) {
    for (auto _ : state)
        benchmark::DoNotOptimize(vm::CreateThumbnail(path, 512, 512));
}

int Register() {
    for (const auto &format : bench::Formats()) {
        for (bool pictures : {true, false}) {
            const std::string path = Prepare(format, pictures);
            const std::string row = std::string(format.format) + (pictures ? "/pictures" : "/bare");
            benchmark::RegisterBenchmark(("TagLib/" + row).c_str(), TagLibRead, path)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("Quick/" + row).c_str(), QuickRead, path)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("Engine/" + row).c_str(), EngineRead, path)
                ->Unit(benchmark::kMicrosecond);
            if (!pictures)
                benchmark::RegisterBenchmark(("Thumbnail/" + row).c_str(), ThumbnailAttempt, path)
                    ->Unit(benchmark::kMicrosecond);
        }
    }
    for (const char *cover : {"cover.jpg", "cover.png"})
        benchmark::RegisterBenchmark((std::string("Export/") + cover).c_str(), ExportCover,
                                     std::string(cover))
            ->Unit(benchmark::kMicrosecond);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
