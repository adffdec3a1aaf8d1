#pragma once

// Runs a program as a child process and waits for it: posix_spawn with an
// argument vector (never a shell). The child's standard input, output and
// error are /dev/null, so it writes nothing into the host's streams.

#include <optional>
#include <string>
#include <vector>

#include "Platform/Export.h"

namespace vm {

struct TaskResult {
    bool launched = false; // the program could be started
    int exitStatus = -1;   // its exit status; -1 when it did not exit normally
};

// launchPath must be an absolute path; arguments follow the program name.
VM_EXPORT TaskResult LaunchTaskAndWait(const std::string &launchPath,
                                       const std::vector<std::string> &arguments);

// An argument that names a file, made safe for a program's command line: a
// relative path that starts with "-" gets "./" in front so it cannot be taken
// for an option.
VM_EXPORT std::string FileArgument(const std::string &path);

// The Spotlight command-line tool: $VELLUMARK_MDLS when it is an absolute
// path, else "/usr/bin/mdls".
VM_EXPORT std::string SpotlightToolPath();

} // namespace vm
