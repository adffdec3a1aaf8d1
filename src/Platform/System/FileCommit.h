#pragma once

// Puts a new content into an open file so that the file keeps its identity
// (inode or, where it is replaced, owner, group, mode bits and extended
// attributes, ACLs among them), and so that a failure leaves the file as it
// was.
//
// Two roads:
// - Replace: the content goes into an unnamed file in the same folder
//   (O_TMPFILE), which gets the file's group, mode and extended attributes,
//   is synced, given a name only once it is complete and renamed over the
//   file. Taken only where the copy is the file's equal: the caller owns the
//   file, it has one link, and every attribute could be copied and checked.
//   A save killed before the rename leaves nothing in the folder; one killed
//   between the link and the rename leaves a named copy, which the next
//   commit of that file removes.
// - In place: where the copy would not be the file's equal (another owner,
//   several links, an attribute that cannot be copied, a folder that cannot
//   be written, a name too long for a companion name). The size limit and the
//   room the growth needs are checked first, the bytes the write overwrites
//   are kept aside (in memory, or in an unnamed file), and a write that fails
//   is undone from them. A save killed midway may leave the file partly
//   written.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vm {

// The bytes of the file as it was before the commit started writing.
class OriginalBytes {
public:
    OriginalBytes(int fd, uint64_t length) : mFd(fd), mLength(length) {}
    ~OriginalBytes();
    OriginalBytes(const OriginalBytes &) = delete;
    OriginalBytes &operator=(const OriginalBytes &) = delete;

    uint64_t length() const { return mLength; }
    // Reads count bytes at offset exactly; 0 or an errno.
    int read(uint64_t offset, void *buffer, size_t count) const;
    // Copies count bytes at offset to the file to at position at; 0 or an
    // errno. Into a fresh file (one that reads zeros where nothing was
    // written) the holes of a sparse file are not written, so they stay holes.
    int copyTo(int to, uint64_t at, uint64_t offset, uint64_t count, bool fresh) const;

    // Keeps the bytes from start on apart from the file, which is about to
    // be overwritten there: in memory when they are few, else in an unnamed
    // file in folder or the temporary folder. 0 or an errno.
    int keepFrom(uint64_t start, int folderFd);
    uint64_t keptFrom() const { return mKeptFrom; }

private:
    int mFd;
    uint64_t mLength;
    uint64_t mKeptFrom = UINT64_MAX;
    std::vector<char> mKeptBytes;
    int mKeptFd = -1;
};

struct NewContent {
    uint64_t length = 0;
    // Up to here the content is the file's own bytes at their own offsets.
    uint64_t sameUpTo = 0;
    // Writes the content into to; 0 or an errno. When fresh, to is an empty
    // new file; otherwise it is the file itself, holding the file's bytes up
    // to sameUpTo and whatever the writer finds there after that, so every
    // byte from sameUpTo on is written, the original ones read from from.
    // The length is set by the commit afterwards.
    std::function<int(int to, const OriginalBytes &from, bool fresh)> write;
};

enum class CommitRoad { Replace, InPlace };

struct CommitResult {
    int code = 0; // 0 on success, else an errno; the file is then as it was
    CommitRoad road = CommitRoad::InPlace;
    // On the replace road the new file, open for reading and writing (the
    // caller closes its own descriptor); else -1.
    int newFd = -1;
};

// Commits content into the file open as fd (for reading and writing) under
// path. The caller holds a CommitLock on fd and has checked that path still
// names it. inPlaceOnly takes the in-place road whatever the file.
CommitResult CommitContent(int fd, const std::string &path, const NewContent &content,
                           bool inPlaceOnly = false);

// Writes content (from the bytes of the open file fromFd) as a new file at
// path, replacing what is there, with the mode bits given. 0 or an errno.
int WriteNewFile(const std::string &path, mode_t mode, int fromFd, const NewContent &content);

// Writes all of buffer at offset, retrying short writes; a write that makes
// no progress fails as ENOSPC. On failure code holds the errno.
bool WriteAllAt(int fd, uint64_t offset, const char *buffer, size_t count, int &code);

// fsync, retried on EINTR: 0, or the errno.
int SyncFile(int fd);

// An exclusive lock (flock) on an open file, held by every commit, so that
// two saves of one file commit one after the other.
class CommitLock {
public:
    explicit CommitLock(int fd);
    ~CommitLock();
    CommitLock(const CommitLock &) = delete;
    CommitLock &operator=(const CommitLock &) = delete;
    bool locked() const { return mLocked; }

private:
    int mFd;
    bool mLocked = false;
};

// True when the open file fd is still the file path names, with the size and
// modification time of before (as fstat gave them then).
bool StillTheSameFile(int fd, const std::string &path, const struct stat &before);

// The name, within a folder, that a commit gives its new file for a moment
// before renaming it over the file called base (a hidden name that fits the
// limit of a name's length).
std::string CompanionName(const std::string &base);

// Removes the companion name of path that a commit killed between naming its
// new file and renaming it left behind. The caller holds a CommitLock on the
// file, so no live commit owns that name.
void RemoveCommitLeftover(const std::string &path);

} // namespace vm
