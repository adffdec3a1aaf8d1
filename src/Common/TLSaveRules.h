#pragma once

// The save rules both save paths ask before they let TagLib rewrite a file:
// what TagLib did not read whole, what it would not render back as it read
// it, which layouts and sizes it cannot rewrite safely, and how a refusal is
// worded. The quick save and the engine call the same functions, so that a
// rule holds on both. Also the pieces that keep a file's tag kinds and
// versions on a save, and a streamed byte search over a whole file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Before the declaration of Ogg::FLAC below, which would hide TagLib::FLAC
// inside the Ogg namespace.
#include <taglib/xiphcomment.h>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/System/RoomKeeper.h"

namespace TagLib {
class ByteVector;
class File;
class IOStream;
class String;
namespace ID3v2 {
class Tag;
}
namespace MPEG {
class File;
}
namespace FLAC {
class File;
}
namespace Ogg {
class XiphComment;
namespace FLAC {
class File;
}
} // namespace Ogg
namespace ASF {
class File;
}
} // namespace TagLib

namespace vm::saverules {

// --- RIFF (WAVE) and IFF (AIFF) containers --------------------------------

enum class ChunkLayout { RIFF, IFF };

// True when a RIFF or IFF file is laid out so that TagLib can add or replace
// a chunk without changing what readers take as the audio: a plain 32-bit
// container ("RIFF"/"FORM", not RF64 or BW64) with a known size that matches
// its chunks, every chunk complete with a printable name, and no sound chunk
// of the "to the end of the file" size. The stream is left at offset 0.
bool ChunkLayoutIsRewritable(TagLib::IOStream *stream, ChunkLayout layout);

// True when a container of the given length can take a new chunk of extra
// bytes (with its header and pad byte) within the 32-bit size of RIFF and IFF.
bool FitsChunkContainer(long long length, unsigned long long extra);

// The offset of the first chunk named "ID3 " or "id3 " (its data, where the
// tag starts) in a RIFF (little-endian sizes) or IFF (big-endian) container;
// -1 when there is none. The stream is left at offset 0.
long long FindID3v2Chunk(TagLib::IOStream *stream, bool bigEndian);

// --- APE tags ---------------------------------------------------------------

// False when the file ends (before an ID3v1 tag) in an APE tag footer that
// TagLib cannot place soundly: a version other than 1000 or 2000, or a tag
// size smaller than the footer or larger than the file. TagLib would write
// the new tag over bytes that are not the old tag's. True without a footer.
// The stream is left at offset 0.
bool APEFooterIsSound(TagLib::IOStream *stream);

// --- ID3v2 --------------------------------------------------------------------

// The version a tag is saved with: its own (2.3 for a 2.2 tag, which TagLib
// cannot write), 2.4 for a new tag (null, or a tag without a version).
int ID3v2SaveVersion(const TagLib::ID3v2::Tag *tag);

// Puts the day of an ID3v2.2 date (a "TDA" frame, which TagLib leaves
// unread) into the TDRC text, so that the date is whole when the tag is
// saved as ID3v2.3. Other tags are left alone.
void ConvertID3v22Frames(TagLib::ID3v2::Tag *tag);

// Null when the tag that starts at offset can be rewritten from what TagLib
// read of it; otherwise why not (a constant text). It cannot when the bytes
// after the last frame TagLib parses are not all padding (an extended header
// TagLib misreads, a footer, a damaged or cut-short frame), or when its
// version cannot hold every frame TagLib read, or it holds frames TagLib
// drops whenever it renders a tag (ID3v2.3 frames ID3v2.4 left out: RVAD,
// EQUA, ...). No bytes at offset, or no tag there, is no objection.
// The stream is left at offset 0.
CFStringRef ID3v2TagRewriteObjection(TagLib::IOStream *stream, long long offset,
                                     const TagLib::ID3v2::Tag *tag, int saveVersion);

// Frames TagLib reads in a form it would not render back as it read them
// are put back into the tag as the bytes of the file, so that a rewrite
// keeps them: a "WFED" frame in URL form (read as a text frame, it would be
// cut to its first letter), and the ID3v2.3 frames TagLib drops on a rewrite
// (RVAD, EQUA, TRDA, TSIZ). Frames with flags stay as TagLib read them. The
// tag starts at offset; the stream is left at 0.
void KeepFramesAsRead(TagLib::IOStream *stream, long long offset, TagLib::ID3v2::Tag *tag);

// Sets the plain comment (a "COMM" frame without description) of an ID3v2
// tag: an empty text removes only those frames, so that comments with a
// description (iTunNORM, iTunSMPB, ...) stay; otherwise the first such frame
// takes the text, or a new one is added.
void SetPlainComment(TagLib::ID3v2::Tag *tag, const TagLib::String &text);

// --- ID3v1 --------------------------------------------------------------------

// True when an ID3v1 tag holds the text as it is: Latin-1 only and at most
// size bytes.
bool FitsID3v1Field(const TagLib::String &text, unsigned int size);

// --- FLAC ---------------------------------------------------------------------

using vm::kMaxFLACBlockSize;

// Null when TagLib read every metadata block of the FLAC file whole (it drops
// a block it cannot parse, a second Vorbis comment, and rebuilds a comment
// from what it read), and its ID3v2 tag, if any, is one TagLib writes back in
// its version; otherwise why not. The stream is left at offset 0.
CFStringRef FLACRewriteObjection(TagLib::FLAC::File &file, TagLib::IOStream *stream);

// The fields of a raw Vorbis comment (vendor string, count, fields) in file
// order; whole is false when the count or a field runs past the bytes, and
// fields then holds those read before.
struct XiphRawFields {
    std::vector<TagLib::ByteVector> fields;
    bool whole = false;
};
XiphRawFields SplitXiphComment(const TagLib::ByteVector &raw);

// True when TagLib parsed every field of the raw comment (its vendor string,
// count and fields, as in the file): a field without a name, or a count that
// does not match, is lost in a rewrite.
bool XiphCommentReadWhole(const TagLib::ByteVector &raw, const TagLib::Ogg::XiphComment &comment);

// --- Ogg FLAC -----------------------------------------------------------------

// How an Ogg FLAC file's Vorbis comment is placed among its metadata packets.
struct OggFLACComment {
    bool found = false;
    bool last = false;      // it carries the mark of the last metadata block
    unsigned int index = 0; // its packet
};

// The comment block's body (empty when there is none), and where it is.
TagLib::ByteVector FindOggFLACComment(TagLib::Ogg::FLAC::File &file, OggFLACComment &where);

// Null when TagLib can save the Ogg FLAC file; otherwise why not. TagLib 1.13
// writes a comment that was the last metadata block without that mark, and
// then cannot open the file: that is repaired after the save by
// MarkOggFLACCommentLast when the comment starts the second page, and refused
// otherwise.
CFStringRef OggFLACRewriteObjection(const OggFLACComment &where);

// Sets the mark of the last metadata block on the comment block that starts
// the second page (the first page holds the mapping header alone), as TagLib
// leaves it out. False when the page is not laid out so.
bool MarkOggFLACCommentLast(TagLib::IOStream *stream);

// --- Saving with the tag kinds a file has ------------------------------------

// Saves an MPEG file's tags without changing which kinds it has: the ID3v2,
// APE and ID3v1 tags the file holds are written (an ID3v2 tag also when the
// file has no tag or addID3v2 is set), none is added, duplicated or stripped,
// and the ID3v2 tag keeps its version.
bool SaveMPEGKeepingTagKinds(TagLib::MPEG::File *file, bool addID3v2);

// TagLib reads a legacy COVERART field of a Vorbis comment as a picture of
// the MIME type "image/" and would write it back as a picture block; this
// turns such pictures back into COVERART fields before a save.
void KeepLegacyCoverArt(TagLib::Ogg::XiphComment *comment);

// --- ASF ----------------------------------------------------------------------

// The longest text of a content description field (title, author,
// copyright, description, rating): a 16-bit byte count of UTF-16 with its
// terminator. TagLib cuts a longer one and the rest spills into the next
// fields.
bool FitsASFContentField(const TagLib::String &text);

// What an ASF save must know of the file before TagLib rewrites its header.
struct ASFLayout {
    // Content description fields (title, author, copyright, description,
    // rating) that the file holds as an empty text; TagLib writes every
    // field that way.
    bool emptyField[5] = {false, false, false, false, false};
};

// Reads the content description of an ASF file and puts the "WM/Picture"
// attributes in the order readers see them: TagLib writes them all into the
// extended content description, and lists first those it found in the
// metadata library, which readers list after the others.
ASFLayout PrepareASFSave(TagLib::ASF::File *file);

enum class ASFPatch { Failed, Kept, HeaderShrank };

// After TagLib's save: the content description fields it wrote as empty
// texts that the file did not hold are left out again. Their bytes go to the
// header's padding object, so the header keeps its size (Kept); without one
// the header shrinks (HeaderShrank), and the file must be opened anew before
// TagLib writes it again. Failed when the header cannot be read.
ASFPatch DropAddedEmptyContentFields(TagLib::ASF::File *file, const ASFLayout &layout);

// --- Refusals -----------------------------------------------------------------

// The reason for a layout refused without a more precise one.
CFStringRef RefusedLayoutReason();

// The reason as UTF-8 text for a log line.
std::string ReasonText(CFStringRef reason);

// --- Search -------------------------------------------------------------------

// True when one of the needles occurs anywhere in the file. The file is read
// in blocks that overlap by a needle's length less one, so a needle across
// two blocks is found too and memory stays small whatever the file's size.
// False when the file cannot be opened or read; empty needles never match.
bool FileContainsAny(const std::string &path, const std::vector<std::string_view> &needles);

} // namespace vm::saverules
