/*
 * Finds the temporary directory and makes folders that group and others cannot write to.
 * UserPrivateFolder tries the runtime folder, then a name ending in the user's id, then a fresh
 * random name, and has CreatePrivateFolder check each candidate. The random names sit in one
 * process-wide map behind a mutex, so later calls can get the same folder again.
 */
#include "Platform/System/TemporaryFolder.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vm {

std::string TemporaryDirectory() {
    const char *env = std::getenv("TMPDIR");
    // An unset, empty or relative TMPDIR gives "/tmp/", so dir is not empty when back() reads it.
    std::string dir = (env && env[0] == '/') ? env : "/tmp/";
    if (dir.back() != '/') dir += '/';
    return dir;
}

bool CreatePrivateFolder(const std::string &base, const std::string &relative) {
    if (base.empty()) return false;
    std::vector<std::string> parts;
    // Splits at slashes: "a//b/./c" gives a, b and c. After the last part start becomes size + 1,
    // which ends the loop; an empty relative gives no parts, so only base has to open.
    for (size_t start = 0; start <= relative.size();) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        std::string part = relative.substr(start, end - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    // base may itself be a link and its owner is not checked. Below it, each step works from the
    // open parent's descriptor, so renaming a parent meanwhile cannot redirect the walk.
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const uid_t me = ::geteuid();
    for (const auto &part : parts) {
        bool created = false;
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
        if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me) {
            ::close(fd);
            return false;
        }
        // The umask may have removed bits from the mode given to mkdirat; this sets exactly 0700.
        if (created && ::fchmod(fd, 0700) != 0) {
            ::close(fd);
            return false;
        }
        // A found folder is refused, not repaired: 0755 passes, 0775 does not.
        if (!created && (st.st_mode & (S_IWGRP | S_IWOTH))) {
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

namespace {

// A folder that is ours alone: a real folder (not a link) owned by us that no
// one else may write into.
bool IsOwnPrivateFolder(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    const bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                    !(st.st_mode & (S_IWGRP | S_IWOTH));
    ::close(fd);
    return ok;
}

std::mutex &FallbackMutex() {
    static std::mutex mutex;
    return mutex;
}
// The fresh folders made when a keyed name was taken, by base and name.
std::map<std::pair<std::string, std::string>, std::string> &Fallbacks() {
    static std::map<std::pair<std::string, std::string>, std::string> folders;
    return folders;
}

} // namespace

std::optional<UserFolder> UserPrivateFolder(const std::string &name) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return std::nullopt;
    try {
        const char *runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime && runtime[0] == '/' && IsOwnPrivateFolder(runtime)) {
            std::string base = runtime;
            if (base.back() != '/') base += '/';
            if (CreatePrivateFolder(base, name)) return UserFolder{base, name};
        }
        const std::string base = TemporaryDirectory();
        const std::string keyed = name + "-" + std::to_string(::geteuid());
        if (CreatePrivateFolder(base, keyed)) return UserFolder{base, keyed};

        // Someone else holds the keyed name.
        std::lock_guard lock(FallbackMutex());
        auto &fallbacks = Fallbacks();
        const auto key = std::make_pair(base, name);
        // The lock is held from this lookup until the new name is stored, so two threads asking
        // for one name share a folder. A remembered folder that was deleted is made again under
        // its old name.
        if (auto it = fallbacks.find(key); it != fallbacks.end() && CreatePrivateFolder(base, it->second))
            return UserFolder{base, it->second};
        std::string pattern = base + keyed + "-XXXXXX";
        if (!::mkdtemp(pattern.data())) return std::nullopt; // made 0700, never through a link
        // mkdtemp has replaced the X's inside pattern, so this cuts out the final name.
        std::string relative = pattern.substr(base.size());
        if (!CreatePrivateFolder(base, relative)) return std::nullopt;
        fallbacks[key] = relative;
        return UserFolder{base, relative};
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace vm
