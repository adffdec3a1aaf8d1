#pragma once

// A TagLib stream on a file named by a path that notices failed writes.
//
// TagLib's FileStream writes through a buffered FILE and drops the result of
// every write and truncation, so a save cut short by a full disk or the file
// size limit looks like a success. This stream reads and writes the file
// directly (no buffering), retries calls interrupted by a signal, and records
// the first write, truncation or read that fails or comes up short; failed()
// then answers true. Once a failure is recorded the stream changes the file
// no further: TagLib goes on with offsets computed from a step that did not
// happen, and writing those would only spread the damage. Reading stays
// possible.
//
// Otherwise it behaves as TagLib::FileStream: opened for reading and writing
// unless asked for read-only, falling back to read-only when the file cannot
// be written; the same results for seek, tell, length, insert, removeBlock
// and truncate, so that the file ends with the same bytes. An insert that
// grows the file first reserves the room (the size limit and a full disk are
// then met before any byte of the file has moved).

#include <string>

#include <taglib/tbytevector.h>
#include <taglib/tiostream.h>

namespace vm {

class CheckedFileStream : public TagLib::IOStream {
public:
    explicit CheckedFileStream(const char *path, bool openReadOnly = false);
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

    // True once a write, truncation or read failed or came up short, or a
    // change was asked of a stream that cannot make it (closed, read-only).
    bool failed() const { return mFailed; }
    // The errno of the first failure; 0 when there was none.
    int failureCode() const { return mFailureCode; }

    // Closes the file; a failing close (some file systems report write
    // errors only then) is recorded as a failure. Answers !failed(). The
    // destructor closes a stream that is still open.
    bool close();

private:
    void recordFailure(int code);
    // False (recording why when it is new) when the file cannot be changed.
    bool canChange();
    bool fileSize(long &size);
    // Reads up to count bytes at offset, fewer only at the end of the file.
    bool readAt(long offset, char *buffer, size_t count, size_t &done);
    bool writeAt(long offset, const char *buffer, size_t count);
    bool truncateTo(long size);
    // Makes the file size bytes long with the new part allocated; on
    // failure the file keeps its old size.
    bool growTo(long oldSize, long size);
    // Moves the bytes [from, end) to start at to, copying from the last
    // block backwards when they move up.
    bool moveRange(long from, long end, long to);

    std::string mPath;
    int mFd = -1;
    bool mReadOnly = true;
    long mPosition = 0;
    bool mFailed = false;
    int mFailureCode = 0;
};

} // namespace vm
