// Cost of exporting one embedded picture, step by step, against the floor the
// export is measured by: a libjpeg-turbo decode, a JPEG encode at the
// encoder's default quality and one file write, done with libjpeg directly.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <jpeglib.h>

#include "BaseMetadata/TLPictureExport.h"
#include "Common/TLPublicFun.h"
#include "Platform/Media/ImageServices.h"
#include "Platform/Media/Thumbnail.h"
#include "Platform/System/TemporaryFolder.h"

namespace {

// A cover-like picture of the given size (a smooth gradient with some detail), as JPEG bytes.
std::vector<uint8_t> MakeCover(int size) {
    vm::image::Bitmap bitmap;
    bitmap.width = bitmap.height = size;
    bitmap.rgba.resize(size_t(size) * size * 4);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            uint8_t *p = &bitmap.rgba[(size_t(y) * size + x) * 4];
            p[0] = uint8_t(x * 255 / size);
            p[1] = uint8_t(y * 255 / size);
            p[2] = uint8_t((x ^ y) & 0xFF);
            p[3] = 0xFF;
        }
    return *vm::image::EncodeJPEG(bitmap, 0.9);
}

const std::vector<uint8_t> &Cover(int size) {
    static const std::vector<uint8_t> small = MakeCover(300), large = MakeCover(1000),
                                      cover = MakeCover(1400);
    return size <= 300 ? small : size <= 1000 ? large : cover;
}

std::string ScratchFile() {
    return vm::TemporaryDirectory() + "vellumark-bench-" + std::to_string(::getpid()) + ".jpg";
}

// The floor: decode to RGB, encode at libjpeg's default quality, write the file.
void BM_LibjpegFloor(benchmark::State &state) {
    const auto &bytes = Cover(int(state.range(0)));
    const std::string path = ScratchFile();
    for (auto _ : state) {
        jpeg_decompress_struct d;
        jpeg_error_mgr de;
        d.err = jpeg_std_error(&de);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, bytes.data(), bytes.size());
        jpeg_read_header(&d, TRUE);
        d.out_color_space = JCS_RGB;
        jpeg_start_decompress(&d);
        const size_t w = d.output_width, h = d.output_height;
        std::vector<uint8_t> rgb(w * h * 3);
        while (d.output_scanline < h) {
            JSAMPROW row = rgb.data() + size_t(d.output_scanline) * w * 3;
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);

        jpeg_compress_struct c;
        jpeg_error_mgr ce;
        c.err = jpeg_std_error(&ce);
        jpeg_create_compress(&c);
        unsigned char *out = nullptr;
        unsigned long outSize = 0;
        jpeg_mem_dest(&c, &out, &outSize);
        c.image_width = JDIMENSION(w);
        c.image_height = JDIMENSION(h);
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c);
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < h) {
            JSAMPROW row = rgb.data() + size_t(c.next_scanline) * w * 3;
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);

        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        benchmark::DoNotOptimize(::write(fd, out, outSize));
        ::close(fd);
        std::free(out);
    }
    ::unlink(path.c_str());
}
BENCHMARK(BM_LibjpegFloor)->Arg(300)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The whole export of one picture, as the picture classes do it.
void BM_ExportPicture(benchmark::State &state) {
    const auto &bytes = Cover(int(state.range(0)));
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
BENCHMARK(BM_ExportPicture)->Arg(300)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Its steps one by one.
void BM_Decode(benchmark::State &state) {
    const auto &bytes = Cover(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(vm::image::DecodeImage(bytes));
}
BENCHMARK(BM_Decode)->Arg(300)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_EncodeJPEG(benchmark::State &state) {
    const auto bitmap = *vm::image::DecodeImage(Cover(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(vm::image::EncodeJPEG(bitmap));
}
BENCHMARK(BM_EncodeJPEG)->Arg(300)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A thumbnail drawn from a cover the quick path has no picture extractor for.
void BM_ThumbnailFromPicture(benchmark::State &state) {
    const auto &bytes = Cover(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(vm::CreateThumbnailFromPicture(bytes.data(), bytes.size(), 512, 512));
}
BENCHMARK(BM_ThumbnailFromPicture)->Arg(1000)->Arg(1400)->Unit(benchmark::kMicrosecond);

// Making a decoded picture fit 512 x 512: a little smaller, as after a
// scaled decode, and a lot smaller.
void BM_ScaleToFit(benchmark::State &state) {
    vm::image::Bitmap bitmap;
    bitmap.width = bitmap.height = int(state.range(0));
    bitmap.rgba.assign(size_t(bitmap.width) * size_t(bitmap.height) * 4, 0x80);
    for (size_t i = 0; i < bitmap.rgba.size(); ++i)
        bitmap.rgba[i] = uint8_t(i * 7 + i / 4096);
    for (auto _ : state)
        benchmark::DoNotOptimize(vm::image::ScaleToFit(bitmap, 512, 512));
}
BENCHMARK(BM_ScaleToFit)->Arg(525)->Arg(1400)->Unit(benchmark::kMicrosecond);

void BM_TempImagePath(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(TLPublicFun::getTempImagePath());
}
BENCHMARK(BM_TempImagePath)->Unit(benchmark::kMicrosecond);

void BM_WriteFile(benchmark::State &state) {
    const auto &bytes = Cover(300);
    const std::string path = ScratchFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(vm::image::WriteFile(path, bytes));
    ::unlink(path.c_str());
}
BENCHMARK(BM_WriteFile)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
