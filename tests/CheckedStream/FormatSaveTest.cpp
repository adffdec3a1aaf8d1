// TagLib saves of every format it writes give the same file through the
// checked stream (once committed) as through TagLib's own FileStream, for a
// tag that fits its room and for one that grows the file; a head tag that
// shrinks keeps its room as padding instead, with the same tag.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>

#include "Platform/System/CheckedFileStream.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The audio of a file: the frames after FLAC's metadata blocks, else the
// stream between the tags.
std::vector<unsigned char> AudioOf(const fs::path &path) {
    const std::vector<unsigned char> bytes = vmtest::ReadFileBytes(path);
    if (bytes.size() < 4 || std::string(bytes.begin(), bytes.begin() + 4) != "fLaC")
        return vmtest::StreamBetweenTags(bytes);
    size_t at = 4;
    bool last = false;
    while (!last && at + 4 <= bytes.size()) {
        last = (bytes[at] & 0x80) != 0;
        at += 4 + ((size_t(bytes[at + 1]) << 16) | (size_t(bytes[at + 2]) << 8) | bytes[at + 3]);
    }
    return std::vector<unsigned char>(bytes.begin() + long(std::min(at, bytes.size())), bytes.end());
}

struct Edit {
    const char *name;
    std::function<void(TagLib::Tag &)> apply;
};

const std::vector<Edit> &Edits() {
    static const std::vector<Edit> edits = {
        {"short title", [](TagLib::Tag &tag) { tag.setTitle("T"); }},
        {"long title and comment",
         [](TagLib::Tag &tag) {
             tag.setTitle(TagLib::String(std::string(20000, 't')));
             tag.setComment(TagLib::String(std::string(5000, 'c')));
         }},
        {"cleared",
         [](TagLib::Tag &tag) {
             tag.setTitle(TagLib::String());
             tag.setArtist(TagLib::String());
             tag.setComment(TagLib::String());
         }},
    };
    return edits;
}

// Saves the edit through TagLib's stream on one copy and through the checked
// stream on another, then compares what the two saves answered and wrote.
// Answers false when TagLib does not open the file at all.
bool CompareSaves(const fs::path &source, const Edit &edit) {
    vmtest::TempDir dir;
    const fs::path reference = dir.copy(source, "reference" + source.extension().string());
    const fs::path checked = dir.copy(source, "checked" + source.extension().string());

    bool referenceSaved = false;
    {
        TagLib::FileStream stream(reference.c_str());
        TagLib::FileRef ref(&stream, true, TagLib::AudioProperties::Average);
        if (ref.isNull() || !ref.tag() || stream.readOnly()) return false;
        edit.apply(*ref.tag());
        referenceSaved = ref.save();
    }
    bool checkedSaved = false;
    {
        vm::CheckedFileStream stream(checked.c_str());
        {
            TagLib::FileRef ref(&stream, true, TagLib::AudioProperties::Average);
            EXPECT_FALSE(ref.isNull());
            if (ref.isNull() || !ref.tag()) return true;
            edit.apply(*ref.tag());
            checkedSaved = ref.save();
        }
        if (checkedSaved) {
            EXPECT_TRUE(stream.commit()) << stream.failureCode();
        }
    }
    EXPECT_EQ(checkedSaved, referenceSaved);
    // A shrunk head tag keeps its room as padding: a longer file than the
    // reference, with the same tag and the same audio.
    const bool keptRoom =
        fs::file_size(checked) > fs::file_size(reference) && fs::file_size(reference) < fs::file_size(source);
    if (referenceSaved && keptRoom) {
        TagLib::FileRef a(reference.c_str()), b(checked.c_str());
        EXPECT_FALSE(a.isNull() || b.isNull());
        if (a.isNull() || b.isNull()) return true;
        EXPECT_EQ(a.file()->properties().toString(), b.file()->properties().toString());
        EXPECT_EQ(AudioOf(checked), AudioOf(reference));
    } else if (referenceSaved) {
        EXPECT_EQ(vmtest::ReadFileBytes(checked), vmtest::ReadFileBytes(reference));
    } else {
        // A save TagLib gave up on changes nothing through the checked stream.
        EXPECT_EQ(vmtest::ReadFileBytes(checked), vmtest::ReadFileBytes(source));
    }
    return true;
}

class FormatSave : public ::testing::TestWithParam<const char *> {};

TEST_P(FormatSave, SameFileAsThroughTagLibsStream) {
    for (const Edit &edit : Edits()) {
        SCOPED_TRACE(edit.name);
        EXPECT_TRUE(CompareSaves(vmtest::FixturePath(GetParam()), edit));
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FormatSave,
                         ::testing::Values("sample.mp3", "sample-id3v23.mp3", "sample-ape.mp3",
                                           "sample-id3v1.mp3", "sample.flac", "sample.ogg", "sample-flac.oga",
                                           "sample.spx", "sample.tta", "sample.wv", "sample.mpc",
                                           "sample.ape", "sample.wav", "sample.aiff", "sample.m4a",
                                           "sample-alac.m4a", "sample.mp4", "sample-movielast.m4a",
                                           "sample.wma", "sample.it", "sample.mod", "sample.s3m",
                                           "sample.xm"),
                         vmtest::NameOfText());

// Files tagged by other programs, in every layout TagLib's own tests use.
TEST(FormatSaveCorpus, SameFileAsThroughTagLibsStream) {
    const std::vector<fs::path> files = vmtest::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample corpus";
    for (const fs::path &file : files) {
        if (fs::file_size(file) > 8 * 1024 * 1024) continue;
        SCOPED_TRACE(file.filename().string());
        for (const Edit &edit : Edits()) {
            SCOPED_TRACE(edit.name);
            CompareSaves(file, edit);
        }
    }
}

} // namespace

namespace {

// One TagLib file over one stream saved again and again, the tag growing,
// shrinking (its room kept as padding on disk while TagLib goes on with its
// own view) and growing again: each commit leaves a file that TagLib reads
// back with the title and the audio of the fixture.
TEST(FormatSaveSequence, SavesThroughOneStreamKeepTheAudio) {
    for (const char *fixture : {"sample.mp3", "sample-id3v23.mp3", "sample.flac", "sample.tta"}) {
        SCOPED_TRACE(fixture);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(vmtest::FixturePath(fixture));
        const auto audio = AudioOf(path);
        vm::CheckedFileStream stream(path.c_str());
        TagLib::FileRef ref(&stream, true, TagLib::AudioProperties::Average);
        ASSERT_TRUE(ref.tag());
        for (const std::string &title : {std::string(30000, 'a'), std::string("x"), std::string(20, 'b'),
                                         std::string(50000, 'c'), std::string("y")}) {
            SCOPED_TRACE(title.size());
            ref.tag()->setTitle(TagLib::String(title, TagLib::String::UTF8));
            ASSERT_TRUE(ref.save());
            ASSERT_TRUE(stream.commit()) << stream.failureCode();
            TagLib::FileRef fresh(path.c_str());
            ASSERT_TRUE(fresh.tag());
            EXPECT_EQ(fresh.tag()->title().to8Bit(true), title);
            EXPECT_EQ(AudioOf(path), audio);
        }
    }
}

} // namespace
