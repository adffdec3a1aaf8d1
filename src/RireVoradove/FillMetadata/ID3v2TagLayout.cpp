#include "RireVoradove/FillMetadata/ID3v2TagLayout.h"

#include <memory>
#include <vector>

#include <taglib/id3v2extendedheader.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2synchdata.h>
#include <taglib/id3v2tag.h>
#include <taglib/tbytevector.h>
#include <taglib/tiostream.h>
#include <taglib/unknownframe.h>

namespace vm::id3 {

long long FindID3v2Chunk(TagLib::IOStream *stream, bool bigEndian) {
    if (!stream || !stream->isOpen()) return -1;
    const long long length = stream->length();
    long long offset = 12;
    long long found = -1;
    while (offset + 8 <= length) {
        stream->seek(offset);
        const TagLib::ByteVector chunk = stream->readBlock(8);
        if (chunk.size() != 8) break;
        const TagLib::ByteVector name = chunk.mid(0, 4);
        if (name == "ID3 " || name == "id3 ") {
            found = offset + 8;
            break;
        }
        const unsigned long long size = chunk.toUInt(4U, bigEndian);
        offset += 8 + static_cast<long long>(size) + static_cast<long long>(size & 1);
    }
    stream->seek(0);
    return found;
}

int ID3v2SaveVersion(const TagLib::ID3v2::Tag *tag) {
    if (!tag || !tag->header()) return 4;
    const unsigned int major = tag->header()->majorVersion();
    return (major == 2 || major == 3) ? 3 : 4;
}

void ConvertID3v22Frames(TagLib::ID3v2::Tag *tag) {
    if (!tag || !tag->header() || tag->header()->majorVersion() != 2) return;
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
// with no ID3v2.3 form.
bool DroppedFromVersion3(const TagLib::ByteVector &frameID) {
    static const char *const kFrames[] = {"ASPI", "EQU2", "RVA2", "SEEK", "SIGN",
                                          "TDRL", "TDTG", "TMOO", "TPRO", "TSST"};
    for (const char *id : kFrames)
        if (frameID == id) return true;
    return false;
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
            if (tag->frameList(id).isEmpty()) continue;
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
    struct Rewind {
        TagLib::IOStream *stream;
        ~Rewind() { stream->seek(0); }
    } rewind{stream};

    stream->seek(offset);
    const TagLib::ByteVector headerBytes = stream->readBlock(TagLib::ID3v2::Header::size());
    if (headerBytes.size() != TagLib::ID3v2::Header::size() || !headerBytes.startsWith("ID3")) return nullptr;

    TagLib::ID3v2::Header header(headerBytes);
    if (header.majorVersion() < 2 || header.majorVersion() > 4) return kUnread;
    // A footer repeats the header after the frames; TagLib 1.13 takes its
    // bytes for frame data.
    if (header.footerPresent()) return kUnread;

    TagLib::ByteVector data = stream->readBlock(header.tagSize());
    if (data.size() != header.tagSize()) return kCutShort;
    if (header.majorVersion() < 4 && header.unsynchronisation())
        data = TagLib::ID3v2::SynchData::decode(data);

    unsigned int position = 0;
    if (header.extendedHeader()) {
        // TagLib 1.13 reads an ID3v2.3 extended header by the ID3v2.4 rules
        // and starts the frames at the wrong byte.
        if (header.majorVersion() != 4) return kUnread;
        TagLib::ID3v2::ExtendedHeader extended;
        extended.setData(data);
        if (extended.size() > data.size()) return kUnread;
        position = extended.size();
    }

    // The frames as TagLib's parser walks them: it stops at the first zero
    // byte (padding) and at the first frame it cannot make.
    const unsigned int frameHeaderSize = TagLib::ID3v2::Frame::headerSize(header.majorVersion());
    const TagLib::ID3v2::FrameFactory *factory = TagLib::ID3v2::FrameFactory::instance();
    while (position + frameHeaderSize <= data.size()) {
        if (data[position] == 0) break;
        std::unique_ptr<TagLib::ID3v2::Frame> frame(factory->createFrame(data.mid(position), &header));
        if (!frame || frame->size() == 0) break;
        const unsigned long long end =
            static_cast<unsigned long long>(position) + frameHeaderSize + frame->size();
        if (end > data.size()) break;
        position = static_cast<unsigned int>(end);
    }
    if (!AllZero(data, position)) return kUnread;
    return nullptr;
}

} // namespace vm::id3
