/*
 * Reads the LIST INFO and ID3v2 chunks of WAVE files and saves changes back into them. Saving
 * takes one of two ways: a file with an INFO chunk and no ID3v2 chunk goes through WriteInfoChunk,
 * which keeps it that way, and other files go to WriteID3v2Chunk with a callback that does the
 * actual save. Both ways call TagLib's save themselves and report the result, so the shared
 * template only checks and commits the stream.
 */
#include "RireVoradove/CoreMetadata/WAVEMetadata.h"

#include <memory>

#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/wavfile.h>

#include "RireVoradove/CoreMetadata/ChunkID3v2Writer.h"
#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"
#include "RireVoradove/CoreMetadata/XiphFormatWriting.h"
#include "RireVoradove/FillMetadata/AddAudioPropertiesToDictionary.h"
#include "RireVoradove/FillMetadata/AddID3v2TagToDictionary.h"
#include "RireVoradove/FillMetadata/AddTagToDictionary.h"
#include "RireVoradove/FillMetadata/CFDictionaryUtilities.h"
#include "RireVoradove/FillMetadata/ID3v2FileWriting.h"
#include "RireVoradove/FillMetadata/ID3v2TagLayout.h"
#include "RireVoradove/FillMetadata/SetID3v2TagFromMetadata.h"
#include "RireVoradove/FillMetadata/SetTagFromMetadata.h"

using namespace vm::formats;

namespace {
const FormatTexts kTexts = {CFSTR("The file “%@” is not a valid WAVE file."), CFSTR("Not a WAVE file")};

// A file object only for a stream with the container's header; without
// one, TagLib would take any bytes for the format.
std::unique_ptr<TagLib::RIFF::WAV::File> OpenWAVE(TagLib::IOStream *stream) {
    // The templates test the pointer before they use it, so null ends in the "not a valid WAVE
    // file" error.
    if (!HasChunkContainerHeader(stream, ChunkLayout::RIFF)) return nullptr;
    return std::make_unique<TagLib::RIFF::WAV::File>(stream, true, TagLib::AudioProperties::Average);
}
} // namespace

CFArrayRef WAVEMetadata::CreateSupportedFileExtensions() {
    return CreateStringArray({CFSTR("wave"), CFSTR("wav")});
}

CFArrayRef WAVEMetadata::CreateSupportedMIMETypes() {
    return CreateStringArray({CFSTR("audio/wave")});
}

bool WAVEMetadata::HandlesFilesWithExtension(CFStringRef extension) {
    return ListedIgnoringCase(extension, &CreateSupportedFileExtensions);
}

bool WAVEMetadata::HandlesMIMEType(CFStringRef mimeType) {
    return MatchesAnyIgnoringCase(mimeType, {CFSTR("audio/wave")});
}

WAVEMetadata::WAVEMetadata(CFURLRef url) : AudioMetadata(url) {}

WAVEMetadata::~WAVEMetadata() = default;

// The final argument turns off the template's audio test. A file with the right header that TagLib
// finds valid still gives its tags when its sample rate or channel count is 0.
bool WAVEMetadata::ReadMetadata(CFErrorRef *error) {
    return ReadTagLibFile(
        mURL, mMetadata, mChangedMetadata, mPictures, error, kTexts, CFSTR("WAVE"), OpenWAVE,
        [this](TagLib::RIFF::WAV::File &file) {
            if (const auto *properties = file.audioProperties()) {
                AddAudioPropertiesToDictionary(mMetadata, properties, mURL);
                // A depth of 0 means unknown and is not stored; AddFrameCount leaves out a count
                // of 0 in the same way.
                if (properties->bitsPerSample())
                    AddIntToDictionary(mMetadata, kPropertiesBitsPerChannelKey, properties->bitsPerSample());
                AddFrameCount(mMetadata, properties->sampleFrames());
            }
            // The LIST INFO chunk gives the generic values; an ID3v2 chunk
            // wins over it.
            if (file.hasInfoTag()) AddTagToDictionary(mMetadata, file.InfoTag());
            if (const TagLib::ID3v2::Tag *tag = file.tag()) {
                PictureListGuard found;
                // Has to follow the INFO values, since the later write to the same key is the one
                // that stays.
                AddID3v2TagToDictionary(mMetadata, found.pictures, tag);
                AddSavedPictures(*this, found);
            }
        },
        false);
}

namespace {

// A file whose only tag is its LIST INFO chunk keeps it: the generic values
// go there, and anything else is refused, as no ID3v2 chunk is added.
WriteOutcome WriteInfoChunk(AudioMetadata &object, CFDictionaryRef pending, TagLib::RIFF::WAV::File &file,
                            TagLib::IOStream *stream, CFRef<CFStringRef> &reason) {
    const std::vector<CFStringRef> keys = vm::id3::ChangedKeys(object, pending);
    if (keys.empty() && !object.ArePicturesChanged()) return WriteStep::Saved;
    std::vector<CFStringRef> unstored;
    // Only a value that carries information blocks the save. Clearing a key that INFO has no place
    // for is let through, as there is nothing to store.
    for (CFStringRef key : keys)
        if (!IsGenericTagKey(key) && vm::id3::CarriesInformation(object.GetValue(key)))
            unstored.push_back(key);
    if (!unstored.empty()) {
        reason = vm::id3::CreateUnstoredReason(unstored);
        return {WriteStep::Refuse, reason.get()};
    }
    if (object.ArePicturesChanged())
        return {WriteStep::Refuse, CFSTR("The file's LIST INFO chunk cannot hold pictures")};
    // Refuse without a reason makes the template show the text of RefusedLayoutReason.
    if (!ChunkLayoutIsRewritable(stream, ChunkLayout::RIFF)) return WriteStep::Refuse;

    TagLib::RIFF::Info::Tag *info = file.InfoTag();
    bool changed = false;
    SetTagFromMetadata(object, info, &changed);
    // Without a difference the chunk is not rewritten, but the save still counts as done and the
    // template merges the changed values.
    if (!changed) return WriteStep::Saved;

    // What a fresh read of the chunk as it will be written gives.
    const TagLib::ByteVector rendered = info->render();
    // Parsing the rendered bytes again shows what the chunk really keeps, before the stream is
    // touched.
    const TagLib::RIFF::Info::Tag reread(rendered);
    CFRef<CFMutableDictionaryRef> fresh(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    AddTagToDictionary(fresh.get(), &reread);
    const WriteOutcome landed = RefuseUnlessChangesLand(object, fresh.get(), reason);
    // Save means here only that the values landed and the work can go on; the save itself is the
    // call at the end.
    if (landed.step != WriteStep::Save) return landed;

    // The 8 extra bytes are the chunk's own header, a four-byte id and a four-byte size, so 100
    // rendered bytes ask for 108. The file length still includes the old chunk.
    if (!FitsChunkContainer(file.length(), rendered.size() + 8)) return WriteStep::Refuse;
    // Info names the one chunk to write, and StripNone keeps TagLib from removing the tags that
    // are not named.
    return file.save(TagLib::RIFF::WAV::File::Info, TagLib::File::StripNone) ? WriteStep::Saved
                                                                             : WriteStep::SaveFailed;
}

} // namespace

bool WAVEMetadata::WriteMetadata(CFErrorRef *error) {
    // Outlives the callback, because the outcome only points at the text that this reference
    // holds.
    CFRef<CFStringRef> reason;
    return WriteTagLibFile(
        *this, error, kTexts, OpenWAVE,
        [this, &reason](TagLib::RIFF::WAV::File &file, TagLib::IOStream *stream) -> WriteOutcome {
            // A file with both chunks, or with neither, goes on to the ID3v2 way below.
            if (file.hasInfoTag() && !file.hasID3v2Tag())
                return WriteInfoChunk(*this, mChangedMetadata, file, stream, reason);
            // A LIST INFO chunk beside the ID3v2 chunk follows the changed
            // generic values, as an ID3v1 tag does.
            return WriteID3v2Chunk(*this, mChangedMetadata, file, stream, ChunkLayout::RIFF, reason,
                                   [this](TagLib::RIFF::WAV::File &f, TagLib::ID3v2::Version version) {
                                       // An int, because the tag types are combined as bits; it is
                                       // cast back for the call. The INFO bit joins only when one
                                       // of its values changed, so an unchanged INFO chunk is not
                                       // written again.
                                       int tags = TagLib::RIFF::WAV::File::ID3v2;
                                       bool infoChanged = false;
                                       if (f.hasInfoTag())
                                           SetTagFromMetadata(*this, f.InfoTag(), &infoChanged);
                                       if (infoChanged) tags |= TagLib::RIFF::WAV::File::Info;
                                       return f.save(static_cast<TagLib::RIFF::WAV::File::TagTypes>(tags),
                                                     TagLib::File::StripNone, version);
                                   });
        },
        false);
}
