#pragma once

// Owns the TagLib file reference of the one media file the quick path has open.

#include <atomic>
#include <memory>

#include "Platform/Export.h"

namespace TagLib {
class FileRef;
}
namespace vm {
class CheckedFileStream;
}

class VM_EXPORT TLFileRef {
public:
    // Takes ownership of the reference (which may be null).
    explicit TLFileRef(TagLib::FileRef *fileRef) noexcept;
    // Takes ownership of a reference over stream, and of the stream, which
    // must outlive it.
    TLFileRef(TagLib::FileRef *fileRef, std::unique_ptr<vm::CheckedFileStream> stream) noexcept;
    // Deletes the reference, which closes the file, and then the stream.
    ~TLFileRef();
    TLFileRef(const TLFileRef &) = delete;
    TLFileRef &operator=(const TLFileRef &) = delete;

    // The held reference, still owned by this object.
    TagLib::FileRef *fileRef() const noexcept { return _fileRef.load(); }
    // Replaces the reference without deleting the old one, which the caller then owns.
    void setFileRef(TagLib::FileRef *fileRef) noexcept { _fileRef.store(fileRef); }
    // The owned stream the reference reads and writes through; null without one.
    vm::CheckedFileStream *stream() const noexcept { return _stream.get(); }
    // True when no reference is held, or TagLib has no valid file for it.
    bool isNull() const noexcept;
    // Puts what TagLib saved into the owned stream on disk; false when that
    // failed (the file then is as it was) or the stream can take no change.
    // True without a stream.
    bool commit() noexcept;
    // The errno of what keeps the file from being written: the stream's
    // failure, or why it could not be opened for writing; 0 when none.
    int failureCode() const noexcept;

private:
    std::atomic<TagLib::FileRef *> _fileRef;
    std::unique_ptr<vm::CheckedFileStream> _stream;
};
