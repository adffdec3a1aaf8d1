// What a save must not do: leave a file open, change a file it cannot
// write, damage what it does not own (the audio, RF64 and streaming WAVE
// layouts); and the sample corpus read and written without crash or damage.

#include "FormatTestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Common/CFErrorUtilities.h"
#include "RireVoradove/CoreMetadata/AIFFMetadata.h"
#include "RireVoradove/CoreMetadata/FLACMetadata.h"
#include "RireVoradove/CoreMetadata/MODMetadata.h"
#include "RireVoradove/CoreMetadata/MP3Metadata.h"
#include "RireVoradove/CoreMetadata/MonkeysAudioMetadata.h"
#include "RireVoradove/CoreMetadata/MusepackMetadata.h"
#include "RireVoradove/CoreMetadata/OggFLACMetadata.h"
#include "RireVoradove/CoreMetadata/OggSpeexMetadata.h"
#include "RireVoradove/CoreMetadata/OggVorbisMetadata.h"
#include "RireVoradove/CoreMetadata/TrueAudioMetadata.h"
#include "RireVoradove/CoreMetadata/WAVEMetadata.h"
#include "RireVoradove/CoreMetadata/WavPackMetadata.h"

using namespace fmt;

namespace {

// One row of the table that steers the tests: how to build a metadata object, which extensions it
// claims, and what to expect of a save.
struct FormatClass {
    const char *name;
    Maker make;
    bool (*handles)(CFStringRef);
    // Compared directly with the result of WriteMetadata, so false means that a save has to fail.
    // The corpus test also stops after reading for such a class.
    bool writable;
    bool compareStreamBytes; // else the decoded samples
};

// In the factory's order.
const std::vector<FormatClass> &Classes() {
    // Static, because ClassesFor hands out pointers to these entries and they must stay valid
    // after the call.
    static const std::vector<FormatClass> classes = {
        {"FLAC", MakerOf<FLACMetadata>(), &FLACMetadata::HandlesFilesWithExtension, true, false},
        {"WavPack", MakerOf<WavPackMetadata>(), &WavPackMetadata::HandlesFilesWithExtension, true, true},
        {"MP3", MakerOf<MP3Metadata>(), &MP3Metadata::HandlesFilesWithExtension, true, true},
        {"WAVE", MakerOf<WAVEMetadata>(), &WAVEMetadata::HandlesFilesWithExtension, true, false},
        {"AIFF", MakerOf<AIFFMetadata>(), &AIFFMetadata::HandlesFilesWithExtension, true, false},
        {"Musepack", MakerOf<MusepackMetadata>(), &MusepackMetadata::HandlesFilesWithExtension, true, true},
        {"OggVorbis", MakerOf<OggVorbisMetadata>(), &OggVorbisMetadata::HandlesFilesWithExtension, true,
         false},
        {"OggFLAC", MakerOf<OggFLACMetadata>(), &OggFLACMetadata::HandlesFilesWithExtension, true, false},
        {"MonkeysAudio", MakerOf<MonkeysAudioMetadata>(), &MonkeysAudioMetadata::HandlesFilesWithExtension,
         true, true},
        {"OggSpeex", MakerOf<OggSpeexMetadata>(), &OggSpeexMetadata::HandlesFilesWithExtension, true, false},
        {"MOD", MakerOf<MODMetadata>(), &MODMetadata::HandlesFilesWithExtension, false, false},
        {"TrueAudio", MakerOf<TrueAudioMetadata>(), &TrueAudioMetadata::HandlesFilesWithExtension, true,
         true},
    };
    return classes;
}

// Gives the classes that claim the file's extension, in table order; more than one may do so. An
// empty result means that no class claims it.
std::vector<const FormatClass *> ClassesFor(const fs::path &path) {
    std::vector<const FormatClass *> out;
    // The extension comes with its dot: ".wav" has size 4 and substr(1) gives "wav". No extension
    // (size 0) or a lone dot (size 1) leaves nothing to look up.
    const std::string ext = path.extension().string();
    if (ext.size() < 2) return out;
    CFRef<CFStringRef> extension = Str(ext.substr(1).c_str());
    // Iterates by reference, since the address of the table's own entry is stored; a copy would be
    // gone after the loop step.
    for (const FormatClass &c : Classes())
        if (extension && c.handles(extension)) out.push_back(&c);
    return out;
}

// Each name must have an extension that some class claims, or the descriptor test stops at its
// assertion.
const char *kFixtures[] = {"sample.aiff", "sample.wav", "sample.mp3",  "sample.mpc", "sample.wv",
                           "sample.ape",  "sample.tta", "sample.flac", "sample.ogg", "sample-flac.oga",
                           "sample.spx",  "sample.it",  "sample.xm",   "sample.s3m", "sample.mod"};

// ---- File descriptors -------------------------------------------------------

TEST(FileDescriptors, NoneStaysOpenAfterReadsAndWrites) {
    for (const char *fixture : kFixtures) {
        SCOPED_TRACE(fixture);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(vmtest::FixturePath(fixture));
        auto classes = ClassesFor(path);
        ASSERT_FALSE(classes.empty());
        // The count includes the descriptor that opendir uses for the listing itself and the "."
        // and ".." entries. These are in each count alike, so only equality between counts has
        // meaning.
        const size_t before = OpenFileDescriptors();
        for (const FormatClass *c : classes) {
            auto object = c->make(FileURL(path));
            // A claiming class may still fail to read the file. A descriptor it left open would
            // show in the later comparisons, since the baseline is taken only once per fixture.
            if (!object->ReadMetadata()) continue;
            EXPECT_EQ(OpenFileDescriptors(), before);
            object->SetTitle(Str("Descriptor test"));
            EXPECT_EQ(object->WriteMetadata(), c->writable);
            EXPECT_EQ(OpenFileDescriptors(), before);
            // A second, different title gives the object something new to save, now to a file that
            // its own first save may have rewritten.
            object->SetTitle(Str("Descriptor test 2"));
            EXPECT_EQ(object->WriteMetadata(), c->writable);
            EXPECT_EQ(OpenFileDescriptors(), before);
        }
        // Failed reads and writes close their files too.
        auto wrong = MakerOf<FLACMetadata>()(FileURL(path));
        // The FLAC class serves as the wrong class for the other fixtures, including FLAC inside
        // Ogg in sample-flac.oga. For sample.flac it is the right one, so only the count is
        // compared.
        if (std::string(fixture) != "sample.flac") {
            EXPECT_FALSE(wrong->ReadMetadata());
            EXPECT_FALSE(wrong->WriteMetadata());
        }
        EXPECT_EQ(OpenFileDescriptors(), before);
    }
}

// ---- A file that cannot be written ------------------------------------------

// Runs check in a process that cannot write the file: as root, a child that
// has given up root; otherwise this process with the file made read-only.
// check answers 0 on success, or the number of the failed step.
constexpr int kCannotDropRoot = 100;
// Besides the answers of check, the result may be 100 (root could not be given up) or 101 (the
// child did not exit normally), so step numbers must stay below 100. The file is left read-only;
// the caller restores its mode.
int RunWithoutWriteAccess(const fs::path &dir, const fs::path &file, const std::function<int()> &check) {
    // Root may write in spite of these mode bits, which is why a root process needs the child
    // below.
    chmod(file.c_str(), 0444);
    if (geteuid() != 0) return check();
    // The child runs as another user and must be able to enter the directory to reach the file.
    // Others get no right to write in it.
    chmod(dir.c_str(), 0755);
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first: once setuid has given up root, the process may no longer change
        // its group.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(kCannotDropRoot);
        // Ends the child here, so that it neither goes on with the remaining tests nor runs exit
        // handlers and flushes output buffers inherited from the parent.
        _exit(check());
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A crash in check ends the child by a signal and gives 101, which counts as a failure and not
    // as a reason to skip.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST(ReadOnlyFile, SaveFailsKeepsChangesAndLeavesTheFileReadable) {
    struct Case {
        const char *fixture;
        Maker make;
    };
    for (const Case &c :
         {Case{"sample.mp3", MakerOf<MP3Metadata>()}, Case{"sample.flac", MakerOf<FLACMetadata>()},
          Case{"sample.wv", MakerOf<WavPackMetadata>()}, Case{"sample.wav", MakerOf<WAVEMetadata>()},
          Case{"sample.ogg", MakerOf<OggVorbisMetadata>()}}) {
        SCOPED_TRACE(c.fixture);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(vmtest::FixturePath(c.fixture));
        const auto before = vmtest::ReadFileBytes(path);
        // The steps answer with numbers instead of using EXPECT, because a failure recorded in a
        // child process would not reach the parent's test result.
        const int failedStep = RunWithoutWriteAccess(dir.path(), path, [&]() -> int {
            auto object = c.make(FileURL(path));
            if (!object->ReadMetadata()) return 1;
            object->SetTitle(Str("Not saved"));
            CFErrorRef error = nullptr;
            if (object->WriteMetadata(&error)) return 2;
            if (!error) return 3;
            // Takes over the reference that the save handed out, so that each later return
            // releases it.
            CFRef<CFErrorRef> owned = CFRef<CFErrorRef>::adopt(error);
            CFRef<CFStringRef> reason = CFRef<CFStringRef>::adopt(CFErrorCopyFailureReason(error));
            if (Text(reason.get()) != "Permission denied: " + path.string()) return 4;
            // Checks the underlying errno apart from the message text. The numbers only label
            // steps, so 10 may stand between 4 and 5.
            if (POSIXCauseOfError(error) != EACCES) return 10;
            if (CFErrorGetCode(error) != 2) return 5;
            // A failed save must neither clear the unsaved state nor drop the new title.
            if (!object->HasUnsavedChanges() || Text(object->GetTitle()) != "Not saved") return 6;
            if (OpenFileDescriptors() == 0) return 7;
            // A new object has no pending changes, so its title comes from the file and must still
            // be the fixture's.
            auto fresh = c.make(FileURL(path));
            if (!fresh->ReadMetadata()) return 8;
            if (Text(fresh->GetTitle()) != "Vellumark Sample Ünïcødé 日本") return 9;
            return 0;
        });
        if (failedStep == kCannotDropRoot) GTEST_SKIP() << "cannot give up root here";
        EXPECT_EQ(failedStep, 0);
        EXPECT_EQ(vmtest::ReadFileBytes(path), before);
        chmod(path.c_str(), 0644);

        // Once writable again, the kept changes can be saved.
        auto object = c.make(FileURL(path));
        // This is a new object with its own title, as the one in check is gone by now. It shows
        // that the file accepts a save again.
        ASSERT_TRUE(object->ReadMetadata());
        object->SetTitle(Str("Saved later"));
        ASSERT_TRUE(object->WriteMetadata());
        auto fresh = c.make(FileURL(path));
        ASSERT_TRUE(fresh->ReadMetadata());
        EXPECT_EQ(Text(fresh->GetTitle()), "Saved later");
    }
}

// ---- RIFF layouts TagLib cannot rewrite -------------------------------------

void ExpectRefusedButReadable(const fs::path &path, const Maker &make) {
    const auto before = vmtest::ReadFileBytes(path);
    auto object = make(FileURL(path));
    // An ASSERT in a helper leaves only the helper; the calling test goes on.
    ASSERT_TRUE(object->ReadMetadata()) << path;
    object->SetTitle(Str("Must not be written"));
    CFRef<CFErrorRef> error;
    EXPECT_FALSE(object->WriteMetadata(error.out()));
    ASSERT_TRUE(error);
    CFRef<CFStringRef> reason = CFRef<CFStringRef>::adopt(CFErrorCopyFailureReason(error));
    // The exact text tells a refusal because of the layout from another failure, such as a missing
    // permission.
    EXPECT_EQ(Text(reason.get()), "The file's layout cannot be rewritten safely");
    EXPECT_TRUE(object->HasUnsavedChanges());
    EXPECT_EQ(vmtest::ReadFileBytes(path), before);
}

// Overwrites four bytes in place, so at + 4 must not exceed the size. The value 100 (0x64) becomes
// 64 00 00 00 in little-endian order for RIFF and 00 00 00 64 in big-endian order for AIFF.
void PutUInt32(std::vector<unsigned char> &bytes, size_t at, uint32_t value, bool bigEndian) {
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = static_cast<unsigned char>(value >> (bigEndian ? 8 * (3 - i) : 8 * i));
}

// Gives the offset of the first match anywhere in the bytes, without walking the chunks. For a
// chunk id, that offset plus 4 is the chunk's size field. The text must be present, as npos is no
// usable offset.
size_t Find(const std::vector<unsigned char> &bytes, const std::string &what) {
    return std::string(bytes.begin(), bytes.end()).find(what);
}

TEST(ChunkLayouts, RF64WaveIsReadButNotWritten) {
    vmtest::TempDir dir;
    const fs::path path = dir.path() / "big.wav";
    // Copies the audio stream without encoding it again; "-rf64 always" forces the RF64 header
    // even on a small file.
    auto made = vmtest::RunCommand({"ffmpeg", "-v", "error", "-i", vmtest::FixturePath("sample.wav").string(),
                                    "-map", "0:a", "-rf64", "always", "-c:a", "copy", path.string()});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    const auto bytes = vmtest::ReadFileBytes(path);
    // Makes sure that ffmpeg really wrote RF64; otherwise the refusal would be expected of an
    // ordinary WAVE file.
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RF64");
    ExpectRefusedButReadable(path, MakerOf<WAVEMetadata>());
}

TEST(ChunkLayouts, StreamingAndInconsistentSizesAreNotWritten) {
    struct Case {
        const char *name;
        const char *fixture;
        Maker make;
        std::function<void(std::vector<unsigned char> &)> damage;
    };
    const std::vector<Case> cases = {
        {"data chunk of size 0 (to the end of the file)", "sample.wav", MakerOf<WAVEMetadata>(),
         [](std::vector<unsigned char> &b) { PutUInt32(b, Find(b, "data") + 4, 0, false); }},
        {"data chunk of size 0xFFFFFFFF", "sample.wav", MakerOf<WAVEMetadata>(),
         [](std::vector<unsigned char> &b) { PutUInt32(b, Find(b, "data") + 4, 0xFFFFFFFFu, false); }},
        {"RIFF size of 0xFFFFFFFF", "sample.wav", MakerOf<WAVEMetadata>(),
         [](std::vector<unsigned char> &b) { PutUInt32(b, 4, 0xFFFFFFFFu, false); }},
        {"RIFF size smaller than the chunks", "sample.wav", MakerOf<WAVEMetadata>(),
         [](std::vector<unsigned char> &b) { PutUInt32(b, 4, 100, false); }},
        {"empty data chunk at the end of the file", "sample.wav", MakerOf<WAVEMetadata>(),
         [](std::vector<unsigned char> &b) {
             const size_t data = Find(b, "data");
             // Keeps the chunk's id and size field, 8 bytes together, and drops the samples and
             // whatever followed them.
             b.resize(data + 8);
             PutUInt32(b, data + 4, 0, false);
             // The RIFF size leaves out its own 8-byte header. With "data" at offset 36, the file
             // is cut to 44 bytes and the size becomes 36, so the sizes agree and only the empty
             // chunk is left to refuse.
             PutUInt32(b, 4, static_cast<uint32_t>(b.size() - 8), false);
         }},
        {"bytes after the last chunk", "sample.wav", MakerOf<WAVEMetadata>(),
         [](std::vector<unsigned char> &b) { b.insert(b.end(), 64, 0x55); }},
        {"sound chunk of size 0 in AIFF", "sample.aiff", MakerOf<AIFFMetadata>(),
         [](std::vector<unsigned char> &b) { PutUInt32(b, Find(b, "SSND") + 4, 0, true); }},
        {"FORM size smaller than the chunks", "sample.aiff", MakerOf<AIFFMetadata>(),
         [](std::vector<unsigned char> &b) { PutUInt32(b, 4, 100, true); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(vmtest::FixturePath(c.fixture));
        auto bytes = vmtest::ReadFileBytes(path);
        c.damage(bytes);
        vmtest::WriteFileBytes(path, bytes);
        // The reference is the damaged file as it stands on disk, not the fixture.
        const auto before = vmtest::ReadFileBytes(path);
        auto object = c.make(FileURL(path));
        // Reading may or may not find the audio; a save never changes the file.
        object->ReadMetadata();
        object->SetTitle(Str("Must not be written"));
        EXPECT_FALSE(object->WriteMetadata());
        EXPECT_EQ(vmtest::ReadFileBytes(path), before);
    }
}

// ---- The corpus -------------------------------------------------------------

std::vector<unsigned char> AudioOf(const fs::path &path, bool streamBytes) {
    // Both ways give bytes that can be compared before and after a save: the stream without its
    // tags, or the MD5 text of the decoded audio. An empty result means that there is nothing to
    // compare.
    if (streamBytes) return StreamBetweenTags(vmtest::ReadFileBytes(path));
    const std::string md5 = DecodedAudioMD5(path);
    return std::vector<unsigned char>(md5.begin(), md5.end());
}

TEST(Corpus, EveryClaimedFileReadsAndWritesCleanly) {
    if (!vmtest::CorpusDir()) GTEST_SKIP() << "no sample corpus";
    size_t claimed = 0;
    for (const fs::path &source : vmtest::CorpusFiles()) {
        auto classes = ClassesFor(source);
        if (classes.empty()) continue;
        ++claimed;
        SCOPED_TRACE(source.filename().string());
        vmtest::TempDir dir;
        const fs::path path = dir.copy(source);
        // The copy may have taken over a read-only mode, and then a save would fail for a reason
        // that has nothing to do with the format.
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        const size_t descriptors = OpenFileDescriptors();

        // The first class that reads the file, as the factory would pick it.
        std::unique_ptr<AudioMetadata> object;
        // Set together with object, so the check of object further down covers this pointer too.
        const FormatClass *chosen = nullptr;
        for (const FormatClass *c : classes) {
            auto candidate = c->make(FileURL(path));
            CFRef<CFErrorRef> error;
            if (candidate->ReadMetadata(error.out())) {
                object = std::move(candidate);
                chosen = c;
                break;
            }
            // A failed read must not leave a format name behind.
            EXPECT_EQ(candidate->GetFormatName(), nullptr);
        }
        EXPECT_EQ(OpenFileDescriptors(), descriptors);
        // A file that no class can read is no failure here; its reads only had to end without a
        // crash or an open descriptor.
        if (!object || !chosen->writable) continue;

        const auto audioBefore = AudioOf(path, chosen->compareStreamBytes);
        const auto bytesBefore = vmtest::ReadFileBytes(path);
        object->SetTitle(Str("Corpus title"));
        object->SetArtist(Str("Corpus artist"));
        CFRef<CFErrorRef> error;
        const bool first = object->WriteMetadata(error.out());
        EXPECT_EQ(OpenFileDescriptors(), descriptors);
        if (!first) {
            // A refused save leaves the file as it was.
            EXPECT_TRUE(error);
            EXPECT_EQ(vmtest::ReadFileBytes(path), bytesBefore);
            continue;
        }
        const auto sizeAfterFirst = fs::file_size(path);
        auto fresh = chosen->make(FileURL(path));
        ASSERT_TRUE(fresh->ReadMetadata());
        EXPECT_EQ(Text(fresh->GetTitle()), "Corpus title");
        // Saves again with no new values. The file may shrink but not grow, which would catch a
        // save that adds another tag or more padding each time.
        ASSERT_TRUE(fresh->WriteMetadata());
        EXPECT_LE(fs::file_size(path), sizeAfterFirst);
        // Empty when the audio could not be extracted or decoded even before the save.
        if (!audioBefore.empty()) {
            EXPECT_EQ(AudioOf(path, chosen->compareStreamBytes), audioBefore);
        }
    }
    // Without this, a corpus in which no file is claimed would pass with nothing tested.
    EXPECT_GT(claimed, 0u);
}

TEST(Corpus, RF64AndZeroSizeChunkFilesAreRefused) {
    if (!vmtest::CorpusDir()) GTEST_SKIP() << "no sample corpus";
    for (const char *name : {"rf64.wav", "zero-size-chunk.wav"}) {
        SCOPED_TRACE(name);
        const fs::path source = *vmtest::CorpusDir() / name;
        // A corpus may lack either file; the other one is still tested.
        if (!fs::exists(source)) continue;
        vmtest::TempDir dir;
        const fs::path path = dir.copy(source);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        const auto before = vmtest::ReadFileBytes(path);
        auto object = MakerOf<WAVEMetadata>()(FileURL(path));
        object->ReadMetadata();
        object->SetTitle(Str("Must not be written"));
        EXPECT_FALSE(object->WriteMetadata());
        EXPECT_EQ(vmtest::ReadFileBytes(path), before);
    }
}

} // namespace
