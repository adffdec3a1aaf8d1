// Thumbnails and approximate durations.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "MediaTestSupport.h"
#include "Platform/Media/AudioDuration.h"
#include "Platform/Media/ImageServices.h"
#include "Platform/Media/Thumbnail.h"

using vmtest::FixturePath;
using vmtest::TempDir;

namespace {

// Runs the thumbnail and duration services over fixture files, videos made on the spot with
// ffmpeg, and paths that hold no usable media. Both services answer with something that tests
// false when there is nothing to give, so a result is asserted before it is dereferenced. The
// negative cases hold a StderrCapture around the calls, because a refusal has to be silent as well
// as empty. Files made by a test live in its own TempDir, so the fixtures stay as they are.
std::string Fixture(const std::string &name) {
    return FixturePath(name).string();
}

// The result is false both when ffmpeg is absent and when it fails, which lets a caller skip
// instead of fail. The container follows the extension of path.
bool MakeVideo(const std::string &path, const std::string &size) {
    if (!vmtest::HaveProgram("ffmpeg")) return false;
    auto r = vmtest::RunCommand({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc=size=" + size + ":rate=5", "-t", "1", "-pix_fmt", "yuv420p", path});
    return r.exitStatus == 0;
}

// ---- Thumbnails ------------------------------------------------------------

TEST(ThumbnailTest, VideoFrameIsNeverEnlarged) {
    auto bitmap = vm::CreateThumbnail(Fixture("sample.mp4"));
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, 64);
    EXPECT_EQ(bitmap->height, 48);
}

TEST(ThumbnailTest, LargeVideosFitIntoTheBoxWithTheirAspect) {
    TempDir dir;
    const std::string wide = (dir.path() / "wide.mkv").string(), tall = (dir.path() / "tall.mp4").string();
    if (!MakeVideo(wide, "1280x720") || !MakeVideo(tall, "300x900"))
        GTEST_SKIP() << "ffmpeg cannot make videos";
    auto w = vm::CreateThumbnail(wide);
    ASSERT_TRUE(w);
    // The scale is 512/1280 = 0.4, so 720 lines become 288. No box is passed, which pins the
    // default width of 512 too.
    EXPECT_EQ(w->width, 512);
    EXPECT_EQ(w->height, 288);
    auto t = vm::CreateThumbnail(tall, 512, 512);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->height, 512);
    // 300 * 512 / 900 is 170.67; the tolerance leaves the rounding of the narrow side open.
    EXPECT_NEAR(t->width, 171, 2);
    auto small = vm::CreateThumbnail(wide, 100, 100);
    ASSERT_TRUE(small);
    EXPECT_LE(small->width, 100);
    EXPECT_LE(small->height, 100);
}

TEST(ThumbnailTest, EmbeddedCoverOfAnAudioFile) {
    // Ogg carries its pictures in the comment; the quick path has no reader of
    // its own for them, the thumbnail finds the cover.
    auto bitmap = vm::CreateThumbnail(Fixture("sample.ogg"));
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, 64);
    EXPECT_EQ(bitmap->height, 48);
    auto jpeg = vm::CreateThumbnailData(Fixture("sample.ogg"), NSBitmapImageFileTypeJPEG);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(vm::image::ProbeImage(jpeg->data(), jpeg->size())->format, vm::image::Format::JPEG);
    auto png = vm::CreateThumbnailData(Fixture("sample.ogg"), NSBitmapImageFileTypePNG);
    ASSERT_TRUE(png);
    EXPECT_EQ(vm::image::ProbeImage(png->data(), png->size())->format, vm::image::Format::PNG);
}

TEST(ThumbnailTest, NoPictureIsANormalAnswer) {
    TempDir dir;
    const std::string playlist = (dir.path() / "list.mp4").string();
    vmtest::WriteFileBytes(playlist, {});
    {
        std::string text =
            "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nhttp://127.0.0.1:9/x.ts\n#EXT-X-ENDLIST\n";
        vmtest::WriteFileBytes(playlist, std::vector<unsigned char>(text.begin(), text.end()));
    }
    // Opening a FIFO for reading normally blocks until a writer comes, so a service that opened it
    // plainly would hang here rather than fail.
    const std::string fifo = (dir.path() / "pipe.mp4").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    vmtest::StderrCapture capture;
    for (const std::string &path :
         {Fixture("sample-id3v1.mp3"), Fixture("not-an-image.bin"), Fixture("damaged.m4a") + ".missing",
          Fixture("empty.mp3"), Fixture("truncated.flac"), dir.path().string(), playlist, fifo,
          std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(vm::CreateThumbnail(path));
    }
    // The same file gives a picture with the default box, so the refusal comes from the zero
    // width.
    EXPECT_FALSE(vm::CreateThumbnail(Fixture("sample.mp4"), 0, 512));
    EXPECT_EQ(capture.finish(), "");
}

// ---- Approximate duration ------------------------------------------------------

TEST(AudioDurationTest, EstimatesOfReadableFiles) {
    struct Case {
        const char *name;
        double seconds;
    };
    for (const Case &c : {Case{"sample.mp3", 0.34}, Case{"sample.flac", 0.3}, Case{"sample.wav", 0.3},
                          Case{"sample.m4a", 0.32}}) {
        SCOPED_TRACE(c.name);
        auto d = vm::ApproximateDuration(Fixture(c.name));
        ASSERT_TRUE(d);
        EXPECT_NEAR(*d, c.seconds, 0.1);
    }
}

TEST(AudioDurationTest, NoneForWhatIsNoMediaFile) {
    TempDir dir;
    const std::string fifo = (dir.path() / "pipe.mp3").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A colon in the name is not taken for a protocol.
    const auto colon = dir.copy(FixturePath("sample.mp3"), "http:x.mp3");
    vmtest::StderrCapture capture;
    for (const std::string &path : {Fixture("not-an-image.bin"), Fixture("empty.mp3"), Fixture("missing.mp3"),
                                    dir.path().string(), fifo, std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(vm::ApproximateDuration(path));
    }
    EXPECT_EQ(capture.finish(), "");
    // The name has to be relative for the colon to follow a scheme-like word, so the folder of the
    // copy becomes the current one. That setting is process-wide and is put back before the
    // ASSERT, which may leave the test early.
    const std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.path());
    auto d = vm::ApproximateDuration("http:x.mp3");
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(d);
    EXPECT_NEAR(*d, 0.34, 0.1);
    (void)colon;
}

} // namespace
