/*
 * Puts new content into a file by one of two roads and reports which one was taken. CommitContent
 * prefers to build a complete copy in the same folder, equal in owner, group, attributes and mode,
 * and to rename it over the old name; when no equal copy can be made it overwrites the open file,
 * after OriginalBytes has kept the bytes about to be lost so that a failed write can be undone. On
 * both roads the caller's content.write produces the bytes, reading the old ones through
 * OriginalBytes. WriteNewFile uses the same rename steps with a mode given by the caller. The
 * companion name is shared by commits of one file, so they must run under that file's lock, which
 * CommitLock takes.
 */
#include "Platform/System/FileCommit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>

namespace vm {

// Writes at an explicit offset, so the position of the descriptor is neither used nor moved. A
// partial write goes on with the rest, and code is set only on failure.
bool WriteAllAt(int fd, uint64_t offset, const char *buffer, size_t count, int &code) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            code = errno;
            return false;
        }
        // Without this a write that makes no progress would loop forever; it is reported as a full
        // disk.
        if (n == 0) {
            code = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

int SyncFile(int fd) {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

namespace {

constexpr size_t kBlockSize = 64 * 1024;
// Overwritten bytes up to this size are kept in memory, more in a file.
constexpr uint64_t kKeepInMemory = 16u << 20;
constexpr size_t kAttributeBufferSize = 4096;
// Longer names get a shortened companion name with a hash of the whole.
constexpr size_t kLongName = 200;

// Succeeds only with the buffer full. Callers ask for ranges inside a length they measured
// earlier, so an early end of file means that the file has shrunk.
int ReadAllAt(int fd, uint64_t offset, char *buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO; // cut short by someone else
        done += static_cast<size_t>(n);
    }
    return 0;
}

int Truncate(int fd, uint64_t length) {
    int rc;
    do {
        rc = ::ftruncate(fd, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

void Close(int fd) {
    if (fd >= 0) ::close(fd);
}

// Copies count bytes, densely, kernel side where it can.
int CopyRange(int from, uint64_t offset, int to, uint64_t at, uint64_t count) {
    // The kernel advances in and out itself, and left counts what is still to copy.
    loff_t in = static_cast<loff_t>(offset);
    loff_t out = static_cast<loff_t>(at);
    uint64_t left = count;
    while (left > 0) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<size_t>(left), 0);
        if (n < 0 && errno == EINTR) continue;
        // These errors mean that the kernel will not copy between this pair of files, not that the
        // data is bad, so the loop below takes over. Other errors are returned.
        if (n < 0 &&
            (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF))
            break;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        left -= static_cast<uint64_t>(n);
    }
    std::vector<char> buffer;
    // Starts where the kernel stopped: with count 200000 and left 68928, the first 131072 bytes
    // are already there and done begins at 131072.
    for (uint64_t done = count - left; done < count;) {
        buffer.resize(kBlockSize);
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count - done, kBlockSize));
        if (const int code = ReadAllAt(from, offset + done, buffer.data(), n)) return code;
        int code = 0;
        if (!WriteAllAt(to, at + done, buffer.data(), n, code)) return code;
        done += n;
    }
    return 0;
}

// As CopyRange, leaving out the holes of from (to reads zeros there).
int CopySparse(int from, uint64_t offset, int to, uint64_t at, uint64_t count) {
    const uint64_t end = offset + count;
    uint64_t pos = offset;
    while (pos < end) {
        // Each round finds the next stretch of data and copies only that. With data from 65536 to
        // 131072 in a range of 1 MiB starting at 0, a single copy of 65536 bytes is made at the
        // same distance from at.
        const off_t data = ::lseek(from, static_cast<off_t>(pos), SEEK_DATA);
        if (data < 0) {
            // The target may now be shorter than the range. The Truncate that follows
            // content.write gives it the full length.
            if (errno == ENXIO) return 0; // a hole up to the end of the file
            // Without support for finding data, the rest is copied densely.
            return CopyRange(from, pos, to, at + (pos - offset), end - pos);
        }
        if (static_cast<uint64_t>(data) >= end) return 0;
        off_t hole = ::lseek(from, data, SEEK_HOLE);
        // With no hole reported, everything up to the end of the range counts as data.
        if (hole < 0) hole = static_cast<off_t>(end);
        const uint64_t stop = std::min<uint64_t>(static_cast<uint64_t>(hole), end);
        const uint64_t start = static_cast<uint64_t>(data);
        if (const int code = CopyRange(from, start, to, at + (start - offset), stop - start)) return code;
        pos = stop;
    }
    return 0;
}

// Opens a file without a name, which vanishes when its last descriptor is closed, so a killed
// process leaves nothing behind. folder is used only when folderFd is negative. On failure the
// result is negative and errno tells callers why.
int OpenUnnamed(int folderFd, const char *folder) {
    int fd;
    do {
        if (folderFd >= 0) {
            fd = ::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        } else if (folder) {
            fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        } else {
            errno = EBADF;
            return -1;
        }
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Copies the extended attributes (ACLs among them) of one file to another;
// 0, or the errno of the first one that could not be copied.
int CopyAttributes(int from, int to) {
    std::vector<char> names(kAttributeBufferSize);
    ssize_t size;
    // Repeated because the list may grow between asking for its size and reading it. The extra
    // byte keeps the buffer from being empty, as a size of zero would ask for the length instead
    // of the names.
    for (;;) {
        size = ::flistxattr(from, names.data(), names.size());
        if (size >= 0) break;
        if (errno == ENOTSUP) return 0;
        if (errno != ERANGE) return errno;
        const ssize_t needed = ::flistxattr(from, nullptr, 0);
        if (needed < 0) return errno;
        names.resize(static_cast<size_t>(needed) + 1);
    }
    std::vector<char> value(kAttributeBufferSize);
    for (ssize_t i = 0; i < size;) {
        const char *attribute = names.data() + i;
        // The names stand one after another, each ended by a zero byte. i moves on before the
        // value is read, so that the continue below goes to the next name.
        i += static_cast<ssize_t>(std::strlen(attribute)) + 1;
        ssize_t length;
        for (;;) {
            length = ::fgetxattr(from, attribute, value.data(), value.size());
            if (length >= 0 || errno != ERANGE) break;
            const ssize_t needed = ::fgetxattr(from, attribute, nullptr, 0);
            // length is still negative here, so the check after the loop reports the errno of this
            // second call.
            if (needed < 0) break;
            value.resize(static_cast<size_t>(needed) + 1);
        }
        if (length < 0) {
            if (errno == ENODATA) continue; // removed meanwhile
            return errno;
        }
        if (::fsetxattr(to, attribute, value.data(), static_cast<size_t>(length), 0) != 0) return errno;
    }
    return 0;
}

// Gives long names a fixed-size mark. It has to be the same in every run, since a leftover is
// found again only by computing its name anew; the multiplication wraps around as unsigned
// arithmetic.
uint64_t Hash(const std::string &text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Splits a path into the folder to open and the name to rename onto: "/x/y" gives "/x" and "y",
// "/y" gives "/" and "y", and a new file "y" gives "." and "y". An empty path fails with ENOENT.
// code is set only on failure.
bool SplitPath(const std::string &path, std::string &folder, std::string &base, int &code) {
    // The file itself, not a symbolic link to it, is replaced.
    char *resolved = ::realpath(path.c_str(), nullptr);
    std::string real;
    if (resolved) {
        real = resolved;
        std::free(resolved);
    } else if (errno == ENOENT && !path.empty()) {
        real = path; // a new file
    } else {
        code = errno;
        return false;
    }
    const size_t slash = real.rfind('/');
    // Assigned without temporaries or C strings, which trip a false -Wrestrict in GCC 12 at -O3.
    if (slash == std::string::npos) {
        folder.assign(1, '.');
        base = real;
    } else {
        if (slash == 0)
            folder.assign(1, '/');
        else
            folder.assign(real, 0, slash);
        base.assign(real, slash + 1, std::string::npos);
    }
    return true;
}

// A commit's companion name found in the folder is what a commit killed
// between naming its new file and renaming it left: no live commit holds it
// outside the file's lock, which the caller has.
void RemoveLeftover(int folderFd, const std::string &name) {
    struct stat st;
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    // A symbolic link, a folder or another user's file under this name stays. The result is
    // ignored, because a leftover that cannot be removed is no reason to stop.
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) ::unlinkat(folderFd, name.c_str(), 0);
}

// Gives the complete unnamed file fd the name, replacing a leftover.
int LinkAs(int fd, int folderFd, const std::string &name) {
    char proc[64];
    // Linking through /proc with AT_SYMLINK_FOLLOW needs no privilege. AT_EMPTY_PATH, which may
    // need one, is tried only when this path is not found, as without a mounted /proc.
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    // The first attempt may meet a leftover and remove it; the second then links. A name that is
    // taken again gives EEXIST.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::linkat(AT_FDCWD, proc, folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        int code = errno;
        if (code == ENOENT && ::linkat(fd, "", folderFd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
        if (code == ENOENT) code = errno;
        if (code != EEXIST) return code;
        ::unlinkat(folderFd, name.c_str(), 0);
    }
    return EEXIST;
}

// The rename is sure to outlast a power loss only once the folder itself is synced, as syncing the
// file does not cover its name.
void SyncFolder(const std::string &folder) {
    // A folder that cannot be opened (one that may not be listed) or synced
    // does not undo a rename that is done.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)SyncFile(fd);
    Close(fd);
}

// Tells errors that speak against making a file in this folder, where overwriting the old one may
// still work, from errors such as a full disk, which end the commit.
bool IdentityFailure(int code) {
    return code == EACCES || code == EPERM || code == ENOTSUP || code == EOPNOTSUPP || code == EISDIR ||
           code == EINVAL || code == ENAMETOOLONG || code == EROFS || code == EXDEV || code == ENOENT;
}

// A length equal to the limit passes. If the limit cannot be read, there is taken to be none.
int CheckSizeLimit(uint64_t length) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        length > static_cast<uint64_t>(limit.rlim_cur))
        return EFBIG;
    return 0;
}

// Done and Failed are final, with the code in the result. NotEqual is returned only while the
// original is untouched, so CommitContent can still go on to InPlace.
enum class Outcome { Done, Failed, NotEqual };

// The replace road; NotEqual when the copy would not be the file's equal.
Outcome Replace(int fd, const struct stat &st, int folderFd, const std::string &folder,
                const std::string &base, const NewContent &content, CommitResult &result) {
    const std::string name = CompanionName(base);
    if (name.size() > NAME_MAX) return Outcome::NotEqual;
    bool named = false;
    int tmp = OpenUnnamed(folderFd, nullptr);
    // A file system without unnamed files answers EOPNOTSUPP, and a kernel that does not know the
    // flag sees a folder opened for writing and answers EISDIR.
    if (tmp < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
        // No unnamed files here: a named one, which the next commit removes
        // should this one be killed.
        do {
            // O_EXCL makes sure that this file is new and not something already there. Mode 0600
            // keeps the content from other users until the final mode is set.
            tmp = ::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        } while (tmp < 0 && errno == EINTR);
        named = tmp >= 0;
    }
    if (tmp < 0) {
        if (IdentityFailure(errno)) return Outcome::NotEqual;
        result.code = errno;
        return Outcome::Failed;
    }
    // The one way out after tmp is open. An unnamed file goes with its descriptor, a named one has
    // to be unlinked too. The code given with NotEqual does not last, since CommitContent
    // overwrites it.
    auto drop = [&](Outcome outcome, int code) {
        Close(tmp);
        if (named) ::unlinkat(folderFd, name.c_str(), 0);
        result.code = code;
        return outcome;
    };

    // Nothing needs to be kept here: the old file stays whole until the rename, so reads go
    // straight to fd.
    const OriginalBytes original(fd, static_cast<uint64_t>(st.st_size));
    if (const int code = content.write(tmp, original, true)) return drop(Outcome::Failed, code);
    // Sets the exact length, also when the content ends in a hole that was skipped or wrote less
    // than its length.
    if (const int code = Truncate(tmp, content.length)) return drop(Outcome::Failed, code);

    // Owner and group (one's own group unless the user may give another),
    // then the attributes, then the mode bits, which a change of group may
    // clear and an ACL may change.
    if (::geteuid() == 0) {
        if (::fchown(tmp, st.st_uid, st.st_gid) != 0) return drop(Outcome::NotEqual, 0);
    } else {
        struct stat now;
        if (::fstat(tmp, &now) != 0) return drop(Outcome::Failed, errno);
        // The owner already fits, because CommitContent comes here only for the user's own files.
        // The group can differ, for example in a folder that passes its group on to new files.
        if (now.st_gid != st.st_gid && ::fchown(tmp, static_cast<uid_t>(-1), st.st_gid) != 0)
            return drop(Outcome::NotEqual, 0);
    }
    if (const int code = CopyAttributes(fd, tmp)) {
        // A full disk, an exhausted quota or an I/O error ends the commit. Other errors only mean
        // that this attribute cannot be carried over.
        if (code == ENOSPC || code == EDQUOT || code == EIO) return drop(Outcome::Failed, code);
        return drop(Outcome::NotEqual, 0);
    }
    if (::fchmod(tmp, st.st_mode & 07777) != 0) return drop(Outcome::NotEqual, 0);
    struct stat made;
    if (::fstat(tmp, &made) != 0) return drop(Outcome::Failed, errno);
    // The kernel clears a set-group-id bit it will not give: check them all.
    if ((made.st_mode & 07777) != (st.st_mode & 07777) || made.st_uid != st.st_uid ||
        made.st_gid != st.st_gid)
        return drop(Outcome::NotEqual, 0);
    // Must come before the rename, or a crash could leave the name on a file whose data never
    // reached the disk.
    if (const int code = SyncFile(tmp)) return drop(Outcome::Failed, code);

    if (!named) {
        const int code = LinkAs(tmp, folderFd, name);
        if (code) return drop(IdentityFailure(code) ? Outcome::NotEqual : Outcome::Failed, code);
        // From here on drop has a name to remove as well.
        named = true;
    }
    // The rename swaps the file in one step: whoever opens the path gets the whole old file or the
    // whole new one.
    if (::renameat(folderFd, name.c_str(), folderFd, base.c_str()) != 0) {
        const int code = errno;
        return drop(IdentityFailure(code) ? Outcome::NotEqual : Outcome::Failed, code);
    }
    SyncFolder(folder);
    result.code = 0;
    result.road = CommitRoad::Replace;
    // tmp stays open and now belongs to the caller. The caller's old fd still leads to the
    // replaced file, which no longer has this name.
    result.newFd = tmp;
    return Outcome::Done;
}

// Overwrites the file itself, which keeps its identity, hard links and attributes. Space and a
// copy of the old bytes are secured first, since both can fail while the content is still
// unchanged.
int InPlace(int fd, const struct stat &st, int folderFd, const NewContent &content) {
    const uint64_t oldLength = static_cast<uint64_t>(st.st_size);
    // Growing from 100 to 250 bytes reserves 150 bytes from offset 100. The visible size stays
    // 100, and a file system that cannot reserve goes on without.
    if (content.length > oldLength) {
        // Room for the growth, taken before anything is overwritten.
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(oldLength),
                        static_cast<off_t>(content.length - oldLength)) != 0 &&
            errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
            // Saved first, because the Truncate below may change errno.
            const int code = errno;
            (void)Truncate(fd, oldLength); // gives back what was taken past the end
            return code;
        }
    }
    OriginalBytes original(fd, oldLength);
    // Bytes before keep are not changed by the new content, so only the rest needs a copy: with an
    // old length of 1000 and sameUpTo 600, bytes 600 to 999 are kept.
    const uint64_t keep = std::min(content.sameUpTo, oldLength);
    if (const int code = original.keepFrom(keep, folderFd)) {
        (void)Truncate(fd, oldLength);
        return code;
    }
    // Source and target are the same file here. Reads from keep onwards come from the kept copy,
    // so the content may overwrite that part in any order, but it must leave the bytes before keep
    // as they are.
    int code = content.write(fd, original, false);
    if (!code) code = Truncate(fd, content.length);
    if (!code) code = SyncFile(fd);
    if (!code) return 0;
    // Put the file back as it was.
    if (keep < oldLength) (void)original.copyTo(fd, keep, keep, oldLength - keep, false);
    (void)Truncate(fd, oldLength);
    (void)SyncFile(fd);
    // The caller gets the error that stopped the write, whatever came of putting the file back.
    return code;
}

} // namespace

// ---- OriginalBytes --------------------------------------------------------

OriginalBytes::~OriginalBytes() {
    // Only the file of kept bytes is owned; mFd stays open for its owner.
    Close(mKeptFd);
}

// Serves one range from two places: the file before mKeptFrom, the kept copy after it. With
// mKeptFrom 600, reading 300 bytes at 500 takes 100 from the file and 200 from the start of the
// copy. A range past the old length is an error, not a short read.
int OriginalBytes::read(uint64_t offset, void *buffer, size_t count) const {
    char *out = static_cast<char *>(buffer);
    if (offset + count > mLength) return EIO;
    if (offset < mKeptFrom) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, mKeptFrom - offset));
        if (const int code = ReadAllAt(mFd, offset, out, n)) return code;
        out += n;
        offset += n;
        count -= n;
    }
    if (count == 0) return 0;
    if (mKeptFd >= 0) return ReadAllAt(mKeptFd, offset - mKeptFrom, out, count);
    std::memcpy(out, mKeptBytes.data() + (offset - mKeptFrom), count);
    return 0;
}

int OriginalBytes::copyTo(int to, uint64_t at, uint64_t offset, uint64_t count, bool fresh) const {
    if (offset + count > mLength) return EIO;
    if (offset < mKeptFrom) {
        const uint64_t n = std::min<uint64_t>(count, mKeptFrom - offset);
        // Holes may be skipped only in a fresh target. A file being overwritten has old bytes
        // there, so the zeros must really be written.
        const int code = fresh ? CopySparse(mFd, offset, to, at, n) : CopyRange(mFd, offset, to, at, n);
        if (code) return code;
        offset += n;
        at += n;
        count -= n;
    }
    if (count == 0) return 0;
    if (mKeptFd >= 0) return CopyRange(mKeptFd, offset - mKeptFrom, to, at, count);
    int code = 0;
    // The returned bool is not needed, as code stays 0 on success.
    WriteAllAt(to, at, mKeptBytes.data() + (offset - mKeptFrom), static_cast<size_t>(count), code);
    return code;
}

// Copies the old bytes from start to the end, in memory or in an unnamed file, and must run before
// the first overwrite. mKeptFrom is set last, so that reads turn to the copy only once it is
// complete.
int OriginalBytes::keepFrom(uint64_t start, int folderFd) {
    if (start >= mLength) return 0;
    const uint64_t count = mLength - start;
    if (count <= kKeepInMemory) {
        try {
            mKeptBytes.resize(static_cast<size_t>(count));
        } catch (...) {
            // Too little memory becomes an error code like the others, so the caller can still
            // give back the reserved space.
            return ENOMEM;
        }
        if (const int code = ReadAllAt(mFd, start, mKeptBytes.data(), mKeptBytes.size())) return code;
        mKeptFrom = start;
        return 0;
    }
    // The file's own folder is tried first, then TMPDIR, or /tmp if that is unset or empty.
    int fd = OpenUnnamed(folderFd, nullptr);
    if (fd < 0) {
        const char *tmp = std::getenv("TMPDIR");
        fd = OpenUnnamed(-1, tmp && *tmp ? tmp : "/tmp");
    }
    if (fd < 0) return errno;
    if (const int code = CopyRange(mFd, start, fd, 0, count)) {
        Close(fd);
        return code;
    }
    mKeptFd = fd;
    mKeptFrom = start;
    return 0;
}

// ---- Commits --------------------------------------------------------------

std::string CompanionName(const std::string &base) {
    // Appended piece by piece: "." + std::string trips a false -Wrestrict in GCC 12 at -O3.
    std::string name(1, '.');
    // A name of 200 bytes grows to 1 + 200 + 7 = 208. A longer one is cut to 160 bytes and comes
    // to 1 + 160 + 1 + 16 + 7 = 185, and the hash keeps names with the same first 160 bytes apart.
    if (base.size() <= kLongName) {
        name.append(base);
    } else {
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Hash(base)));
        name.append(base, 0, kLongName - 40);
        name.push_back('-');
        name.append(hash);
    }
    name.append(".vm-new");
    return name;
}

CommitResult CommitContent(int fd, const std::string &path, const NewContent &content, bool inPlaceOnly) {
    CommitResult result;
    struct stat st;
    // This snapshot is what both roads work from: the old length, and the owner, group and mode
    // that the replacement must match.
    if (::fstat(fd, &st) != 0) {
        result.code = errno;
        return result;
    }
    // A write past the limit would end the process (SIGXFSZ) or stop midway.
    if ((result.code = CheckSizeLimit(content.length))) return result;
    std::string folder, base;
    if (!SplitPath(path, folder, base, result.code)) return result;
    // Opened for its path only, so that a folder that may be written but
    // not listed serves too.
    int folderFd;
    do {
        folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (folderFd < 0 && errno == EINTR);
    if (folderFd < 0) {
        result.code = errno;
        return result;
    }
    const std::string name = CompanionName(base);
    if (name.size() <= NAME_MAX) RemoveLeftover(folderFd, name);

    const bool ours = ::geteuid() == 0 || st.st_uid == ::geteuid();
    // Another user's file could not keep its owner in a copy made here, and a file with more hard
    // links would be replaced under this name only, leaving the others on the old content. Both
    // are overwritten in place.
    if (!inPlaceOnly && ours && st.st_nlink == 1) {
        if (Replace(fd, st, folderFd, folder, base, content, result) != Outcome::NotEqual) {
            Close(folderFd);
            return result;
        }
    }
    result.road = CommitRoad::InPlace;
    // No new descriptor: the caller goes on with its own fd, which still is the file.
    result.newFd = -1;
    result.code = InPlace(fd, st, folderFd, content);
    Close(folderFd);
    return result;
}

// Does its work silently: a failure leaves things as they are. The caller must hold the file's
// lock, or the companion of a running commit could be removed.
void RemoveCommitLeftover(const std::string &path) {
    std::string folder, base;
    int code = 0;
    if (!SplitPath(path, folder, base, code)) return;
    const std::string name = CompanionName(base);
    if (name.size() > NAME_MAX) return;
    const int folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return;
    RemoveLeftover(folderFd, name);
    Close(folderFd);
}

// Builds the file under its companion name and renames it to path, replacing a file already there.
// fromFd only supplies the old bytes for content.write; its owner and attributes are not carried
// over. There is no in-place road here, so each failure is returned.
int WriteNewFile(const std::string &path, mode_t mode, int fromFd, const NewContent &content) {
    struct stat st;
    if (::fstat(fromFd, &st) != 0) return errno;
    if (const int code = CheckSizeLimit(content.length)) return code;
    std::string folder, base;
    int code = 0;
    if (!SplitPath(path, folder, base, code)) return code;
    const std::string name = CompanionName(base);
    if (name.size() > NAME_MAX) return ENAMETOOLONG;
    const int folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return errno;
    bool named = false;
    int fd = OpenUnnamed(folderFd, nullptr);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
        ::unlinkat(folderFd, name.c_str(), 0);
        // The name was cleared just before, since O_EXCL would fail on a leftover.
        fd = ::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        named = fd >= 0;
    }
    if (fd < 0) {
        code = errno;
        Close(folderFd);
        return code;
    }
    const OriginalBytes original(fromFd, static_cast<uint64_t>(st.st_size));
    code = content.write(fd, original, true);
    if (!code) code = Truncate(fd, content.length);
    // fchmod is not subject to the umask, so the file gets exactly the given mode bits.
    if (!code && ::fchmod(fd, mode & 07777) != 0) code = errno;
    if (!code) code = SyncFile(fd);
    if (!code && !named) {
        code = LinkAs(fd, folderFd, name);
        // Set only when the link was made, so the cleanup below does not remove a name this call
        // never created.
        named = code == 0;
    }
    if (!code && ::renameat(folderFd, name.c_str(), folderFd, base.c_str()) != 0) code = errno;
    Close(fd);
    if (code && named) ::unlinkat(folderFd, name.c_str(), 0);
    Close(folderFd);
    if (!code) SyncFolder(folder);
    return code;
}

// Waits until no other descriptor holds the lock. It is advisory, so it holds off only those who
// take it too. A waiter may get it on a file that has been replaced meanwhile, which
// StillTheSameFile can tell.
CommitLock::CommitLock(int fd) : mFd(fd) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    // A file system without locks commits unlocked.
    mLocked = rc == 0;
}

CommitLock::~CommitLock() {
    // The descriptor is not closed here and must stay open for as long as this object lives.
    if (mLocked) ::flock(mFd, LOCK_UN);
}

// Asks two things: whether path still leads to the open file, by device and inode, and whether
// that file is unchanged since before, by size and modification time. A path that is gone or
// cannot be examined counts as no.
bool StillTheSameFile(int fd, const std::string &path, const struct stat &before) {
    struct stat open, named;
    if (::fstat(fd, &open) != 0 || ::stat(path.c_str(), &named) != 0) return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino && open.st_size == before.st_size &&
           open.st_mtim.tv_sec == before.st_mtim.tv_sec && open.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
}

} // namespace vm
