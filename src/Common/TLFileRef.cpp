#include "Common/TLFileRef.h"

#include <taglib/fileref.h>

TLFileRef::TLFileRef(TagLib::FileRef *fileRef) noexcept : _fileRef(fileRef) {}

TLFileRef::~TLFileRef() {
    try {
        delete _fileRef.exchange(nullptr);
    } catch (...) {
    }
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
