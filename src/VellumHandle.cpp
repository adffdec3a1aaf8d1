/*
 * Answers metadata requests for one media path through two lazily made handles, a quick one and a
 * full one, which are shared by all later calls. Whichever handle exists serves reads, saves and
 * the support check, so the first read decides which path later ones use. The artwork check stands
 * apart: it opens the file itself and searches its raw bytes. The noexcept methods turn exceptions
 * into null or false.
 */
#include "VellumHandle.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include <string.h>

#include "EasyTagHandle.h"
#include "FullTagHandle.h"
#include "Platform/System/FileManager.h"

VellumHandle::VellumHandle(String path) : _mediaPath(std::move(path)) {}

VellumHandle::~VellumHandle() = default;

std::shared_ptr<VellumHandle> VellumHandle::initWithPath(String path) noexcept {
    try {
        return std::make_shared<VellumHandle>(std::move(path));
    } catch (...) {
        return nullptr;
    }
}

std::shared_ptr<BaseMetadata> VellumHandle::basicMetaData() noexcept {
    try {
        if (_easyHandle) return _easyHandle->audioMetadata();
        if (_fullHandle) return _fullHandle->audioMetadata();
        // The file is checked only before a handle is made; an existing handle answers above
        // without this test.
        if (!checkMediaFile()) return nullptr;
        _easyHandle = EasyTagHandle::create(_mediaPath);
        return _easyHandle ? _easyHandle->audioMetadata() : nullptr;
    } catch (...) {
        return nullptr;
    }
}

std::shared_ptr<BaseMetadata> VellumHandle::rireVoraDove() noexcept {
    try {
        if (_fullHandle) return _fullHandle->audioMetadata();
        if (_easyHandle) return _easyHandle->audioMetadata();
        if (!checkMediaFile()) return nullptr;
        _fullHandle = FullTagHandle::create(_mediaPath);
        if (!_fullHandle) return nullptr;
        // The flag is passed on before the record is first requested. A later setUseMdls on this
        // object changes only its own flag and does not reach the handle.
        _fullHandle->setUseMdls(_useMdls);
        return _fullHandle->audioMetadata();
    } catch (...) {
        return nullptr;
    }
}

// No handle is made here, so saving before any read or saveLyrics call returns false.
bool VellumHandle::saveID3() noexcept {
    try {
        if (_easyHandle) return _easyHandle->saveID3();
        if (_fullHandle) return _fullHandle->saveID3();
        return false;
    } catch (...) {
        return false;
    }
}

bool VellumHandle::saveLyrics(const String &lyrics) noexcept {
    try {
        // The handle made here is kept, so a later basicMetaData() with no quick handle answers
        // from it.
        if (!_fullHandle) _fullHandle = FullTagHandle::create(_mediaPath);
        return _fullHandle && _fullHandle->saveLyrics(lyrics);
    } catch (...) {
        return false;
    }
}

bool VellumHandle::isSupportedFile() const noexcept {
    try {
        if (_easyHandle) return _easyHandle->isSupportedFile();
        if (_fullHandle) return _fullHandle->isSupportedFile();
        return false;
    } catch (...) {
        return false;
    }
}

bool VellumHandle::checkMediaFile() const noexcept {
    try {
        if (!_mediaPath || !vm::FileExistsAtPath(*_mediaPath)) return false;
        const auto attributes = vm::AttributesOfItemAtPath(*_mediaPath);
        return attributes && attributes->size != 0;
    } catch (...) {
        return false;
    }
}

namespace {

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

bool Holds(const unsigned char *bytes, size_t size, std::string_view marker) {
    return ::memmem(bytes, size, marker.data(), marker.size()) != nullptr;
}

} // namespace

bool VellumHandle::hasExistArtwork() const noexcept {
    try {
        if (!_mediaPath) return false;
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(_mediaPath->c_str(), "rb"));
        if (!file) {
            std::printf("hasArtwork file failed!\n");
            return false;
        }
        unsigned char header[8] = {};
        const size_t headerSize = std::fread(header, 1, sizeof header, file.get());
        (void)headerSize; // a short file leaves zeros, which hold no marker
        std::string_view marker;
        // An MPEG-4 file starts with a 4-byte box size, so "ftyp" takes bytes 4 to 7, the last of
        // the eight read.
        if (Holds(header, sizeof header, "ID3"))
            marker = "APIC";
        else if (Holds(header, sizeof header, "ftyp"))
            marker = "covr";
        else
            return false;
        // Rewinding makes the scan cover the file from its first byte, including the header just
        // read.
        if (::fseeko(file.get(), 0, SEEK_SET) != 0) return false;

        // Chunks overlap by the marker's length less one byte, so a marker
        // across a chunk border is found too.
        const size_t keep = marker.size() - 1;
        // The carried bytes come first, at most 3 for a 4-byte marker, so a full chunk read behind
        // them still fits.
        std::vector<unsigned char> buffer(keep + kScanChunkSize);
        size_t carried = 0;
        for (;;) {
            const size_t got = std::fread(buffer.data() + carried, 1, kScanChunkSize, file.get());
            // Both the end of the file and a read error give 0 here, and both answer false.
            if (got == 0) return false;
            const size_t filled = carried + got;
            if (Holds(buffer.data(), filled, marker)) return true;
            // If one chunk ends in "AP" and the next begins with "IC", the carried tail joins them
            // into "APIC". The minimum covers a read shorter than the overlap, and memmove is
            // needed because the two ranges can overlap.
            carried = std::min(keep, filled);
            std::memmove(buffer.data(), buffer.data() + filled - carried, carried);
        }
    } catch (...) {
        return false;
    }
}
