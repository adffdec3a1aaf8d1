#pragma once

// Runs a program as a child process and waits for it: posix_spawn with an
// argument vector (never a shell). The child's standard input, output and
// error are /dev/null, so it writes nothing into the host's streams. The child
// leads a process group of its own, so that a program past its limits is
// stopped together with whatever it started.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Export.h"

namespace vm {

struct TaskLimits {
    // The longest the program may run; none when zero or less.
    std::chrono::milliseconds timeout{0};
    // A file the program writes, and the most bytes it may hold (none when 0).
    std::string outputFile;
    uint64_t maxOutputSize = 0;
};

struct TaskResult {
    bool launched = false;       // the program could be started
    int exitStatus = -1;         // its exit status; -1 when it did not exit normally
    bool timedOut = false;       // it ran past the time limit and was killed
    bool outputTooLarge = false; // its output file grew past the limit and it was killed
};

// launchPath must be an absolute path; arguments follow the program name.
// Waits for the program's exit, or kills it (and its process group) at the
// first limit it passes.
VM_EXPORT TaskResult LaunchTaskAndWait(const std::string &launchPath,
                                       const std::vector<std::string> &arguments,
                                       const TaskLimits &limits = {});

// An argument that names a file, made safe for a program's command line: a
// relative path that starts with "-" gets "./" in front so it cannot be taken
// for an option.
VM_EXPORT std::string FileArgument(const std::string &path);

// The Spotlight command-line tool: $VELLUMARK_MDLS when it is an absolute
// path, else "/usr/bin/mdls".
VM_EXPORT std::string SpotlightToolPath();

// How long the Spotlight tool may run: $VELLUMARK_MDLS_TIMEOUT seconds (a
// decimal number greater than 0, fractions allowed), else 10 seconds.
VM_EXPORT std::chrono::milliseconds SpotlightToolTimeout();

} // namespace vm
