#pragma once

#include <optional>

#include <taglib/oggflacfile.h>

// The length in whole seconds of an Ogg FLAC stream whose STREAMINFO counts
// no samples (as ffmpeg writes them), from the granule position of its last
// page; none when TagLib measured a length or the pages tell none.
std::optional<int> OggFLACGranuleLength(TagLib::Ogg::FLAC::File &file);
