/*
 * Ties a TagLib reference to the stream beneath it and keeps TagLib's exceptions inside the
 * noexcept methods: one thrown while isNull asks counts as null.
 */
#include "Common/TLFileRef.h"

#include <taglib/fileref.h>

#include "Platform/System/CheckedFileStream.h"

TLFileRef::TLFileRef(TagLib::FileRef *fileRef) noexcept : _fileRef(fileRef) {}

TLFileRef::TLFileRef(TagLib::FileRef *fileRef, std::unique_ptr<vm::CheckedFileStream> stream) noexcept
    : _fileRef(fileRef), _stream(std::move(stream)) {}

TLFileRef::~TLFileRef() {
    try {
        delete _fileRef.exchange(nullptr);
    } catch (...) {
    }
    _stream.reset();
}

bool TLFileRef::isNull() const noexcept {
    TagLib::FileRef *ref = _fileRef.load();
    if (!ref) return true;
    try {
        return ref->isNull();
    } catch (...) {
        return true;
    }
}

int TLFileRef::failureCode() const noexcept {
    if (!_stream) return 0;
    // A recorded failure wins over the reason for a read-only opening, which counts only while the
    // stream is read-only.
    if (_stream->failureCode()) return _stream->failureCode();
    return _stream->readOnly() ? _stream->writeOpenError() : 0;
}

bool TLFileRef::commit() noexcept {
    return !_stream || _stream->commit();
}
