#include "RireVoradove/CoreMetadata/OggFLACMetadata.h"

#include <memory>

#include <taglib/oggflacfile.h>
#include <taglib/xiphcomment.h>

#include "Common/TLOggFLACLength.h"
#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"
#include "RireVoradove/CoreMetadata/XiphFormatWriting.h"
#include "RireVoradove/FillMetadata/APEXiphFieldChanges.h"
#include "RireVoradove/FillMetadata/AddAudioPropertiesToDictionary.h"
#include "RireVoradove/FillMetadata/AddXiphCommentToDictionary.h"
#include "RireVoradove/FillMetadata/CFDictionaryUtilities.h"

using namespace vm::formats;

namespace {
const FormatTexts kTexts = {CFSTR("The file “%@” is not a valid Ogg file."), CFSTR("Not an Ogg file")};

std::unique_ptr<TagLib::Ogg::FLAC::File> OpenFile(TagLib::IOStream *stream) {
    return std::make_unique<TagLib::Ogg::FLAC::File>(stream, true, TagLib::AudioProperties::Average);
}

// The Vorbis comment block among the metadata packets (each one metadata block
// of the FLAC format); last tells whether it carries the mark of the last
// block. Empty when there is none.
TagLib::ByteVector FindCommentBlock(TagLib::Ogg::FLAC::File &file, bool &last, unsigned int &index) {
    last = false;
    // Packet 0 holds the mapping header and the stream information.
    for (unsigned int i = 1; i < 1024; ++i) {
        const TagLib::ByteVector packet = file.packet(i);
        if (packet.size() < 4) break;
        const auto header = static_cast<unsigned char>(packet[0]);
        if ((header & 0x7F) == 4) {
            last = (header & 0x80) != 0;
            index = i;
            return packet.mid(4);
        }
        if (header & 0x80) break;
    }
    return TagLib::ByteVector();
}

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

// Sets the mark of the last metadata block on the comment block that starts
// the second page (the first page holds the mapping header alone), as TagLib
// leaves it out. False when the page is not laid out so.
bool MarkCommentBlockLast(TagLib::IOStream *stream) {
    auto pageLength = [stream](long long offset, TagLib::ByteVector &page) {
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
    if (!pageLength(0, first) || !pageLength(first.size(), second)) return false;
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
} // namespace

CFArrayRef OggFLACMetadata::CreateSupportedFileExtensions() {
    return CreateStringArray({CFSTR("ogg"), CFSTR("oga")});
}

CFArrayRef OggFLACMetadata::CreateSupportedMIMETypes() {
    return CreateStringArray({CFSTR("audio/ogg")});
}

bool OggFLACMetadata::HandlesFilesWithExtension(CFStringRef extension) {
    return ListedIgnoringCase(extension, &CreateSupportedFileExtensions);
}

bool OggFLACMetadata::HandlesMIMEType(CFStringRef mimeType) {
    return MatchesAnyIgnoringCase(mimeType, {CFSTR("audio/ogg")});
}

OggFLACMetadata::OggFLACMetadata(CFURLRef url) : AudioMetadata(url) {}

OggFLACMetadata::~OggFLACMetadata() = default;

bool OggFLACMetadata::ReadMetadata(CFErrorRef *error) {
    return ReadTagLibFile(mURL, mMetadata, mChangedMetadata, mPictures, error, kTexts, CFSTR("Ogg FLAC"),
                          OpenFile, [this](TagLib::Ogg::FLAC::File &file) {
                              if (const auto *properties = file.audioProperties()) {
                                  AddAudioPropertiesToDictionary(mMetadata, properties, mURL);
                                  if (auto seconds = OggFLACGranuleLength(file); seconds && *seconds > 0)
                                      AddIntToDictionary(mMetadata, kPropertiesDurationKey, *seconds);
                                  if (properties->bitsPerSample())
                                      AddIntToDictionary(mMetadata, kPropertiesBitsPerChannelKey,
                                                         properties->bitsPerSample());
                              }
                              if (const TagLib::Ogg::XiphComment *comment = file.tag()) {
                                  PictureListGuard found;
                                  AddXiphCommentToDictionary(mMetadata, found.pictures, comment);
                                  AddSavedPictures(*this, found);
                              }
                          });
}

bool OggFLACMetadata::WriteMetadata(CFErrorRef *error) {
    CFRef<CFStringRef> reason;
    return WriteTagLibFile(
        *this, error, kTexts, OpenFile,
        [this, &reason](TagLib::Ogg::FLAC::File &file, TagLib::IOStream *stream) -> WriteOutcome {
            bool last = false;
            unsigned int index = 0;
            const TagLib::ByteVector raw = FindCommentBlock(file, last, index);
            const WriteOutcome outcome = WriteOggComment(*this, file.tag(), raw, reason);
            if (!last || outcome.step != WriteStep::Save) return outcome;
            // TagLib 1.13 writes the comment block without the mark of the last
            // metadata block, after which it cannot open the file itself: the
            // mark is set again on the page it wrote.
            if (index != 1)
                return {WriteStep::Refuse, CFSTR("The Vorbis comment is the last metadata block of this Ogg "
                                                 "FLAC file, which cannot be rewritten safely")};
            if (!file.save()) return WriteStep::SaveFailed;
            return MarkCommentBlockLast(stream) ? WriteStep::Saved : WriteStep::SaveFailed;
        });
}
