// What a quick save leaves in the file: the saved record read back by a fresh
// handle and by mutagen, unchanged audio, a movie-first MPEG-4 file; failed
// saves that leave the file as it was; the sample corpus saved twice.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include <taglib/flacfile.h>
#include <taglib/xiphcomment.h>

#include "QuickSaveSupport.h"

namespace {

namespace fs = std::filesystem;
using qs::Open;
using qs::ReadBack;

struct Fixture {
    const char *name;
    bool pictures;       // the road writes pictures
    bool mutagenText;    // mutagen's easy keys cover the format
    int trackTotalAfter; // what mutagen's tracknumber shows as the total
};

// sample-ape.mp3 keeps its APE and ID3v1 tags, the APE tag taking the edit
// whole: mutagen's view of an MPEG file is its ID3 tags only.
const Fixture kFixtures[] = {
    {"sample.mp3", true, true, 12},           {"sample-id3v23.mp3", true, true, 12},
    {"sample-id3v1.mp3", true, true, 0},      {"sample-ape.mp3", false, false, 12},
    {"sample.m4a", true, true, 12},           {"sample-alac.m4a", true, true, 12},
    {"sample-movielast.m4a", true, true, 12}, {"sample.mp4", true, true, 12},
    {"sample.mov", true, true, 12},           {"sample.flac", false, true, 0},
    {"sample.ogg", false, true, 0},           {"sample.spx", false, true, 0},
    {"sample.wav", false, false, 0},          {"sample.aiff", false, false, 0},
    {"sample.mpc", false, false, 0},          {"sample.wv", false, false, 0},
    {"sample.ape", false, false, 0},          {"sample.tta", false, false, 0},
    {"sample.wma", false, false, 0},
};

void PrintTo(const Fixture &fixture, std::ostream *os) {
    *os << fixture.name;
}

bool IsMP4AudioName(const std::string &name) {
    const std::string ext = fs::path(name).extension().string();
    return ext == ".m4a" || ext == ".m4b" || ext == ".m4r" || ext == ".m4p";
}

bool ProbesCleanly(const fs::path &path) {
    auto probe = vmtest::RunCommand({"ffprobe", "-v", "error", "-show_streams", path.string()});
    return probe.exitStatus == 0 && probe.err.empty();
}

// Streams whose frames stand between tags are compared byte for byte: a
// decoder's output of them also depends on what the tags say (gapless
// information, where the first frame is searched).
bool ComparesStreamBytes(const fs::path &path) {
    const std::string ext = path.extension().string();
    return ext == ".mp3" || ext == ".mpc" || ext == ".wv" || ext == ".ape" || ext == ".tta";
}

std::vector<unsigned char> AudioOf(const fs::path &path) {
    if (ComparesStreamBytes(path)) return qs::StreamBetweenTags(vmtest::ReadFileBytes(path));
    const std::string md5 = qs::DecodedAudioMD5(path);
    return std::vector<unsigned char>(md5.begin(), md5.end());
}

class SavedFixture : public ::testing::TestWithParam<Fixture> {};

TEST_P(SavedFixture, ReadsBackAsSavedWithTheSameAudio) {
    const Fixture &f = GetParam();
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath(f.name));
    const std::string audioBefore = qs::DecodedAudioMD5(path);
    ASSERT_NE(audioBefore, "");
    // A save keeps the boxes' order: it does not rewrite the file in optimised form.
    const bool movieFirst = IsMP4AudioName(f.name) && qs::MovieFirst(path);

    auto [handle, record] = Open(path);
    ASSERT_TRUE(record);
    record->setTitle("Saved title ✓");
    record->setArtist("Saved artist");
    record->setAlbum("Saved album");
    record->setGenre("Jazz");
    record->setComment("Saved comment");
    record->setYear(1999);
    record->setTrackNumber(7);
    if (f.pictures) {
        record->setArtworks(std::vector<std::string>{vmtest::FixturePath("cover.png").string()});
        record->setArtworkChange(true);
    }
    ASSERT_TRUE(handle->saveID3());
    // A second save of the same record writes the same again.
    ASSERT_TRUE(handle->saveID3());
    handle.reset();

    auto saved = ReadBack(path);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->title(), record->title());
    EXPECT_EQ(saved->artist(), record->artist());
    EXPECT_EQ(saved->album(), record->album());
    EXPECT_EQ(saved->genre(), record->genre());
    EXPECT_EQ(saved->year(), 1999);
    EXPECT_EQ(saved->trackNumber(), 7);
    if (!IsMP4AudioName(f.name) && std::string(f.name) != "sample.wma") {
        EXPECT_EQ(saved->comment(), "Saved comment");
    }
    if (f.pictures) {
        ASSERT_TRUE(saved->artworks());
        EXPECT_EQ(saved->artworks()->size(), 1u);
    }
    if (f.mutagenText) {
        const qs::MutagenView view = qs::Mutagen(path);
        EXPECT_EQ(view.text, qs::ExpectedText(*record, f.trackTotalAfter));
        if (f.pictures) {
            ASSERT_EQ(view.pictures.size(), 1u);
            EXPECT_EQ(view.pictures[0].substr(0, 10), "image/png:");
        }
    }
    EXPECT_EQ(qs::DecodedAudioMD5(path), audioBefore);
    if (IsMP4AudioName(f.name)) {
        EXPECT_EQ(qs::MovieFirst(path), movieFirst);
    }
    const std::string ext = path.extension().string();
    if (IsMP4AudioName(f.name) || ext == ".mp4" || ext == ".mov") {
        EXPECT_TRUE(ProbesCleanly(path));
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SavedFixture, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture> &info) {
                             return vmtest::TestName(info.param.name);
                         });

// ---- read-only files ---------------------------------------------------------

struct ChildResult {
    bool ran = false;
    bool saved = false;
    int errorNumber = 0;
};

constexpr uid_t kNobody = 65534;

// Opens the file, edits the record and saves it in a child process. Root
// ignores file modes, so a child of root drops to the "nobody" user first.
ChildResult SaveInChild(const fs::path &path, const std::function<void(BaseMetadata &)> &edit,
                        const std::function<bool(EasyTagHandle &)> &save = &EasyTagHandle::saveID3) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        int answer[2] = {0, 0};
        bool ok = true;
        if (::geteuid() == 0)
            ok = ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
        if (ok) {
            TLPublicFun::setErrno(12345);
            auto handle = EasyTagHandle::create(path.string());
            auto record = handle ? handle->audioMetadata() : nullptr;
            if (record) {
                edit(*record);
                answer[0] = save(*handle) ? 1 : 0;
                answer[1] = TLPublicFun::getErrno();
            } else {
                ok = false;
            }
        }
        if (ok && ::write(fds[1], answer, sizeof answer) != sizeof answer) ok = false;
        ::_exit(ok ? 0 : 1);
    }
    ::close(fds[1]);
    ChildResult result;
    int answer[2];
    const ssize_t n = ::read(fds[0], answer, sizeof answer);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (n == sizeof answer && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        result.ran = true;
        result.saved = answer[0] != 0;
        result.errorNumber = answer[1];
    }
    return result;
}

// Lets other users pass through the folders above a path for its life (the
// private temporary folders of the tests are closed to them).
class ScopedTraversable {
public:
    explicit ScopedTraversable(const fs::path &path) {
        for (fs::path dir = path.parent_path(); !dir.empty() && dir != dir.root_path();
             dir = dir.parent_path()) {
            std::error_code ec;
            const fs::perms perms = fs::status(dir, ec).permissions();
            if (ec || (perms & fs::perms::others_exec) != fs::perms::none) continue;
            fs::permissions(dir, fs::perms::others_exec, fs::perm_options::add, ec);
            if (!ec) changed_.push_back(dir);
        }
    }
    ~ScopedTraversable() {
        for (const fs::path &dir : changed_) {
            std::error_code ec;
            fs::permissions(dir, fs::perms::others_exec, fs::perm_options::remove, ec);
        }
    }
    ScopedTraversable(const ScopedTraversable &) = delete;
    ScopedTraversable &operator=(const ScopedTraversable &) = delete;

private:
    std::vector<fs::path> changed_;
};

// Runs as root too: the save then runs in a child that drops to "nobody".
TEST(QuickSaveFailure, AReadOnlyFileKeepsItsTags) {
    struct Case {
        const char *fixture;
        int errorNumber; // 12345: left as it was
    };
    // Each road says the file cannot be written (the MPEG-4 files go
    // through the MPEG-4 layer, which cannot open the file for changing);
    // a FLAC file's text is saved before its pictures are answered, and
    // that save fails.
    const Case cases[] = {{"sample.mp3", TLErrnoPermissionDenied},
                          {"sample.mp4", TLErrnoPermissionDenied},
                          {"sample.flac", TLErrnoPermissionDenied},
                          {"sample.m4a", TLErrnoPermissionDenied}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(vmtest::FixturePath(c.fixture));
        ScopedTraversable open(path);
        fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        const auto before = vmtest::ReadFileBytes(path);
        const ChildResult result = SaveInChild(path, [](BaseMetadata &record) {
            record.setTitle("Must not be saved");
            record.setArtworks(std::vector<std::string>{});
            record.setArtworkChange(true);
        });
        ASSERT_TRUE(result.ran);
        EXPECT_FALSE(result.saved);
        EXPECT_EQ(result.errorNumber, c.errorNumber);
        EXPECT_EQ(vmtest::ReadFileBytes(path), before);
        EXPECT_EQ(ReadBack(path)->title(), "Vellumark Sample Ünïcødé 日本");
    }

    // The track total of an MPEG file answers the file save's result too.
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath("sample.mp3"));
    ScopedTraversable open(path);
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto before = vmtest::ReadFileBytes(path);
    const ChildResult result = SaveInChild(
        path, [](BaseMetadata &) {}, [](EasyTagHandle &handle) { return handle.saveTrackTotal(20, 9); });
    ASSERT_TRUE(result.ran);
    EXPECT_FALSE(result.saved);
    EXPECT_EQ(vmtest::ReadFileBytes(path), before);
}

// A writable file in a folder the saving user cannot write to: the MPEG-4
// layer changes a movie box in place when it fits, grows a movie box at the
// end behind itself, and otherwise rewrites the file in place, since no new
// file can be made beside it. The boxes keep their order.
TEST(QuickSaveFailure, MPEG4WritesInAFolderThatCannotBeWritten) {
    struct Case {
        const char *fixture;
        std::string title;
    };
    const Case cases[] = {
        // A title longer than the padding.
        {"sample.m4a", std::string(20000, 'x')},
        // A title of the same length on a file with the movie last.
        {"sample-movielast.m4a", "Vellumark Sample Ünïcødé abcdef"},
        // A longer one there: the movie box grows behind itself.
        {"sample-movielast.m4a", std::string(20000, 'y')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        vmtest::TempDir dir;
        const fs::path path = dir.copy(vmtest::FixturePath(c.fixture));
        ScopedTraversable open(path);
        const bool root = ::geteuid() == 0;
        if (root) {
            ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
        }
        fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        const bool movieFirst = qs::MovieFirst(path);
        const ChildResult result = SaveInChild(path, [&](BaseMetadata &record) { record.setTitle(c.title); });
        fs::permissions(dir.path(), fs::perms::owner_all);
        ASSERT_TRUE(result.ran);
        EXPECT_TRUE(result.saved) << result.errorNumber;
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        auto record = ReadBack(path);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->title(), c.title);
        EXPECT_EQ(qs::MovieFirst(path), movieFirst);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

// ---- RIFF layouts TagLib would damage ----------------------------------------

std::vector<unsigned char> WithBytes(std::vector<unsigned char> bytes, size_t at, const std::string &text) {
    std::copy(text.begin(), text.end(), bytes.begin() + long(at));
    return bytes;
}

size_t ChunkOffset(const std::vector<unsigned char> &bytes, const char *name) {
    for (size_t at = 12; at + 8 <= bytes.size();) {
        if (std::memcmp(&bytes[at], name, 4) == 0) return at;
        const size_t size = size_t(bytes[at + 4]) | (size_t(bytes[at + 5]) << 8) |
                            (size_t(bytes[at + 6]) << 16) | (size_t(bytes[at + 7]) << 24);
        at += 8 + size + (size & 1);
    }
    return std::string::npos;
}

void ExpectRefused(const fs::path &path) {
    const auto before = vmtest::ReadFileBytes(path);
    auto handle = EasyTagHandle::create(path.string());
    ASSERT_TRUE(handle);
    if (auto record = handle->audioMetadata()) record->setTitle("Must not be written");
    TLPublicFun::setErrno(0);
    EXPECT_FALSE(handle->saveID3());
    EXPECT_EQ(TLPublicFun::getErrno(), TLErrnoLayoutRefused);
    handle.reset();
    EXPECT_EQ(vmtest::ReadFileBytes(path), before);
}

TEST(QuickSaveFailure, LayoutsThatARewriteWouldDamageAreRefused) {
    vmtest::TempDir dir;
    const auto wav = vmtest::ReadFileBytes(vmtest::FixturePath("sample.wav"));
    const size_t data = ChunkOffset(wav, "data");
    ASSERT_NE(data, std::string::npos);
    struct Case {
        const char *name;
        std::vector<unsigned char> bytes;
    };
    const Case cases[] = {
        {"rf64.wav", WithBytes(wav, 0, "RF64")},
        {"bw64.wav", WithBytes(wav, 0, "BW64")},
        {"zero-data.wav", WithBytes(wav, data + 4, std::string(4, '\0'))},
        {"unknown-size.wav", WithBytes(wav, 4, std::string(4, '\xff'))},
        {"short-container.wav", WithBytes(wav, 4, std::string("\x10\0\0\0", 4))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / c.name;
        vmtest::WriteFileBytes(path, c.bytes);
        ExpectRefused(path);
    }
    // An AIFF sound chunk without its 8-byte head.
    auto aiff = vmtest::ReadFileBytes(vmtest::FixturePath("sample.aiff"));
    for (size_t at = 12; at + 8 <= aiff.size();) {
        const size_t size = (size_t(aiff[at + 4]) << 24) | (size_t(aiff[at + 5]) << 16) |
                            (size_t(aiff[at + 6]) << 8) | aiff[at + 7];
        if (std::memcmp(&aiff[at], "SSND", 4) == 0) {
            aiff[at + 4] = aiff[at + 5] = aiff[at + 6] = 0;
            aiff[at + 7] = 4;
            break;
        }
        at += 8 + size + (size & 1);
    }
    const fs::path aiffPath = dir.path() / "short-sound.aiff";
    vmtest::WriteFileBytes(aiffPath, aiff);
    ExpectRefused(aiffPath);

    // APE tag footers TagLib would misplace its new tag by.
    for (const char *fixture : {"sample.mpc", "sample.wv", "sample.ape", "sample-ape.mp3"}) {
        SCOPED_TRACE(fixture);
        auto bytes = vmtest::ReadFileBytes(vmtest::FixturePath(fixture));
        size_t end = bytes.size();
        if (end >= 128 && std::memcmp(&bytes[end - 128], "TAG", 3) == 0) end -= 128;
        ASSERT_EQ(std::memcmp(&bytes[end - 32], "APETAGEX", 8), 0);
        auto badVersion = bytes;
        badVersion[end - 24] = 0xd0; // 5584
        badVersion[end - 23] = 0x15;
        auto tooLarge = bytes;
        tooLarge[end - 18] = 0x7f; // a tag size far beyond the file
        for (const auto &[name, changed] : {std::pair{"version", badVersion}, std::pair{"size", tooLarge}}) {
            SCOPED_TRACE(name);
            const fs::path path = dir.path() / (std::string(name) + "-" + fixture);
            vmtest::WriteFileBytes(path, changed);
            ExpectRefused(path);
        }
    }
}

TEST(QuickSaveFailure, AVorbisCommentTooLongForItsBlockIsRefused) {
    vmtest::TempDir dir;
    const fs::path path = dir.copy(vmtest::FixturePath("sample.flac"));
    {
        // A comment a little short of the 16 MiB block limit.
        TagLib::FLAC::File file(path.c_str(), false);
        TagLib::Ogg::XiphComment *comment = file.xiphComment(true);
        const unsigned int used = comment->render(false).size();
        comment->addField("PADDING", std::string(0xFFFFFFU - used - 200, 'p'));
        ASSERT_LE(comment->render(false).size(), 0xFFFFFFU);
        ASSERT_TRUE(file.save());
    }
    auto [handle, record] = Open(path);
    ASSERT_TRUE(record);
    const auto before = vmtest::ReadFileBytes(path);
    record->setTitle(std::string(400, 't'));
    TLPublicFun::setErrno(0);
    EXPECT_FALSE(handle->saveID3());
    EXPECT_EQ(TLPublicFun::getErrno(), TLErrnoLayoutRefused);
    handle.reset();
    EXPECT_EQ(vmtest::ReadFileBytes(path), before);
}

TEST(QuickSaveCorpus, RF64AndZeroSizeChunkFilesAreRefused) {
    if (!vmtest::CorpusDir()) GTEST_SKIP() << "no sample corpus";
    for (const char *name : {"rf64.wav", "zero-size-chunk.wav"}) {
        SCOPED_TRACE(name);
        const fs::path source = *vmtest::CorpusDir() / name;
        if (!fs::exists(source)) continue;
        vmtest::TempDir dir;
        const fs::path path = dir.copy(source);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        ExpectRefused(path);
    }
}

// ---- the corpus ----------------------------------------------------------------

TEST(QuickSaveCorpus, TwoSavesInARowKeepTheAudio) {
    if (!vmtest::CorpusDir()) GTEST_SKIP() << "no sample corpus";
    size_t saved = 0;
    for (const fs::path &source : vmtest::CorpusFiles()) {
        SCOPED_TRACE(source.filename().string());
        vmtest::TempDir dir;
        const fs::path path = dir.copy(source);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        const auto bytesBefore = vmtest::ReadFileBytes(path);

        auto [handle, record] = Open(path);
        if (!record) continue;
        const auto audioBefore = AudioOf(path);
        const bool mp4Audio = IsMP4AudioName(path.filename().string());
        const bool probedBefore = mp4Audio && ProbesCleanly(path);
        const bool movieFirst = mp4Audio && qs::MovieFirst(path);
        record->setTitle("Corpus title");
        record->setArtist("Corpus artist");
        qs::LogCapture log;
        if (!handle->saveID3()) {
            // A refused or failed save leaves the file as it was.
            handle.reset();
            EXPECT_EQ(vmtest::ReadFileBytes(path), bytesBefore);
            continue;
        }
        handle.reset();
        ++saved;
        auto again = Open(path);
        ASSERT_TRUE(again.record);
        EXPECT_EQ(again.record->title(), "Corpus title");
        // Some formats have no artist (tracker modules).
        const bool hasArtist = again.record->artist() == "Corpus artist";
        again.record->setArtist("Corpus artist 2");
        EXPECT_TRUE(again.handle->saveID3());
        again.handle.reset();
        auto last = ReadBack(path);
        ASSERT_TRUE(last);
        EXPECT_EQ(last->title(), "Corpus title");
        if (hasArtist) {
            EXPECT_EQ(last->artist(), "Corpus artist 2");
        }
        if (!audioBefore.empty()) {
            EXPECT_EQ(AudioOf(path), audioBefore);
        }
        if (mp4Audio) {
            EXPECT_EQ(qs::MovieFirst(path), movieFirst);
        }
        if (probedBefore) {
            EXPECT_TRUE(ProbesCleanly(path));
        }
        EXPECT_TRUE(log.lines().empty());
    }
    EXPECT_GT(saved, 0u);
}

} // namespace
