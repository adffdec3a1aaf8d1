#include "Common/TLSaveSafety.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include <taglib/flacpicture.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevector.h>
#include <taglib/tfile.h>
#include <taglib/xiphcomment.h>

namespace vm::quicksave {

namespace {

constexpr unsigned long long kChunkSizeLimit = 0xFFFFFFFFULL;

// Reads exactly size bytes at offset; false on a short read.
bool ReadAt(TagLib::File &file, long long offset, unsigned char *out, size_t size) {
    file.seek(static_cast<long>(offset));
    const TagLib::ByteVector block = file.readBlock(static_cast<unsigned long>(size));
    if (block.size() != size) return false;
    std::memcpy(out, block.data(), size);
    return true;
}

uint32_t ReadUInt32(const unsigned char *p, bool bigEndian) {
    if (bigEndian)
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool IsPrintableChunkName(const unsigned char *name) {
    for (int i = 0; i < 4; ++i)
        if (name[i] < 32 || name[i] > 126) return false;
    return true;
}

bool Equals(const unsigned char *bytes, const char *text) {
    return std::memcmp(bytes, text, 4) == 0;
}

} // namespace

bool ChunkLayoutIsRewritable(TagLib::File *taglibFile, ChunkLayout layout) {
    if (!taglibFile || !taglibFile->isOpen()) return false;
    TagLib::File &file = *taglibFile;
    struct Rewind {
        TagLib::File &file;
        ~Rewind() { file.seek(0); }
    } rewind{file};
    const long long length = file.length();
    if (length < 12) return false;
    const bool bigEndian = layout == ChunkLayout::IFF;

    unsigned char header[12];
    if (!ReadAt(file, 0, header, sizeof header)) return false;
    if (layout == ChunkLayout::RIFF) {
        if (!Equals(header, "RIFF") || !Equals(header + 8, "WAVE")) return false;
    } else {
        if (!Equals(header, "FORM") || (!Equals(header + 8, "AIFF") && !Equals(header + 8, "AIFC")))
            return false;
    }
    const unsigned long long declared = ReadUInt32(header + 4, bigEndian);
    if (declared == kChunkSizeLimit) return false; // size unknown: a stream still being written
    const long long containerEnd = 8 + static_cast<long long>(declared);

    long long offset = 12;
    long long lastEndWithoutPad = offset;
    while (offset + 8 <= length) {
        unsigned char chunk[8];
        if (!ReadAt(file, offset, chunk, sizeof chunk) || !IsPrintableChunkName(chunk)) return false;
        const unsigned long long size = ReadUInt32(chunk + 4, bigEndian);
        if (size == kChunkSizeLimit) return false;
        // A sound chunk of size 0 means "to the end of the file" to many
        // readers: a chunk written after it would be taken for audio. An AIFF
        // sound chunk has an 8-byte head of its own.
        if (layout == ChunkLayout::RIFF && Equals(chunk, "data") && size == 0) return false;
        if (layout == ChunkLayout::IFF && Equals(chunk, "SSND") && size < 8) return false;
        if (offset + 8 + static_cast<long long>(size) > length) return false;
        lastEndWithoutPad = offset + 8 + static_cast<long long>(size);
        offset = lastEndWithoutPad + static_cast<long long>(size & 1U);
    }
    // Fewer than 8 bytes may follow the last chunk; more would be a chunk
    // that TagLib does not see.
    if (offset < length && length - offset >= 8) return false;
    // The header must agree with the chunks, or the rewrite would change the
    // extent that readers take from it.
    return containerEnd == offset || containerEnd == lastEndWithoutPad;
}

bool APEFooterIsSound(TagLib::File *taglibFile) {
    if (!taglibFile || !taglibFile->isOpen()) return false;
    TagLib::File &file = *taglibFile;
    struct Rewind {
        TagLib::File &file;
        ~Rewind() { file.seek(0); }
    } rewind{file};
    long long end = file.length();
    unsigned char id3v1[3];
    if (end >= 128 && ReadAt(file, end - 128, id3v1, sizeof id3v1) && std::memcmp(id3v1, "TAG", 3) == 0)
        end -= 128;
    unsigned char footer[32];
    if (end < 32 || !ReadAt(file, end - 32, footer, sizeof footer)) return true;
    if (std::memcmp(footer, "APETAGEX", 8) != 0) return true;
    const uint32_t version = ReadUInt32(footer + 8, false);
    const unsigned long long size = ReadUInt32(footer + 12, false);
    const uint32_t flags = ReadUInt32(footer + 20, false);
    const unsigned long long complete = size + ((flags & 0x80000000U) ? 32 : 0);
    if (version != 1000 && version != 2000) return false;
    return size >= 32 && complete <= static_cast<unsigned long long>(end);
}

bool FitsChunkContainer(long long length, unsigned long long extra) {
    if (length < 0) return false;
    const unsigned long long total = static_cast<unsigned long long>(length) + extra;
    return total >= extra && total <= kChunkSizeLimit - 8;
}

bool FileContainsAny(const std::string &path, const std::vector<std::string_view> &needles) {
    size_t longest = 0;
    for (std::string_view needle : needles)
        longest = std::max(longest, needle.size());
    if (longest == 0) return false;

    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return false;

    constexpr size_t kBlock = 1 << 20;
    const size_t overlap = longest - 1;
    std::vector<char> buffer;
    try {
        buffer.resize(overlap + kBlock);
    } catch (const std::bad_alloc &) {
        return false;
    }
    size_t kept = 0; // bytes carried over from the block before
    for (;;) {
        const size_t n = std::fread(buffer.data() + kept, 1, kBlock, file.get());
        if (n == 0) break;
        const size_t filled = kept + n;
        const char *begin = buffer.data();
        const char *end = begin + filled;
        for (std::string_view needle : needles) {
            if (needle.empty() || needle.size() > filled) continue;
            if (std::search(begin, end, needle.begin(), needle.end()) != end) return true;
        }
        kept = std::min(overlap, filled);
        std::memmove(buffer.data(), end - kept, kept);
    }
    return false;
}

int KeptID3v2Version(const TagLib::ID3v2::Tag *tag) {
    return tag && tag->header() && tag->header()->majorVersion() == 3 ? 3 : 4;
}

bool ID3v2Version3KeepsAllFrames(const TagLib::ID3v2::Tag *tag) {
    if (!tag) return true;
    // The frames TagLib 1.x leaves out when it renders a 2.3 tag.
    static const char *const kDropped[] = {"ASPI", "EQU2", "RVA2", "SEEK", "SIGN", "TDRL", "TDTG",
                                           "TMOO", "TPRO", "TSOA", "TSOT", "TSST", "TSOP"};
    for (const char *id : kDropped)
        if (!tag->frameList(id).isEmpty()) return false;
    return true;
}

bool FitsID3v1Field(const TagLib::String &text, unsigned int size) {
    if (!text.isLatin1()) return false;
    return text.size() <= size;
}

bool SaveMPEGKeepingTagKinds(TagLib::MPEG::File *file, bool addID3v2) {
    if (!file) return false;
    int tags = TagLib::MPEG::File::NoTags;
    if (file->hasID3v2Tag() || addID3v2) tags |= TagLib::MPEG::File::ID3v2;
    if (file->hasAPETag()) tags |= TagLib::MPEG::File::APE;
    if (file->hasID3v1Tag()) tags |= TagLib::MPEG::File::ID3v1;
    if (tags == TagLib::MPEG::File::NoTags) tags = TagLib::MPEG::File::ID3v2;
    const auto version = KeptID3v2Version(file->ID3v2Tag(false)) == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
    return file->save(tags, TagLib::File::StripNone, version, TagLib::File::DoNotDuplicate);
}

void KeepLegacyCoverArt(TagLib::Ogg::XiphComment *comment) {
    if (!comment) return;
    const TagLib::List<TagLib::FLAC::Picture *> pictures = comment->pictureList();
    for (TagLib::FLAC::Picture *picture : pictures) {
        if (!picture || picture->mimeType() != "image/" || picture->type() != TagLib::FLAC::Picture::Other ||
            !picture->description().isEmpty() || picture->width() != 0 || picture->height() != 0)
            continue;
        const TagLib::ByteVector data = picture->data();
        comment->removePicture(picture, true);
        comment->addField("COVERART", TagLib::String(data.toBase64(), TagLib::String::Latin1), false);
    }
}

} // namespace vm::quicksave
