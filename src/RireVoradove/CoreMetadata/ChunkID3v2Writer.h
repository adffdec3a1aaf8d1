#pragma once

// The write step of the formats whose ID3v2 tag is a chunk of a RIFF or IFF
// container (WAVE, AIFF). Internal to the library.

#include <vector>

#include <taglib/id3v2tag.h>

#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"
#include "RireVoradove/FillMetadata/ID3v2FileWriting.h"
#include "RireVoradove/FillMetadata/ID3v2TagLayout.h"
#include "RireVoradove/FillMetadata/SetID3v2TagFromMetadata.h"

namespace vm::formats {

// Puts the object's changes (pending holds them) into the file's ID3v2 chunk
// and saves through save(file, version) — or refuses a layout or a tag that
// cannot be rewritten whole, naming the reason through reason. Nothing
// changed: nothing is written.
template <typename File, typename SaveFn>
WriteOutcome WriteID3v2Chunk(AudioMetadata &object, CFDictionaryRef pending, File &file,
                             TagLib::IOStream *stream, ChunkLayout layout, CFRef<CFStringRef> &reason,
                             SaveFn save) {
    const bool hadTag = file.hasID3v2Tag();
    const int version = vm::id3::ID3v2SaveVersion(hadTag ? file.tag() : nullptr);
    const std::vector<CFStringRef> keys = vm::id3::ChangedKeys(object, pending);
    if (keys.empty() && !object.ArePicturesChanged()) return WriteStep::Saved;

    const std::vector<CFStringRef> unstored = vm::id3::UnstoredKeys(object, keys, ID3v2TagHoldsKey, version);
    if (!unstored.empty()) {
        reason = vm::id3::CreateUnstoredReason(unstored);
        return {WriteStep::Refuse, reason.get()};
    }

    if (!ChunkLayoutIsRewritable(stream, layout)) return WriteStep::Refuse;
    TagLib::ID3v2::Tag *tag = file.tag();
    if (!tag) return WriteStep::Refuse;
    if (hadTag) {
        const long long offset = vm::id3::FindID3v2Chunk(stream, layout == ChunkLayout::IFF);
        if (offset < 0) return WriteStep::Refuse;
        vm::id3::ConvertID3v22Frames(tag);
        vm::id3::KeepFramesAsRead(stream, offset, tag);
        if (CFStringRef objection = vm::id3::ID3v2TagRewriteObjection(stream, offset, tag, version))
            return {WriteStep::Refuse, objection};
    }

    bool changed = false;
    std::vector<CFStringRef> failed;
    ID3v2WriteOptions options;
    options.version = version;
    options.changed = &changed;
    options.unstored = &failed;
    SetID3v2TagFromMetadata(object, tag, true, options);
    if (!failed.empty()) {
        reason = vm::id3::CreateUnstoredReason(failed);
        return {WriteStep::Refuse, reason.get()};
    }
    if (!changed) return WriteStep::Saved;

    const TagLib::ID3v2::Version saveVersion = version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
    if (!FitsChunkContainer(file.length(), tag->render(saveVersion).size())) return WriteStep::Refuse;
    return save(file, saveVersion) ? WriteStep::Saved : WriteStep::SaveFailed;
}

} // namespace vm::formats
