// Engine saves over the committing stream: an edit that fits the tag's room
// is written in place (same file, the audio's bytes untouched), and one that
// outgrows it makes a new file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "RireVoradove/CoreMetadata/FLACMetadata.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Both create calls hand over a reference that adopt takes as it is. The path string is released
// on return, and the URL lives as long as the returned CFRef.
CFRef<CFURLRef> FileURL(const fs::path &path) {
    CFRef<CFStringRef> text = CFRef<CFStringRef>::adopt(vm::CFStringCreateFromUTF8(path.string()));
    return CFRef<CFURLRef>::adopt(
        CFURLCreateWithFileSystemPath(kCFAllocatorDefault, text, kCFURLPOSIXPathStyle, false));
}

using Maker = std::function<std::unique_ptr<AudioMetadata>(CFURLRef)>;

template <typename T> Maker MakerOf() {
    return [](CFURLRef url) { return std::unique_ptr<AudioMetadata>(new T(url)); };
}

// Where the tag's room ends: after FLAC's last metadata block.
size_t FLACMetadataEnd(const std::vector<unsigned char> &b) {
    // Starts after the four marker bytes. Each block has a 4-byte header: the top bit of the first
    // byte marks the last block, the other three bytes hold the length, high byte first. A header
    // 80 00 00 0A at offset 4 gives 4 + 4 + 10 = 18.
    size_t at = 4;
    while (at + 4 <= b.size()) {
        const bool last = b[at] & 0x80;
        at += 4 + ((size_t(b[at + 1]) << 16) | (size_t(b[at + 2]) << 8) | size_t(b[at + 3]));
        if (last) return at;
    }
    // With no block flagged as last, the whole file counts as tag.
    return b.size();
}

struct FormatCase {
    const char *fixture;
    Maker make;
    // Gives the offset where the audio starts; the tests compare everything from there on.
    std::function<size_t(const std::vector<unsigned char> &)> tagEnd;
};

// GoogleTest finds this by argument lookup and prints the fixture name instead of the raw bytes of
// the struct.
void PrintTo(const FormatCase &c, std::ostream *os) {
    *os << c.fixture;
}

struct stat StatOf(const fs::path &path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st;
}

// Works on a new object for each call, which must read the file before it can save. A null title
// saves without setting one. False means that either the read or the write failed.
bool SaveTitle(const FormatCase &c, const fs::path &path, const std::string *title) {
    auto object = c.make(FileURL(path));
    if (!object->ReadMetadata()) return false;
    if (title) object->SetTitle(CFRef<CFStringRef>::adopt(vm::CFStringCreateFromUTF8(*title)));
    return object->WriteMetadata();
}

class EngineCommit : public ::testing::TestWithParam<FormatCase> {};

TEST_P(EngineCommit, FittingEditIsWrittenInPlace) {
    const FormatCase &c = GetParam();
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath(c.fixture));
    const auto before = vmtest::ReadFileBytes(path);
    // The inode tells the two ways of saving apart: writing in place keeps it, while putting a new
    // file at the path changes it.
    const ino_t inode = StatOf(path).st_ino;
    const std::string title = "Fits";
    ASSERT_TRUE(SaveTitle(c, path, &title));

    const auto after = vmtest::ReadFileBytes(path);
    EXPECT_EQ(StatOf(path).st_ino, inode);
    // Stops the test on a difference, because std::equal below takes its length from the old bytes
    // alone.
    ASSERT_EQ(after.size(), before.size());
    const size_t end = c.tagEnd(before);
    EXPECT_EQ(c.tagEnd(after), end);
    EXPECT_TRUE(std::equal(before.begin() + static_cast<long>(end), before.end(),
                           after.begin() + static_cast<long>(end)));
    EXPECT_NE(vmtest::TagDump(path).find("Fits"), std::string::npos);
}

TEST_P(EngineCommit, GrowingEditWritesANewFile) {
    const FormatCase &c = GetParam();
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath(c.fixture));
    const auto before = vmtest::ReadFileBytes(path);
    const ino_t inode = StatOf(path).st_ino;
    // The title is as long as the whole file, so no padding inside that file could hold it.
    const std::string title(before.size(), 'g');
    ASSERT_TRUE(SaveTitle(c, path, &title));

    const auto after = vmtest::ReadFileBytes(path);
    EXPECT_NE(StatOf(path).st_ino, inode);
    // The audio follows the grown tag unchanged.
    const size_t oldEnd = c.tagEnd(before);
    const size_t newEnd = c.tagEnd(after);
    // The tag ends differ, so the audio lengths are compared rather than the file sizes; this also
    // bounds std::equal below.
    ASSERT_EQ(after.size() - newEnd, before.size() - oldEnd);
    EXPECT_TRUE(std::equal(before.begin() + static_cast<long>(oldEnd), before.end(),
                           after.begin() + static_cast<long>(newEnd)));
    EXPECT_NE(vmtest::TagDump(path).find(title), std::string::npos);
    // The saved file must be the directory's sole entry, with no temporary file left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A FLAC file keeps padding, which a save that fits fills in place.
INSTANTIATE_TEST_SUITE_P(
    Formats, EngineCommit,
    ::testing::Values(FormatCase{"sample.flac", MakerOf<FLACMetadata>(), FLACMetadataEnd}),
    [](const ::testing::TestParamInfo<FormatCase> &info) { return vmtest::TestName(info.param.fixture); });

} // namespace
