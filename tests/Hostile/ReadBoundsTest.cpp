// Files whose parse by TagLib would cost far more than their size: MPEG-4
// boxes nested 100,000 deep (a stack overflow in TagLib's recursive box
// reader, on a worker thread's 1 MB stack already at 10,000 levels) and ID3v2
// tags of hundreds of thousands of tiny frames (several hundred bytes of
// memory each). Such a file gets no record and no save on any path, quickly
// and in little memory; files inside the bounds read as before. Also: RVA2
// frames with a channel type outside TagLib's enumeration.

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "EasyTagHandle.h"
#include "HostileSupport.h"
#include "ID3Metadata.h"

using hostile::EngineRead;
using hostile::HostileFixture;
using hostile::Meter;
using vmtest::TempDir;
namespace fs = std::filesystem;

namespace {

// Runs work on a thread with a stack of the given size, as a host's worker.
void OnSmallStack(size_t stackBytes, const std::function<void()> &work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackBytes);
    pthread_t thread;
    auto run = [](void *arg) -> void * {
        (*static_cast<const std::function<void()> *>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()> *>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// The large files of make-bound-fixtures.py, made once for the suite.
class ReadBounds : public testing::Test {
protected:
    static void SetUpTestSuite() {
        large_ = new TempDir();
        const auto made =
            vmtest::RunCommand({"/usr/bin/python3", HostileFixture("make-bound-fixtures.py").string(),
                                "--large", large_->path().string()});
        ASSERT_EQ(made.exitStatus, 0) << made.err;
    }
    static void TearDownTestSuite() {
        delete large_;
        large_ = nullptr;
    }
    static fs::path Large(const std::string &name) { return large_->path() / name; }

    static TempDir *large_;
};

TempDir *ReadBounds::large_ = nullptr;

// Quick read and quick save of a file that must get no record: nothing is
// read, nothing written.
void ExpectNoQuickRecordAndNoSave(const fs::path &file) {
    const auto bytes = vmtest::ReadFileBytes(file);
    auto handle = EasyTagHandle::create(file.string());
    ASSERT_TRUE(handle);
    EXPECT_FALSE(handle->audioMetadata());
    EXPECT_FALSE(handle->saveID3());
    EXPECT_EQ(vmtest::ReadFileBytes(file), bytes);
}

TEST_F(ReadBounds, BoxesNestedTooDeepGetNoQuickRecordOnASmallStack) {
    for (const fs::path &source : {Large("deep-nesting-100000.m4a"), HostileFixture("deep-nesting-65.m4a")}) {
        SCOPED_TRACE(source.filename().string());
        TempDir dir;
        const fs::path file = dir.copy(source);
        Meter meter;
        OnSmallStack(1 << 20, [&] { ExpectNoQuickRecordAndNoSave(file); });
        EXPECT_LT(meter.seconds(), 10.0);
    }
    // One level less than the bound allows reads as before.
    OnSmallStack(1 << 20, [] {
        auto handle = EasyTagHandle::create(HostileFixture("deep-nesting-61.m4a").string());
        auto record = handle ? handle->audioMetadata() : nullptr;
        ASSERT_TRUE(record);
        EXPECT_EQ(record->artist(), "Artist Ärtist");
    });
}

struct HugeTag {
    const char *name;
    const char *clean; // a fixture of the same format, for the engine save
};

const HugeTag kHugeTags[] = {
    {"txxx-2000000.mp3", "sample.mp3"},    {"txxx-200000.wav", "sample.wav"},
    {"txxx-200000.flac", "sample.flac"},   {"txxx-200000-v23.mp3", "sample.mp3"},
    {"chapters-nested.mp3", "sample.mp3"}, {"chapters-txxx.mp3", "sample.mp3"},
};

TEST_F(ReadBounds, TagsOfHugeFrameCountsAreRefusedOnEveryPath) {
    for (const HugeTag &c : kHugeTags) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir.copy(Large(c.name));
        // An engine object read from an ordinary file that is then replaced.
        const fs::path saved =
            dir.copy(vmtest::FixturePath(c.clean), std::string("saved") + file.extension().string());
        auto object = EngineRead(saved.string());
        ASSERT_TRUE(object);
        fs::copy_file(file, saved, fs::copy_options::overwrite_existing);
        CFRef<CFStringRef> title(vm::CFStringCreateFromUTF8("Replaced"));
        object->SetTitle(title.get());
        const auto modified = fs::last_write_time(file);

        Meter meter;
        auto handle = EasyTagHandle::create(file.string());
        ASSERT_TRUE(handle);
        EXPECT_FALSE(handle->audioMetadata());
        EXPECT_FALSE(handle->saveID3());
        EXPECT_FALSE(EngineRead(file.string()));
        EXPECT_FALSE(object->WriteMetadata(nullptr));
        // A few times the file's size at most, and quickly (TagLib alone took
        // 1.4 GB and over 10 s for the largest).
        const long grownKB = meter.grownKB();
        const double seconds = meter.seconds();
        EXPECT_LT(grownKB, long(4 * fs::file_size(file) / 1024 + 32 * 1024));
        EXPECT_LT(seconds, 10.0);

        EXPECT_EQ(fs::last_write_time(file), modified);
        EXPECT_EQ(vmtest::ReadFileBytes(file), vmtest::ReadFileBytes(Large(c.name)));
        EXPECT_EQ(vmtest::ReadFileBytes(saved), vmtest::ReadFileBytes(Large(c.name)));
    }
}

TEST_F(ReadBounds, TagsInsideTheBoundAreRead) {
    auto object = EngineRead(HostileFixture("txxx-4000.mp3").string());
    ASSERT_TRUE(object);
    EXPECT_EQ(vm::CFStringToStdString(object->GetTitle()), "Many frames");
    auto handle = EasyTagHandle::create(HostileFixture("txxx-4000.mp3").string());
    ASSERT_TRUE(handle && handle->audioMetadata());
    EXPECT_EQ(handle->audioMetadata()->title(), "Many frames");
}

TEST(RelativeVolume, ChannelTypesOutsideTheListKeepTheirAdjustment) {
    // Type 32 is no value of TagLib's channel enumeration: the master volume
    // (type 1) is taken when there, else the channel of the lowest type.
    const struct {
        const char *name;
        double gain;
    } cases[] = {
        {"rva2-channel32.mp3", -6.5},
        {"rva2-channel32-master.mp3", -3.0},
        {"rva2-channel32-lowest.mp3", -2.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto object = EngineRead(HostileFixture(c.name).string());
        ASSERT_TRUE(object);
        CFNumberRef gain = object->GetReplayGainTrackGain();
        ASSERT_TRUE(gain);
        double value = 0;
        CFNumberGetValue(gain, kCFNumberDoubleType, &value);
        EXPECT_DOUBLE_EQ(value, c.gain);
    }
}

} // namespace
