/*
 * Exports the attached pictures of an ID3v2 tag and works out a track total from its text frames.
 * The total comes from the part of "TRCK" after the slash or, without a slash, from a user text
 * frame; both go through the same integer parser. Nothing here creates a tag or changes the file.
 */
#include "BaseMetadata/TLMPEGFileMetadata.h"

#include <climits>
#include <cstdlib>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include "BaseMetadata/TLPictureExport.h"

namespace {

// The integer at the start of the text, as the platform's intValue reads it:
// leading blanks, an optional sign, digits; 0 without digits.
int LeadingInt(const std::string &text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Sticks at one past INT_MAX so that further digits cannot overflow: 99999999999 ends as
        // 2147483648, which the clamp below turns into INT_MAX.
        if (value > INT_MAX) value = INT_MAX + 1LL;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

} // namespace

bool TLMPEGFileMetadata::extractID3(TagLib::ID3v2::Tag *tag, std::vector<std::string> &result) {
    if (!tag) return false;
    const TagLib::ID3v2::FrameList &frames = tag->frameList("APIC");
    for (TagLib::ID3v2::Frame *frame : frames) {
        // Frames of another class under this ID are skipped, yet they still count for the return
        // value.
        if (auto *picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frame))
            addImageWithData(picture->picture(), result);
    }
    return !frames.isEmpty();
}

int TLMPEGFileMetadata::trackTotalWithMPEGFile(TagLib::MPEG::File *file) {
    if (!file) return 0;
    TagLib::ID3v2::Tag *tag = file->ID3v2Tag(false);
    if (!tag) return 0;
    const TagLib::ID3v2::FrameList &track = tag->frameList("TRCK");
    if (!track.isEmpty()) {
        const std::string text = track.front()->toString().to8Bit(true);
        const size_t slash = text.find('/');
        // "3/12" gives 12. "3/" gives 0 and does not go on to the "TXXX" search.
        if (slash != std::string::npos) return LeadingInt(text.substr(slash + 1));
    }
    for (TagLib::ID3v2::Frame *frame : tag->frameList("TXXX")) {
        auto *user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame *>(frame);
        if (!user || user->description() != "TRACKTOTAL") continue;
        const TagLib::StringList fields = user->fieldList();
        // The field list of a user text frame begins with its description, so the value is taken
        // from the back.
        return fields.isEmpty() ? 0 : LeadingInt(fields.back().to8Bit(true));
    }
    return 0;
}

void TLMPEGFileMetadata::addImageWithData(const TagLib::ByteVector &data,
                                          std::vector<std::string> &imagePaths) {
    vm::ExportPictureBytes(reinterpret_cast<const uint8_t *>(data.data()), data.size(), imagePaths);
}
