#pragma once

// The channel count an AAC track of an MPEG-4 file announces in its decoder
// configuration. The sample entry's own count is a fixed 2 in ISO files
// (TagLib reports that one), so a mono .m4a would read as stereo.

#include <optional>

namespace TagLib {
class File;
}

namespace vm {

// The first sound track's AAC channel configuration as a channel count;
// none when the file has no such track or the configuration leaves the
// count to a program element (configuration 0). Reads box headers only.
std::optional<int> MP4AACChannels(TagLib::File &file);

// True when every track of the movie box is a sound track: then the file
// holds no video a thumbnail could be drawn from. False for any other track
// kind and for a movie box that cannot be walked to its end.
bool MP4HasOnlySoundTracks(TagLib::File &file);

} // namespace vm
