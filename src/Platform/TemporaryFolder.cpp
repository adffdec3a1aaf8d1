/*
 * Finds the temporary directory and builds folder chains below a given base. CreatePrivateFolder
 * first splits the relative path, then walks down it one open descriptor at a time, checking each
 * folder before entering the next.
 */
#include "Platform/TemporaryFolder.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vm {

std::string TemporaryDirectory() {
    const char *env = std::getenv("TMPDIR");
    std::string dir = (env && env[0] == '/') ? env : "/tmp/";
    if (dir.back() != '/') dir += '/';
    return dir;
}

bool CreatePrivateFolder(const std::string &base, const std::string &relative) {
    if (base.empty()) return false;
    std::vector<std::string> parts;
    for (size_t start = 0; start <= relative.size();) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        std::string part = relative.substr(start, end - start);
        // Refused while still splitting, so a path with ".." creates nothing at all.
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const uid_t me = ::geteuid();
    for (const auto &part : parts) {
        bool created = false;
        // EEXIST is no failure: the folder may be from an earlier run, and the checks below decide
        // whether it will do.
        if (::mkdirat(fd, part.c_str(), 0700) == 0)
            created = true;
        else if (errno != EEXIST) {
            ::close(fd);
            return false;
        }
        const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        if (next < 0) return false; // a symbolic link or something that is no folder
        fd = next;
        struct stat st;
        // Checks the folder actually opened, not its name, which could point elsewhere by now.
        if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me) {
            ::close(fd);
            return false;
        }
        if (created && ::fchmod(fd, 0700) != 0) {
            ::close(fd);
            return false;
        }
        // Folders made by earlier steps stay in place when a later one fails.
        if (!created && (st.st_mode & (S_IWGRP | S_IWOTH))) {
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

} // namespace vm
