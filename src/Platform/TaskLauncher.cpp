/*
 * Starts a program directly with posix_spawn, blocks until it ends and reports its exit status.
 * The other functions prepare what a caller passes in: the tool's path and file names that cannot
 * be read as options.
 */
#include "Platform/TaskLauncher.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vm {

TaskResult LaunchTaskAndWait(const std::string &launchPath, const std::vector<std::string> &arguments) {
    TaskResult result;
    if (launchPath.empty() || launchPath.front() != '/') return result;
    if (::access(launchPath.c_str(), X_OK) != 0) return result;
    try {
        std::vector<std::string> strings;
        // argv will hold pointers into these strings, so strings must not change after argv is
        // filled.
        strings.reserve(arguments.size() + 1);
        strings.push_back(launchPath);
        strings.insert(strings.end(), arguments.begin(), arguments.end());
        std::vector<char *> argv;
        argv.reserve(strings.size() + 1);
        for (auto &s : strings)
            argv.push_back(s.data());
        // posix_spawn finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        if (::posix_spawn_file_actions_init(&actions) != 0) return result;
        bool ok = true;
        // After the first failure ok stays false, the remaining descriptors are skipped and
        // nothing is spawned.
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            ok = ok && ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                                          fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0) == 0;
        pid_t pid = -1;
        if (ok) ok = ::posix_spawn(&pid, launchPath.c_str(), &actions, nullptr, argv.data(), environ) == 0;
        ::posix_spawn_file_actions_destroy(&actions);
        if (!ok) return result;
        result.launched = true;
        int status = 0;
        pid_t waited;
        // A signal handled by the host can interrupt waitpid; without the retry the child would
        // stay unreaped and its status be lost.
        do {
            waited = ::waitpid(pid, &status, 0);
        } while (waited < 0 && errno == EINTR);
        // A child ended by a signal has no exit status, so exitStatus stays -1 while launched is
        // true.
        if (waited == pid && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
        return result;
    } catch (...) {
        return result;
    }
}

std::string FileArgument(const std::string &path) {
    if (!path.empty() && path.front() == '-') return "./" + path;
    return path;
}

std::string SpotlightToolPath() {
    const char *env = std::getenv("VELLUMARK_MDLS");
    if (env && env[0] == '/') return env;
    return "/usr/bin/mdls";
}

} // namespace vm
