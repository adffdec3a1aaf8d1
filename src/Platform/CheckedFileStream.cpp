/*
 * Serves TagLib's stream calls from one file descriptor and a position kept in memory, so the
 * kernel's own file offset plays no part. Public changing calls pass canChange first, then work
 * through readAt, writeAt, growTo, moveRange and truncateTo, which report trouble to recordFailure
 * and answer false so the caller stops at that step. Since a recorded failure closes canChange for
 * good, one failed step blocks the later changes too. The position is moved only once the steps
 * before it have succeeded.
 */
#include "Platform/CheckedFileStream.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace vm {

namespace {

// Blocks in which insert and removeBlock move the rest of the file.
constexpr size_t kMoveBlockSize = 64 * 1024;

// TagLib's FileStream allocates a read of more than its buffer size only up
// to the file's length.
constexpr unsigned long kReadWithoutSizeCheck = 1024;

// O_CLOEXEC keeps the descriptor from leaking into programs started by exec. Answers -1 with errno
// set when the open fails for a reason other than a signal.
int OpenFile(const char *path, int flags) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Offsets are signed here while TagLib passes unsigned ones; a value above LONG_MAX would turn
// negative when cast.
bool FitsLong(unsigned long value) {
    return value <= static_cast<unsigned long>(LONG_MAX);
}

} // namespace

// mReadOnly starts true and is cleared only when the read-write open succeeds, so the fallback
// open needs no flag of its own. A null path leaves mFd at -1. A file that cannot be opened is not
// recorded as a failure; isOpen tells.
CheckedFileStream::CheckedFileStream(const char *path, bool openReadOnly) : mPath(path ? path : "") {
    if (!path) return;
    if (!openReadOnly) {
        mFd = OpenFile(path, O_RDWR);
        if (mFd >= 0) mReadOnly = false;
    }
    if (mFd < 0) mFd = OpenFile(path, O_RDONLY);
}

CheckedFileStream::~CheckedFileStream() {
    close();
}

bool CheckedFileStream::close() {
    if (mFd >= 0) {
        // Linux releases the descriptor even when close is interrupted, so it
        // is never retried; only a real error is a failure.
        if (::close(mFd) != 0 && errno != EINTR) recordFailure(errno);
        mFd = -1;
    }
    return !mFailed;
}

// Later failures are often consequences of the first, so the first code is kept. A code of 0
// becomes EIO, which keeps failureCode nonzero whenever failed() is true.
void CheckedFileStream::recordFailure(int code) {
    if (!mFailed) mFailureCode = code ? code : EIO;
    mFailed = true;
}

bool CheckedFileStream::canChange() {
    if (mFailed) return false;
    if (mFd < 0 || mReadOnly) {
        recordFailure(EBADF);
        return false;
    }
    return true;
}

bool CheckedFileStream::fileSize(long &size) {
    struct stat st;
    if (::fstat(mFd, &st) != 0) {
        recordFailure(errno);
        return false;
    }
    size = static_cast<long>(st.st_size);
    return true;
}

// pread may deliver fewer bytes than asked for, so the loop continues from done. Reaching the end
// of the file still answers true; callers that need the full count must compare done themselves.
bool CheckedFileStream::readAt(long offset, char *buffer, size_t count, size_t &done) {
    done = 0;
    while (done < count) {
        const ssize_t n = ::pread(mFd, buffer + done, count - done, static_cast<off_t>(offset) + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            recordFailure(errno);
            return false;
        }
        if (n == 0) break; // end of file
        done += static_cast<size_t>(n);
    }
    return true;
}

bool CheckedFileStream::writeAt(long offset, const char *buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(mFd, buffer + done, count - done, static_cast<off_t>(offset) + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            recordFailure(errno);
            return false;
        }
        // A write that makes no progress would keep this loop running forever, so it counts as a
        // full disk.
        if (n == 0) {
            recordFailure(ENOSPC);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool CheckedFileStream::truncateTo(long size) {
    if (size < 0) {
        recordFailure(EINVAL);
        return false;
    }
    int rc;
    do {
        rc = ::ftruncate(mFd, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        recordFailure(errno);
        return false;
    }
    return true;
}

// posix_fallocate returns its error code instead of setting errno, which is why rc itself is
// tested and recorded.
bool CheckedFileStream::growTo(long oldSize, long size) {
    if (size <= oldSize) return true;
    int rc;
    do {
        rc = ::posix_fallocate(mFd, static_cast<off_t>(oldSize), static_cast<off_t>(size - oldSize));
    } while (rc == EINTR);
    if (rc == 0) return true;
    if (rc == EOPNOTSUPP) return truncateTo(size); // nothing to reserve with here
    recordFailure(rc);
    // An allocation that ran out midway may have lengthened the file.
    struct stat st;
    if (::fstat(mFd, &st) == 0 && st.st_size != static_cast<off_t>(oldSize)) {
        do {
            rc = ::ftruncate(mFd, static_cast<off_t>(oldSize));
        } while (rc != 0 && errno == EINTR);
    }
    return false;
}

// The direction matters when source and target overlap. Moving 100 KiB from 0 up to 10 KiB copies
// 36..100 KiB to 46 KiB first, then 0..36 KiB to 10 KiB. Going forwards would overwrite 64..74 KiB
// before it had been read. Moving down has the opposite hazard and so runs forwards.
bool CheckedFileStream::moveRange(long from, long end, long to) {
    if (from >= end || from == to) return true;
    std::vector<char> buffer(std::min(kMoveBlockSize, static_cast<size_t>(end - from)));
    if (to > from) {
        for (long blockEnd = end; blockEnd > from;) {
            const size_t count = static_cast<size_t>(std::min<long>(blockEnd - from, long(buffer.size())));
            const long blockStart = blockEnd - static_cast<long>(count);
            size_t done = 0;
            if (!readAt(blockStart, buffer.data(), count, done)) return false;
            // The range was measured from the file's size, so a short read means the file shrank
            // meanwhile; writing the buffer would store bytes that were never read.
            if (done != count) {
                recordFailure(EIO);
                return false;
            }
            if (!writeAt(blockStart + (to - from), buffer.data(), count)) return false;
            blockEnd = blockStart;
        }
    } else {
        for (long blockStart = from; blockStart < end;) {
            const size_t count = static_cast<size_t>(std::min<long>(end - blockStart, long(buffer.size())));
            size_t done = 0;
            if (!readAt(blockStart, buffer.data(), count, done)) return false;
            if (done != count) {
                recordFailure(EIO);
                return false;
            }
            if (!writeAt(blockStart - (from - to), buffer.data(), count)) return false;
            blockStart += static_cast<long>(count);
        }
    }
    return true;
}

TagLib::FileName CheckedFileStream::name() const {
    return mPath.c_str();
}

TagLib::ByteVector CheckedFileStream::readBlock(unsigned long length) {
    if (mFd < 0 || length == 0) return TagLib::ByteVector();
    // A length taken from a damaged tag can be huge. Asking for 1 MiB at position 900 of a
    // 1000-byte file allocates just 100 bytes; small requests skip the fstat and are shortened
    // after the read.
    if (length > kReadWithoutSizeCheck) {
        long size = 0;
        if (!fileSize(size)) return TagLib::ByteVector();
        const unsigned long available = size > mPosition ? static_cast<unsigned long>(size - mPosition) : 0;
        length = std::min(length, available);
        if (length == 0) return TagLib::ByteVector();
    }
    // ByteVector sizes are unsigned int, so a longer request is cut rather than wrapped.
    length = std::min<unsigned long>(length, UINT_MAX);
    TagLib::ByteVector block(static_cast<unsigned int>(length), '\0');
    size_t done = 0;
    // The result is not tested: after an error, done still counts the bytes that arrived, and
    // those are returned while the failure stays recorded.
    readAt(mPosition, block.data(), length, done);
    block.resize(static_cast<unsigned int>(done));
    mPosition += static_cast<long>(done);
    return block;
}

void CheckedFileStream::writeBlock(const TagLib::ByteVector &data) {
    if (!canChange()) return;
    if (data.isEmpty()) return;
    if (writeAt(mPosition, data.data(), data.size())) mPosition += static_cast<long>(data.size());
}

void CheckedFileStream::insert(const TagLib::ByteVector &data, unsigned long start, unsigned long replace) {
    if (!canChange()) return;
    // The order of the tests keeps the arithmetic in range: start and replace are checked alone,
    // then their sum by subtraction, and only then is the sum formed and compared with the data
    // size.
    if (!FitsLong(start) || !FitsLong(replace) || static_cast<unsigned long>(LONG_MAX) - start < replace ||
        static_cast<unsigned long>(LONG_MAX - static_cast<long>(start + replace)) < data.size()) {
        recordFailure(EFBIG);
        return;
    }
    const long at = static_cast<long>(start);
    const long replaced = static_cast<long>(replace);
    const long size = static_cast<long>(data.size());

    if (size <= replaced) {
        if (!writeAt(at, data.data(), data.size())) return;
        mPosition = at + size;
        // With 3 bytes replacing 10 at 100, bytes 100..102 are written and removeBlock(103, 7)
        // closes the gap. removeBlock then sets the position to the new end of the file.
        if (size < replaced) removeBlock(start + data.size(), replace - data.size());
        return;
    }

    // Growing: the rest of the file after the replaced bytes moves up.
    long oldSize = 0;
    if (!fileSize(oldSize)) return;
    const long restStart = at + replaced;
    // With 25 bytes replacing 10 at 100 in a 1000-byte file, the new size is 1015 and the rest
    // moves from 110 to 125. In a 50-byte file the size becomes 110 + 15 = 125 and there is no
    // rest to move.
    const long newSize = std::max(oldSize, restStart) + (size - replaced);
    if (!growTo(oldSize, newSize)) return;
    if (!moveRange(restStart, oldSize, at + size)) return;
    if (!writeAt(at, data.data(), data.size())) return;
    mPosition = newSize;
}

void CheckedFileStream::removeBlock(unsigned long start, unsigned long length) {
    if (!canChange()) return;
    if (!FitsLong(start) || !FitsLong(length) || static_cast<unsigned long>(LONG_MAX) - start < length) {
        recordFailure(EFBIG);
        return;
    }
    const long at = static_cast<long>(start);
    const long removed = static_cast<long>(length);
    long oldSize = 0;
    if (!fileSize(oldSize)) return;
    // As with TagLib's FileStream, a start past the end lengthens the file to
    // that start.
    long newSize = at;
    // Removing 50 bytes at 100 from 1000 moves 150..999 down to 100 and leaves 950. A range that
    // reaches the end or passes it just cuts the file at start. The move must come before the
    // truncation, which would otherwise discard the tail.
    if (at + removed < oldSize) {
        if (!moveRange(at + removed, oldSize, at)) return;
        newSize = oldSize - removed;
    }
    if (newSize != oldSize && !truncateTo(newSize)) return;
    mPosition = newSize;
}

bool CheckedFileStream::readOnly() const {
    return mReadOnly;
}

bool CheckedFileStream::isOpen() const {
    return mFd >= 0;
}

// Seeking past the end is allowed and does not lengthen the file. For End the offset is added to
// the size, so -10 in a 1000-byte file gives 990.
void CheckedFileStream::seek(long offset, Position p) {
    if (mFd < 0) return;
    long base = 0;
    switch (p) {
    case Beginning:
        base = 0;
        break;
    case Current:
        base = mPosition;
        break;
    case End:
        if (!fileSize(base)) return;
        break;
    }
    long target = 0;
    // A position before the start, or one that overflows, leaves the
    // position as it was.
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return;
    mPosition = target;
}

// A recorded failure is not reset here, so failed() keeps its answer after TagLib calls clear.
void CheckedFileStream::clear() {}

long CheckedFileStream::tell() const {
    return mFd >= 0 ? mPosition : 0;
}

long CheckedFileStream::length() {
    if (mFd < 0) return 0;
    long size = 0;
    return fileSize(size) ? size : 0;
}

void CheckedFileStream::truncate(long length) {
    if (!canChange()) return;
    truncateTo(length);
}

} // namespace vm
