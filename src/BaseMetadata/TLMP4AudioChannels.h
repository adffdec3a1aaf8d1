#pragma once

// The channel count an AAC track of an MPEG-4 file announces in its decoder
// configuration. The sample entry's own count is a fixed 2 in ISO files
// (TagLib reports that one), so a mono .m4a would read as stereo.

#include <optional>

namespace TagLib {
class File;
}

namespace vm {

struct MP4Tracks {
    // The first sound track's AAC channel configuration as a channel count;
    // none when there is no such track or the configuration leaves the count
    // to a program element (configuration 0).
    std::optional<int> aacChannels;
    // Every track is a sound track: the file holds no video a thumbnail could
    // be drawn from. False for a movie box that cannot be walked to its end.
    bool onlySound = false;
};

// Reads the box headers of the movie box (and the small boxes named above).
MP4Tracks ReadMP4Tracks(TagLib::File &file);

} // namespace vm
