#include "Platform/System/CheckedFileStream.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>

namespace vm {

namespace {

// Blocks in which file ranges are compared and copied.
constexpr size_t kBlockSize = 64 * 1024;
// Reads shorter than this fill the read-ahead window; longer ones go to the file.
constexpr size_t kReadAhead = 16 * 1024;
// Neighbouring new byte ranges up to this size are joined into one buffer,
// so that many small writes do not leave as many extents.
constexpr long kJoinLimit = 64 * 1024;
// Room for the extended attributes' names and values, grown on demand.
constexpr size_t kAttributeBufferSize = 4096;

int OpenFile(const char *path, int flags) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool FitsLong(unsigned long value) {
    return value <= static_cast<unsigned long>(LONG_MAX);
}

void CloseFile(int fd) {
    // Linux releases the descriptor even when close is interrupted.
    if (fd >= 0) ::close(fd);
}

bool WriteAll(int fd, long offset, const char *buffer, size_t count, int &code) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd, buffer + done, count - done, static_cast<off_t>(offset) + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            code = errno;
            return false;
        }
        if (n == 0) {
            code = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool SyncFile(int fd, int &code) {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) code = errno;
    return rc == 0;
}

// A name for a new file beside base that no one can guess.
bool TemporaryName(const std::string &base, std::string &name) {
    unsigned char bytes[8];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
    char suffix[2 * sizeof bytes + 1];
    for (size_t i = 0; i < sizeof bytes; ++i)
        std::snprintf(suffix + 2 * i, 3, "%02x", bytes[i]);
    // Room for the dot and the suffix within a name's 255 bytes.
    // Appended piece by piece: "." + std::string trips a false -Wrestrict in GCC 12 at -O3.
    name.assign(1, '.');
    name.append(base, 0, 200);
    name.append(".vm-");
    name.append(suffix);
    return true;
}

// Copies the extended attributes of one file to another. Attributes the
// target cannot take for lack of privilege (security.*, trusted.*) or
// support are skipped; any other failure fails the copy.
bool CopyAttributes(int from, int to, int &code) {
    std::vector<char> names(kAttributeBufferSize);
    ssize_t size;
    for (;;) {
        size = ::flistxattr(from, names.data(), names.size());
        if (size >= 0) break;
        if (errno == ENOTSUP) return true;
        if (errno != ERANGE) {
            code = errno;
            return false;
        }
        const ssize_t needed = ::flistxattr(from, nullptr, 0);
        if (needed < 0) {
            code = errno;
            return false;
        }
        names.resize(static_cast<size_t>(needed) + 1);
    }
    std::vector<char> value(kAttributeBufferSize);
    for (ssize_t i = 0; i < size;) {
        const char *attribute = names.data() + i;
        i += static_cast<ssize_t>(std::strlen(attribute)) + 1;
        ssize_t length;
        for (;;) {
            length = ::fgetxattr(from, attribute, value.data(), value.size());
            if (length >= 0 || errno != ERANGE) break;
            const ssize_t needed = ::fgetxattr(from, attribute, nullptr, 0);
            if (needed < 0) break;
            value.resize(static_cast<size_t>(needed) + 1);
        }
        if (length < 0) {
            if (errno == ENODATA) continue; // removed meanwhile
            code = errno;
            return false;
        }
        if (::fsetxattr(to, attribute, value.data(), static_cast<size_t>(length), 0) != 0) {
            if (errno == EPERM || errno == EACCES || errno == ENOTSUP) continue;
            code = errno;
            return false;
        }
    }
    return true;
}

} // namespace

CheckedFileStream::CheckedFileStream(const char *path, bool openReadOnly) : mPath(path ? path : "") {
    if (!path) return;
    if (!openReadOnly) {
        mFd = OpenFile(path, O_RDWR);
        if (mFd >= 0) mReadOnly = false;
    }
    if (mFd < 0) mFd = OpenFile(path, O_RDONLY);
    if (mFd < 0) return;
    struct stat st;
    if (::fstat(mFd, &st) != 0) {
        recordFailure(errno);
        return;
    }
    resetView(static_cast<long>(st.st_size));
}

CheckedFileStream::~CheckedFileStream() {
    CloseFile(mFd);
}

bool CheckedFileStream::close() {
    commit();
    CloseFile(mFd);
    mFd = -1;
    return !failed();
}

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

void CheckedFileStream::resetView(long fileLength) {
    mCache.clear();
    mFileLength = fileLength;
    mLength = fileLength;
    mExtents.clear();
    if (fileLength > 0) mExtents.push_back({0, fileLength, Extent::Source::File, 0, nullptr});
    mChanged = false;
}

// ---- The view ---------------------------------------------------------------

bool CheckedFileStream::readFile(long offset, char *buffer, size_t count) {
    if (count >= kReadAhead) return preadAll(offset, buffer, count);
    if (offset >= mCacheStart && offset + long(count) <= mCacheStart + long(mCache.size())) {
        std::memcpy(buffer, mCache.data() + (offset - mCacheStart), count);
        return true;
    }
    // At least what was asked for, more only as far as the file reaches.
    const size_t ahead = static_cast<size_t>(
        std::max<long>(long(count), std::min<long>(long(kReadAhead), mFileLength - offset)));
    mCache.resize(ahead);
    if (!preadAll(offset, mCache.data(), ahead)) {
        mCache.clear();
        return false;
    }
    mCacheStart = offset;
    std::memcpy(buffer, mCache.data(), count);
    return true;
}

bool CheckedFileStream::preadAll(long offset, char *buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(mFd, buffer + done, count - done, static_cast<off_t>(offset) + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            recordFailure(errno);
            return false;
        }
        if (n == 0) {
            // The file was cut short by someone else.
            recordFailure(EIO);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

size_t CheckedFileStream::extentAt(long offset) const {
    auto it = std::upper_bound(mExtents.begin(), mExtents.end(), offset,
                               [](long value, const Extent &e) { return value < e.start; });
    return static_cast<size_t>(it - mExtents.begin()) - 1;
}

size_t CheckedFileStream::readView(long offset, char *buffer, size_t count) {
    if (offset >= mLength || count == 0) return 0;
    count = static_cast<size_t>(std::min<long>(static_cast<long>(count), mLength - offset));
    size_t done = 0;
    for (size_t k = extentAt(offset); done < count && k < mExtents.size(); ++k) {
        const Extent &e = mExtents[k];
        const long within = offset + static_cast<long>(done) - e.start;
        const size_t n = static_cast<size_t>(std::min<long>(e.length - within, long(count - done)));
        switch (e.source) {
        case Extent::Source::File:
            if (!readFile(e.offset + within, buffer + done, n)) return done;
            break;
        case Extent::Source::Data:
            std::memcpy(buffer + done, e.data->data() + e.offset + within, n);
            break;
        case Extent::Source::Zero:
            std::memset(buffer + done, 0, n);
            break;
        }
        done += n;
    }
    return done;
}

size_t CheckedFileStream::splitAt(long offset) {
    if (offset >= mLength) return mExtents.size();
    const size_t k = extentAt(offset);
    if (mExtents[k].start == offset) return k;
    Extent tail = mExtents[k];
    const long head = offset - tail.start;
    tail.start = offset;
    tail.length -= head;
    if (tail.source != Extent::Source::Zero) tail.offset += head;
    mExtents[k].length = head;
    mExtents.insert(mExtents.begin() + static_cast<long>(k) + 1, std::move(tail));
    return k + 1;
}

void CheckedFileStream::replaceRange(long at, long count, const TagLib::ByteVector &data) {
    const size_t first = splitAt(at);
    const size_t last = splitAt(at + count);
    mExtents.erase(mExtents.begin() + static_cast<long>(first), mExtents.begin() + static_cast<long>(last));
    const long added = static_cast<long>(data.size());
    size_t after = first;
    if (added > 0) {
        Extent piece{at, added, Extent::Source::Data, 0,
                     std::make_shared<const std::string>(data.data(), data.size())};
        mExtents.insert(mExtents.begin() + static_cast<long>(first), std::move(piece));
        after = first + 1;
    }
    const long shift = added - count;
    if (shift != 0) {
        for (size_t k = after; k < mExtents.size(); ++k)
            mExtents[k].start += shift;
    }
    mLength += shift;
    mChanged = true;
    mergeAround(first, after);
}

void CheckedFileStream::mergeAround(size_t first, size_t last) {
    // Joins each extent in [first - 1, last] with the one after it where
    // they continue each other.
    size_t k = first > 0 ? first - 1 : 0;
    size_t end = std::min(last + 1, mExtents.size());
    while (k + 1 < end) {
        Extent &a = mExtents[k];
        const Extent &b = mExtents[k + 1];
        bool joined = false;
        if (a.source == b.source) {
            switch (a.source) {
            case Extent::Source::File:
                joined = a.offset + a.length == b.offset;
                break;
            case Extent::Source::Zero:
                joined = true;
                break;
            case Extent::Source::Data:
                if (a.data == b.data && a.offset + a.length == b.offset) {
                    joined = true;
                } else if (a.length + b.length <= kJoinLimit) {
                    auto both = std::make_shared<std::string>();
                    both->reserve(static_cast<size_t>(a.length + b.length));
                    both->append(a.data->data() + a.offset, static_cast<size_t>(a.length));
                    both->append(b.data->data() + b.offset, static_cast<size_t>(b.length));
                    a.data = std::move(both);
                    a.offset = 0;
                    joined = true;
                }
                break;
            }
        }
        if (joined) {
            a.length += b.length;
            mExtents.erase(mExtents.begin() + static_cast<long>(k) + 1);
            --end;
        } else {
            ++k;
        }
    }
}

void CheckedFileStream::extendTo(long length) {
    if (length <= mLength) return;
    mExtents.push_back({mLength, length - mLength, Extent::Source::Zero, 0, nullptr});
    mLength = length;
    mChanged = true;
    mergeAround(mExtents.size() - 1, mExtents.size() - 1);
}

void CheckedFileStream::writeView(long at, const TagLib::ByteVector &data) {
    // Writing nothing past the end does not lengthen a file.
    if (data.isEmpty()) return;
    extendTo(at);
    const long count = std::min(static_cast<long>(data.size()), mLength - at);
    replaceRange(at, count, data);
}

void CheckedFileStream::cutTo(long length) {
    if (length < mLength)
        replaceRange(length, mLength - length, TagLib::ByteVector());
    else
        extendTo(length);
}

// ---- TagLib's stream --------------------------------------------------------

TagLib::FileName CheckedFileStream::name() const {
    return mPath.c_str();
}

TagLib::ByteVector CheckedFileStream::readBlock(unsigned long length) {
    if (mFd < 0 || length == 0 || mPosition >= mLength) return TagLib::ByteVector();
    length = std::min(length, static_cast<unsigned long>(mLength - mPosition));
    length = std::min<unsigned long>(length, UINT_MAX);
    TagLib::ByteVector block(static_cast<unsigned int>(length), '\0');
    const size_t done = readView(mPosition, block.data(), length);
    block.resize(static_cast<unsigned int>(done));
    mPosition += static_cast<long>(done);
    return block;
}

void CheckedFileStream::writeBlock(const TagLib::ByteVector &data) {
    if (!canChange()) return;
    if (data.isEmpty()) return;
    if (LONG_MAX - mPosition < static_cast<long>(data.size())) {
        recordFailure(EFBIG);
        return;
    }
    writeView(mPosition, data);
    mPosition += static_cast<long>(data.size());
}

void CheckedFileStream::insert(const TagLib::ByteVector &data, unsigned long start, unsigned long replace) {
    if (!canChange()) return;
    if (!FitsLong(start) || !FitsLong(replace) || static_cast<unsigned long>(LONG_MAX) - start < replace ||
        static_cast<unsigned long>(LONG_MAX - static_cast<long>(start + replace)) < data.size()) {
        recordFailure(EFBIG);
        return;
    }
    const long at = static_cast<long>(start);
    const long replaced = static_cast<long>(replace);
    const long size = static_cast<long>(data.size());

    if (size <= replaced) {
        writeView(at, data);
        mPosition = at + size;
        if (size < replaced) removeBlock(start + data.size(), replace - data.size());
        return;
    }

    // Growing: the rest of the view after the replaced bytes moves up.
    extendTo(at);
    replaceRange(at, std::min(replaced, mLength - at), data);
    mPosition = mLength;
}

void CheckedFileStream::removeBlock(unsigned long start, unsigned long length) {
    if (!canChange()) return;
    if (!FitsLong(start) || !FitsLong(length) || static_cast<unsigned long>(LONG_MAX) - start < length) {
        recordFailure(EFBIG);
        return;
    }
    const long at = static_cast<long>(start);
    const long removed = static_cast<long>(length);
    // As with TagLib's FileStream, a start past the end lengthens the file to
    // that start.
    if (at + removed < mLength) {
        if (removed > 0) replaceRange(at, removed, TagLib::ByteVector());
    } else {
        cutTo(at);
    }
    mPosition = mLength;
}

bool CheckedFileStream::readOnly() const {
    return mReadOnly;
}

bool CheckedFileStream::isOpen() const {
    return mFd >= 0;
}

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
        base = mLength;
        break;
    }
    long target = 0;
    // A position before the start, or one that overflows, leaves the
    // position as it was.
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return;
    mPosition = target;
}

void CheckedFileStream::clear() {}

long CheckedFileStream::tell() const {
    return mFd >= 0 ? mPosition : 0;
}

long CheckedFileStream::length() {
    return mFd >= 0 ? mLength : 0;
}

void CheckedFileStream::truncate(long length) {
    if (!canChange()) return;
    if (length < 0) {
        recordFailure(EINVAL);
        return;
    }
    cutTo(length);
}

// ---- Commit -----------------------------------------------------------------

bool CheckedFileStream::commit() {
    if (mFailed) return false;
    mCommitFailed = false;
    mFailureCode = 0;
    if (!mChanged) return true;
    const bool committed = commitChanges();
    mCache.clear();
    if (committed) return true;
    // The file is as it was and the view still matches what TagLib made of
    // it, so a later commit may try again.
    mFailed = false;
    mCommitFailed = true;
    return false;
}

bool CheckedFileStream::commitChanges() {
    if (!canChange()) return false;
    struct stat st;
    if (::fstat(mFd, &st) != 0) {
        recordFailure(errno);
        return false;
    }
    // A device or a pipe cannot be replaced, and its length means nothing.
    if (!S_ISREG(st.st_mode)) {
        recordFailure(EINVAL);
        return false;
    }
    // The path must still name the file that was read, with the length it
    // had: otherwise someone else changed or replaced it meanwhile.
    struct stat named;
    if (::stat(mPath.c_str(), &named) != 0) {
        recordFailure(errno);
        return false;
    }
    if (st.st_dev != named.st_dev || st.st_ino != named.st_ino ||
        static_cast<long>(st.st_size) != mFileLength) {
        recordFailure(ESTALE);
        return false;
    }
    const bool done = fitsInPlace() ? commitInPlace() : commitToNewFile();
    if (!done) return false;
    resetView(mLength);
    return true;
}

bool CheckedFileStream::fitsInPlace() const {
    if (mLength != mFileLength) return false;
    for (const Extent &e : mExtents) {
        if (e.source == Extent::Source::File && e.offset != e.start) return false;
    }
    return true;
}

bool CheckedFileStream::commitInPlace() {
    // The ranges that differ from the file, with the file's bytes kept so
    // that a write failing midway can be undone.
    struct Change {
        long offset;
        std::string old;
        std::string now;
    };
    std::vector<Change> changes;
    std::string old;
    std::string now;
    for (const Extent &e : mExtents) {
        if (e.source == Extent::Source::File) continue;
        for (long at = e.start; at < e.start + e.length;) {
            const size_t n = static_cast<size_t>(std::min<long>(e.start + e.length - at, long(kBlockSize)));
            old.resize(n);
            now.resize(n);
            if (!readFile(at, old.data(), n)) return false;
            if (readView(at, now.data(), n) != n) {
                recordFailure(EIO);
                return false;
            }
            if (old != now) {
                if (!changes.empty() && changes.back().offset + long(changes.back().now.size()) == at) {
                    changes.back().old += old;
                    changes.back().now += now;
                } else {
                    changes.push_back({at, old, now});
                }
            }
            at += static_cast<long>(n);
        }
    }
    if (changes.empty()) return true;

    int code = 0;
    size_t written = 0;
    bool ok = true;
    for (; written < changes.size() && ok; ++written)
        ok = WriteAll(mFd, changes[written].offset, changes[written].now.data(), changes[written].now.size(),
                      code);
    if (ok) ok = SyncFile(mFd, code);
    if (ok) return true;
    // Put back what was written (the last one perhaps in part).
    int ignored = 0;
    for (size_t k = 0; k < written; ++k)
        WriteAll(mFd, changes[k].offset, changes[k].old.data(), changes[k].old.size(), ignored);
    SyncFile(mFd, ignored);
    recordFailure(code);
    return false;
}

bool CheckedFileStream::writeViewTo(int fd) {
    std::vector<char> buffer;
    int code = 0;
    for (const Extent &e : mExtents) {
        switch (e.source) {
        case Extent::Source::Data:
            if (!WriteAll(fd, e.start, e.data->data() + e.offset, static_cast<size_t>(e.length), code)) {
                recordFailure(code);
                return false;
            }
            break;
        case Extent::Source::Zero:
            // The new file reads zeros where nothing was written.
            break;
        case Extent::Source::File: {
            loff_t from = e.offset;
            loff_t to = e.start;
            long left = e.length;
            bool copied = true;
            while (left > 0) {
                const ssize_t n = ::copy_file_range(mFd, &from, fd, &to, static_cast<size_t>(left), 0);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                    copied = false;
                    break;
                }
                if (n < 0) {
                    recordFailure(errno);
                    return false;
                }
                if (n == 0) {
                    recordFailure(EIO); // the file was cut short
                    return false;
                }
                left -= static_cast<long>(n);
            }
            if (copied) break;
            // Copied through memory where the kernel cannot.
            buffer.resize(kBlockSize);
            for (long done = e.length - left; done < e.length;) {
                const size_t n = static_cast<size_t>(std::min<long>(e.length - done, long(kBlockSize)));
                if (!readFile(e.offset + done, buffer.data(), n)) return false;
                if (!WriteAll(fd, e.start + done, buffer.data(), n, code)) {
                    recordFailure(code);
                    return false;
                }
                done += static_cast<long>(n);
            }
            break;
        }
        }
    }
    // The view may end in zeros that no write reached.
    int rc;
    do {
        rc = ::ftruncate(fd, static_cast<off_t>(mLength));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        recordFailure(errno);
        return false;
    }
    return true;
}

bool CheckedFileStream::commitToNewFile() {
    // The file itself, not a link to it, is replaced.
    char *resolved = ::realpath(mPath.c_str(), nullptr);
    if (!resolved) {
        recordFailure(errno);
        return false;
    }
    const std::string real(resolved);
    std::free(resolved);
    struct stat st;
    if (::fstat(mFd, &st) != 0) {
        recordFailure(errno);
        return false;
    }
    const size_t slash = real.rfind('/');
    const std::string folder = slash == 0 ? "/" : real.substr(0, slash);
    const std::string base = real.substr(slash + 1);

    const int dirFd = OpenFile(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dirFd < 0) {
        recordFailure(errno);
        return false;
    }
    std::string tempName;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        if (!TemporaryName(base, tempName)) {
            recordFailure(errno);
            CloseFile(dirFd);
            return false;
        }
        do {
            fd = ::openat(dirFd, tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        recordFailure(errno);
        CloseFile(dirFd);
        return false;
    }

    int code = 0;
    bool ok = writeViewTo(fd);
    if (ok) {
        // The owner where allowed, else at least the group; chown may clear
        // the set-id bits, so the mode comes after it.
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)!::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
        if (::fchmod(fd, st.st_mode & 07777) != 0) code = errno;
        ok = code == 0 && CopyAttributes(mFd, fd, code) && SyncFile(fd, code);
        if (ok && ::renameat(dirFd, tempName.c_str(), dirFd, base.c_str()) != 0) {
            code = errno;
            ok = false;
        }
        if (!ok) recordFailure(code);
    }
    if (!ok) {
        CloseFile(fd);
        ::unlinkat(dirFd, tempName.c_str(), 0);
        CloseFile(dirFd);
        return false;
    }
    // The new file is complete and in place; a folder that cannot be synced
    // does not undo that.
    int ignored = 0;
    SyncFile(dirFd, ignored);
    CloseFile(dirFd);
    CloseFile(mFd);
    mFd = fd;
    return true;
}

} // namespace vm
