/*
 * Runs a program without a shell, its standard streams on /dev/null, and waits for it to end. The
 * child leads a process group of its own, so that a breach of the time or output limit can kill
 * its helpers with it. Without limits the wait simply blocks; with them the child is polled. The
 * remaining functions supply a tool path, its timeout and a file argument in the form the launcher
 * and the tool can take.
 */
#include "Platform/System/TaskLauncher.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vm {
namespace {

constexpr std::chrono::milliseconds kDefaultSpotlightTimeout{10000};
// How often a running program is looked at when it has limits.
constexpr std::chrono::milliseconds kPollInterval{5};

// Waits for the child; true with its status once it has ended.
bool Reap(pid_t pid, int &status, bool block) {
    for (;;) {
        // With WNOHANG, waitpid gives 0 while the child still runs, which ends in false below.
        const pid_t waited = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        if (waited == pid) return true;
        if (waited < 0 && errno == EINTR) continue;
        if (waited < 0) { // no such child (reaped by someone else): nothing to wait for
            status = -1;
            return true;
        }
        return false;
    }
}

bool OutputTooLarge(const TaskLimits &limits) {
    if (limits.outputFile.empty() || limits.maxOutputSize == 0) return false;
    struct stat st;
    // A file that does not exist yet is within the limit, and so is one of exactly maxOutputSize
    // bytes. lstat measures a link itself, not its target.
    return ::lstat(limits.outputFile.c_str(), &st) == 0 && uint64_t(st.st_size) > limits.maxOutputSize;
}

// Call this before the child is reaped: until then its pid cannot be given to another process.
void KillGroup(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL); // in case it left its group
}

} // namespace

TaskResult LaunchTaskAndWait(const std::string &launchPath, const std::vector<std::string> &arguments,
                             const TaskLimits &limits) {
    TaskResult result;
    // posix_spawn does not search PATH, so an absolute path is required; launched stays as it was
    // on this and the other early returns.
    if (launchPath.empty() || launchPath.front() != '/') return result;
    if (::access(launchPath.c_str(), X_OK) != 0) return result;
    try {
        // argv points into these strings, so they must stay alive and unchanged until the spawn.
        std::vector<std::string> strings;
        strings.reserve(arguments.size() + 1);
        strings.push_back(launchPath);
        strings.insert(strings.end(), arguments.begin(), arguments.end());
        std::vector<char *> argv;
        argv.reserve(strings.size() + 1);
        for (auto &s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        if (::posix_spawn_file_actions_init(&actions) != 0) return result;
        posix_spawnattr_t attributes;
        if (::posix_spawnattr_init(&attributes) != 0) {
            ::posix_spawn_file_actions_destroy(&actions);
            return result;
        }
        // Group 0 means a new group whose number is the child's own pid, which is what KillGroup
        // relies on.
        bool ok = ::posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
                  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP) == 0;
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            ok = ok && ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                                          fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0) == 0;
        pid_t pid = -1;
        // The actions and attributes are destroyed below whether or not the spawn worked.
        if (ok)
            ok = ::posix_spawn(&pid, launchPath.c_str(), &actions, &attributes, argv.data(), environ) == 0;
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
        if (!ok) return result;
        result.launched = true;

        int status = 0;
        const bool limited =
            limits.timeout.count() > 0 || (!limits.outputFile.empty() && limits.maxOutputSize);
        if (!limited) {
            Reap(pid, status, true);
        } else {
            // The steady clock keeps changes of the system time from moving the deadline. With no
            // timeout set, the deadline is not looked at.
            const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
            while (!Reap(pid, status, false)) {
                // The size is tested first, so a task that breaks both limits at once is reported
                // as too large.
                if (OutputTooLarge(limits)) {
                    result.outputTooLarge = true;
                } else if (limits.timeout.count() > 0 && std::chrono::steady_clock::now() >= deadline) {
                    result.timedOut = true;
                }
                if (result.outputTooLarge || result.timedOut) {
                    KillGroup(pid);
                    // The killed child must still be waited for, or it would remain as a zombie.
                    Reap(pid, status, true);
                    return result;
                }
                // A breach is noticed about 5 ms late at worst in the usual case; a signal that
                // cuts the sleep short only brings the next look forward.
                const struct timespec pause = {0, long(std::chrono::nanoseconds(kPollInterval).count())};
                ::nanosleep(&pause, nullptr);
            }
            // it may have outgrown its limit just before it ended
            if (OutputTooLarge(limits)) {
                result.outputTooLarge = true;
                return result;
            }
        }
        // A program ended by a signal has no exit code, so exitStatus keeps its initial value.
        if (status != -1 && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
        return result;
    } catch (...) {
        return result;
    }
}

std::string FileArgument(const std::string &path) {
    // A tool would take "-x.mp3" for an option; "./-x.mp3" names the same file.
    if (!path.empty() && path.front() == '-') return "./" + path;
    return path;
}

std::string SpotlightToolPath() {
    const char *env = std::getenv("VELLUMARK_MDLS");
    // A relative path is ignored, as LaunchTaskAndWait would refuse it.
    if (env && env[0] == '/') return env;
    return "/usr/bin/mdls";
}

std::chrono::milliseconds SpotlightToolTimeout() {
    const char *env = std::getenv("VELLUMARK_MDLS_TIMEOUT");
    if (!env || !*env) return kDefaultSpotlightTimeout;
    char *end = nullptr;
    const double seconds = std::strtod(env, &end);
    // at most a day; anything else is no setting
    if (end == env || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400)
        return kDefaultSpotlightTimeout;
    // "2.5" gives 2500 ms. "0.0001" rounds to 0 and is raised to 1, because the launcher takes a
    // timeout of 0 as no limit.
    return std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
}

} // namespace vm
