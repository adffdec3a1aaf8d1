// A save that fails because the file cannot be written, the disk is full or
// the file would pass the size limit says which, on every path: the quick
// save's and the full save's error number, and the engine's error object
// (its reason, its POSIX cause). The file stays as it was.

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <string>

#include "Common/CFErrorUtilities.h"
#include "Common/TLPublicFun.h"
#include "Platform/CoreFoundation/CoreFoundation.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "SaveIdentitySupport.h"

namespace {

namespace fs = std::filesystem;

// The way a save is made, which also decides how its failure is read: Quick and Full leave an
// error number, Engine hands back an error object.
enum class Road { Quick, Full, Engine };

// One way for a save to fail, with what both styles of report must say about it. The name is more
// than a label: the test compares it with "full disk" to skip that case without root.
struct Kind {
    const char *name;
    // Run in the child before the save, as root; false when this system
    // cannot set the case up. May move the file (onto a small disk).
    std::function<bool(fs::path &file)> setup;
    // Root may write a file whatever its mode says, so a permission case proves nothing unless the
    // child gives up root before it saves.
    bool asNobody;
    int number;         // TLErrno
    int cause;          // errno
    const char *reason; // "%p" for the path
};

// Built once, on the first call, and shared by the test's instances; setup gets the path by
// reference and may change it.
const std::vector<Kind> &Kinds() {
    static const std::vector<Kind> kinds = {
        {"read-only file", [](fs::path &file) { return ::chmod(file.c_str(), 0444) == 0; }, true,
         TLErrnoPermissionDenied, EACCES, "Permission denied: %p"},
        {"size limit",
         [](fs::path &file) {
             ::signal(SIGXFSZ, SIG_IGN);
             // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing
             // the child. The limit is the file's present size plus 64 bytes, far less than the
             // 20000 letters the save adds.
             struct rlimit limit {};
             if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
             limit.rlim_cur = fs::file_size(file) + 64;
             return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
         },
         false, TLErrnoFileTooLarge, EFBIG, "The file would pass the size limit for files"},
        {"full disk",
         [](fs::path &file) {
             // A small disk of its own for the file, filled up.
             const fs::path disk = file.parent_path() / "disk";
             fs::create_directory(disk);
             // A mount namespace of its own, made private from the root down, keeps the small disk
             // out of the system's other mounts. Without the second step the mount could spread
             // back to them.
             if (::unshare(CLONE_NEWNS) != 0 ||
                 ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                 return false;
             if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0) return false;
             const fs::path moved = disk / file.filename();
             // The copy has to come before the filler, while there is still room for it.
             fs::copy_file(file, moved);
             // From here on the save and its checks work on the copy on the small disk.
             file = moved;
             FILE *filler = std::fopen((disk / "filler").c_str(), "w");
             if (!filler) return false;
             const std::string block(4096, 'f');
             // Flushing after each 4096 bytes makes a full disk show at once, not later from
             // stdio's buffer. The first short write or failed flush ends the loop.
             while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
                    std::fflush(filler) == 0) {
             }
             std::fclose(filler);
             return true;
         },
         false, TLErrnoDiskFull, ENOSPC, "There is not enough room on the disk"},
    };
    return kinds;
}

std::string Text(CFStringRef text) {
    return text ? vm::CFStringToStdString(text) : "<none>";
}

// The save in the child: 0 when it failed as the kind says, else the step.
int SaveAndCheck(Road road, const Kind &kind, const fs::path &file) {
    // Taken after the setup, so the closing comparison sees only what the save itself did.
    const std::vector<unsigned char> before = vmtest::ReadFileBytes(file);
    const std::string title(20000, 'e'); // more than any tag's room
    if (road == Road::Engine) {
        CFRef<CFStringRef> text = CFRef<CFStringRef>::adopt(vm::CFStringCreateFromUTF8(file.string()));
        CFRef<CFURLRef> url = CFRef<CFURLRef>::adopt(
            CFURLCreateWithFileSystemPath(kCFAllocatorDefault, text, kCFURLPOSIXPathStyle, false));
        std::unique_ptr<AudioMetadata> object(AudioMetadata::CreateMetadataForURL(url));
        if (!object) return 10;
        CFRef<CFStringRef> value = CFRef<CFStringRef>::adopt(vm::CFStringCreateFromUTF8(title));
        object->SetTitle(value);
        CFErrorRef error = nullptr;
        // A save that succeeds is the failure here, and so is one that fails without an error
        // object (step 12).
        if (object->WriteMetadata(&error)) return 11;
        if (!error) return 12;
        CFRef<CFErrorRef> owned = CFRef<CFErrorRef>::adopt(error);
        std::string reason(kind.reason);
        // The path is the one the save was given, which for the full disk is the moved copy.
        if (reason.find("%p") != std::string::npos) reason.replace(reason.find("%p"), 2, file.string());
        if (Text(CFRef<CFStringRef>::adopt(CFErrorCopyFailureReason(error))) != reason) return 13;
        if (POSIXCauseOfError(error) != kind.cause) return 14;
        if (Text(CFRef<CFStringRef>::adopt(CFErrorCopyRecoverySuggestion(error))) !=
            "The file's extension may not match the file's type.")
            return 15;
    } else {
        // Cleared first, so that a number left by an earlier call can't pass for this save's
        // answer.
        TLPublicFun::setErrno(0);
        if (si::Save(road == Road::Quick ? si::SavePath::Quick : si::SavePath::Full, file, title)) return 20;
        // The step carries the wrong number back to the test: -5 would give 35, and a number never
        // set gives 30.
        if (TLPublicFun::getErrno() != kind.number) return 30 + (-TLPublicFun::getErrno());
    }
    // Reached only when the failure was reported as expected; 60 means the save failed properly
    // but changed the file.
    return vmtest::ReadFileBytes(file) == before ? 0 : 60;
}

struct ErrorCase {
    const char *fixture;
    Road road;
};

class SaveErrorKinds : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SaveErrorKinds, EachKindIsToldApart) {
    const ErrorCase &c = GetParam();
    const bool root = ::geteuid() == 0;
    for (const Kind &kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        // Without root only the size limit is tried: the others need a change of user or a mount.
        if (!root && (kind.asNobody || std::string(kind.name) == "full disk")) continue;
        vmtest::TempDir dir;
        // Anyone may write in the folder, so a refusal comes from the file's own mode.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
        fs::path file = dir.copy(vmtest::FixturePath(c.fixture));
        // The child keeps its user at first, because the setup may need root. Steps 100 and 101
        // stand for a failed setup and a failed change of user.
        const int step = si::RunAsUser(false, [&] {
            if (!kind.setup(file)) return 100;
            if (kind.asNobody && root) {
                // Lets the other user pass through the temporary folder to reach the file, without
                // being able to list it.
                if (const char *tmp = std::getenv("TMPDIR")) ::chmod(tmp, 0711);
                // The user goes last: once root is given up, the groups can no longer be changed.
                if (::setgroups(0, nullptr) != 0 || ::setgid(si::kNoGroup) != 0 || ::setuid(si::kNobody) != 0)
                    return 101;
            }
            return SaveAndCheck(c.road, kind, file);
        });
        if (step == 100) {
            ADD_FAILURE() << "cannot set the case up here";
            continue;
        }
        // Any other step names the check that failed, 13 for the reason or 14 for the cause, say.
        EXPECT_EQ(step, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SaveErrorKinds,
    ::testing::Values(ErrorCase{"sample.mp3", Road::Quick}, ErrorCase{"sample.flac", Road::Quick},
                      ErrorCase{"sample.m4a", Road::Quick}, ErrorCase{"sample.mp4", Road::Quick},
                      ErrorCase{"sample.mp3", Road::Full}, ErrorCase{"sample.flac", Road::Full},
                      ErrorCase{"sample.m4a", Road::Full}, ErrorCase{"sample.mp3", Road::Engine},
                      ErrorCase{"sample.flac", Road::Engine}, ErrorCase{"sample.ogg", Road::Engine},
                      ErrorCase{"sample.m4a", Road::Engine}),
    [](const ::testing::TestParamInfo<ErrorCase> &info) {
        // One fixture runs on several roads, so the road has to be part of the name to keep the
        // names distinct, as gtest demands.
        const char *road = info.param.road == Road::Quick  ? "quick"
                           : info.param.road == Road::Full ? "full"
                                                           : "engine";
        return vmtest::TestName(std::string(road) + "_" + info.param.fixture);
    });

} // namespace
