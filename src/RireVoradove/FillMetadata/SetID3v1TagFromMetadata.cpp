/*
 * Passes the ID3v1 tag straight to the generic tag writer, which does the work.
 */
#include "RireVoradove/FillMetadata/SetID3v1TagFromMetadata.h"

#include <taglib/id3v1tag.h>

#include "RireVoradove/FillMetadata/SetTagFromMetadata.h"

bool SetID3v1TagFromMetadata(const AudioMetadata &metadata, TagLib::ID3v1::Tag *tag, bool *changed) {
    return SetTagFromMetadata(metadata, tag, changed);
}
