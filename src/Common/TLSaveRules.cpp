#include "Common/TLSaveRules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2extendedheader.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2synchdata.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/tbytevector.h>
#include <taglib/tfile.h>
#include <taglib/tiostream.h>
#include <taglib/unknownframe.h>
#include <taglib/xiphcomment.h>

namespace vm::saverules {

namespace {

// Puts the stream back at its start when it goes out of scope.
struct Rewind {
    TagLib::IOStream *stream;
    ~Rewind() { stream->seek(0); }
};

bool IsPrintableChunkName(const TagLib::ByteVector &name) {
    if (name.size() != 4) return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7e) return false;
    }
    return true;
}

} // namespace

bool ChunkLayoutIsRewritable(TagLib::IOStream *stream, ChunkLayout layout) {
    if (!stream || !stream->isOpen()) return false;
    Rewind rewind{stream};
    const bool bigEndian = layout == ChunkLayout::IFF;
    const long long length = stream->length();
    if (length < 12) return false;
    stream->seek(0);
    const TagLib::ByteVector header = stream->readBlock(12);
    if (header.size() != 12) return false;
    const TagLib::ByteVector id = header.mid(0, 4);
    const TagLib::ByteVector form = header.mid(8, 4);
    if (layout == ChunkLayout::RIFF) {
        if (id != "RIFF" || form != "WAVE") return false;
    } else {
        if (id != "FORM" || (form != "AIFF" && form != "AIFC")) return false;
    }
    const unsigned long long declared = header.toUInt(4U, bigEndian);
    if (declared == 0xFFFFFFFFULL) return false; // streaming: size unknown
    const long long containerEnd = 8 + static_cast<long long>(declared);

    long long offset = 12;
    long long lastEndWithoutPad = offset;
    while (offset + 8 <= length) {
        stream->seek(offset);
        const TagLib::ByteVector chunk = stream->readBlock(8);
        if (chunk.size() != 8 || !IsPrintableChunkName(chunk.mid(0, 4))) return false;
        const unsigned long long size = chunk.toUInt(4U, bigEndian);
        const TagLib::ByteVector name = chunk.mid(0, 4);
        if (size == 0xFFFFFFFFULL) return false;
        // A sound chunk of size 0 means "to the end of the file" to many
        // readers (a file still being recorded): a chunk added after it
        // would be taken for audio. An AIFF sound chunk has an 8-byte head.
        if ((layout == ChunkLayout::RIFF && name == "data" && size == 0) ||
            (layout == ChunkLayout::IFF && name == "SSND" && size < 8))
            return false;
        if (offset + 8 + static_cast<long long>(size) > length) return false;
        lastEndWithoutPad = offset + 8 + static_cast<long long>(size);
        offset = lastEndWithoutPad + static_cast<long long>(size & 1U);
    }
    // Fewer than 8 bytes can follow the last chunk; TagLib keeps them after
    // the container. More would be a chunk it does not see.
    if (offset < length && length - offset >= 8) return false;
    // The header must agree with the chunks, or the rewrite would change the
    // extent that readers take from it.
    return containerEnd == offset || containerEnd == lastEndWithoutPad;
}

bool FitsChunkContainer(long long length, unsigned long long extra) {
    if (length < 0 || extra > 0xFFFFFFFFULL) return false;
    // Chunk header and pad byte beside the chunk itself.
    return static_cast<unsigned long long>(length) + extra + 9 <= 0xFFFFFFFFULL + 8;
}

long long FindID3v2Chunk(TagLib::IOStream *stream, bool bigEndian) {
    if (!stream || !stream->isOpen()) return -1;
    Rewind rewind{stream};
    const long long length = stream->length();
    long long offset = 12;
    while (offset + 8 <= length) {
        stream->seek(offset);
        const TagLib::ByteVector chunk = stream->readBlock(8);
        if (chunk.size() != 8) break;
        const TagLib::ByteVector name = chunk.mid(0, 4);
        if (name == "ID3 " || name == "id3 ") return offset + 8;
        const unsigned long long size = chunk.toUInt(4U, bigEndian);
        offset += 8 + static_cast<long long>(size) + static_cast<long long>(size & 1);
    }
    return -1;
}

bool APEFooterIsSound(TagLib::IOStream *stream) {
    if (!stream || !stream->isOpen()) return false;
    Rewind rewind{stream};
    long long end = stream->length();
    if (end >= 128) {
        stream->seek(end - 128);
        if (stream->readBlock(3) == "TAG") end -= 128;
    }
    if (end < 32) return true;
    stream->seek(end - 32);
    const TagLib::ByteVector footer = stream->readBlock(32);
    if (footer.size() != 32 || !footer.startsWith("APETAGEX")) return true;
    const unsigned int version = footer.toUInt(8U, false);
    const unsigned long long size = footer.toUInt(12U, false);
    const unsigned int flags = footer.toUInt(20U, false);
    const unsigned long long complete = size + ((flags & 0x80000000U) ? 32 : 0);
    if (version != 1000 && version != 2000) return false;
    return size >= 32 && complete <= static_cast<unsigned long long>(end);
}

// --- ID3v2 --------------------------------------------------------------------

int ID3v2SaveVersion(const TagLib::ID3v2::Tag *tag) {
    if (!tag || !tag->header()) return 4;
    const unsigned int major = tag->header()->majorVersion();
    return (major == 2 || major == 3) ? 3 : 4;
}

namespace {

// A frame put back as the file holds it: TagLib renders its body as it is,
// and it carries none of the marks TagLib gives frames it drops on a rewrite.
class KeptFrame : public TagLib::ID3v2::UnknownFrame {
public:
    KeptFrame(const char *frameID, const TagLib::ByteVector &body) : UnknownFrame(Bytes(frameID, body)) {}

private:
    // The frame in the ID3v2.4 form the constructor parses.
    static TagLib::ByteVector Bytes(const char *frameID, const TagLib::ByteVector &body) {
        TagLib::ByteVector bytes(frameID);
        bytes.append(TagLib::ID3v2::SynchData::fromUInt(body.size()));
        bytes.append(TagLib::ByteVector(2, '\0'));
        bytes.append(body);
        return bytes;
    }
};

bool IsKept(const TagLib::ID3v2::Frame *frame) {
    return dynamic_cast<const KeptFrame *>(frame) != nullptr;
}

} // namespace

void ConvertID3v22Frames(TagLib::ID3v2::Tag *tag) {
    if (!tag || !tag->header() || tag->header()->majorVersion() != 2) return;
    // TagLib drops the ID3v2.2 volume adjustment and equalisation frames on a
    // rewrite; their bodies are those of the ID3v2.3 RVAD and EQUA frames.
    {
        const std::vector<TagLib::ID3v2::Frame *> frames(tag->frameList().begin(), tag->frameList().end());
        for (TagLib::ID3v2::Frame *frame : frames) {
            auto *unknown = dynamic_cast<TagLib::ID3v2::UnknownFrame *>(frame);
            if (!unknown || IsKept(frame)) continue;
            const char *to = frame->frameID() == "RVA"   ? "RVAD"
                             : frame->frameID() == "EQU" ? "EQUA"
                                                         : nullptr;
            if (!to) continue;
            const TagLib::ByteVector body = unknown->data();
            tag->removeFrame(frame, true);
            tag->addFrame(new KeptFrame(to, body));
        }
    }
    // TagLib keeps the day ("TDA", DDMM) of an ID3v2.2 date apart from its
    // year; the date goes whole into TDRC, as TagLib does with ID3v2.3 TDAT.
    const TagLib::ID3v2::FrameList &dates = tag->frameList("TDRC");
    if (dates.isEmpty()) return;
    const std::vector<TagLib::ID3v2::Frame *> frames(tag->frameList().begin(), tag->frameList().end());
    for (TagLib::ID3v2::Frame *frame : frames) {
        auto *unknown = dynamic_cast<TagLib::ID3v2::UnknownFrame *>(frame);
        if (!unknown || frame->frameID() != "TDA") continue;
        const TagLib::ByteVector body = unknown->data();
        const TagLib::String year = dates.front()->toString();
        // An encoding byte, then DDMM.
        if (body.size() < 5 || year.size() != 4) return;
        const TagLib::String day(body.mid(1, 2)), month(body.mid(3, 2));
        if (!day.isAscii() || !month.isAscii() || day.toInt() < 1 || month.toInt() < 1) return;
        dates.front()->setText(year + "-" + month + "-" + day);
        tag->removeFrame(frame, true);
        return;
    }
}

namespace {

bool AllZero(const TagLib::ByteVector &data, unsigned int from) {
    for (unsigned int i = from; i < data.size(); ++i)
        if (data[i] != 0) return false;
    return true;
}

// Frames TagLib leaves out when it renders an ID3v2.3 tag: ID3v2.4 frames
// with no ID3v2.3 form. (It keeps the sort-order frames TSOA, TSOT, TSOP.)
bool DroppedFromVersion3(const TagLib::ByteVector &frameID) {
    static const char *const kFrames[] = {"ASPI", "EQU2", "RVA2", "SEEK", "SIGN",
                                          "TDRL", "TDTG", "TMOO", "TPRO", "TSST"};
    for (const char *id : kFrames)
        if (frameID == id) return true;
    return false;
}

// The tag's frame bytes as the file holds them (unsynchronisation undone),
// with the header; false when there is no tag at offset.
struct RawTag {
    TagLib::ID3v2::Header header;
    TagLib::ByteVector data;
    bool cutShort = false;
};

bool ReadRawTag(TagLib::IOStream *stream, long long offset, RawTag &raw) {
    if (!stream || !stream->isOpen() || offset < 0) return false;
    stream->seek(offset);
    const TagLib::ByteVector headerBytes = stream->readBlock(TagLib::ID3v2::Header::size());
    if (headerBytes.size() != TagLib::ID3v2::Header::size() || !headerBytes.startsWith("ID3")) return false;
    raw.header.setData(headerBytes);
    raw.data = stream->readBlock(raw.header.tagSize());
    raw.cutShort = raw.data.size() != raw.header.tagSize();
    if (raw.header.majorVersion() < 4 && raw.header.unsynchronisation())
        raw.data = TagLib::ID3v2::SynchData::decode(raw.data);
    return true;
}

// Calls found(position, size) for each frame as TagLib's parser walks them
// (it stops at the first zero byte, padding, and at the first frame it
// cannot make), starting at position; answers where the walk stopped.
template <typename Found> unsigned int WalkFrames(const RawTag &raw, unsigned int position, Found found) {
    const unsigned int major = raw.header.majorVersion();
    const unsigned int frameHeaderSize = TagLib::ID3v2::Frame::headerSize(major);
    const TagLib::ID3v2::FrameFactory *factory = TagLib::ID3v2::FrameFactory::instance();
    while (position + frameHeaderSize <= raw.data.size()) {
        if (raw.data[position] == 0) break;
        std::unique_ptr<TagLib::ID3v2::Frame> frame(
            factory->createFrame(raw.data.mid(position), &raw.header));
        if (!frame || frame->size() == 0) break;
        const unsigned long long end =
            static_cast<unsigned long long>(position) + frameHeaderSize + frame->size();
        if (end > raw.data.size()) break;
        found(position, static_cast<unsigned int>(end - position));
        position = static_cast<unsigned int>(end);
    }
    return position;
}

} // namespace

CFStringRef ID3v2TagRewriteObjection(TagLib::IOStream *stream, long long offset,
                                     const TagLib::ID3v2::Tag *tag, int saveVersion) {
    static const CFStringRef kUnread = CFSTR("The file's ID3v2 tag holds data that could not be read "
                                             "(an extended header, a footer or a damaged frame)");
    static const CFStringRef kCutShort = CFSTR("The file's ID3v2 tag is cut short");
    static const CFStringRef kVersion3 = CFSTR("The file's ID3v2.3 tag holds ID3v2.4 frames that its "
                                               "version cannot keep");
    static const CFStringRef kDropped = CFSTR("The file's ID3v2 tag holds frames that TagLib drops when it "
                                              "rewrites the tag (RVAD, EQUA, TIME, ...)");
    static const CFStringRef kOldFrames = CFSTR("The file's ID3v2.2 tag holds frames that cannot be "
                                                "written as ID3v2.3");

    if (tag) {
        // TagLib reads these ID3v2.3 frames, which ID3v2.4 left out, as
        // frames to discard when the tag changes; it folds TDAT (and TIME)
        // into TDRC only when the year is there.
        const TagLib::ID3v2::FrameList &dates = tag->frameList("TDRC");
        const unsigned int dateLength = dates.isEmpty() ? 0 : dates.front()->toString().size();
        for (const char *id : {"EQUA", "RVAD", "TRDA", "TSIZ", "TDAT", "TIME"}) {
            const TagLib::ID3v2::FrameList &found = tag->frameList(id);
            if (std::all_of(found.begin(), found.end(), IsKept)) continue;
            if (TagLib::String(id) == "TDAT" && dateLength >= 10) continue;
            if (TagLib::String(id) == "TIME" && dateLength >= 16) continue;
            return kDropped;
        }
    }
    if (tag && saveVersion == 3) {
        for (const TagLib::ID3v2::Frame *frame : tag->frameList()) {
            if (frame->frameID().size() != 4) return kOldFrames;
            if (DroppedFromVersion3(frame->frameID())) return kVersion3;
        }
    }

    if (!stream || !stream->isOpen() || offset < 0) return nullptr;
    Rewind rewind{stream};
    RawTag raw;
    if (!ReadRawTag(stream, offset, raw)) return nullptr;
    if (raw.header.majorVersion() < 2 || raw.header.majorVersion() > 4) return kUnread;
    // A footer repeats the header after the frames; TagLib 1.13 takes its
    // bytes for frame data.
    if (raw.header.footerPresent()) return kUnread;
    if (raw.cutShort) return kCutShort;

    unsigned int position = 0;
    if (raw.header.extendedHeader()) {
        // TagLib 1.13 reads an ID3v2.3 extended header by the ID3v2.4 rules
        // and starts the frames at the wrong byte.
        if (raw.header.majorVersion() != 4) return kUnread;
        TagLib::ID3v2::ExtendedHeader extended;
        extended.setData(raw.data);
        if (extended.size() > raw.data.size()) return kUnread;
        position = extended.size();
    }
    position = WalkFrames(raw, position, [](unsigned int, unsigned int) {});
    if (!AllZero(raw.data, position)) return kUnread;
    return nullptr;
}

void KeepFramesAsRead(TagLib::IOStream *stream, long long offset, TagLib::ID3v2::Tag *tag) {
    if (!tag || !stream || !stream->isOpen()) return;
    // A WFED frame in URL form (no text encoding byte), which TagLib reads as
    // a text frame; ID3v2.3 frames that TagLib reads as frames to drop on a
    // rewrite although the version defines them (TDAT and TIME it folds into
    // TDRC).
    static const char *const kIDs[] = {"WFED", "RVAD", "EQUA", "TRDA", "TSIZ"};
    bool any = false;
    for (const char *id : kIDs)
        any = any || !tag->frameList(id).isEmpty();
    if (!any) return;
    Rewind rewind{stream};
    RawTag raw;
    if (!ReadRawTag(stream, offset, raw) || raw.header.majorVersion() < 3 || raw.header.majorVersion() > 4 ||
        raw.header.extendedHeader())
        return;
    const unsigned int major = raw.header.majorVersion();
    const unsigned int headerSize = TagLib::ID3v2::Frame::headerSize(major);
    for (const char *id : kIDs) {
        const bool isURL = std::string_view(id) == "WFED";
        if (!isURL && major != 3) continue;
        const std::vector<TagLib::ID3v2::Frame *> frames(tag->frameList(id).begin(),
                                                         tag->frameList(id).end());
        if (frames.empty()) continue;
        // The frames of the identifier in the file's order: the body to keep,
        // or nothing where TagLib's own frame stays.
        std::vector<std::optional<TagLib::ByteVector>> bodies;
        WalkFrames(raw, 0, [&](unsigned int at, unsigned int size) {
            if (raw.data.mid(at, 4) != id) return;
            std::optional<TagLib::ByteVector> body;
            // Frames with flags (compressed, encrypted, grouped) are left to TagLib.
            if (size > headerSize && raw.data[at + 8] == 0 && raw.data[at + 9] == 0 &&
                (!isURL || static_cast<unsigned char>(raw.data[at + headerSize]) > 3))
                body = raw.data.mid(at + headerSize, size - headerSize);
            bodies.push_back(body);
        });
        if (bodies.size() != frames.size()) continue;
        for (size_t i = 0; i < frames.size(); ++i) {
            if (!bodies[i] || IsKept(frames[i])) continue;
            tag->removeFrame(frames[i], true);
            tag->addFrame(new KeptFrame(id, *bodies[i]));
        }
    }
}

void SetPlainComment(TagLib::ID3v2::Tag *tag, const TagLib::String &text) {
    if (!tag) return;
    std::vector<TagLib::ID3v2::CommentsFrame *> plain;
    for (TagLib::ID3v2::Frame *frame : tag->frameList("COMM"))
        if (auto *comment = dynamic_cast<TagLib::ID3v2::CommentsFrame *>(frame);
            comment && comment->description().isEmpty())
            plain.push_back(comment);
    if (text.isEmpty()) {
        for (TagLib::ID3v2::CommentsFrame *frame : plain)
            tag->removeFrame(frame, true);
        return;
    }
    if (!plain.empty()) {
        plain.front()->setText(text);
        return;
    }
    auto *frame =
        new TagLib::ID3v2::CommentsFrame(TagLib::ID3v2::FrameFactory::instance()->defaultTextEncoding());
    frame->setLanguage("eng");
    frame->setText(text);
    tag->addFrame(frame);
}

bool FitsID3v1Field(const TagLib::String &text, unsigned int size) {
    if (!text.isLatin1()) return false;
    return text.size() <= size;
}

// --- FLAC ---------------------------------------------------------------------

namespace {

// What a walk over the file's metadata blocks found.
struct BlockScan {
    unsigned int pictures = 0;
    unsigned int comments = 0;
    TagLib::ByteVector comment; // the body of the first Vorbis comment block
};

// Walks the metadata blocks after "fLaC" (behind an ID3v2 tag when there is
// one); false when a block runs past the end of the file or has the invalid
// type 127.
bool ScanMetadataBlocks(TagLib::IOStream *stream, BlockScan &scan) {
    const long long length = stream->length();
    long long offset = 0;
    stream->seek(0);
    const TagLib::ByteVector head = stream->readBlock(10);
    if (head.size() == 10 && head.startsWith("ID3")) {
        long long size = 0;
        for (int i = 6; i < 10; ++i)
            size = (size << 7) | (static_cast<unsigned char>(head[i]) & 0x7F);
        offset = 10 + size + ((static_cast<unsigned char>(head[5]) & 0x10) ? 10 : 0);
    }
    stream->seek(offset);
    if (stream->readBlock(4) != "fLaC") return false;
    offset += 4;
    for (int count = 0; count < 65536; ++count) {
        stream->seek(offset);
        const TagLib::ByteVector header = stream->readBlock(4);
        if (header.size() != 4) break;
        const auto first = static_cast<unsigned char>(header[0]);
        const unsigned int type = first & 0x7F;
        const long long size = header.toUInt(1U, 3U, true);
        if (type == 127 || offset + 4 + size > length) break;
        if (type == 6) ++scan.pictures;
        if (type == 4 && ++scan.comments == 1)
            scan.comment = stream->readBlock(static_cast<unsigned long>(size));
        offset += 4 + size;
        if (first & 0x80) return true;
    }
    return false;
}

} // namespace

CFStringRef FLACRewriteObjection(TagLib::FLAC::File &file, TagLib::IOStream *stream) {
    if (!stream || !stream->isOpen()) return RefusedLayoutReason();
    Rewind rewind{stream};
    // TagLib drops the metadata blocks it cannot parse, and a second Vorbis
    // comment; a rewrite would lose them.
    BlockScan scan;
    if (!ScanMetadataBlocks(stream, scan) || scan.comments > 1 || scan.pictures != file.pictureList().size())
        return CFSTR("A metadata block of the file could not be read whole");
    TagLib::Ogg::XiphComment *comment = file.xiphComment(false);
    if (scan.comments == 1 && (!comment || !XiphCommentReadWhole(scan.comment, *comment)))
        return CFSTR("The file's Vorbis comment could not be read whole");
    // TagLib writes the ID3v2 tag of a FLAC file back as version 2.4.
    TagLib::ID3v2::Tag *id3v2 = file.hasID3v2Tag() ? file.ID3v2Tag(false) : nullptr;
    if (id3v2 && id3v2->header()->majorVersion() != 4)
        return CFSTR("The file's ID3v2 tag would be rewritten in another version");
    return nullptr;
}

XiphRawFields SplitXiphComment(const TagLib::ByteVector &raw) {
    XiphRawFields result;
    const unsigned long long size = raw.size();
    unsigned long long offset = 0;
    auto next = [&](unsigned long long &value) {
        if (offset + 4 > size) return false;
        value = raw.toUInt(static_cast<unsigned int>(offset), false);
        offset += 4;
        return true;
    };
    unsigned long long length = 0;
    if (!next(length) || offset + length > size) return result;
    offset += length;
    unsigned long long count = 0;
    if (!next(count)) return result;
    for (unsigned long long i = 0; i < count; ++i) {
        if (!next(length) || offset + length > size) return result;
        result.fields.push_back(
            raw.mid(static_cast<unsigned int>(offset), static_cast<unsigned int>(length)));
        offset += length;
    }
    result.whole = true;
    return result;
}

bool XiphCommentReadWhole(const TagLib::ByteVector &raw, const TagLib::Ogg::XiphComment &comment) {
    const XiphRawFields split = SplitXiphComment(raw);
    if (!split.whole) return false;
    // TagLib drops a field without a name.
    for (const TagLib::ByteVector &field : split.fields)
        if (field.find(TagLib::ByteVector(1, '=')) <= 0) return false;
    // TagLib counts the picture blocks it parsed among the fields.
    return static_cast<unsigned long long>(comment.fieldCount()) == split.fields.size();
}

// --- Ogg FLAC -----------------------------------------------------------------

TagLib::ByteVector FindOggFLACComment(TagLib::Ogg::FLAC::File &file, OggFLACComment &where) {
    where = OggFLACComment();
    // Packet 0 holds the mapping header and the stream information.
    for (unsigned int i = 1; i < 1024; ++i) {
        const TagLib::ByteVector packet = file.packet(i);
        if (packet.size() < 4) break;
        const auto header = static_cast<unsigned char>(packet[0]);
        if ((header & 0x7F) == 4) {
            where.found = true;
            where.last = (header & 0x80) != 0;
            where.index = i;
            return packet.mid(4);
        }
        if (header & 0x80) break;
    }
    return TagLib::ByteVector();
}

CFStringRef OggFLACRewriteObjection(const OggFLACComment &where) {
    if (!where.found || !where.last || where.index == 1) return nullptr;
    return CFSTR("The Vorbis comment is the last metadata block of this Ogg FLAC file, which cannot be "
                 "rewritten safely");
}

namespace {

// The CRC of an Ogg page (polynomial 0x04C11DB7, computed with its own field
// zeroed).
unsigned int PageChecksum(const TagLib::ByteVector &page) {
    unsigned int crc = 0;
    for (char c : page) {
        crc ^= static_cast<unsigned int>(static_cast<unsigned char>(c)) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000U) ? (crc << 1) ^ 0x04C11DB7U : crc << 1;
    }
    return crc;
}

} // namespace

bool MarkOggFLACCommentLast(TagLib::IOStream *stream) {
    auto readPage = [stream](long long offset, TagLib::ByteVector &page) {
        stream->seek(offset);
        TagLib::ByteVector header = stream->readBlock(27);
        if (header.size() != 27 || !header.startsWith("OggS")) return false;
        const auto segments = static_cast<unsigned char>(header[26]);
        TagLib::ByteVector lacing = stream->readBlock(segments);
        if (lacing.size() != segments) return false;
        unsigned int body = 0;
        for (char c : lacing)
            body += static_cast<unsigned char>(c);
        page = header;
        page.append(lacing);
        page.append(stream->readBlock(body));
        return page.size() == 27 + segments + body;
    };
    TagLib::ByteVector first, second;
    if (!readPage(0, first) || !readPage(first.size(), second)) return false;
    const unsigned int bodyStart = 27 + static_cast<unsigned char>(second[26]);
    // Not a continued packet, and the comment block starts the page.
    if ((second[5] & 0x01) || second.size() <= bodyStart || second[bodyStart] != 0x04) return false;
    second[bodyStart] = static_cast<char>(0x84);
    for (int i = 22; i < 26; ++i)
        second[i] = 0;
    const unsigned int crc = PageChecksum(second);
    for (int i = 0; i < 4; ++i)
        second[22 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    stream->seek(first.size());
    stream->writeBlock(second);
    return true;
}

// --- Refusals -----------------------------------------------------------------

CFStringRef RefusedLayoutReason() {
    return CFSTR("The file's layout cannot be rewritten safely");
}

std::string ReasonText(CFStringRef reason) {
    std::string text;
    if (!reason || !CFStringToUTF8(reason, text)) return "The file cannot be rewritten safely";
    return text;
}

bool FitsASFContentField(const TagLib::String &text) {
    // UTF-16 code units and the terminator, two bytes each, in 16 bits.
    return (text.data(TagLib::String::UTF16LE).size() + 2ULL) <= 0xFFFFULL;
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

bool SaveMPEGKeepingTagKinds(TagLib::MPEG::File *file, bool addID3v2) {
    if (!file) return false;
    int tags = TagLib::MPEG::File::NoTags;
    if (file->hasID3v2Tag() || addID3v2) tags |= TagLib::MPEG::File::ID3v2;
    if (file->hasAPETag()) tags |= TagLib::MPEG::File::APE;
    if (file->hasID3v1Tag()) tags |= TagLib::MPEG::File::ID3v1;
    if (tags == TagLib::MPEG::File::NoTags) tags = TagLib::MPEG::File::ID3v2;
    const auto version = ID3v2SaveVersion(file->hasID3v2Tag() ? file->ID3v2Tag(false) : nullptr) == 3
                             ? TagLib::ID3v2::v3
                             : TagLib::ID3v2::v4;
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
        if (!picture || picture->mimeType() != "image/" || picture->type() != TagLib::FLAC::Picture::Other ||
            !picture->description().isEmpty() || picture->width() != 0 || picture->height() != 0)
            continue;
        const TagLib::ByteVector data = picture->data();
        comment->removePicture(picture, true);
        comment->addField("COVERART", TagLib::String(data.toBase64(), TagLib::String::Latin1), false);
    }
}

namespace {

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

    // The values of the metadata library: name, data type and bytes.
    struct LibraryValue {
        TagLib::ByteVector name;
        unsigned int type;
        TagLib::ByteVector data;
    };
    std::vector<LibraryValue> library;
    EachObject(header, 30, header.size(), [&](unsigned int at, unsigned int size) {
        if (Is(header, at, kContentDescriptionGUID) && size >= 34) {
            for (unsigned int i = 0; i < 5; ++i) {
                const uint64_t length = LE(header, at + 24 + 2 * i, 2);
                // Where the field's text starts does not matter: an empty
                // text is a terminator alone.
                layout.emptyField[i] = length == 2;
            }
        }
        if (Is(header, at, kHeaderExtensionGUID) && size >= 46) {
            EachObject(header, at + 46, at + size, [&](unsigned int inner, unsigned int innerSize) {
                if (!Is(header, inner, kMetadataLibraryGUID) || innerSize < 26) return;
                const unsigned int count = static_cast<unsigned int>(LE(header, inner + 24, 2));
                unsigned int pos = inner + 26;
                for (unsigned int i = 0; i < count && pos + 12 <= inner + innerSize; ++i) {
                    const unsigned int nameLength = static_cast<unsigned int>(LE(header, pos + 4, 2));
                    const unsigned int type = static_cast<unsigned int>(LE(header, pos + 6, 2));
                    const unsigned int dataLength = static_cast<unsigned int>(LE(header, pos + 8, 4));
                    const unsigned int name = pos + 12;
                    if (name + nameLength + dataLength > inner + innerSize) return;
                    library.push_back(
                        {header.mid(name, nameLength), type, header.mid(name + nameLength, dataLength)});
                    pos = name + nameLength + dataLength;
                }
            });
        }
    });

    // TagLib lists the values of an attribute in the order of the objects
    // in the file, and the metadata library often comes first; readers list
    // its values after the others, and TagLib writes the first value of each
    // attribute outside it. The values found there go last, so that a save
    // keeps the order readers see.
    TagLib::ASF::Tag *tag = file->tag();
    if (!tag || library.empty()) return layout;
    auto inLibrary = [&](const TagLib::String &name, const TagLib::ASF::Attribute &value) {
        const TagLib::ByteVector key = name.data(TagLib::String::UTF16LE) + TagLib::ByteVector(2, '\0');
        for (const LibraryValue &entry : library) {
            if (entry.name != key) continue;
            if (entry.type == 0 && value.type() == TagLib::ASF::Attribute::UnicodeType) {
                TagLib::ByteVector text = entry.data;
                while (text.size() >= 2 && text[text.size() - 1] == 0 && text[text.size() - 2] == 0)
                    text.resize(text.size() - 2);
                if (TagLib::String(text, TagLib::String::UTF16LE) == value.toString()) return true;
            } else if (entry.type == 1 && value.type() == TagLib::ASF::Attribute::BytesType &&
                       entry.data == value.toByteVector()) {
                return true;
            }
        }
        return false;
    };
    const TagLib::ASF::AttributeListMap map = tag->attributeListMap();
    for (const auto &[name, values] : map) {
        if (values.size() < 2) continue;
        TagLib::ASF::AttributeList first, last;
        for (const TagLib::ASF::Attribute &value : values)
            (inLibrary(name, value) ? last : first).append(value);
        if (first.isEmpty() || last.isEmpty()) continue;
        first.append(last);
        tag->setAttribute(name, first);
    }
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
        const bool drop = length == 2 && text == TagLib::ByteVector(2, '\0') && !layout.emptyField[i];
        lengths.append(TagLib::ByteVector::fromShort(drop ? 0 : static_cast<short>(length), false));
        if (!drop) texts.append(text);
    }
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

    TagLib::ByteVector rebuilt = header.mid(0, 30);
    EachObject(header, 30, header.size(), [&](unsigned int at, unsigned int objectSize) {
        if (at == offset)
            rebuilt.append(description);
        else if (at == paddingOffset)
            rebuilt.append(padding);
        else
            rebuilt.append(header.mid(at, objectSize));
    });
    if (rebuilt.size() != header.size()) return ASFPatch::Failed;
    file->seek(0);
    file->writeBlock(rebuilt);
    return ASFPatch::Kept;
}

} // namespace vm::saverules
