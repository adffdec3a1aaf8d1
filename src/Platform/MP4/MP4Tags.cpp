// The tag record: "ilst" items read into MP4Tags members and written back.

#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <taglib/id3v1genres.h>

#include "Platform/MP4/MP4File.h"

using namespace vm::mp4;

namespace {

// Keeps a C tag record whose public pointers lead into values held by a private TagsImpl. A fetch
// reads the file's items into two equal copies, the setters change one, and a store replaces the
// items whose values differ from the other copy before the file is written. The tables tie simple
// members to item codes and drive reading, setting and storing alike; track, disk and artwork have
// code of their own. Any change to the current values must be followed by Sync, or the public
// pointers go stale.
struct TextMember {
    const char *MP4Tags::*member;
    const char *code;
};
// One table row for a number of type T. The type code is used when the item is written; reading
// goes by the length of the value instead.
template <typename T> struct NumberMember {
    const T *MP4Tags::*member;
    const char *code;
    uint32_t typeCode;
};

// The position of a row is also the index of its value in Values::texts. The first byte 0xA9 is
// written in octal because an octal escape ends after three digits, while "\xA9alb" would take the
// "a" as a further hex digit.
const TextMember kTexts[] = {
    {&MP4Tags::name, "\251nam"},
    {&MP4Tags::artist, "\251ART"},
    {&MP4Tags::albumArtist, "aART"},
    {&MP4Tags::album, "\251alb"},
    {&MP4Tags::grouping, "\251grp"},
    {&MP4Tags::composer, "\251wrt"},
    {&MP4Tags::comments, "\251cmt"},
    {&MP4Tags::genre, "\251gen"},
    {&MP4Tags::releaseDate, "\251day"},
    {&MP4Tags::tvShow, "tvsh"},
    {&MP4Tags::tvNetwork, "tvnn"},
    {&MP4Tags::tvEpisodeID, "tven"},
    {&MP4Tags::description, "desc"},
    {&MP4Tags::longDescription, "ldes"},
    {&MP4Tags::lyrics, "\251lyr"},
    {&MP4Tags::sortName, "sonm"},
    {&MP4Tags::sortArtist, "soar"},
    {&MP4Tags::sortAlbumArtist, "soaa"},
    {&MP4Tags::sortAlbum, "soal"},
    {&MP4Tags::sortComposer, "soco"},
    {&MP4Tags::sortTVShow, "sosn"},
    {&MP4Tags::copyright, "cprt"},
    {&MP4Tags::encodingTool, "\251too"},
    {&MP4Tags::encodedBy, "\251enc"},
    {&MP4Tags::purchaseDate, "purd"},
    {&MP4Tags::keywords, "keyw"},
    {&MP4Tags::category, "catg"},
    {&MP4Tags::iTunesAccount, "apID"},
    {&MP4Tags::xid, "xid "},
};
constexpr size_t kTextCount = sizeof(kTexts) / sizeof(kTexts[0]);
// Must stay the position of the genre row in kTexts; ReadValues and MP4TagsStore treat that slot
// specially.
constexpr size_t kGenreIndex = 7;

// One table per integer width. A member must be in the table of its own type, because SetNumber
// searches just that one.
const NumberMember<uint8_t> kBytes[] = {
    {&MP4Tags::compilation, "cpil", 21},       {&MP4Tags::podcast, "pcst", 21},
    {&MP4Tags::hdVideo, "hdvd", 21},           {&MP4Tags::mediaType, "stik", 21},
    {&MP4Tags::contentRating, "rtng", 21},     {&MP4Tags::gapless, "pgap", 21},
    {&MP4Tags::iTunesAccountType, "akID", 21},
};
const NumberMember<uint16_t> kShorts[] = {
    {&MP4Tags::tempo, "tmpo", 21},
    {&MP4Tags::genreType, "gnre", 0},
};
// Position of the "gnre" row in kShorts, to be kept in step when rows are added.
constexpr size_t kGenreTypeIndex = 1;
const NumberMember<uint32_t> kLongs[] = {
    {&MP4Tags::tvSeason, "tvsn", 21},      {&MP4Tags::tvEpisode, "tves", 21},
    {&MP4Tags::iTunesCountry, "sfID", 21}, {&MP4Tags::contentID, "cnID", 21},
    {&MP4Tags::artistID, "atID", 21},      {&MP4Tags::genreID, "geID", 21},
    {&MP4Tags::composerID, "cmID", 21},
};
const NumberMember<uint64_t> kQuads[] = {
    {&MP4Tags::playlistID, "plID", 21},
};

struct Art {
    Bytes data; // shared with the file's movie box when fetched
    MP4TagArtworkType type = MP4_ART_UNDEFINED;
    bool operator==(const Art &) const = default;
};

// One set of tag values. The arrays run parallel to the tables above, and an empty optional means
// that the file has no readable item for the member or that the caller cleared it.
struct Values {
    std::optional<std::string> texts[kTextCount];
    std::optional<uint8_t> bytes[std::size(kBytes)];
    std::optional<uint16_t> shorts[std::size(kShorts)];
    std::optional<uint32_t> longs[std::size(kLongs)];
    std::optional<uint64_t> quads[std::size(kQuads)];
    std::optional<MP4TagTrack> track;
    std::optional<MP4TagDisk> disk;
    std::vector<Art> artwork;
};

// Two absent values are equal; an absent one differs from a present 0 of 0.
bool SameTrack(const std::optional<MP4TagTrack> &a, const std::optional<MP4TagTrack> &b) {
    return a.has_value() == b.has_value() && (!a || (a->index == b->index && a->total == b->total));
}
bool SameDisk(const std::optional<MP4TagDisk> &a, const std::optional<MP4TagDisk> &b) {
    return a.has_value() == b.has_value() && (!a || (a->index == b->index && a->total == b->total));
}

// The private side of a record, reached through MP4Tags::priv. The difference between current and
// fetched is what a store to the same file writes.
struct TagsImpl {
    Values current;
    Values fetched;    // what the file held at the fetch or the last store
    uint64_t from = 0; // serial of the file it was fetched from
    // The C array behind the public artwork pointer. Its entries point into the bytes held by
    // current.artwork, so it is rebuilt at each sync.
    std::vector<MP4TagArtwork> artworkView;
};

TagsImpl *Impl(const MP4Tags *tags) {
    return tags ? static_cast<TagsImpl *>(tags->priv) : nullptr;
}

// Points the public members at the current values.
void SyncMembers(const MP4Tags *constTags) {
    // The API passes the record as const so that callers do not assign its members; the library
    // itself updates them here.
    auto *tags = const_cast<MP4Tags *>(constTags);
    TagsImpl *impl = Impl(tags);
    Values &v = impl->current;
    for (size_t i = 0; i < kTextCount; ++i)
        tags->*kTexts[i].member = v.texts[i] ? v.texts[i]->c_str() : nullptr;
    for (size_t i = 0; i < std::size(kBytes); ++i)
        tags->*kBytes[i].member = v.bytes[i] ? &*v.bytes[i] : nullptr;
    for (size_t i = 0; i < std::size(kShorts); ++i)
        tags->*kShorts[i].member = v.shorts[i] ? &*v.shorts[i] : nullptr;
    for (size_t i = 0; i < std::size(kLongs); ++i)
        tags->*kLongs[i].member = v.longs[i] ? &*v.longs[i] : nullptr;
    for (size_t i = 0; i < std::size(kQuads); ++i)
        tags->*kQuads[i].member = v.quads[i] ? &*v.quads[i] : nullptr;
    tags->track = v.track ? &*v.track : nullptr;
    tags->disk = v.disk ? &*v.disk : nullptr;
    // Artwork comes last because growing this vector is the step that can throw. By then the text
    // and number pointers are already up to date, which lets Sync fall back to hiding just the
    // artwork.
    impl->artworkView.clear();
    for (Art &art : v.artwork)
        impl->artworkView.push_back(
            {const_cast<uint8_t *>(art.data.data()), uint32_t(art.data.size()), art.type});
    tags->artwork = impl->artworkView.empty() ? nullptr : impl->artworkView.data();
    tags->artworkCount = uint32_t(impl->artworkView.size());
}

// SyncMembers that cannot throw: when memory runs out, the record shows
// no artwork rather than stale pointers.
bool Sync(const MP4Tags *constTags) noexcept {
    try {
        SyncMembers(constTags);
        return true;
    } catch (const std::exception &) {
        auto *tags = const_cast<MP4Tags *>(constTags);
        tags->artwork = nullptr;
        tags->artworkCount = 0;
        return false;
    }
}

// Finds the slot by comparing the member pointer with the rows of the table for T. A null value
// clears the slot, which makes the next store remove the item. The file itself is not touched.
template <typename T> bool SetNumber(const MP4Tags *tags, const T *MP4Tags::*member, const T *value) {
    TagsImpl *impl = Impl(tags);
    if (!impl) return false;
    Values &v = impl->current;
    auto assign = [&](auto &slots, const auto &table) {
        for (size_t i = 0; i < std::size(table); ++i)
            if (table[i].member == member) {
                if (value)
                    slots[i] = *value;
                else
                    slots[i].reset();
            }
    };
    if constexpr (std::is_same_v<T, uint8_t>)
        assign(v.bytes, kBytes);
    else if constexpr (std::is_same_v<T, uint16_t>)
        assign(v.shorts, kShorts);
    else if constexpr (std::is_same_v<T, uint32_t>)
        assign(v.longs, kLongs);
    else
        assign(v.quads, kQuads);
    // False here means the artwork view could not be rebuilt; the number has been changed all the
    // same.
    return Sync(tags);
}

bool SetText(const MP4Tags *tags, const char *MP4Tags::*member, const char *value) {
    TagsImpl *impl = Impl(tags);
    if (!impl) return false;
    try {
        for (size_t i = 0; i < kTextCount; ++i)
            if (kTexts[i].member == member) {
                // The temporary string is complete before the old text is replaced, so value may
                // point at the record's own text, such as tags->name.
                if (value)
                    impl->current.texts[i] = std::string(value);
                else
                    impl->current.texts[i].reset();
            }
    } catch (const std::exception &) {
        return false;
    }
    return Sync(tags);
}

// ---- reading items ----

const Item *FirstItem(const std::vector<Item> &items, uint32_t code) {
    // Items without data elements are passed over, so callers may read data[0] without a check.
    for (const Item &item : items)
        if (item.code == code && !item.data.empty()) return &item;
    return nullptr;
}

// Appends one code point as one to four UTF-8 bytes. For U+00E9 the second branch gives 0xC0 | 3 =
// 0xC3, then 0x80 | 0x29 = 0xA9.
void AppendUtf8(std::string &out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

std::string TextValue(const DataElement &e) {
    // Values of every other type code are taken over byte for byte, without checking that they are
    // UTF-8.
    if (e.typeCode != MP4_ITMF_BT_UTF16) return std::string(e.value.begin(), e.value.end());
    std::string out;
    // Steps through whole 16-bit units, so an odd last byte is ignored.
    for (size_t i = 0; i + 1 < e.value.size(); i += 2) {
        uint32_t c = ReadU16(&e.value[i]);
        // A high surrogate is joined with the next unit if that is fully inside the value and is a
        // low surrogate. The units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and
        // the extra step skips the second unit.
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < e.value.size()) {
            uint32_t low = ReadU16(&e.value[i + 2]);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        AppendUtf8(out, c);
    }
    return out;
}

// Reads a big-endian number of 1, 2, 4 or 8 bytes: 00 78 gives 120. Other lengths, zero included,
// count as no number, which leaves the member unset.
std::optional<uint64_t> IntegerValue(const DataElement &e) {
    size_t n = e.value.size();
    if (n != 1 && n != 2 && n != 4 && n != 8) return std::nullopt;
    uint64_t v = 0;
    for (uint8_t b : e.value)
        v = v << 8 | b;
    return v;
}

MP4TagArtworkType ArtTypeOf(uint32_t typeCode) {
    switch (typeCode) {
    case MP4_ITMF_BT_JPEG:
        return MP4_ART_JPEG;
    case MP4_ITMF_BT_PNG:
        return MP4_ART_PNG;
    case MP4_ITMF_BT_BMP:
        return MP4_ART_BMP;
    case MP4_ITMF_BT_GIF:
        return MP4_ART_GIF;
    default:
        return MP4_ART_UNDEFINED;
    }
}

// A type set on the cover wins. Otherwise the leading bytes decide: a cover of undefined type
// starting with FF D8 FF is written as JPEG, and one that matches no signature as implicit.
uint32_t TypeCodeOf(const Art &art) {
    switch (art.type) {
    case MP4_ART_JPEG:
        return MP4_ITMF_BT_JPEG;
    case MP4_ART_PNG:
        return MP4_ITMF_BT_PNG;
    case MP4_ART_BMP:
        return MP4_ITMF_BT_BMP;
    case MP4_ART_GIF:
        return MP4_ITMF_BT_GIF;
    default:
        break;
    }
    const auto &d = art.data;
    auto starts = [&](std::initializer_list<uint8_t> sig) {
        // The size is tested first, so a cover shorter than the signature is not read past its
        // end.
        return d.size() >= sig.size() && std::equal(sig.begin(), sig.end(), d.begin());
    };
    if (starts({0xFF, 0xD8, 0xFF})) return MP4_ITMF_BT_JPEG;
    if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return MP4_ITMF_BT_PNG;
    if (starts({'B', 'M'})) return MP4_ITMF_BT_BMP;
    if (starts({'G', 'I', 'F', '8'})) return MP4_ITMF_BT_GIF;
    return MP4_ITMF_BT_IMPLICIT;
}

// Turns the item list into values without changing it. Where several items share a code, texts and
// numbers come from the first one that has data, while covers are gathered from all "covr" items.
Values ReadValues(const std::vector<Item> &items) {
    Values v;
    for (size_t i = 0; i < kTextCount; ++i)
        if (const Item *item = FirstItem(items, FourCCOf(kTexts[i].code)))
            v.texts[i] = TextValue(item->data[0]);
    // The length in the file need not be that of the member: a tempo stored in four bytes as 00 00
    // 00 78 still reads as 120. The cast then keeps the low bytes that fit the slot.
    auto readNumbers = [&](auto &slots, const auto &table) {
        for (size_t i = 0; i < std::size(table); ++i)
            if (const Item *item = FirstItem(items, FourCCOf(table[i].code)))
                if (auto n = IntegerValue(item->data[0]))
                    slots[i] =
                        static_cast<typename std::remove_reference_t<decltype(slots[i])>::value_type>(*n);
    };
    readNumbers(v.bytes, kBytes);
    readNumbers(v.shorts, kShorts);
    readNumbers(v.longs, kLongs);
    readNumbers(v.quads, kQuads);
    // A genre number alone stands for its ID3v1 genre name.
    if (!v.texts[kGenreIndex] && v.shorts[kGenreTypeIndex]) {
        // The item counts from one and the ID3v1 list from zero, so 18 becomes index 17, "Rock". A
        // stored 0 gives -1 and no name. As the fetch puts the derived name into both copies, it
        // does not count as a change on a store to the same file.
        int index = int(*v.shorts[kGenreTypeIndex]) - 1;
        TagLib::String name = index >= 0 ? TagLib::ID3v1::genre(index) : TagLib::String();
        if (!name.isEmpty()) v.texts[kGenreIndex] = name.to8Bit(true);
    }
    // The index is in bytes 2 and 3 and the total in bytes 4 and 5: 00 00 00 03 00 0C means track
    // 3 of 12. A value of four or five bytes has no total, which then reads as 0.
    if (const Item *item = FirstItem(items, FourCC("trkn")); item && item->data[0].value.size() >= 4) {
        const auto &b = item->data[0].value;
        v.track = MP4TagTrack{ReadU16(&b[2]), b.size() >= 6 ? ReadU16(&b[4]) : uint16_t(0)};
    }
    if (const Item *item = FirstItem(items, FourCC("disk")); item && item->data[0].value.size() >= 4) {
        const auto &b = item->data[0].value;
        v.disk = MP4TagDisk{ReadU16(&b[2]), b.size() >= 6 ? ReadU16(&b[4]) : uint16_t(0)};
    }
    for (const Item &item : items)
        if (item.code == FourCC("covr"))
            for (const DataElement &e : item.data)
                v.artwork.push_back({e.value, ArtTypeOf(e.typeCode)});
    return v;
}

// ---- writing items ----

// Covers compare by their bytes and the data type they are written with.
bool SameArtwork(const std::vector<Art> &a, const std::vector<Art> &b) {
    if (a.size() != b.size()) return false;
    // Comparing the type codes rather than the types matters after a store: a JPEG added with an
    // undefined type is read back as MP4_ART_JPEG, yet both give the same code and the cover is
    // not written again.
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].data != b[i].data || TypeCodeOf(a[i]) != TypeCodeOf(b[i])) return false;
    return true;
}

DataElement Element(uint32_t typeCode, Bytes value) {
    DataElement e;
    e.typeCode = typeCode;
    e.value = std::move(value);
    return e;
}
DataElement Element(uint32_t typeCode, std::vector<uint8_t> value) {
    return Element(typeCode, Bytes(std::move(value)));
}

// Fills the array from its end, lowest byte first: 300 in two bytes gives 01 2C. The caller picks
// the width, and IntegerValue reads the result back.
std::vector<uint8_t> BigEndian(uint64_t v, size_t bytes) {
    std::vector<uint8_t> out(bytes);
    for (size_t i = 0; i < bytes; ++i)
        out[bytes - 1 - i] = uint8_t(v >> (8 * i));
    return out;
}

// Replaces every item of the code by one holding data (none when data is
// empty), at the place of the first one.
void ReplaceItems(File &file, uint32_t code, std::vector<DataElement> data) {
    auto &items = file.items();
    // With no item of the code, this stays at the end of the list and the new item is appended.
    size_t at = items.size();
    for (size_t i = 0; i < items.size();) {
        // The index moves on just when nothing was erased, because erasing shifts the next item
        // into this place. Replacing X in A X B X leaves the new item between A and B.
        if (items[i].code == code) {
            at = std::min(at, i);
            items.erase(items.begin() + ptrdiff_t(i));
        } else {
            ++i;
        }
    }
    if (data.empty()) return;
    Item item;
    // The new item gets an id of its own, so a C record fetched for a replaced item no longer
    // finds anything to remove. Its raw bytes stay empty, which has the box built from the data
    // rather than copied.
    item.id = file.NewItemId();
    item.code = code;
    item.data = std::move(data);
    items.insert(items.begin() + ptrdiff_t(std::min(at, items.size())), std::move(item));
}

template <typename T, typename Table>
void StoreNumbers(File &file, const std::optional<T> *cur, const std::optional<T> *old, bool all,
                  const Table &table, size_t bytes, bool &changed) {
    for (size_t i = 0; i < std::size(table); ++i) {
        // Without all, a number equal to the fetched one keeps its item untouched, with its
        // original type code and length.
        if (!all && cur[i] == old[i]) continue;
        std::vector<DataElement> data;
        // A cleared member leaves data empty, and ReplaceItems then removes the item.
        if (cur[i]) data.push_back(Element(table[i].typeCode, BigEndian(*cur[i], bytes)));
        ReplaceItems(file, FourCCOf(table[i].code), std::move(data));
        changed = true;
    }
}

} // namespace

const MP4Tags *MP4TagsAlloc() {
    try {
        auto *tags = new MP4Tags{};
        // The private part must exist before Sync, which reaches the values through it.
        tags->priv = new TagsImpl();
        Sync(tags);
        return tags;
    } catch (const std::exception &) {
        return nullptr;
    }
}

// Every pointer read from the record, artwork included, ends with it. Open files are not affected.
void MP4TagsFree(const MP4Tags *tags) {
    if (!tags) return;
    delete Impl(tags);
    delete tags;
}

bool MP4TagsFetch(const MP4Tags *tags, MP4FileHandle hFile) {
    TagsImpl *impl = Impl(tags);
    File *file = FromHandle(hFile);
    if (!impl || !file) return false;
    try {
        // Discards setter changes that were not stored. The items come from the list in memory, so
        // additions and removals not yet written to disk are seen too.
        impl->current = ReadValues(file->items());
        // The second copy is the baseline for MP4TagsStore. Covers share their bytes between the
        // copies, so no image data is duplicated.
        impl->fetched = impl->current;
        impl->from = file->serial();
        Sync(tags);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool MP4TagsStore(const MP4Tags *tags, MP4FileHandle hFile) {
    TagsImpl *impl = Impl(tags);
    File *file = FromHandle(hFile);
    if (!impl || !file || !file->writable()) return false;
    try {
        // Members not changed since the fetch from this file stay as the file
        // has them; a record fetched elsewhere is written member by member.
        bool all = impl->from != file->serial();
        const Values &cur = impl->current, &old = impl->fetched;
        bool changed = false;
        for (size_t i = 0; i < kTextCount; ++i) {
            // When all is set, an unset member gets past this test as well, so the target file
            // loses its items of that code.
            if (!all && cur.texts[i] == old.texts[i]) continue;
            std::vector<DataElement> data;
            if (cur.texts[i])
                data.push_back(Element(MP4_ITMF_BT_UTF8, {cur.texts[i]->begin(), cur.texts[i]->end()}));
            ReplaceItems(*file, FourCCOf(kTexts[i].code), std::move(data));
            if (i == kGenreIndex)
                ReplaceItems(*file, FourCC("gnre"), {}); // a number would contradict the new text
            changed = true;
        }
        StoreNumbers(*file, cur.bytes, old.bytes, all, kBytes, 1, changed);
        // Has to come after the texts: a changed genre text removes "gnre" there, and a genre
        // number that is to be written is put in here afterwards.
        for (size_t i = 0; i < std::size(kShorts); ++i) {
            if (!all && cur.shorts[i] == old.shorts[i]) continue;
            std::vector<DataElement> data;
            if (cur.shorts[i]) data.push_back(Element(kShorts[i].typeCode, BigEndian(*cur.shorts[i], 2)));
            ReplaceItems(*file, FourCCOf(kShorts[i].code), std::move(data));
            changed = true;
        }
        // The width has to suit the type of the table: 4 bytes for uint32_t, 8 for uint64_t.
        StoreNumbers(*file, cur.longs, old.longs, all, kLongs, 4, changed);
        StoreNumbers(*file, cur.quads, old.quads, all, kQuads, 8, changed);
        if (all || !SameTrack(cur.track, old.track)) {
            std::vector<DataElement> data;
            // Track 3 of 12 becomes 00 00 00 03 00 0C 00 00. This value ends with two more zero
            // bytes, which the disk value below does not have.
            if (cur.track)
                data.push_back(Element(MP4_ITMF_BT_IMPLICIT,
                                       {0, 0, uint8_t(cur.track->index >> 8), uint8_t(cur.track->index),
                                        uint8_t(cur.track->total >> 8), uint8_t(cur.track->total), 0, 0}));
            ReplaceItems(*file, FourCC("trkn"), std::move(data));
            changed = true;
        }
        if (all || !SameDisk(cur.disk, old.disk)) {
            std::vector<DataElement> data;
            if (cur.disk)
                data.push_back(Element(MP4_ITMF_BT_IMPLICIT,
                                       {0, 0, uint8_t(cur.disk->index >> 8), uint8_t(cur.disk->index),
                                        uint8_t(cur.disk->total >> 8), uint8_t(cur.disk->total)}));
            ReplaceItems(*file, FourCC("disk"), std::move(data));
            changed = true;
        }
        if (all || !SameArtwork(cur.artwork, old.artwork)) {
            std::vector<DataElement> data;
            // All covers go into a single "covr" item, one data element each and in the record's
            // order, even if the file had them spread over several items.
            for (const Art &art : cur.artwork)
                data.push_back(Element(TypeCodeOf(art), art.data));
            ReplaceItems(*file, FourCC("covr"), std::move(data));
            changed = true;
        }
        // A dirty file is written even if the record has no changes, because items added or
        // removed through the MP4Itmf functions may still be waiting.
        if (!changed && !file->dirty) return true;
        // On failure fetched and from keep their old state, and current still holds the caller's
        // values, so another store finds the same differences.
        if (!file->WriteItems()) return false;
        // The baseline is taken from the reloaded items rather than copied from current, so later
        // comparisons are against what the file really holds.
        impl->fetched = ReadValues(file->items());
        impl->from = file->serial();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// Defines a public setter for a text member. The member pointer is the key that SetText looks up
// in kTexts, so a new setter needs a row there: without one the call changes nothing and still
// reports success.
#define VM_TEXT_SETTER(Func, member)                                                                         \
    bool Func(const MP4Tags *tags, const char *value) {                                                      \
        return SetText(tags, &MP4Tags::member, value);                                                       \
    }
// The type T must be that of the member, as it also selects the table searched by SetNumber.
#define VM_NUMBER_SETTER(Func, member, T)                                                                    \
    bool Func(const MP4Tags *tags, const T *value) {                                                         \
        return SetNumber<T>(tags, &MP4Tags::member, value);                                                  \
    }

// These setters change the record alone; MP4TagsStore carries the values into a file. Passing null
// clears the member.
VM_TEXT_SETTER(MP4TagsSetName, name)
VM_TEXT_SETTER(MP4TagsSetArtist, artist)
VM_TEXT_SETTER(MP4TagsSetAlbumArtist, albumArtist)
VM_TEXT_SETTER(MP4TagsSetAlbum, album)
VM_TEXT_SETTER(MP4TagsSetGrouping, grouping)
VM_TEXT_SETTER(MP4TagsSetComposer, composer)
VM_TEXT_SETTER(MP4TagsSetComments, comments)
VM_TEXT_SETTER(MP4TagsSetGenre, genre)
VM_TEXT_SETTER(MP4TagsSetReleaseDate, releaseDate)
VM_TEXT_SETTER(MP4TagsSetTVShow, tvShow)
VM_TEXT_SETTER(MP4TagsSetTVNetwork, tvNetwork)
VM_TEXT_SETTER(MP4TagsSetTVEpisodeID, tvEpisodeID)
VM_TEXT_SETTER(MP4TagsSetDescription, description)
VM_TEXT_SETTER(MP4TagsSetLongDescription, longDescription)
VM_TEXT_SETTER(MP4TagsSetLyrics, lyrics)
VM_TEXT_SETTER(MP4TagsSetSortName, sortName)
VM_TEXT_SETTER(MP4TagsSetSortArtist, sortArtist)
VM_TEXT_SETTER(MP4TagsSetSortAlbumArtist, sortAlbumArtist)
VM_TEXT_SETTER(MP4TagsSetSortAlbum, sortAlbum)
VM_TEXT_SETTER(MP4TagsSetSortComposer, sortComposer)
VM_TEXT_SETTER(MP4TagsSetSortTVShow, sortTVShow)
VM_TEXT_SETTER(MP4TagsSetCopyright, copyright)
VM_TEXT_SETTER(MP4TagsSetEncodingTool, encodingTool)
VM_TEXT_SETTER(MP4TagsSetEncodedBy, encodedBy)
VM_TEXT_SETTER(MP4TagsSetPurchaseDate, purchaseDate)
VM_TEXT_SETTER(MP4TagsSetKeywords, keywords)
VM_TEXT_SETTER(MP4TagsSetCategory, category)
VM_TEXT_SETTER(MP4TagsSetITunesAccount, iTunesAccount)
VM_TEXT_SETTER(MP4TagsSetXID, xid)

VM_NUMBER_SETTER(MP4TagsSetGenreType, genreType, uint16_t)
VM_NUMBER_SETTER(MP4TagsSetTempo, tempo, uint16_t)
VM_NUMBER_SETTER(MP4TagsSetCompilation, compilation, uint8_t)
VM_NUMBER_SETTER(MP4TagsSetTVSeason, tvSeason, uint32_t)
VM_NUMBER_SETTER(MP4TagsSetTVEpisode, tvEpisode, uint32_t)
VM_NUMBER_SETTER(MP4TagsSetPodcast, podcast, uint8_t)
VM_NUMBER_SETTER(MP4TagsSetHDVideo, hdVideo, uint8_t)
VM_NUMBER_SETTER(MP4TagsSetMediaType, mediaType, uint8_t)
VM_NUMBER_SETTER(MP4TagsSetContentRating, contentRating, uint8_t)
VM_NUMBER_SETTER(MP4TagsSetGapless, gapless, uint8_t)
VM_NUMBER_SETTER(MP4TagsSetITunesAccountType, iTunesAccountType, uint8_t)
VM_NUMBER_SETTER(MP4TagsSetITunesCountry, iTunesCountry, uint32_t)
VM_NUMBER_SETTER(MP4TagsSetContentID, contentID, uint32_t)
VM_NUMBER_SETTER(MP4TagsSetArtistID, artistID, uint32_t)
VM_NUMBER_SETTER(MP4TagsSetPlaylistID, playlistID, uint64_t)
VM_NUMBER_SETTER(MP4TagsSetGenreID, genreID, uint32_t)
VM_NUMBER_SETTER(MP4TagsSetComposerID, composerID, uint32_t)

bool MP4TagsSetTrack(const MP4Tags *tags, const MP4TagTrack *value) {
    TagsImpl *impl = Impl(tags);
    if (!impl) return false;
    // The pair is copied, so the caller's struct may go away after the call. Index and total are
    // set together; changing one of them means passing both.
    if (value)
        impl->current.track = *value;
    else
        impl->current.track.reset();
    return Sync(tags);
}

bool MP4TagsSetDisk(const MP4Tags *tags, const MP4TagDisk *value) {
    TagsImpl *impl = Impl(tags);
    if (!impl) return false;
    if (value)
        impl->current.disk = *value;
    else
        impl->current.disk.reset();
    return Sync(tags);
}

namespace {
// Copies the caller's cover so that its buffer need not outlive the call. An empty result stands
// for bad input, meaning a null record or null data with a nonzero size, as well as for lack of
// memory. Null data with size 0 is accepted as an empty cover.
std::optional<Art> CopyArt(const MP4TagArtwork *artwork) noexcept {
    if (!artwork || (!artwork->data && artwork->size > 0)) return std::nullopt;
    try {
        Art art;
        const auto *p = static_cast<const uint8_t *>(artwork->data);
        if (artwork->size > 0) art.data = Bytes(std::vector<uint8_t>(p, p + artwork->size));
        art.type = artwork->type;
        return art;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}
} // namespace

bool MP4TagsAddArtwork(const MP4Tags *tags, MP4TagArtwork *artwork) {
    TagsImpl *impl = Impl(tags);
    auto art = CopyArt(artwork);
    if (!impl || !art) return false;
    try {
        // Added behind the existing covers; the type is kept as given and settled by TypeCodeOf
        // when the cover is stored.
        impl->current.artwork.push_back(std::move(*art));
    } catch (const std::exception &) {
        return false;
    }
    return Sync(tags);
}

bool MP4TagsRemoveArtwork(const MP4Tags *tags, uint32_t index) {
    TagsImpl *impl = Impl(tags);
    if (!impl || index >= impl->current.artwork.size()) return false;
    // The index is the position in the public artwork array, which has the same order. Later
    // covers move down by one, so a caller removing several should start with the highest index.
    impl->current.artwork.erase(impl->current.artwork.begin() + index);
    return Sync(tags);
}
