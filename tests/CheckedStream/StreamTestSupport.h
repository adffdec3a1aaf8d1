#pragma once

// Helpers of the stream tests: patterned bytes, and children that run under
// the file size limit, on a small disk of their own or without root's rights.

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <taglib/tbytevector.h>

namespace streamtest {

// Bytes that differ from one offset to the next and from one seed to another.
inline std::string Pattern(size_t size, unsigned seed) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 31 + seed * 17 + (i >> 8)) & 0xff);
    return out;
}

inline TagLib::ByteVector Vector(const std::string &bytes) {
    return TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

// What a child answers when it could not be set up.
constexpr int kChildSetupFailed = 100;

// Runs check in a child and answers its exit status (check's answer: 0 on
// success, or the number of the failed step).
inline int RunInChild(const std::function<bool()> &setup, const std::function<int()> &check) {
    const pid_t child = fork();
    if (child == 0) {
        if (!setup()) _exit(kChildSetupFailed);
        _exit(check());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return 102;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 103;
}

// Runs check in a child whose files may not grow past limit bytes, with
// SIGXFSZ ignored so that a write past the limit fails instead of ending the
// process.
inline int RunWithFileSizeLimit(rlim_t limit, const std::function<int()> &check) {
    return RunInChild(
        [limit] {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl;
            if (getrlimit(RLIMIT_FSIZE, &rl) != 0) return false;
            rl.rlim_cur = limit;
            return setrlimit(RLIMIT_FSIZE, &rl) == 0;
        },
        check);
}

// Runs check in a child with a file system of size bytes of its own mounted
// on folder (which must exist); kChildSetupFailed when no file system can be
// mounted here.
inline int RunOnSmallDisk(const std::string &folder, size_t size, const std::function<int()> &check) {
    return RunInChild(
        [&] {
            if (::unshare(CLONE_NEWNS) != 0) return false;
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
            const std::string options = "size=" + std::to_string(size);
            return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
        },
        check);
}

// Runs check in a child that gave up root for the user "nobody"; answers
// kChildSetupFailed when that is not possible (not root).
inline int RunAsNobody(const std::function<int()> &check) {
    if (geteuid() != 0) return kChildSetupFailed;
    return RunInChild([] { return setgid(65534) == 0 && setuid(65534) == 0; }, check);
}

} // namespace streamtest
