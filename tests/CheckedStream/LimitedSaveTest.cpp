// Engine saves that the file size limit cuts short answer false with the
// reason, keep the pending changes and leave every byte of the file as it
// was; the same save without the limit succeeds and other readers see it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "Platform/CoreFoundation.h"
#include "RireVoradove/CoreMetadata/AIFFMetadata.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "RireVoradove/CoreMetadata/FLACMetadata.h"
#include "RireVoradove/CoreMetadata/MP3Metadata.h"
#include "RireVoradove/CoreMetadata/MonkeysAudioMetadata.h"
#include "RireVoradove/CoreMetadata/MusepackMetadata.h"
#include "RireVoradove/CoreMetadata/OggFLACMetadata.h"
#include "RireVoradove/CoreMetadata/OggSpeexMetadata.h"
#include "RireVoradove/CoreMetadata/OggVorbisMetadata.h"
#include "RireVoradove/CoreMetadata/TrueAudioMetadata.h"
#include "RireVoradove/CoreMetadata/WAVEMetadata.h"
#include "RireVoradove/CoreMetadata/WavPackMetadata.h"
#include "StreamTestSupport.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

CFRef<CFURLRef> FileURL(const fs::path &path) {
    CFRef<CFStringRef> text = CFRef<CFStringRef>::adopt(vm::CFStringCreateFromUTF8(path.string()));
    return CFRef<CFURLRef>::adopt(
        CFURLCreateWithFileSystemPath(kCFAllocatorDefault, text, kCFURLPOSIXPathStyle, false));
}

std::string Text(CFTypeRef value) {
    if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return "<none>";
    return vm::CFStringToStdString(static_cast<CFStringRef>(value));
}

using Maker = std::function<std::unique_ptr<AudioMetadata>(CFURLRef)>;

template <typename T> Maker MakerOf() {
    return [](CFURLRef url) { return std::unique_ptr<AudioMetadata>(new T(url)); };
}

struct SaveCase {
    const char *fixture;
    Maker make;
};

void PrintTo(const SaveCase &c, std::ostream *os) {
    *os << c.fixture;
}

// Far more than the padding any of the fixtures keeps, so the save must grow
// the file.
const std::string &LongTitle() {
    static const std::string text(20000, 't');
    return text;
}

using streamtest::RunWithFileSizeLimit;

// Reads the file, sets the long title and saves.
int SaveLongTitle(const SaveCase &c, const fs::path &path, bool expectSaved) {
    auto object = c.make(FileURL(path));
    if (!object->ReadMetadata()) return 1;
    CFRef<CFStringRef> title = CFRef<CFStringRef>::adopt(vm::CFStringCreateFromUTF8(LongTitle()));
    object->SetTitle(title);
    CFRef<CFErrorRef> error;
    const bool saved = object->WriteMetadata(error.out());
    if (saved != expectSaved) return 2;
    if (saved) return (error || object->HasUnsavedChanges()) ? 3 : 0;
    if (!error) return 4;
    CFRef<CFStringRef> reason = CFRef<CFStringRef>::adopt(CFErrorCopyFailureReason(error));
    if (Text(reason.get()) != "The file would pass the size limit for files") return 5;
    CFRef<CFStringRef> description = CFRef<CFStringRef>::adopt(CFErrorCopyDescription(error));
    if (Text(description.get()) != "The file “" + path.filename().string() + "” could not be saved.")
        return 6;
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

    const rlim_t limit = before.size() + 64;
    EXPECT_EQ(RunWithFileSizeLimit(limit, [&] { return SaveLongTitle(c, path, false); }), 0);
    EXPECT_EQ(vmtest::ReadFileBytes(path), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // Without the limit the same save succeeds, on the same file.
    EXPECT_EQ(SaveLongTitle(c, path, true), 0);
    auto fresh = c.make(FileURL(path));
    ASSERT_TRUE(fresh->ReadMetadata());
    EXPECT_EQ(Text(fresh->GetTitle()), LongTitle());
    EXPECT_NE(vmtest::TagDump(path).find(LongTitle()), std::string::npos);
}

TEST_P(LimitedSave, SaveThatFitsUnderTheLimitSucceeds) {
    const SaveCase &c = GetParam();
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath(c.fixture));
    const rlim_t limit = vmtest::ReadFileBytes(path).size() + 1024 * 1024;
    EXPECT_EQ(RunWithFileSizeLimit(limit, [&] { return SaveLongTitle(c, path, true); }), 0);
    auto fresh = c.make(FileURL(path));
    ASSERT_TRUE(fresh->ReadMetadata());
    EXPECT_EQ(Text(fresh->GetTitle()), LongTitle());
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
                             std::string name;
                             for (const char ch : std::string(info.param.fixture))
                                 name += (ch == '.' || ch == '-') ? '_' : ch;
                             return name;
                         });

} // namespace
