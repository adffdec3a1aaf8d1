#pragma once

// Checks the quick save makes before it lets TagLib rewrite a file, and a
// streamed byte search over a whole file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace TagLib {
class File;
class String;
namespace ID3v2 {
class Tag;
}
namespace MPEG {
class File;
}
namespace Ogg {
class XiphComment;
}
namespace ASF {
class File;
}
} // namespace TagLib

namespace vm::quicksave {

enum class ChunkLayout { RIFF, IFF };

// True when a RIFF (WAVE) or IFF (AIFF) file is laid out so that TagLib can
// add or replace a chunk without changing what readers take as the audio: a
// plain 32-bit container ("RIFF"/"FORM", not RF64 or BW64) with a known size
// that matches its chunks, every chunk complete with a printable name, and no
// sound chunk of size 0 ("to the end of the file"). The bytes are read
// through the TagLib file itself, which may hold writes not yet on disk; its
// position is left at 0. False when the file cannot be read.
bool ChunkLayoutIsRewritable(TagLib::File *file, ChunkLayout layout);

// False when the file ends (before an ID3v1 tag) in an APE tag footer that
// TagLib cannot place soundly: a version other than 1000 or 2000, or a tag
// size smaller than the footer or larger than the file. TagLib would write
// the new tag over bytes that are not the old tag's. True without a footer.
// The file's position is left at 0.
bool APEFooterIsSound(TagLib::File *file);

// True when a container of the given length can grow by extra bytes without
// passing the 32-bit size limit of RIFF and IFF.
bool FitsChunkContainer(long long length, unsigned long long extra);

// True when one of the needles occurs anywhere in the file. The file is read
// in blocks that overlap by a needle's length less one, so a needle across
// two blocks is found too and memory stays small whatever the file's size.
// False when the file cannot be opened or read; empty needles never match.
bool FileContainsAny(const std::string &path, const std::vector<std::string_view> &needles);

// The ID3v2 version a rewrite of the tag keeps: 3 for a 2.3 tag, else 4
// (TagLib writes no 2.2).
int KeptID3v2Version(const TagLib::ID3v2::Tag *tag);

// False when TagLib, writing the tag as ID3v2.3, would leave out frames it
// holds (frames 2.3 does not define, such as the sort-order frames).
bool ID3v2Version3KeepsAllFrames(const TagLib::ID3v2::Tag *tag);

// True when an ID3v1 tag holds the text as it is: Latin-1 only and at most
// size bytes.
bool FitsID3v1Field(const TagLib::String &text, unsigned int size);

// Saves an MPEG file's tags without changing which kinds it has: the ID3v2,
// APE and ID3v1 tags the file holds are written (an ID3v2 tag also when the
// file has no tag or addID3v2 is set), none is added, duplicated or stripped,
// and the ID3v2 tag keeps its version.
bool SaveMPEGKeepingTagKinds(TagLib::MPEG::File *file, bool addID3v2);

// TagLib reads a legacy COVERART field of a Vorbis comment as a picture of
// the MIME type "image/" and would write it back as a picture block; this
// turns such pictures back into COVERART fields before a save.
void KeepLegacyCoverArt(TagLib::Ogg::XiphComment *comment);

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

} // namespace vm::quicksave
