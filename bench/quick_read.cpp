// The quick read, the bare TagLib read it builds on and the engine read, on
// the same files: one row per format, with the file's pictures and without
// them. Targets: without pictures the quick read costs at most twice TagLib's
// read; with pictures at most TagLib's read plus the export of each picture
// (Export/cover rows, and bench_picture_export); the engine read at most
// twice TagLib's.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "BaseMetadata/TLPictureExport.h"
#include "BenchFiles.h"
#include "EasyTagHandle.h"
#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/Media/ImageServices.h"
#include "Platform/Media/Thumbnail.h"
#include "Platform/System/CheckedFileStream.h"
#include "Platform/System/TemporaryFolder.h"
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

// Files of 3 s made with ffmpeg (when it is installed), so that no duration
// fallback is needed: every fixture is shorter than a second, and for those
// the quick read asks libavformat for the duration as well. The covered ones
// carry the fixtures' JPEG cover.
std::vector<std::pair<std::string, std::string>> MakeLongFiles() {
    std::vector<std::pair<std::string, std::string>> made; // row, path
    const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3";
    const std::string cover =
        " -i '" + Fixture("cover.jpg") + "' -map 0:a -map 1:v -c:v copy -disposition:v attached_pic";
    struct Long {
        const char *extension;
        const char *codec;
        bool cover;
    };
    for (const Long &l :
         {Long{"mp3", "libmp3lame", true}, Long{"m4a", "aac", true}, Long{"flac", "flac", true},
          Long{"ogg", "libvorbis", false}, Long{"wav", "pcm_s16le", false}}) {
        const std::string path = (TheScratch().dir / (std::string("long-pictures.") + l.extension)).string();
        const std::string command = "ffmpeg -hide_banner -loglevel quiet -nostdin -y " + tone +
                                    (l.cover ? cover : std::string()) + " -ac 2 -c:a " + l.codec + " '" +
                                    path + "' </dev/null";
        if (std::system(command.c_str()) != 0) continue;
        const std::string bare = (TheScratch().dir / (std::string("long-bare.") + l.extension)).string();
        fs::copy_file(path, bare, fs::copy_options::overwrite_existing);
        bench::StripPictures(bare);
        if (l.cover) made.emplace_back(std::string("3s-") + l.extension + "/pictures", path);
        made.emplace_back(std::string("3s-") + l.extension + "/bare", bare);
    }
    return made;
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

// The same TagLib read over the stream the quick read opens files with
// (it notices failed writes; its reads go to the file unbuffered).
void TagLibCheckedRead(benchmark::State &state, const std::string &path) {
    for (auto _ : state) {
        vm::CheckedFileStream stream(path.c_str());
        TagLib::FileRef ref(&stream, true, TagLib::AudioProperties::Average);
        if (const TagLib::Tag *tag = ref.tag()) benchmark::DoNotOptimize(tag->title().size());
        if (const TagLib::AudioProperties *p = ref.audioProperties())
            benchmark::DoNotOptimize(p->lengthInSeconds() + p->sampleRate());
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

// The readers of one row; the thumbnail attempt only for files without pictures.
void RegisterRow(const std::string &row, const std::string &path, bool thumbnail) {
    const auto add = [&](const char *reader, void (*run)(benchmark::State &, const std::string &)) {
        benchmark::RegisterBenchmark((std::string(reader) + "/" + row).c_str(), run, path)
            ->Unit(benchmark::kMicrosecond);
    };
    add("TagLib", TagLibRead);
    add("TagLibChecked", TagLibCheckedRead);
    add("Quick", QuickRead);
    add("Engine", EngineRead);
    if (thumbnail) add("Thumbnail", ThumbnailAttempt);
}

int Register() {
    for (const auto &format : bench::Formats())
        for (bool pictures : {true, false})
            RegisterRow(std::string(format.format) + (pictures ? "/pictures" : "/bare"),
                        Prepare(format, pictures), !pictures);
    for (const auto &[row, path] : MakeLongFiles())
        RegisterRow(row, path, row.find("/bare") != std::string::npos);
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
