#pragma once

// A TagLib stream on a file named by a path whose changes reach the disk all
// at once, or not at all.
//
// TagLib rewrites a file in place: a save cut short by a full disk, the file
// size limit or an I/O error leaves a damaged file. This stream keeps the
// changes TagLib makes (writeBlock, insert, removeBlock, truncate) in memory
// as a view of the file: a list of extents, each a range of the file as
// opened, new bytes, or zeros. Reads, seek, tell and length see that view,
// so TagLib works as on a real file, and nothing is written until commit():
//
// - with no change, nothing is written;
// - when every byte of the file that the view keeps stays where it is (a tag
//   rewritten within its own room, or one at the end that grows or shrinks),
//   only the bytes that differ are written in place and the length set;
// - a tag at the head of the file (ID3v2, FLAC's metadata blocks) that
//   shrinks keeps its room as padding, so that it is written in place too;
// - otherwise the whole view goes to the file by the road that keeps the
//   file's identity (FileCommit.h): a new file renamed over it where that
//   new file can be the file's equal, else in place after checking the size
//   limit and the room it needs, undone when a write fails.
//
// A commit locks the file (flock) and checks that the path still names the
// file that was read, with its size and modification time and the bytes the
// stream read from it: when another save came between, the commit fails
// (ESTALE) and writes nothing.
//
// A commit that fails leaves the file as it was and records why; the view
// keeps the changes, and a later commit tries again. After a commit that
// succeeds the stream goes on over the file as it now is. A read that fails
// or a change the stream cannot take (closed, read-only, out of range) makes
// the view unsure: the stream then takes no further change and every later
// commit fails.
//
// Otherwise it behaves as TagLib::FileStream: opened for reading and writing
// unless asked for read-only, falling back to read-only when the file cannot
// be written; the same results for seek, tell, length, insert, removeBlock
// and truncate.

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <taglib/tbytevector.h>
#include <taglib/tiostream.h>

namespace vm {

class OriginalBytes;

class CheckedFileStream : public TagLib::IOStream {
public:
    explicit CheckedFileStream(const char *path, bool openReadOnly = false);
    // Closes the file; changes not committed are dropped.
    ~CheckedFileStream() override;

    CheckedFileStream(const CheckedFileStream &) = delete;
    CheckedFileStream &operator=(const CheckedFileStream &) = delete;

    TagLib::FileName name() const override;
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector &data) override;
    void insert(const TagLib::ByteVector &data, unsigned long start = 0, unsigned long replace = 0) override;
    void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
    bool readOnly() const override;
    bool isOpen() const override;
    void seek(long offset, Position p = Beginning) override;
    void clear() override;
    long tell() const override;
    long length() override;
    void truncate(long length) override;

    // True once a read failed or a change was asked of a stream that cannot
    // make it (closed, read-only, out of range), and while the last commit
    // stands failed.
    bool failed() const { return mFailed || mCommitFailed; }
    // The errno of that failure; 0 when there is none.
    int failureCode() const { return mFailureCode; }
    // True when changes wait for a commit.
    bool hasChanges() const { return mChanged; }
    // Why the file could not be opened for writing (EACCES, EROFS, ...); 0
    // when it was, or when read-only was asked for.
    int writeOpenError() const { return mWriteOpenError; }

    // Puts the pending changes into the file (see above). Answers !failed().
    bool commit();
    // Commits, then closes the file. Answers !failed().
    bool close();

private:
    struct Extent {
        enum class Source : unsigned char { File, Data, Zero };
        long start = 0; // in the view
        long length = 0;
        Source source = Source::Zero;
        long offset = 0; // in the file or in data
        std::shared_ptr<const std::string> data;
    };

    void recordFailure(int code);
    // False (recording why when it is new) when the view cannot be changed.
    bool canChange();
    void resetView(long fileLength);

    // Reads up to count bytes of the view at offset, fewer only at its end.
    size_t readView(long offset, char *buffer, size_t count);
    bool readFile(long offset, char *buffer, size_t count);
    // Reads straight from the file, count bytes exactly.
    bool preadAll(long offset, char *buffer, size_t count);
    size_t extentAt(long offset) const;
    // Index of the extent that starts at offset (splitting one), or the
    // number of extents for the end of the view.
    size_t splitAt(long offset);
    // Replaces [at, at + count) of the view, which must lie within it.
    void replaceRange(long at, long count, const TagLib::ByteVector &data);
    void mergeAround(size_t first, size_t last);
    void extendTo(long length);
    void writeView(long at, const TagLib::ByteVector &data);
    void cutTo(long length);

    struct Read {
        long offset;
        size_t count;
        uint64_t hash;
    };

    static size_t readExtents(const std::vector<Extent> &extents, long length, long offset, char *buffer,
                              size_t count, CheckedFileStream &self);
    // True when the file's bytes the extents keep are all at their offsets.
    static bool keepsBytesInPlace(const std::vector<Extent> &extents);
    // The extents to put on disk: the view, or the view with a shrunk head
    // tag padded to its old room (then true).
    struct RoomPlan {
        std::string head;   // the view's head tag, unpadded
        long viewStart = 0; // the audio in the view
        long viewEnd = 0;
        long fileStart = 0; // and in the file
        long fileEnd = 0;
        long length = 0; // of the file after the commit
    };
    bool keepRoom(std::vector<Extent> &plan, RoomPlan &room);
    bool readsUnchanged();
    bool commitChanges();
    bool commitInPlace(const std::vector<Extent> &plan);
    int writeExtentsTo(const std::vector<Extent> &plan, long length, int fd, const OriginalBytes &from,
                       bool fresh, long sameUpTo);

    std::string mPath;
    int mFd = -1;
    bool mReadOnly = true;
    int mWriteOpenError = 0;
    long mPosition = 0;
    bool mFailed = false;       // for good
    bool mCommitFailed = false; // until the next commit
    int mFailureCode = 0;
    bool mChanged = false;
    long mFileLength = 0; // of the file the view was made from
    long mLength = 0;     // of the view
    std::vector<Extent> mExtents;
    // The file as opened or last committed: identity, size, times.
    struct stat mStat {};
    // The file's bytes the stream read since, checked again at commit.
    std::vector<Read> mReads;
    bool mTrackReads = true;
    // The file's bytes from mCacheStart on, read ahead for TagLib's many small
    // reads; dropped whenever the file is written.
    std::vector<char> mCache;
    long mCacheStart = 0;
};

} // namespace vm
