/*
 * Holds edits to a file in memory as an ordered list of extents and puts them on disk in one
 * commit. The change methods pass canChange, then reach replaceRange or extendTo, which edit
 * mExtents and mLength and set mChanged; reads walk the same extents and go to the descriptor for
 * bytes that are still the file's own. Those reads leave hashes in mReads, which a commit checks
 * under a lock before keepRoom settles the layout and commitInPlace or CommitContent writes it.
 * Extents must cover 0 to mLength without gap or overlap, since the lookups by offset rely on it.
 */
#include "Platform/System/CheckedFileStream.h"

#include "Platform/System/ByteHash.h"
#include "Platform/System/FileCommit.h"
#include "Platform/System/RoomKeeper.h"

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
// Reads recorded for the check at commit; past that only the file's size
// and time are checked.
constexpr size_t kMaxTrackedReads = 1u << 14;
// A head tag up to this size may be padded to its old room.
constexpr long kMaxPaddedHead = 64l << 20;

// On failure errno is still that of open, which the constructor keeps as mWriteOpenError.
int OpenFile(const char *path, int flags) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// TagLib hands over unsigned positions while the view counts in signed long, so a value must pass
// here before it is cast.
bool FitsLong(unsigned long value) {
    return value <= static_cast<unsigned long>(LONG_MAX);
}

void CloseFile(int fd) {
    // Linux releases the descriptor even when close is interrupted.
    if (fd >= 0) ::close(fd);
}

} // namespace

// A null path, or a file that opens neither way, leaves mFd at -1 and the view empty without
// recording a failure; isOpen tells. The reason for a refused write open is kept even when the
// read-only open then succeeds, so that canChange can report it. The fstat result becomes the
// state against which the first commit compares the file.
CheckedFileStream::CheckedFileStream(const char *path, bool openReadOnly) : mPath(path ? path : "") {
    if (!path) return;
    if (!openReadOnly) {
        mFd = OpenFile(path, O_RDWR);
        if (mFd >= 0)
            mReadOnly = false;
        else
            mWriteOpenError = errno;
    }
    if (mFd < 0) mFd = OpenFile(path, O_RDONLY);
    if (mFd < 0) return;
    if (::fstat(mFd, &mStat) != 0) {
        recordFailure(errno);
        return;
    }
    resetView(static_cast<long>(mStat.st_size));
}

CheckedFileStream::~CheckedFileStream() {
    CloseFile(mFd);
}

// The descriptor is closed even when the commit fails, and the changes can then no longer reach
// the file. Setting mFd to -1 keeps the destructor from closing the same number twice.
bool CheckedFileStream::close() {
    commit();
    CloseFile(mFd);
    mFd = -1;
    return !failed();
}

// The first failure wins: later ones are mostly its consequences and do not replace its code. A
// code of 0 becomes EIO, so a recorded failure has a nonzero code.
void CheckedFileStream::recordFailure(int code) {
    if (!mFailed) mFailureCode = code ? code : EIO;
    mFailed = true;
}

// Asking is not free of effect: on a closed or read-only stream it records a failure, and outside
// a commit that failure lasts. The code is the one the write open gave, such as EACCES, or EBADF
// when there is none.
bool CheckedFileStream::canChange() {
    if (mFailed) return false;
    if (mFd < 0 || mReadOnly) {
        recordFailure(mWriteOpenError ? mWriteOpenError : EBADF);
        return false;
    }
    return true;
}

// Starts the view over as one extent that shows the file unchanged. An empty file gets no extent
// at all, so zero-length extents do not arise here. mPosition is left alone, because TagLib may go
// on reading after a commit.
void CheckedFileStream::resetView(long fileLength) {
    mCache.clear();
    mFileLength = fileLength;
    mLength = fileLength;
    mExtents.clear();
    mReads.clear();
    if (fileLength > 0) mExtents.push_back({0, fileLength, Extent::Source::File, 0, nullptr});
    mChanged = false;
}

// ---- The view ---------------------------------------------------------------

bool CheckedFileStream::readFile(long offset, char *buffer, size_t count) {
    // Long reads bypass the window and leave it as it is.
    if (count >= kReadAhead) return preadAll(offset, buffer, count);
    if (offset >= mCacheStart && offset + long(count) <= mCacheStart + long(mCache.size())) {
        std::memcpy(buffer, mCache.data() + (offset - mCacheStart), count);
        return true;
    }
    // At least what was asked for, more only as far as the file reaches.
    const size_t ahead = static_cast<size_t>(
        std::max<long>(long(count), std::min<long>(long(kReadAhead), mFileLength - offset)));
    // With 10 bytes asked at offset 100 of a 1000-byte file, the window takes the 900 bytes that
    // are left; in a large file it takes 16384. preadAll therefore records and hashes the whole
    // window, not just the 10 bytes.
    mCache.resize(ahead);
    if (!preadAll(offset, mCache.data(), ahead)) {
        // A window filled in part must not answer a later read.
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
    // Tracking is off during a commit, whose own reads say nothing about what TagLib based its
    // changes on. A read that repeats the last one with the same bytes is not recorded again.
    if (mTrackReads) {
        if (mReads.size() < kMaxTrackedReads) {
            const uint64_t hash = HashBytes(buffer, count);
            if (mReads.empty() || mReads.back().offset != offset || mReads.back().count != count ||
                mReads.back().hash != hash)
                mReads.push_back({offset, count, hash});
        }
    }
    return true;
}

// Finds the last extent that starts at or before offset. With starts 0, 100 and 250, offset 120
// gives upper bound 2 and so index 1. The list must not be empty and offset must lie in the view,
// or the subtraction has no extent to land on.
size_t CheckedFileStream::extentAt(long offset) const {
    auto it = std::upper_bound(mExtents.begin(), mExtents.end(), offset,
                               [](long value, const Extent &e) { return value < e.start; });
    return static_cast<size_t>(it - mExtents.begin()) - 1;
}

size_t CheckedFileStream::readView(long offset, char *buffer, size_t count) {
    return readExtents(mExtents, mLength, offset, buffer, count, *this);
}

// Takes the list and its length as arguments so that the same walk serves the current view and the
// plan of a commit, which may be laid out differently. A result shorter than the clipped count
// means that a read from the file failed, and the failure is then already recorded.
size_t CheckedFileStream::readExtents(const std::vector<Extent> &extents, long length, long offset,
                                      char *buffer, size_t count, CheckedFileStream &self) {
    if (offset >= length || count == 0) return 0;
    count = static_cast<size_t>(std::min<long>(static_cast<long>(count), length - offset));
    size_t done = 0;
    auto it = std::upper_bound(extents.begin(), extents.end(), offset,
                               [](long value, const Extent &e) { return value < e.start; });
    for (size_t k = static_cast<size_t>(it - extents.begin()) - 1; done < count && k < extents.size(); ++k) {
        const Extent &e = extents[k];
        // This is above zero just in the first extent visited. Reading 80 bytes at 120 from
        // extents [100, 150) and [150, 300) takes 30 bytes from 20 within the first, then 50 from
        // the start of the second.
        const long within = offset + static_cast<long>(done) - e.start;
        const size_t n = static_cast<size_t>(std::min<long>(e.length - within, long(count - done)));
        switch (e.source) {
        case Extent::Source::File:
            if (!self.readFile(e.offset + within, buffer + done, n)) return done;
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

// Cuts an extent in two without changing what the view shows. An extent at 100 of length 50 with
// file offset 300, split at 120, becomes 20 bytes at offset 300 and 30 bytes at offset 320. Both
// halves of a Data extent share one string. Insertion makes indexes after the split stale.
size_t CheckedFileStream::splitAt(long offset) {
    if (offset >= mLength) return mExtents.size();
    const size_t k = extentAt(offset);
    if (mExtents[k].start == offset) return k;
    Extent tail = mExtents[k];
    const long head = offset - tail.start;
    tail.start = offset;
    tail.length -= head;
    // Zeros have no source position, so their offset stays 0.
    if (tail.source != Extent::Source::Zero) tail.offset += head;
    mExtents[k].length = head;
    mExtents.insert(mExtents.begin() + static_cast<long>(k) + 1, std::move(tail));
    return k + 1;
}

// The order of the two splits matters: the second can insert an extent at first or later, never
// before it, so first stays valid. With count 0 both give the same index and nothing is erased,
// which makes this an insertion; with empty data it is a removal.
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
    // Replacing 10 bytes by 14 moves the start of each later extent up by 4. Their source offsets
    // stay, since the bytes come from where they came from before.
    const long shift = added - count;
    if (shift != 0) {
        for (size_t k = after; k < mExtents.size(); ++k)
            mExtents[k].start += shift;
    }
    mLength += shift;
    mChanged = true;
    // The cuts may have parted extents that still continue each other, and the new piece may fit
    // onto its neighbour.
    mergeAround(first, after);
}

// After a join k stays where it is, so the grown extent is tried against its next neighbour too;
// end drops by one because the list got shorter. Joining the file's own ranges back together also
// gives keepRoom long runs to find.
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
                // Two halves of one string that still meet need no copy, whatever their size.
                if (a.data == b.data && a.offset + a.length == b.offset) {
                    joined = true;
                } else if (a.length + b.length <= kJoinLimit) {
                    // A new string is built instead of appending to the old one, because other
                    // extents may share that one. Just the parts in use are copied, so offset
                    // starts again at 0. kJoinLimit bounds what each join copies.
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

// Pads the view with zeros, as a file grows when written past its end. A length already reached
// changes nothing and does not set mChanged.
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
    // After this at lies within the view or at its end, as replaceRange requires.
    extendTo(at);
    // Only the part that overlaps the view is replaced; the rest lengthens it. In a view of 100
    // bytes, 20 bytes written at 90 replace 10 and the length becomes 110.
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
    // A ByteVector is sized here with an unsigned int, so a longer request is answered in part and
    // the caller reads on from the new position.
    length = std::min<unsigned long>(length, UINT_MAX);
    TagLib::ByteVector block(static_cast<unsigned int>(length), '\0');
    const size_t done = readView(mPosition, block.data(), length);
    block.resize(static_cast<unsigned int>(done));
    // The position moves by what was really read, so a failed read leaves it just after the last
    // good byte.
    mPosition += static_cast<long>(done);
    return block;
}

void CheckedFileStream::writeBlock(const TagLib::ByteVector &data) {
    if (!canChange()) return;
    if (data.isEmpty()) return;
    // Tested by subtraction, since the sum itself could overflow. Once it passes, the end of the
    // write fits in a long.
    if (LONG_MAX - mPosition < static_cast<long>(data.size())) {
        recordFailure(EFBIG);
        return;
    }
    writeView(mPosition, data);
    mPosition += static_cast<long>(data.size());
}

void CheckedFileStream::insert(const TagLib::ByteVector &data, unsigned long start, unsigned long replace) {
    if (!canChange()) return;
    // Each test makes the next one sound: start and replace fit alone, then their sum fits, and
    // then there is room for data after that sum.
    if (!FitsLong(start) || !FitsLong(replace) || static_cast<unsigned long>(LONG_MAX) - start < replace ||
        static_cast<unsigned long>(LONG_MAX - static_cast<long>(start + replace)) < data.size()) {
        recordFailure(EFBIG);
        return;
    }
    const long at = static_cast<long>(start);
    const long replaced = static_cast<long>(replace);
    const long size = static_cast<long>(data.size());

    // Replacing 10 bytes at 100 by 4 writes 100 to 103 and removes 104 to 109. The position is
    // then the end of the view, as removeBlock leaves it; with equal sizes it is just after the
    // new bytes.
    if (size <= replaced) {
        writeView(at, data);
        mPosition = at + size;
        if (size < replaced) removeBlock(start + data.size(), replace - data.size());
        return;
    }

    // Growing: the rest of the view after the replaced bytes moves up.
    extendTo(at);
    // The replaced range is clipped at the end of the view, so a replace that reaches past it
    // appends the remainder of data.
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
        // Removing nothing inside the view leaves its bytes alone, yet the position still moves to
        // the end below.
        if (removed > 0) replaceRange(at, removed, TagLib::ByteVector());
    } else {
        // A range that reaches the end is a cut at its start: in a view of 100 bytes, removing 50
        // from 80 leaves 80.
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
    // A position past the end is allowed: reads there give nothing, and a write first fills the
    // gap with zeros.
    mPosition = target;
}

// Does nothing, so a recorded failure outlives it.
void CheckedFileStream::clear() {}

long CheckedFileStream::tell() const {
    return mFd >= 0 ? mPosition : 0;
}

long CheckedFileStream::length() {
    return mFd >= 0 ? mLength : 0;
}

// A negative length counts as a failure that lasts, not as a request to ignore.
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
    // A failed read or refused change stays for good, while the outcome of the previous commit is
    // cleared just below. During commitChanges mFailed also serves to carry the commit's own
    // failure, which is turned into mCommitFailed at the end.
    if (mFailed) return false;
    mCommitFailed = false;
    mFailureCode = 0;
    if (!mChanged) return true;
    mTrackReads = false;
    const bool committed = commitChanges();
    mTrackReads = true;
    // The window may hold bytes from before the write, or from a write that was undone.
    mCache.clear();
    if (committed) return true;
    // The file is as it was and the view still matches what TagLib made of
    // it, so a later commit may try again.
    mFailed = false;
    mCommitFailed = true;
    return false;
}

// Reads with pread directly, because the read-ahead window would answer with the old bytes and
// preadAll would record a failure. An error or an early end counts as a change, and the caller
// reports it as ESTALE.
bool CheckedFileStream::readsUnchanged() {
    std::vector<char> buffer;
    for (const Read &read : mReads) {
        buffer.resize(read.count);
        size_t done = 0;
        while (done < read.count) {
            const ssize_t n = ::pread(mFd, buffer.data() + done, read.count - done,
                                      static_cast<off_t>(read.offset) + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        if (HashBytes(buffer.data(), read.count) != read.hash) return false;
    }
    return true;
}

// Zero and Data extents do not matter here: they are new content. Inserting one byte at the head
// moves the file's range from start 0 to 1 while its offset stays 0, and the answer is false.
bool CheckedFileStream::keepsBytesInPlace(const std::vector<Extent> &extents) {
    for (const Extent &e : extents) {
        if (e.source == Extent::Source::File && e.offset != e.start) return false;
    }
    return true;
}

// On false plan is simply the view and room is not to be used. On true plan is head with padding,
// file bytes at their old offsets, and tail; the view itself is not touched.
bool CheckedFileStream::keepRoom(std::vector<Extent> &plan, RoomPlan &room) {
    plan = mExtents;
    if (mLength >= mFileLength || mExtents.empty()) return false;
    // The audio: the longest run of the file's own bytes, moved down by as
    // much as the head shrank. Before it the head tag, after it what the
    // file ends with (an ID3v1 or APE tag, say), which stays at the end.
    size_t longest = mExtents.size();
    for (size_t k = 0; k < mExtents.size(); ++k) {
        const Extent &e = mExtents[k];
        if (e.source == Extent::Source::File && e.offset > e.start &&
            (longest == mExtents.size() || e.length > mExtents[longest].length))
            longest = k;
    }
    // No range moved down, so there is no freed room to fill.
    if (longest == mExtents.size()) return false;
    // If the bytes at 4096 in the file now show at 1000, shift is 3096, the number of bytes the
    // padding has to make up.
    const long shift = mExtents[longest].offset - mExtents[longest].start;
    size_t first = longest, last = longest;
    auto continues = [&](const Extent &a, const Extent &b) {
        return b.source == Extent::Source::File && b.offset - b.start == shift &&
               a.offset + a.length == b.offset;
    };
    // The run may be in several extents; neighbours belong to it when they have the same shift and
    // follow on in the file without a gap.
    while (first > 0 && continues(mExtents[first - 1], mExtents[first]))
        --first;
    while (last + 1 < mExtents.size() && continues(mExtents[last], mExtents[last + 1]))
        ++last;
    room.viewStart = mExtents[first].start;
    room.viewEnd = mExtents[last].start + mExtents[last].length;
    room.fileStart = room.viewStart + shift;
    room.fileEnd = room.viewEnd + shift;
    const long tail = mLength - room.viewEnd;
    // With nothing before the run there is no head to pad. The limits bound what is held in
    // memory, since head and tail are both read whole.
    if (room.viewStart <= 0 || room.fileStart > kMaxPaddedHead || tail > kMaxPaddedHead) return false;
    room.head.assign(static_cast<size_t>(room.viewStart), '\0');
    std::string after(static_cast<size_t>(tail), '\0');
    if (readView(0, room.head.data(), room.head.size()) != room.head.size() ||
        readView(room.viewEnd, after.data(), after.size()) != after.size())
        return false;
    // A copy is padded, because room.head must stay as TagLib wrote it for the view after the
    // commit. If padding cannot be done, plan still holds the view and the commit goes on with
    // that.
    std::string padded = room.head;
    if (!PadHeadToRoom(padded, static_cast<size_t>(room.fileStart))) return false;
    // With a head of 1000 bytes padded to 4096, 50000 bytes of audio and a tail of 128, the file
    // is 54224 bytes long while the view has 51128.
    room.length = room.fileEnd + tail;
    plan.clear();
    plan.push_back(
        {0, room.fileStart, Extent::Source::Data, 0, std::make_shared<const std::string>(std::move(padded))});
    plan.push_back(
        {room.fileStart, room.fileEnd - room.fileStart, Extent::Source::File, room.fileStart, nullptr});
    if (tail > 0)
        plan.push_back({room.fileEnd, tail, Extent::Source::Data, 0,
                        std::make_shared<const std::string>(std::move(after))});
    return true;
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
    // Taken before the checks and held until the return, so that another save which takes the same
    // lock cannot come between the check and the write.
    const CommitLock lock(mFd);
    // The path must still name the file that was read, as it was read:
    // otherwise another save came between, and this one would undo it.
    if (!StillTheSameFile(mFd, mPath, mStat) || static_cast<long>(st.st_size) != mFileLength ||
        !readsUnchanged()) {
        if (!mFailed) recordFailure(ESTALE);
        return false;
    }

    std::vector<Extent> plan;
    RoomPlan room;
    const bool padded = keepRoom(plan, room);
    const long planLength = padded ? room.length : mLength;
    bool done = false;
    // With length and kept bytes unchanged, comparing and overwriting blocks is enough. A padded
    // head commonly ends up here when the tail keeps its size.
    if (planLength == mFileLength && keepsBytesInPlace(plan)) {
        RemoveCommitLeftover(mPath);
        done = commitInPlace(plan);
    } else {
        // The bytes before the first extent that is new or moved are the same in the file and the
        // plan. If the file's first 500 bytes stay and new data follows, sameUpTo is 500. With no
        // such extent it is the whole plan.
        long sameUpTo = planLength;
        for (const Extent &e : plan) {
            if (e.source != Extent::Source::File || e.offset != e.start) {
                sameUpTo = e.start;
                break;
            }
        }
        NewContent content;
        content.length = static_cast<uint64_t>(planLength);
        content.sameUpTo = static_cast<uint64_t>(std::min(sameUpTo, mFileLength));
        // The lambda holds plan and sameUpTo by reference, so it may be called just while
        // CommitContent runs. fresh tells it whether to write everything or skip what is already
        // in place.
        content.write = [&](int to, const OriginalBytes &from, bool fresh) {
            return writeExtentsTo(plan, planLength, to, from, fresh, sameUpTo);
        };
        const CommitResult result = CommitContent(mFd, mPath, content, keepsBytesInPlace(plan));
        if (result.code != 0) {
            recordFailure(result.code);
            return false;
        }
        // The stream must go on with the new descriptor, since the old one refers to the file that
        // was replaced and the offsets of the next view count in the new one.
        if (result.newFd >= 0) {
            CloseFile(mFd);
            mFd = result.newFd;
        }
        done = true;
    }
    if (!done) return false;
    ::fstat(mFd, &mStat);
    // Without padding the disk now holds exactly the view, so it can start over as one extent.
    // mStat has been renewed first, or the next commit would take this save for someone else's.
    if (!padded) {
        resetView(mLength);
        return true;
    }
    // TagLib goes on with the head it wrote, short of the padding on disk;
    // the file's bytes after the room are where they were, and what the view
    // ends with is on disk after them.
    const long tail = mLength - room.viewEnd;
    // mLength stays that of the view, so from here on the two lengths differ by the padding.
    mFileLength = room.length;
    mCache.clear();
    mReads.clear();
    mExtents.clear();
    mExtents.push_back({0, room.viewStart, Extent::Source::Data, 0,
                        std::make_shared<const std::string>(std::move(room.head))});
    // The offset stays above the start here, so a later commit in which the view is still shorter
    // than the file can find this run again in keepRoom and pad the head to the same room.
    mExtents.push_back(
        {room.viewStart, room.fileEnd - room.fileStart, Extent::Source::File, room.fileStart, nullptr});
    if (tail > 0) mExtents.push_back({room.viewEnd, tail, Extent::Source::File, room.fileEnd, nullptr});
    mChanged = false;
    return true;
}

// Works in two passes: it first collects the differing blocks, then writes them. A failure in the
// first pass leaves the disk untouched. The plan must have the file's length and keep the file's
// bytes at their offsets, which is why File extents are skipped.
bool CheckedFileStream::commitInPlace(const std::vector<Extent> &plan) {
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
    for (const Extent &e : plan) {
        if (e.source == Extent::Source::File) continue;
        for (long at = e.start; at < e.start + e.length;) {
            // An extent of 150000 bytes is compared as 65536, 65536 and 18928. One differing byte
            // puts its whole block among the changes.
            const size_t n = static_cast<size_t>(std::min<long>(e.start + e.length - at, long(kBlockSize)));
            old.resize(n);
            now.resize(n);
            if (!readFile(at, old.data(), n)) return false;
            if (readExtents(plan, mFileLength, at, now.data(), n, *this) != n) {
                recordFailure(EIO);
                return false;
            }
            if (old != now) {
                // Blocks that follow each other become one change and so one write.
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
    // The content is the same after all, so the file is not written and keeps its modification
    // time.
    if (changes.empty()) return true;

    int code = 0;
    size_t written = 0;
    bool ok = true;
    // The increment also runs after a failed write, so written includes that change: if the third
    // of five fails, written is 3 and the first three are put back.
    for (; written < changes.size() && ok; ++written)
        ok = WriteAllAt(mFd, static_cast<uint64_t>(changes[written].offset), changes[written].now.data(),
                        changes[written].now.size(), code);
    // Data that did not reach the disk counts as not written, so a failed sync undoes all the
    // changes as well.
    if (ok) ok = (code = SyncFile(mFd)) == 0;
    if (ok) return true;
    // Put back what was written (the last one perhaps in part).
    int ignored = 0;
    for (size_t k = 0; k < written; ++k)
        WriteAllAt(mFd, static_cast<uint64_t>(changes[k].offset), changes[k].old.data(),
                   changes[k].old.size(), ignored);
    (void)SyncFile(mFd);
    // Reports the failure that started the undoing; errors while putting bytes back go to ignored
    // and do not hide it.
    recordFailure(code);
    return false;
}

// Answers 0 or the code of the first failure and records nothing itself; the result goes back
// through the content.write callback, and commitChanges records what CommitContent reports.
int CheckedFileStream::writeExtentsTo(const std::vector<Extent> &plan, long length, int fd,
                                      const OriginalBytes &from, bool fresh, long sameUpTo) {
    std::string zeros;
    int code = 0;
    for (const Extent &e : plan) {
        // In place, the file's bytes before sameUpTo and those that stay at
        // their offsets are already there.
        if (!fresh &&
            (e.start + e.length <= sameUpTo || (e.source == Extent::Source::File && e.offset == e.start)))
            continue;
        switch (e.source) {
        case Extent::Source::Data:
            if (!WriteAllAt(fd, static_cast<uint64_t>(e.start), e.data->data() + e.offset,
                            static_cast<size_t>(e.length), code))
                return code;
            break;
        case Extent::Source::Zero:
            // A new file reads zeros where nothing was written.
            if (fresh) break;
            // One block of zeros is reused for the whole range, so a long gap does not need as
            // much memory. In place they must be written, since the file may hold other bytes
            // there.
            zeros.assign(static_cast<size_t>(std::min<long>(e.length, long(kBlockSize))), '\0');
            for (long done = 0; done < e.length;) {
                const size_t n = static_cast<size_t>(std::min<long>(e.length - done, long(kBlockSize)));
                if (!WriteAllAt(fd, static_cast<uint64_t>(e.start + done), zeros.data(), n, code))
                    return code;
                done += static_cast<long>(n);
            }
            break;
        // start is where the bytes go and offset where the file had them before the commit, so
        // they are fetched through from and not read back from fd.
        case Extent::Source::File:
            if ((code = from.copyTo(fd, static_cast<uint64_t>(e.start), static_cast<uint64_t>(e.offset),
                                    static_cast<uint64_t>(e.length), fresh)))
                return code;
            break;
        }
    }
    (void)length;
    return 0;
}

} // namespace vm
