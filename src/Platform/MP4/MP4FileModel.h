#pragma once

// The layer's view of one open file: its top-level boxes, the movie box in
// memory, the tracks found in it and the "ilst" items; and the writer that
// puts a changed item list back into the file.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/MP4/MP4Box.h"

namespace vm::mp4 {

// Bytes that own their storage or share a buffer (the movie box as read)
// with other values: item payloads and covers are not copied out of it.
class Bytes {
public:
    Bytes() = default;
    explicit Bytes(std::vector<uint8_t> bytes)
        : owner_(std::make_shared<const std::vector<uint8_t>>(std::move(bytes))), data_(owner_->data()),
          size_(owner_->size()) {}
    Bytes(std::shared_ptr<const std::vector<uint8_t>> buffer, uint64_t begin, uint64_t end)
        : owner_(std::move(buffer)), data_(owner_->data() + begin), size_(size_t(end - begin)) {}

    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const uint8_t *begin() const { return data_; }
    const uint8_t *end() const { return data_ + size_; }
    const uint8_t &operator[](size_t i) const { return data_[i]; }
    bool operator==(const Bytes &other) const {
        return size_ == other.size_ && (data_ == other.data_ || std::equal(begin(), end(), other.begin()));
    }
    void clear() { *this = Bytes(); }

private:
    std::shared_ptr<const std::vector<uint8_t>> owner_;
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
};

struct DataElement {
    uint8_t typeSet = 0;
    uint32_t typeCode = 0; // 24 bits
    uint32_t locale = 0;
    Bytes value;
    bool operator==(const DataElement &) const = default;
};

struct Item {
    uint64_t id = 0;
    uint32_t code = 0;
    std::string mean; // "----" items only
    std::string name;
    std::vector<DataElement> data;
    // The item's box as the file has it; written back unchanged while it is
    // not empty. Cleared when the item is built or changed here.
    Bytes raw;
};

struct Track {
    uint32_t id = 0;
    uint32_t handler = 0;
    std::string handlerName;
    uint32_t timescale = 0;
    uint64_t duration = 0;
    Box trak;
    std::optional<Box> entry; // first sample entry
    std::string entryName;
    uint64_t entryChildStart = 0;
    bool audio = false;
    int channels = -1;
    uint16_t sampleSize = 0;
    uint32_t entrySampleRate = 0;
    bool hasEsds = false;
    uint8_t objectType = 0;
    uint8_t audioType = 0;
    int ascChannels = 0;
    uint32_t sbrSampleRate = 0; // the output rate of spectral band replication
    uint32_t avgBitrate = 0;
    uint32_t declaredBitrate = 0; // from "esds", else "btrt"
    bool isProtected = false;
    bool haveSampleBytes = false;
    uint64_t sampleBytes = 0;
};

class File {
public:
    // Nullptr when the file cannot be opened or has no movie box.
    static std::unique_ptr<File> Open(const std::string &path, bool writable);
    ~File();
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    bool writable() const { return writable_; }
    // Tells this open file from every other one opened in the process.
    uint64_t serial() const { return serial_; }
    const std::vector<uint8_t> &moov() const { return *moov_; }
    // size bytes of the file at offset (a sample, say); none past its end or on a failed read.
    std::optional<std::vector<uint8_t>> ReadBytes(uint64_t offset, size_t size) const;
    const std::vector<Track> &tracks() const { return tracks_; }
    const Track *FindTrack(uint32_t id) const;

    std::vector<Item> &items() { return items_; }
    uint64_t NewItemId() { return ++lastItemId_; }
    // Item changes not written yet.
    bool dirty = false;
    // A commit that rewrites the whole file puts the movie box first.
    bool moovFirst = false;
    // Writes the item list into the file and reloads it. False (the file
    // unchanged, the unwritten changes dropped) when the file cannot be
    // rewritten safely or a write failed.
    bool WriteItems();

private:
    File() = default;
    bool Load();
    bool Reload();
    void ParseTracks();
    void AddFragmentDurations();
    void ParseItems();
    std::optional<std::vector<uint8_t>> BuildMoov() const;
    bool Commit(std::vector<uint8_t> moov);
    bool CommitAfterLastBox(std::vector<uint8_t> moov);
    // The path still names the file as loaded, its movie box unchanged.
    bool UnchangedSinceLoad() const;

    friend bool Optimize(const std::string &path, const std::string &target);

    uint64_t serial_ = 0;
    std::string path_;
    bool writable_ = false;
    int fd_ = -1;
    uint64_t fileSize_ = 0;
    std::vector<Box> top_; // type 0: bytes that do not parse as boxes
    size_t moovIndex_ = 0;
    std::shared_ptr<const std::vector<uint8_t>> moov_ = std::make_shared<const std::vector<uint8_t>>();
    bool loaded_ = false;
    bool fragmented_ = false;
    bool compressed_ = false;
    std::vector<Track> tracks_;
    std::vector<Item> items_;
    // False when the item list could not be read whole (a malformed item
    // box, more items than are parsed): the items are then never rewritten.
    bool itemsComplete_ = true;
    uint64_t lastItemId_ = 0;
};

// Rewrites path into target (which may be path) with the movie box before the
// media data. A file that already has it first is copied unchanged (not
// touched at all when target is path).
bool Optimize(const std::string &path, const std::string &target);

} // namespace vm::mp4
