/*
 * Answers questions about paths with stat and statx, and creates folders with mkdir. A query that
 * fails for whatever reason counts as "nothing there", and the errno is not passed on. Folder
 * creation ends with the directory query, so its answer rests on what is at the path afterwards.
 */
#include "Platform/System/FileManager.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace vm {
namespace {

std::chrono::system_clock::time_point ToTimePoint(const struct statx_timestamp &ts) {
    using namespace std::chrono;
    // The sum also holds before 1970: -1 s and 500000000 ns give half a second before the epoch.
    return system_clock::time_point(
        duration_cast<system_clock::duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}

} // namespace

bool FileExistsAtPath(const std::string &path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool DirectoryExistsAtPath(const std::string &path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<FileAttributes> AttributesOfItemAtPath(const std::string &path) {
    if (path.empty()) return std::nullopt;
    struct statx sx;
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return std::nullopt;
    FileAttributes attrs;
    attrs.isRegularFile = S_ISREG(sx.stx_mode);
    attrs.isDirectory = S_ISDIR(sx.stx_mode);
    attrs.size = sx.stx_size;
    attrs.modificationDate = ToTimePoint(sx.stx_mtime);
    // A file system without birth times leaves this bit clear, and stx_btime then holds no date.
    if (sx.stx_mask & STATX_BTIME) {
        attrs.creationDate = ToTimePoint(sx.stx_btime);
    } else {
        attrs.creationDate = std::min(ToTimePoint(sx.stx_ctime), attrs.modificationDate);
    }
    return attrs;
}

bool CreateDirectoryAtPath(const std::string &path, bool withIntermediates, mode_t permissions) {
    if (path.empty()) return false;
    auto makeOne = [permissions](const std::string &folder) {
        if (::mkdir(folder.c_str(), permissions) == 0) {
            ::chmod(folder.c_str(), permissions); // exactly these, whatever the umask
            return true;
        }
        // A plain file at the path passes here too; the directory check at the end turns that into
        // false. A folder that already exists keeps its permissions.
        return errno == EEXIST;
    };
    if (withIntermediates) {
        // Starting at 1 skips the root slash. "/a//b" makes "/a", skips "/a/" and leaves "/a//b"
        // to the call after the loop.
        for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
            const std::string parent = path.substr(0, pos);
            if (parent.back() == '/') continue;
            if (!makeOne(parent)) return false;
        }
    }
    if (!makeOne(path)) return false;
    return DirectoryExistsAtPath(path);
}

} // namespace vm
