/*
 * Runs the metadata factory and the info tool over a folder of sample files and skips when there
 * is none. No particular tag values are expected; the tests check rules that hold for whatever
 * file turns up. One checks the state of the objects made in process, one compares the factory
 * with TagLib's own opinion of a file, and one checks the tool's exit status against its JSON.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <taglib/fileref.h>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The path goes in as raw bytes, so characters special to URLs need no escaping here. adopt takes
// over the reference that the Create call returns; the final false says that the path is not a
// folder.
CFRef<CFURLRef> FileURL(const fs::path &path) {
    const std::string text = path.string();
    return CFRef<CFURLRef>::adopt(CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(text.data()), static_cast<CFIndex>(text.size()),
        false));
}

bool EngineClaims(const fs::path &file) {
    const std::string extension = file.extension().string();
    // extension() keeps the dot, so ".mp3" passes on "mp3", while no extension or a lone dot is
    // too short and counts as unclaimed.
    if (extension.size() < 2) return false;
    CFRef<CFStringRef> text = CFRef<CFStringRef>::adopt(vm::CFStringCreateFromUTF8(extension.substr(1)));
    return AudioMetadata::HandlesFilesWithExtension(text);
}

// A null result is acceptable here, since the corpus may hold files the engine refuses. The
// conditions apply to the objects that are made.
TEST(FactoryCorpus, EveryFileInProcess) {
    const auto files = vmtest::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample corpus";
    for (const fs::path &file : files) {
        SCOPED_TRACE(file.filename().string());
        CFErrorRef error = nullptr;
        std::unique_ptr<AudioMetadata> metadata(AudioMetadata::CreateMetadataForURL(FileURL(file), &error));
        if (metadata) {
            EXPECT_EQ(error, nullptr);
            EXPECT_FALSE(metadata->HasUnsavedChanges());
            for (AttachedPicture *picture : metadata->GetAttachedPictures())
                EXPECT_NE(picture->GetData(), nullptr);
        }
        // The caller owns an error handed back, and CFRelease must not be given null.
        if (error) CFRelease(error);
    }
}

TEST(FactoryCorpus, FilesTagLibOpensGiveAnObject) {
    const auto files = vmtest::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample corpus";
    int checked = 0;
    for (const fs::path &file : files) {
        // The factory picks its classes by extension, so a file it does not claim would prove
        // nothing.
        if (!EngineClaims(file)) continue;
        // TagLib calls some files valid that hold no audio at all (no track,
        // no stream header); the engine's classes refuse those.
        TagLib::FileRef ref(file.c_str());
        // isNull is asked first because file() may be null for such a reference.
        if (ref.isNull() || !ref.file()->isValid()) continue;
        const TagLib::AudioProperties *properties = ref.audioProperties();
        if (!properties || properties->sampleRate() <= 0 || properties->channels() <= 0) continue;
        ++checked;
        std::unique_ptr<AudioMetadata> metadata(AudioMetadata::CreateMetadataForURL(FileURL(file)));
        EXPECT_NE(metadata, nullptr) << file.filename() << " " << properties->sampleRate() << " Hz "
                                     << properties->channels() << " channels";
    }
    // Without this the test would pass even if the filters above skipped the whole corpus.
    EXPECT_GT(checked, 0);
}

TEST(FactoryCorpus, InfoToolEngineModeOnEveryFile) {
    const auto files = vmtest::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample corpus";
    for (const fs::path &file : files) {
        SCOPED_TRACE(file.filename().string());
        auto result = vmtest::RunCommand({vmtest::InfoToolPath(), "--engine", file.string()});
        ASSERT_TRUE(result.exitStatus == 0 || result.exitStatus == 1) << result.exitStatus << result.err;
        // With exceptions off, broken JSON gives a discarded value, and the assertion below can
        // show the raw output.
        auto parsed = nlohmann::json::parse(result.out, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << result.out;
        ASSERT_TRUE(parsed.is_array());
        ASSERT_EQ(parsed.size(), 1u);
        EXPECT_EQ(parsed[0]["path"], file.string());
        // Ties the two signals together in both directions: status 1 needs an error entry, and
        // status 0 forbids one.
        EXPECT_EQ(parsed[0].contains("error"), result.exitStatus == 1);
    }
}

} // namespace
