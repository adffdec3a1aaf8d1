/*
 * Takes corpus files through a read, a save and a second read with MP4Metadata, and compares the
 * values of the two readings. Each file is copied to a temporary folder first, so the save does
 * not touch the corpus. The first object keeps its values through the save and serves as the
 * reference for the second.
 */
#include <gtest/gtest.h>

#include <string>

#include "MP4MetadataTestSupport.h"
#include "RireVoradove/CoreMetadata/MP4Metadata.h"

using namespace mp4meta;

namespace {

// Every corpus file the class claims: read, saved unchanged, read again. A
// save may refuse a file; one that succeeds leaves a file that reads the same.
TEST(MP4MetadataCorpus, ReadWriteReadEveryMPEG4File) {
    const auto files = vmtest::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample corpus";
    int written = 0;
    for (const fs::path &file : files) {
        const std::string extension = file.extension().string();
        // The extension includes its dot, so ".m4a" becomes "m4a" below, while an empty extension
        // or a lone dot leaves nothing to ask about.
        if (extension.size() < 2) continue;
        CFRef<CFStringRef> text = Str(extension.substr(1));
        if (!MP4Metadata::HandlesFilesWithExtension(text)) continue;
        SCOPED_TRACE(file.filename().string());
        vmtest::TempDir dir;
        const fs::path copy = dir.copy(file);
        MP4Metadata before(FileURL(copy));
        CFErrorRef error = nullptr;
        // Whatever the reading prints is captured and dropped. The capture has to end before the
        // loop can continue, because googletest allows only one stdout capture at a time.
        testing::internal::CaptureStdout();
        const bool read = before.ReadMetadata(&error);
        testing::internal::GetCapturedStdout();
        if (error) CFRelease(error);
        if (!read) continue;
        // The error released above must not stay in the variable, or it would be released a second
        // time if the save sets none.
        error = nullptr;
        const bool saved = before.WriteMetadata(&error);
        if (error) CFRelease(error);
        if (!saved) continue;
        ++written;
        MP4Metadata after(FileURL(copy));
        testing::internal::CaptureStdout();
        ASSERT_TRUE(after.ReadMetadata(nullptr));
        testing::internal::GetCapturedStdout();
        for (CFStringRef key : {kMetadataTitleKey,       kMetadataArtistKey,      kMetadataAlbumTitleKey,
                                kMetadataGenreKey,       kMetadataCommentKey,     kMetadataYearKey,
                                kMetadataReleaseDateKey, kMetadataTrackNumberKey, kMetadataTrackTotalKey,
                                kMetadataDiscNumberKey,  kMetadataCompilationKey, kMetadataBPMKey,
                                kMetadataLyricsKey,      kMetadataMediaTypeKey,   kReplayGainTrackGainKey,
                                kReplayGainTrackPeakKey, kReplayGainAlbumGainKey, kiTunMOVIActorsKey,
                                kiTunMOVIStudioKey,      kiTunMOVIRatingKey,      kPropertiesFormatNameKey}) {
            CFTypeRef a = after.GetValue(key), b = before.GetValue(key);
            // A key absent from both readings counts as equal. CFEqual must not be given null, so
            // it runs only when both values exist; a key present on one side fails.
            EXPECT_TRUE(a == b || (a && b && CFEqual(a, b))) << vm::CFStringToStdString(key);
        }
        // Pictures are compared by number only, not by content.
        EXPECT_EQ(after.GetAttachedPictures().size(), before.GetAttachedPictures().size());
        EXPECT_TRUE(
            CFEqual(after.GetValue(kPropertiesTotalFramesKey), before.GetValue(kPropertiesTotalFramesKey)));
    }
    // Fails when no file was saved, since nothing would have been compared.
    EXPECT_GT(written, 0);
}

} // namespace
