/*
 * Answers yes-or-no questions about a file before TagLib rewrites it, and wraps or patches the
 * save so that the file keeps its tag kinds, cover fields and empty fields. The layout checks read
 * raw bytes through the open TagLib file and put its position back to 0, while the byte search
 * opens the path by itself. The ASF functions work as a pair around one save: PrepareASFSave must
 * run first, while the old header is still on disk, and its ASFLayout then tells
 * DropAddedEmptyContentFields which empty fields to leave. Both walk the header with EachObject.
 * No state outlives a call.
 */
#include "Common/TLSaveSafety.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include <taglib/asffile.h>
#include <taglib/asftag.h>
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

// Serves both as the largest 32-bit size and as the mark of an unknown size, so a chunk or
// container that declares exactly this value is refused.
constexpr unsigned long long kChunkSizeLimit = 0xFFFFFFFFULL;

// Reads exactly size bytes at offset; false on a short read.
bool ReadAt(TagLib::File &file, long long offset, unsigned char *out, size_t size) {
    // Moves the file's position, which is why the checks below set up a Rewind before their first
    // read.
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
    // The destructor runs on every return below, early refusals included, so no path has to reset
    // the position itself.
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
    // The declared size leaves out the 8 bytes of name and size in front of it: a file of 44 bytes
    // declares 36, and 36 + 8 gives 44 again.
    const long long containerEnd = 8 + static_cast<long long>(declared);

    long long offset = 12;
    long long lastEndWithoutPad = offset;
    while (offset + 8 <= length) {
        unsigned char chunk[8];
        // A name outside printable ASCII suggests that the walk has lost the chunk boundaries, for
        // instance after a wrong size, so nothing behind it can be relied on.
        if (!ReadAt(file, offset, chunk, sizeof chunk) || !IsPrintableChunkName(chunk)) return false;
        const unsigned long long size = ReadUInt32(chunk + 4, bigEndian);
        if (size == kChunkSizeLimit) return false;
        // A sound chunk of size 0 means "to the end of the file" to many
        // readers: a chunk written after it would be taken for audio. An AIFF
        // sound chunk has an 8-byte head of its own.
        if (layout == ChunkLayout::RIFF && Equals(chunk, "data") && size == 0) return false;
        if (layout == ChunkLayout::IFF && Equals(chunk, "SSND") && size < 8) return false;
        // Checks the data without its pad byte, so a last chunk of odd size passes even when the
        // file ends right after the data.
        if (offset + 8 + static_cast<long long>(size) > length) return false;
        lastEndWithoutPad = offset + 8 + static_cast<long long>(size);
        // Chunks start at even offsets. A chunk at 12 with 5 bytes of data ends at 25 and the next
        // starts at 26; if it is the last one, the container may end at 25 or at 26, and the final
        // test accepts both.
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
    // End of the part that can hold an APE tag. An ID3v1 tag takes the last 128 bytes, so in a
    // file of 1000 bytes that has one, the APE footer is looked for at 840 rather than 968.
    long long end = file.length();
    unsigned char id3v1[3];
    if (end >= 128 && ReadAt(file, end - 128, id3v1, sizeof id3v1) && std::memcmp(id3v1, "TAG", 3) == 0)
        end -= 128;
    unsigned char footer[32];
    // A file too short for a footer has no APE tag to misplace, so it passes, as does one without
    // the footer's magic text below.
    if (end < 32 || !ReadAt(file, end - 32, footer, sizeof footer)) return true;
    if (std::memcmp(footer, "APETAGEX", 8) != 0) return true;
    const uint32_t version = ReadUInt32(footer + 8, false);
    const unsigned long long size = ReadUInt32(footer + 12, false);
    const uint32_t flags = ReadUInt32(footer + 20, false);
    // The size field counts the items and the footer but not the optional header, whose presence
    // is the top flag bit. A size of 200 with that bit set means 232 bytes, all of which must fit
    // before end.
    const unsigned long long complete = size + ((flags & 0x80000000U) ? 32 : 0);
    if (version != 1000 && version != 2000) return false;
    return size >= 32 && complete <= static_cast<unsigned long long>(end);
}

bool FitsChunkContainer(long long length, unsigned long long extra) {
    if (length < 0) return false;
    const unsigned long long total = static_cast<unsigned long long>(length) + extra;
    // The first test catches a sum that wrapped around 64 bits. The second bounds the whole file,
    // 8 head bytes included, so the size field reaches at most 4294967279 and cannot meet the mark
    // for an unknown size.
    return total >= extra && total <= kChunkSizeLimit - 8;
}

bool FileContainsAny(const std::string &path, const std::vector<std::string_view> &needles) {
    size_t longest = 0;
    for (std::string_view needle : needles)
        longest = std::max(longest, needle.size());
    // Covers an empty list as well as a list of empty needles, and keeps the subtraction for the
    // overlap from going below zero.
    if (longest == 0) return false;

    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return false;

    constexpr size_t kBlock = 1 << 20;
    // One byte less than the longest needle is enough: with a needle of 10 bytes, 9 are carried
    // over, so a match that has only its first byte or its first 9 bytes in one block is completed
    // by the next.
    const size_t overlap = longest - 1;
    std::vector<char> buffer;
    try {
        buffer.resize(overlap + kBlock);
    } catch (const std::bad_alloc &) {
        return false;
    }
    size_t kept = 0; // bytes carried over from the block before
    for (;;) {
        // New bytes go behind the carried ones. As kept never exceeds overlap, a full block still
        // fits the buffer.
        const size_t n = std::fread(buffer.data() + kept, 1, kBlock, file.get());
        if (n == 0) break;
        const size_t filled = kept + n;
        const char *begin = buffer.data();
        const char *end = begin + filled;
        for (std::string_view needle : needles) {
            // std::search reports an empty needle as found at the start, so it has to be skipped
            // here.
            if (needle.empty() || needle.size() > filled) continue;
            if (std::search(begin, end, needle.begin(), needle.end()) != end) return true;
        }
        // A short read may fill less than the overlap; then everything is kept, and a needle can
        // build up over several reads. The move below may have overlapping ranges, hence memmove.
        kept = std::min(overlap, filled);
        std::memmove(buffer.data(), end - kept, kept);
    }
    return false;
}

// A null tag, a tag without a header and a 2.2 tag all come out as 4.
int KeptID3v2Version(const TagLib::ID3v2::Tag *tag) {
    return tag && tag->header() && tag->header()->majorVersion() == 3 ? 3 : 4;
}

// Does not look at the tag's own version, so the answer matters only for a save as 2.3, that is,
// when KeptID3v2Version gives 3.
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
    // Latin-1 takes one byte per character, so the character count is the byte count: with a size
    // of 30, a text of 30 characters fits and one of 31 does not.
    return text.size() <= size;
}

bool SaveMPEGKeepingTagKinds(TagLib::MPEG::File *file, bool addID3v2) {
    if (!file) return false;
    // Builds the mask of kinds to write from what the file holds. A file with only an APE tag gets
    // just that bit unless addID3v2 is set; a file with no tag at all falls through to ID3v2
    // alone.
    int tags = TagLib::MPEG::File::NoTags;
    if (file->hasID3v2Tag() || addID3v2) tags |= TagLib::MPEG::File::ID3v2;
    if (file->hasAPETag()) tags |= TagLib::MPEG::File::APE;
    if (file->hasID3v1Tag()) tags |= TagLib::MPEG::File::ID3v1;
    if (tags == TagLib::MPEG::File::NoTags) tags = TagLib::MPEG::File::ID3v2;
    // Asks for the tag without creating one; KeptID3v2Version accepts null and then gives 4.
    // StripNone leaves kinds outside the mask in place, and DoNotDuplicate stops TagLib from
    // copying values between the ID3v1 and ID3v2 tags.
    const auto version = KeptID3v2Version(file->ID3v2Tag(false)) == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
    return file->save(tags, TagLib::File::StripNone, version, TagLib::File::DoNotDuplicate);
}

void KeepLegacyCoverArt(TagLib::Ogg::XiphComment *comment) {
    if (!comment) return;
    // The pointers only: a TagLib list copy shares the comment's own list,
    // which deletes its pictures, and must be gone before one is removed.
    std::vector<TagLib::FLAC::Picture *> pictures;
    {
        const TagLib::List<TagLib::FLAC::Picture *> list = comment->pictureList();
        pictures.assign(list.begin(), list.end());
    }
    for (TagLib::FLAC::Picture *picture : pictures) {
        // Every property must have its blank value, not just the MIME type, so that a picture
        // block with a description, a type or dimensions is not turned into a bare field that
        // would lose them.
        if (!picture || picture->mimeType() != "image/" || picture->type() != TagLib::FLAC::Picture::Other ||
            !picture->description().isEmpty() || picture->width() != 0 || picture->height() != 0)
            continue;
        // Taken before the removal, which deletes the picture. The last argument of addField is
        // false so that the field is added beside earlier ones; replacing would leave only the
        // last of several covers.
        const TagLib::ByteVector data = picture->data();
        comment->removePicture(picture, true);
        comment->addField("COVERART", TagLib::String(data.toBase64(), TagLib::String::Latin1), false);
    }
}

namespace {

// These identifiers are compared byte for byte with the file, so they stand in file order. The
// first two differ only in their first byte.
const unsigned char kHeaderGUID[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const unsigned char kContentDescriptionGUID[16] = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                   0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const unsigned char kHeaderExtensionGUID[16] = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                                0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const unsigned char kPaddingGUID[16] = {0x74, 0xD4, 0x06, 0x18, 0xDF, 0xCA, 0x09, 0x45,
                                        0xA4, 0xBA, 0x9A, 0xAB, 0xCB, 0x96, 0xAA, 0xE8};
const unsigned char kMetadataLibraryGUID[16] = {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49,
                                                0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54};

// Reads a little-endian number of at most 8 bytes: 0x22 0x00 gives 34. Bytes past the end count as
// zero instead of failing, so callers check an object's size before they rely on a field.
uint64_t LE(const TagLib::ByteVector &data, unsigned int at, unsigned int size) {
    uint64_t value = 0;
    for (unsigned int i = 0; i < size && at + i < data.size(); ++i)
        value |= uint64_t(static_cast<unsigned char>(data[at + i])) << (8 * i);
    return value;
}

bool Is(const TagLib::ByteVector &data, unsigned int at, const unsigned char (&guid)[16]) {
    return at + 16 <= data.size() && std::memcmp(data.data() + at, guid, 16) == 0;
}

// The ASF header object's bytes, read through the file; empty when it is not sound.
TagLib::ByteVector ReadASFHeader(TagLib::File &file) {
    file.seek(0);
    const TagLib::ByteVector head = file.readBlock(30);
    if (head.size() != 30 || !Is(head, 0, kHeaderGUID)) return {};
    const uint64_t size = LE(head, 16, 8);
    // The size includes the 30-byte head, so less is malformed. The length and the 64 MiB cap are
    // checked before the whole header is read into memory.
    if (size < 30 || size > static_cast<uint64_t>(file.length()) || size > (64U << 20)) return {};
    file.seek(0);
    TagLib::ByteVector header = file.readBlock(static_cast<unsigned long>(size));
    return header.size() == size ? header : TagLib::ByteVector();
}

// Calls found(offset, size) for each object directly inside [begin, end).
template <typename Found>
void EachObject(const TagLib::ByteVector &data, unsigned int begin, unsigned int end, Found found) {
    for (unsigned int at = begin; at + 24 <= end;) {
        const uint64_t size = LE(data, at + 16, 8);
        // An object's size counts its own 24-byte head, so a smaller one could not carry the walk
        // to a next object. The walk just stops here and reports nothing; objects behind the bad
        // one are not visited.
        if (size < 24 || at + size > end) return;
        found(at, static_cast<unsigned int>(size));
        at += static_cast<unsigned int>(size);
    }
}

} // namespace

ASFLayout PrepareASFSave(TagLib::ASF::File *file) {
    ASFLayout layout;
    if (!file || !file->isOpen()) return layout;
    struct Rewind {
        TagLib::File &file;
        ~Rewind() { file.seek(0); }
    } rewind{*file};
    const TagLib::ByteVector header = ReadASFHeader(*file);
    if (header.isEmpty()) return layout;

    std::vector<TagLib::ByteVector> libraryPictures;
    // Names in the metadata library are stored as UTF-16LE with a terminator, so the text to
    // compare needs one too: 10 characters make 20 bytes, plus 2.
    const TagLib::ByteVector pictureName =
        TagLib::String("WM/Picture").data(TagLib::String::UTF16LE) + TagLib::ByteVector(2, '\0');
    EachObject(header, 30, header.size(), [&](unsigned int at, unsigned int size) {
        // 34 is the 24-byte object head plus five 2-byte lengths, one for each field; the texts
        // follow them.
        if (Is(header, at, kContentDescriptionGUID) && size >= 34) {
            for (unsigned int i = 0; i < 5; ++i) {
                const uint64_t length = LE(header, at + 24 + 2 * i, 2);
                // Where the field's text starts does not matter: an empty
                // text is a terminator alone.
                layout.emptyField[i] = length == 2;
            }
        }
        // The nested objects start 46 bytes in: after the 24-byte head come a 16-byte identifier,
        // a 2-byte field and a 4-byte data size.
        if (Is(header, at, kHeaderExtensionGUID) && size >= 46) {
            EachObject(header, at + 46, at + size, [&](unsigned int inner, unsigned int innerSize) {
                if (!Is(header, inner, kMetadataLibraryGUID) || innerSize < 26) return;
                const unsigned int count = static_cast<unsigned int>(LE(header, inner + 24, 2));
                unsigned int pos = inner + 26;
                // Each record has a 12-byte head with the name length at 4 and the data length at
                // 8, followed by name and data. The count comes from the file, so the object's end
                // bounds the loop as well.
                for (unsigned int i = 0; i < count && pos + 12 <= inner + innerSize; ++i) {
                    const unsigned int nameLength = static_cast<unsigned int>(LE(header, pos + 4, 2));
                    const unsigned int dataLength = static_cast<unsigned int>(LE(header, pos + 8, 4));
                    const unsigned int name = pos + 12;
                    // Leaves only this object's callback; pictures collected so far still count.
                    if (name + nameLength + dataLength > inner + innerSize) return;
                    if (header.mid(name, nameLength) == pictureName)
                        libraryPictures.push_back(header.mid(name + nameLength, dataLength));
                    pos = name + nameLength + dataLength;
                }
            });
        }
    });

    TagLib::ASF::Tag *tag = file->tag();
    if (!tag || libraryPictures.empty() || !tag->contains("WM/Picture")) return layout;
    const TagLib::ASF::AttributeList pictures = tag->attribute("WM/Picture");
    TagLib::ASF::AttributeList first, last;
    for (const TagLib::ASF::Attribute &picture : pictures) {
        // Tells the two sources apart by comparing bytes, since the tag's list does not say where
        // a picture came from. Order within each group stays: L, A, B with L in the library
        // becomes A, B, L. A picture stored in both places goes last both times.
        const bool inLibrary = std::find(libraryPictures.begin(), libraryPictures.end(),
                                         picture.toByteVector()) != libraryPictures.end();
        (inLibrary ? last : first).append(picture);
    }
    first.append(last);
    // Changes only the tag in memory; the new order reaches the file with the save that follows.
    tag->setAttribute("WM/Picture", first);
    return layout;
}

ASFPatch DropAddedEmptyContentFields(TagLib::ASF::File *file, const ASFLayout &layout) {
    if (!file || !file->isOpen()) return ASFPatch::Failed;
    struct Rewind {
        TagLib::File &file;
        ~Rewind() { file.seek(0); }
    } rewind{*file};
    const TagLib::ByteVector header = ReadASFHeader(*file);
    if (header.isEmpty()) return ASFPatch::Failed;
    // A size of 0 stands for "not found", which is unambiguous because EachObject reports no
    // object smaller than 24 bytes.
    unsigned int offset = 0, size = 0, paddingOffset = 0, paddingSize = 0;
    EachObject(header, 30, header.size(), [&](unsigned int at, unsigned int objectSize) {
        if (Is(header, at, kContentDescriptionGUID) && objectSize >= 34) {
            offset = at;
            size = objectSize;
        }
        if (Is(header, at, kPaddingGUID)) {
            paddingOffset = at;
            paddingSize = objectSize;
        }
    });
    if (size == 0) return ASFPatch::Kept;

    TagLib::ByteVector lengths, texts;
    unsigned int pos = offset + 34;
    for (unsigned int i = 0; i < 5; ++i) {
        const unsigned int length = static_cast<unsigned int>(LE(header, offset + 24 + 2 * i, 2));
        if (pos + length > offset + size) return ASFPatch::Failed;
        const TagLib::ByteVector text = header.mid(pos, length);
        pos += length;
        // Drops a field only if it is a lone terminator now and was not one before the save. Its
        // length becomes 0 and its text is left out, while the other fields are copied unchanged.
        const bool drop = length == 2 && text == TagLib::ByteVector(2, '\0') && !layout.emptyField[i];
        lengths.append(TagLib::ByteVector::fromShort(drop ? 0 : static_cast<short>(length), false));
        if (!drop) texts.append(text);
    }
    // With a title of 20 bytes and four added empty texts the object shrinks from 24 + 10 + 28 =
    // 62 to 54 bytes, which frees 8.
    const unsigned int newSize = 24 + lengths.size() + texts.size();
    if (newSize == size) return ASFPatch::Kept;
    TagLib::ByteVector description(reinterpret_cast<const char *>(kContentDescriptionGUID), 16);
    description.append(TagLib::ByteVector::fromLongLong(newSize, false));
    description.append(lengths);
    description.append(texts);
    if (paddingSize == 0) {
        // No padding to give the bytes to: the header shrinks, and TagLib's
        // view of the file no longer fits it.
        file->insert(description, offset, size);
        // The header object's own size lies at 16, behind its identifier, and must shrink by the
        // same amount: 5000 becomes 4992 when 8 bytes went. The number of objects stays as it was.
        file->seek(16);
        file->writeBlock(TagLib::ByteVector::fromLongLong(
            static_cast<long long>(header.size() - (size - newSize)), false));
        return ASFPatch::HeaderShrank;
    }
    // The bytes taken out go to the header's padding, so that the header
    // keeps the size TagLib knows of.
    const unsigned int newPaddingSize = paddingSize + (size - newSize);
    TagLib::ByteVector padding(reinterpret_cast<const char *>(kPaddingGUID), 16);
    padding.append(TagLib::ByteVector::fromLongLong(newPaddingSize, false));
    padding.append(TagLib::ByteVector(newPaddingSize - 24, '\0'));

    // The head can be copied as it is, because neither the header's size nor its number of objects
    // changes.
    TagLib::ByteVector rebuilt = header.mid(0, 30);
    EachObject(header, 30, header.size(), [&](unsigned int at, unsigned int objectSize) {
        if (at == offset)
            rebuilt.append(description);
        else if (at == paddingOffset)
            rebuilt.append(padding);
        else
            rebuilt.append(header.mid(at, objectSize));
    });
    // If the walk stopped before the header's end, the rebuilt copy is too short. Checking this
    // before the write leaves the file untouched in that case; equal sizes let the header be
    // overwritten in place without moving the audio.
    if (rebuilt.size() != header.size()) return ASFPatch::Failed;
    file->seek(0);
    file->writeBlock(rebuilt);
    return ASFPatch::Kept;
}

} // namespace vm::quicksave
