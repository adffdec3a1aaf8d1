// Thumbnails, approximate durations, the file manager, the temporary folder
// and the platform log.

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include <sys/stat.h>
#include <sys/time.h>

#include "MediaTestSupport.h"
#include "Platform/Media/AudioDuration.h"
#include "Platform/Media/Thumbnail.h"
#include "Platform/System/FileManager.h"
#include "Platform/System/PlatformLog.h"
#include "Platform/System/TemporaryFolder.h"

using vmtest::FixturePath;
using vmtest::TempDir;

namespace {

// Checks the platform services against real files, folders and descriptors: pictures and
// durations, file attributes, folder creation, the temporary folder and the log. Results are
// compared with what the system itself reports, for instance the mode bits from stat after a
// folder was made. Several tests change process-wide state such as the umask, the current
// directory, the log sink or descriptor 2. They put it back before their closing checks, so that a
// failing ASSERT does not carry the change into later tests.
std::string Fixture(const std::string &name) {
    return FixturePath(name).string();
}

// The size is a "WIDTHxHEIGHT" text spliced into the testsrc filter. One second at 5 frames per
// second keeps the encoding short, and -y stops ffmpeg from asking before it overwrites.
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
    EXPECT_EQ(w->width, 512);
    // 1280x720 shrinks by 0.4 to 512x288, so the width is what meets the default box here; in the
    // tall video below it is the height.
    EXPECT_EQ(w->height, 288);
    auto t = vm::CreateThumbnail(tall, 512, 512);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->height, 512);
    EXPECT_NEAR(t->width, 171, 2);
    auto small = vm::CreateThumbnail(wide, 100, 100);
    ASSERT_TRUE(small);
    // An exact fit would be 100 by 56.25, so only the bounds are checked and the rounding stays
    // free.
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
    // ProbeImage looks at the encoded bytes, so the format is taken from the data and not from the
    // type that was asked for.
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
    const std::string fifo = (dir.path() / "pipe.mp4").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Started after the set-up, so that only output of the thumbnail calls is caught; finish()
    // restores descriptor 2 before it reads the file back.
    vmtest::StderrCapture capture;
    for (const std::string &path :
         {Fixture("sample-id3v1.mp3"), Fixture("not-an-image.bin"), Fixture("damaged.m4a") + ".missing",
          Fixture("empty.mp3"), Fixture("truncated.flac"), dir.path().string(), playlist, fifo,
          std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(vm::CreateThumbnail(path));
    }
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
    const std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.path());
    auto d = vm::ApproximateDuration("http:x.mp3");
    // Restored before the result is checked, since ASSERT_TRUE returns from the test and would
    // leave the process in a folder that TempDir is about to give up.
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(d);
    EXPECT_NEAR(*d, 0.34, 0.1);
    (void)colon;
}

// ---- File manager --------------------------------------------------------------

TEST(FileManagerTest, AttributesOfFilesAndFolders) {
    TempDir dir;
    const auto file = dir.copy(FixturePath("cover.jpg"));
    // utimes takes the access time first and the modification time second, each as seconds and
    // microseconds. The 500000 microseconds must come back as the last 500 in 1600000000500 ms; an
    // answer cut to whole seconds would end in 000.
    struct timeval times[2] = {{1600000000, 0}, {1600000000, 500000}};
    ASSERT_EQ(::utimes(file.c_str(), times), 0);

    auto attrs = vm::AttributesOfItemAtPath(file.string());
    ASSERT_TRUE(attrs);
    EXPECT_TRUE(attrs->isRegularFile);
    EXPECT_FALSE(attrs->isDirectory);
    EXPECT_EQ(attrs->size, std::filesystem::file_size(file));
    EXPECT_EQ(
        std::chrono::duration_cast<std::chrono::milliseconds>(attrs->modificationDate.time_since_epoch())
            .count(),
        1600000000500LL);
    // Birth time where there is one, else never later than the modification.
    EXPECT_GT(attrs->creationDate.time_since_epoch().count(), 0);

    auto folder = vm::AttributesOfItemAtPath(dir.path().string());
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->isDirectory);
    // A folder also counts as an existing file; DirectoryExistsAtPath is the call that tells the
    // two apart.
    EXPECT_TRUE(vm::FileExistsAtPath(dir.path().string()));
    EXPECT_TRUE(vm::DirectoryExistsAtPath(dir.path().string()));
    EXPECT_FALSE(vm::DirectoryExistsAtPath(file.string()));
    EXPECT_FALSE(vm::FileExistsAtPath((dir.path() / "none").string()));
    EXPECT_FALSE(vm::FileExistsAtPath(""));
    EXPECT_FALSE(vm::AttributesOfItemAtPath((dir.path() / "none").string()));
}

TEST(FileManagerTest, CreatesFoldersWithExactPermissions) {
    TempDir dir;
    // Under this umask a plain mkdir with 0755 would leave 0755 & ~077 = 0700. The check for 0755
    // below therefore shows that the requested mode is reached whatever the umask is.
    const mode_t old = ::umask(077);
    const std::string nested = (dir.path() / "a" / "b" / "c").string();
    // The second argument allows missing parents to be made. Neither "a" nor "a/b" exists yet, so
    // the call without it has to fail.
    EXPECT_FALSE(vm::CreateDirectoryAtPath(nested, false, 0755));
    EXPECT_TRUE(vm::CreateDirectoryAtPath(nested, true, 0755));
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_TRUE(vm::CreateDirectoryAtPath(nested, true, 0755)); // already there
    const auto file = dir.copy(FixturePath("cover.jpg"));
    // An existing folder is a success, but a regular file at the path is not, even with parents
    // allowed.
    EXPECT_FALSE(vm::CreateDirectoryAtPath(file.string(), true, 0755));
}

// ---- Temporary folder ------------------------------------------------------------

TEST(TemporaryFolderTest, FollowsTMPDIRWithATrailingSlash) {
    struct Case {
        std::optional<std::string> tmpdir;
        std::string expected;
    };
    // Unset, empty and relative values fall back to /tmp/. An absolute value is kept and ends in
    // exactly one slash, whether or not it came with one.
    for (const Case &c : {Case{std::nullopt, "/tmp/"}, Case{"/var/tmp", "/var/tmp/"},
                          Case{"/var/tmp/", "/var/tmp/"}, Case{"", "/tmp/"}, Case{"relative/dir", "/tmp/"}}) {
        vmtest::ScopedEnv env("TMPDIR", c.tmpdir);
        EXPECT_EQ(vm::TemporaryDirectory(), c.expected) << c.tmpdir.value_or("(unset)");
    }
}

TEST(TemporaryFolderTest, PrivateFoldersAreCreated0700) {
    TempDir dir;
    const std::string base = dir.path().string();
    // With a umask of 0 nothing is masked away, so the 0700 seen below has to come from
    // CreatePrivateFolder itself.
    const mode_t old = ::umask(0);
    EXPECT_TRUE(vm::CreatePrivateFolder(base, "Outer/42"));
    ::umask(old);
    for (const char *sub : {"Outer", "Outer/42"}) {
        struct stat st;
        // lstat does not follow links, so S_ISDIR proves a real folder. The outer level is checked
        // as well, because it was made by the same call.
        ASSERT_EQ(::lstat((dir.path() / sub).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u) << sub;
    }
    EXPECT_TRUE(vm::CreatePrivateFolder(base, "Outer/42")); // found as made
    // Leading, doubled and trailing slashes are tolerated: this makes Outer/43 inside the Outer
    // that is already there.
    EXPECT_TRUE(vm::CreatePrivateFolder(base + "/", "/Outer//43/"));
}

TEST(TemporaryFolderTest, RefusesFoldersOthersCouldControl) {
    TempDir dir;
    const std::string base = dir.path().string();
    // A link planted where our folder belongs.
    TempDir elsewhere;
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (dir.path() / "Linked").c_str()), 0);
    EXPECT_FALSE(vm::CreatePrivateFolder(base, "Linked/1"));
    // A false answer alone would not do; nothing may have been made through the link either.
    EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / "1"));
    // A folder others may write into.
    std::filesystem::create_directory(dir.path() / "Open");
    ::chmod((dir.path() / "Open").c_str(), 0777);
    // The parent that already exists is judged too, not just the last part, which would have been
    // made new.
    EXPECT_FALSE(vm::CreatePrivateFolder(base, "Open/1"));
    // A file in the way, a way out, a missing base.
    vmtest::WriteFileBytes(dir.path() / "File", {1});
    EXPECT_FALSE(vm::CreatePrivateFolder(base, "File/1"));
    EXPECT_FALSE(vm::CreatePrivateFolder(base, "../x"));
    // The base is never created, unlike the parents in CreateDirectoryAtPath.
    EXPECT_FALSE(vm::CreatePrivateFolder(base + "/missing", "x"));
    EXPECT_FALSE(vm::CreatePrivateFolder("", "x"));
    // Giving a folder to another owner takes root, so this case runs only there. With the mode at
    // 0700, the owner is the one thing left to object to.
    if (::geteuid() == 0) {
        std::filesystem::create_directory(dir.path() / "Theirs");
        ::chmod((dir.path() / "Theirs").c_str(), 0700);
        ASSERT_EQ(::chown((dir.path() / "Theirs").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(vm::CreatePrivateFolder(base, "Theirs/1"));
    }
}

// ---- Platform log ------------------------------------------------------------------

TEST(PlatformLogTest, FormatsLikeTheCoreFormatterAndWritesOneLine) {
    std::vector<std::string> lines;
    // The lambda refers to the local vector, so the sink handed back here must be set again before
    // the test ends.
    auto previous = vm::SetPlatformLogSink([&](const std::string &line) { lines.push_back(line); });
    NSLog(CFSTR("Could not open '%@'... aborting\n"), CFSTR("/x/y.m4a"));
    NSLog(CFSTR("Save artworks failed"));
    NSLog(CFSTR("%d of %s"), 3, "many");
    NSLog(nullptr);
    vm::SetPlatformLogSink(previous);
    // Four calls give three lines: the null format writes nothing. The newline that ended the
    // first format is dropped.
    EXPECT_EQ(lines, (std::vector<std::string>{"Could not open '/x/y.m4a'... aborting",
                                               "Save artworks failed", "3 of many"}));

    // From here the earlier sink is active again, and the test relies on that one writing to
    // standard error.
    vmtest::StderrCapture capture;
    NSLog(CFSTR("Save artworks failed"));
    vm::PlatformLogLine("second\n");
    const std::string err = capture.finish();
    // One newline per call, whether the text brings its own, as "second\n" does, or not.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
    EXPECT_NE(err.find("Save artworks failed\n"), std::string::npos);
    EXPECT_NE(err.find("] second\n"), std::string::npos);
}

TEST(PlatformLogTest, SinkIsSafeAcrossThreads) {
    // Atomic because the sink may run on four threads at once; a lost increment would look like a
    // lost line.
    std::atomic<int> count{0};
    auto previous = vm::SetPlatformLogSink([&](const std::string &) { ++count; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] {
            for (int j = 0; j < 50; ++j)
                vm::PlatformLogLine("x");
        });
    // All threads are joined before the sink is replaced, since its lambda refers to count on this
    // stack.
    for (auto &t : threads)
        t.join();
    vm::SetPlatformLogSink(previous);
    // 4 threads times 50 lines each.
    EXPECT_EQ(count.load(), 200);
}

} // namespace
