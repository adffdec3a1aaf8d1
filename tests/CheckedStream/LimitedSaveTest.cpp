// Engine saves that the file size limit or a full disk cuts short answer
// false with the reason, keep the pending changes and leave every byte of
// the file as it was; the same save without the limit succeeds and other
// readers see it. Each kind of failed save names its reason.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "RireVoradove/CoreMetadata/AIFFMetadata.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "RireVoradove/CoreMetadata/FLACMetadata.h"
#include "RireVoradove/CoreMetadata/MP3Metadata.h"
#include "RireVoradove/CoreMetadata/MonkeysAudioMetadata.h"
#include "RireVoradove/CoreMetadata/MusepackMetadata.h"
#include "RireVoradove/CoreMetadata/OggFLACMetadata.h"
#include "RireVoradove/CoreMetadata/OggSpeexMetadata.h"
#include "RireVoradove/CoreMetadata/OggVorbisMetadata.h"
#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"
#include "RireVoradove/CoreMetadata/TrueAudioMetadata.h"
#include "RireVoradove/CoreMetadata/WAVEMetadata.h"
#include "RireVoradove/CoreMetadata/WavPackMetadata.h"
#include "SaveTestSupport.h"
#include "StreamTestSupport.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The string is needed just to build the URL and is released on return; the caller gets the one
// reference to the URL.
CFRef<CFURLRef> FileURL(const fs::path &path) {
    CFRef<CFStringRef> text = CFRef<CFStringRef>::adopt(vm::CFStringCreateFromUTF8(path.string()));
    return CFRef<CFURLRef>::adopt(
        CFURLCreateWithFileSystemPath(kCFAllocatorDefault, text, kCFURLPOSIXPathStyle, false));
}

using vmtest::Text;

using Maker = std::function<std::unique_ptr<AudioMetadata>(CFURLRef)>;

// Fixes the metadata class at compile time but hides it behind one function type, so a single
// table can pair each fixture with its own class.
template <typename T> Maker MakerOf() {
    return [](CFURLRef url) { return std::unique_ptr<AudioMetadata>(new T(url)); };
}

struct SaveCase {
    const char *fixture;
    Maker make;
};

// Lets GoogleTest name the fixture in its messages instead of dumping the struct's bytes.
void PrintTo(const SaveCase &c, std::ostream *os) {
    *os << c.fixture;
}

// Far more than the padding any of the fixtures keeps, so the save must grow
// the file.
const std::string &LongTitle() {
    // Built once and handed out by reference, since the same text is both set as the title and
    // compared with what is read back. It is plain ASCII, so 20000 characters are also 20000 bytes
    // of UTF-8.
    static const std::string text(20000, 't');
    return text;
}

using streamtest::RunWithFileSizeLimit;

// The reasons are compared word for word, both after real failed saves and in the table of error
// codes at the end, so a change of wording must be made here too.
constexpr const char *kSizeLimitReason = "The file would pass the size limit for files";
constexpr const char *kFullDiskReason = "There is not enough room on the disk";

// Reads the file, sets the long title and saves; a save that fails must give
// the reason.
int SaveLongTitle(const SaveCase &c, const fs::path &path, bool expectSaved,
                  const std::string &expectedReason = kSizeLimitReason) {
    // Answers 0 when all went as expected, else the number of the check that failed. The runners
    // that set up a limit or a small disk pass back an int, so the number is what tells the caller
    // where it stopped.
    auto object = c.make(FileURL(path));
    if (!object->ReadMetadata()) return 1;
    CFRef<CFStringRef> title = CFRef<CFStringRef>::adopt(vm::CFStringCreateFromUTF8(LongTitle()));
    object->SetTitle(title);
    CFRef<CFErrorRef> error;
    const bool saved = object->WriteMetadata(error.out());
    if (saved != expectSaved) return 2;
    // A save that succeeds must leave the error empty and nothing pending; either one left over
    // gives 3.
    if (saved) return (error || object->HasUnsavedChanges()) ? 3 : 0;
    if (!error) return 4;
    CFRef<CFStringRef> reason = CFRef<CFStringRef>::adopt(CFErrorCopyFailureReason(error));
    if (Text(reason.get()) != expectedReason) return 5;
    CFRef<CFStringRef> description = CFRef<CFStringRef>::adopt(CFErrorCopyDescription(error));
    // The description shows just the file name, in curly quotes, and not the full path.
    if (Text(description.get()) != "The file “" + path.filename().string() + "” could not be saved.")
        return 6;
    // The size limit and the full disk share this code, so the reason text is what tells them
    // apart.
    if (CFErrorGetCode(error) != AudioMetadataErrorCodeInvalidFile) return 7;
    // The change is still pending, so the save can be repeated.
    if (!object->HasUnsavedChanges() || Text(object->GetTitle()) != LongTitle()) return 8;
    return 0;
}

class LimitedSave : public ::testing::TestWithParam<SaveCase> {};

TEST_P(LimitedSave, FailsKeepsTheChangesAndLeavesTheFileAsItWas) {
    const SaveCase &c = GetParam();
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath(c.fixture));
    const auto before = vmtest::ReadFileBytes(path);

    // The file as it stands fits under the limit, but not with the title added: a 10000-byte file
    // may reach 10064 bytes, while the title alone needs 20000.
    const rlim_t limit = before.size() + 64;
    // The 0 expected here means that the save failed in the right way, not that it succeeded.
    EXPECT_EQ(RunWithFileSizeLimit(limit, [&] { return SaveLongTitle(c, path, false); }), 0);
    EXPECT_EQ(vmtest::ReadFileBytes(path), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // Without the limit the same save succeeds, on the same file.
    EXPECT_EQ(SaveLongTitle(c, path, true), 0);
    // A new object has to take the title from the disk, so text still held by the object that
    // saved cannot pass the check.
    auto fresh = c.make(FileURL(path));
    ASSERT_TRUE(fresh->ReadMetadata());
    EXPECT_EQ(Text(fresh->GetTitle()), LongTitle());
    EXPECT_NE(vmtest::TagDump(path).find(LongTitle()), std::string::npos);
}

TEST_P(LimitedSave, SaveThatFitsUnderTheLimitSucceeds) {
    const SaveCase &c = GetParam();
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath(c.fixture));
    // One mebibyte above the old size leaves ample room for the 20000-byte title, so this shows
    // that having a limit does not by itself make a save fail.
    const rlim_t limit = vmtest::ReadFileBytes(path).size() + 1024 * 1024;
    EXPECT_EQ(RunWithFileSizeLimit(limit, [&] { return SaveLongTitle(c, path, true); }), 0);
    auto fresh = c.make(FileURL(path));
    ASSERT_TRUE(fresh->ReadMetadata());
    EXPECT_EQ(Text(fresh->GetTitle()), LongTitle());
}

TEST_P(LimitedSave, FullDiskFailsAndLeavesTheFileAsItWas) {
    const SaveCase &c = GetParam();
    vmtest::TempDir dir;
    const fs::path disk = dir.path() / "disk";
    fs::create_directory(disk);
    const fs::path fixture = vmtest::FixturePath(c.fixture);
    const auto before = vmtest::ReadFileBytes(fixture);
    // Room for the file, not for a second copy of it.
    const size_t size = (before.size() + 4096) / 4096 * 4096 + 4096;
    // A 10000-byte fixture gets 14096 / 4096 = 3 blocks plus one more, 16384 bytes in all. The
    // copy fills three blocks and leaves 4096 bytes, too few for a second copy or for the title.
    const int step = streamtest::RunOnSmallDisk(disk.string(), size, [&]() -> int {
        // The fixture is copied inside the callback, because the small disk is there only while
        // the callback runs.
        const fs::path path = disk / fixture.filename();
        try {
            fs::copy_file(fixture, path);
        } catch (...) {
            // Steps from 20 up belong to this callback, so they cannot be mistaken for the 1 to 8
            // that SaveLongTitle answers.
            return 20;
        }
        const int saveStep = SaveLongTitle(c, path, false, kFullDiskReason);
        if (saveStep != 0) return saveStep;
        // The bytes and the directory are checked here, while the small disk can still be read.
        if (vmtest::ReadFileBytes(path) != before) return 21;
        if (std::distance(fs::directory_iterator(disk), fs::directory_iterator()) != 1) return 22;
        return 0;
    });
    // A machine that does not allow the mount skips the test instead of failing it.
    if (step == streamtest::kChildSetupFailed) GTEST_SKIP() << "cannot mount a small file system here";
    EXPECT_EQ(step, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, LimitedSave,
                         ::testing::Values(SaveCase{"sample.flac", MakerOf<FLACMetadata>()},
                                           SaveCase{"sample.mp3", MakerOf<MP3Metadata>()},
                                           SaveCase{"sample.wav", MakerOf<WAVEMetadata>()},
                                           SaveCase{"sample.aiff", MakerOf<AIFFMetadata>()},
                                           SaveCase{"sample.ogg", MakerOf<OggVorbisMetadata>()},
                                           SaveCase{"sample-flac.oga", MakerOf<OggFLACMetadata>()},
                                           SaveCase{"sample.spx", MakerOf<OggSpeexMetadata>()},
                                           SaveCase{"sample.tta", MakerOf<TrueAudioMetadata>()},
                                           SaveCase{"sample.wv", MakerOf<WavPackMetadata>()},
                                           SaveCase{"sample.mpc", MakerOf<MusepackMetadata>()},
                                           SaveCase{"sample.ape", MakerOf<MonkeysAudioMetadata>()}),
                         [](const ::testing::TestParamInfo<SaveCase> &info) {
                             // GoogleTest accepts just letters, digits and underscores in these
                             // names, so the file name cannot be used with its dot.
                             return vmtest::TestName(info.param.fixture);
                         });

} // namespace

namespace {

struct FailureKind {
    const char *name;
    // Prepares the copy after it was read and changed.
    std::function<void(const fs::path &dir, const fs::path &file, AudioMetadata &object)> prepare;
    // Root passes permission checks, so the refusal shows only when the save runs without root's
    // rights. That case opens the directory to everyone and leaves the file writable by its owner
    // alone, so the file's own mode is what must stop the save.
    bool asNobody;
    const char *description; // "%s" for the file name
    // A "%p" stands for the full path of the file.
    const char *reason;
};

TEST(SaveErrors, EachKindOfFailureSaysWhatHappened) {
    const std::vector<FailureKind> kinds = {
        {"not a valid file",
         [](const fs::path &, const fs::path &file, AudioMetadata &) {
             // The file is replaced after the object has read it, so the refusal must come from
             // what the save itself finds on the disk.
             vmtest::WriteFileBytes(file, std::vector<unsigned char>(4000, 'x'));
         },
         false, "The file “%s” is not a valid FLAC file.", "Not a FLAC file"},
        {"layout refused",
         [](const fs::path &, const fs::path &, AudioMetadata &object) {
             // More than a FLAC metadata block holds.
             const std::string lyrics(17 * 1024 * 1024, 'l');
             // The block length is a 24-bit field, at most 16777215 bytes, and these lyrics take
             // 17 * 1024 * 1024 = 17825792.
             object.SetLyrics(CFRef<CFStringRef>::adopt(vm::CFStringCreateFromUTF8(lyrics)));
         },
         false, "The file “%s” could not be saved.",
         "The Vorbis comment is too large for a FLAC metadata block"},
        {"file not writable",
         [](const fs::path &dir, const fs::path &file, AudioMetadata &) {
             ::chmod(file.c_str(), 0644);
             ::chmod(dir.c_str(), 0777);
         },
         true, "The file “%s” could not be saved.", "Permission denied: %p"},
    };
    // Each kind gets its own directory, copy and object, so the damage done for one does not reach
    // the next.
    for (const FailureKind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(vmtest::FixturePath("sample.flac"));
        auto object = MakerOf<FLACMetadata>()(FileURL(path));
        ASSERT_TRUE(object->ReadMetadata());
        object->SetTitle(CFRef<CFStringRef>::adopt(vm::CFStringCreateFromUTF8(LongTitle())));
        kind.prepare(dir.path(), path, *object);
        // Taken after prepare, since one kind rewrites the file: the save must leave those 4000
        // bytes alone, not bring back the fixture.
        const auto before = vmtest::ReadFileBytes(path);

        std::string description(kind.description);
        // Every description needs its "%s", because replace throws when find answers npos. The
        // "%p" is optional in a reason and is looked for first.
        description.replace(description.find("%s"), 2, path.filename().string());
        std::string reason(kind.reason);
        if (reason.find("%p") != std::string::npos) reason.replace(reason.find("%p"), 2, path.string());
        // Answers a step number instead of asserting, so the same check can run directly or
        // through RunAsNobody.
        auto save = [&]() -> int {
            CFRef<CFErrorRef> error;
            if (object->WriteMetadata(error.out())) return 1;
            if (!error) return 2;
            if (Text(CFRef<CFStringRef>::adopt(CFErrorCopyDescription(error)).get()) != description) return 3;
            if (Text(CFRef<CFStringRef>::adopt(CFErrorCopyFailureReason(error)).get()) != reason) return 4;
            return object->HasUnsavedChanges() ? 0 : 5;
        };
        if (kind.asNobody) {
            const int step = streamtest::RunAsNobody(save);
            // Goes on to the next kind, passing over the checks below as well, since no save was
            // tried.
            if (step == streamtest::kChildSetupFailed) continue; // not root: cannot give up rights
            EXPECT_EQ(step, 0);
        } else {
            EXPECT_EQ(save(), 0);
        }
        EXPECT_EQ(vmtest::ReadFileBytes(path), before);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

TEST(SaveErrors, ReasonOfEachErrorCode) {
    // Codes with the same meaning for the user share a text: a full disk and a used-up quota read
    // alike, and so do a refused access and a read-only file system. EIO and 0 both get the
    // general text. No path is passed in, so "Permission denied" stands here without the one that
    // the failed save above shows.
    const struct {
        int code;
        const char *reason;
    } cases[] = {
        {ENOSPC, kFullDiskReason},       {EDQUOT, kFullDiskReason},
        {EFBIG, kSizeLimitReason},       {EIO, "Unable to write metadata"},
        {0, "Unable to write metadata"}, {EACCES, "Permission denied"},
        {EROFS, "Permission denied"},    {ESTALE, "Another save changed the file meanwhile"},
    };
    // The code is printed on a mismatch because several rows expect the same text.
    for (const auto &c : cases)
        EXPECT_EQ(Text(vm::formats::SaveFailureReason(c.code)), c.reason) << c.code;
}

} // namespace
