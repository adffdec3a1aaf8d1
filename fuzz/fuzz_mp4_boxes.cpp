// The MPEG-4 box layer: every reading call on the file, then a
// read-modify-write round (fetch the tags, change them, store) and a read of
// what was stored.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "Platform/MP4/MP4.h"

namespace {

// Runs on the raw input and again after a store. A file that cannot be opened is simply skipped.
void ReadEverything(const std::string &file) {
    MP4FileHandle h = MP4Read(file.c_str());
    if (h == MP4_INVALID_FILE_HANDLE) return;
    const uint32_t tracks = MP4GetNumberOfTracks(h);
    // The limit of four tracks keeps a file that claims a huge number from holding up the run, and
    // keeps the 16-bit index far from wrapping.
    for (uint16_t i = 0; i < tracks && i < 4; ++i) {
        MP4TrackId id = MP4FindTrackId(h, i);
        (void)MP4GetTrackType(h, id);
        (void)MP4GetTrackMediaDataName(h, id);
        (void)MP4GetTrackEsdsObjectTypeId(h, id);
        (void)MP4GetTrackAudioMpeg4Type(h, id);
        (void)MP4IsIsmaCrypMediaTrack(h, id);
        (void)MP4GetTrackDuration(h, id);
        (void)MP4GetTrackTimeScale(h, id);
        (void)MP4GetTrackAudioChannels(h, id);
        (void)MP4GetTrackBitRate(h, id);
        (void)MP4HaveTrackAtom(h, id, "mdia.minf.stbl.stsd.alac");
        // When the call succeeds, the buffer it put here is this function's to free.
        uint8_t *config = nullptr;
        uint32_t size = 0;
        if (MP4GetTrackBytesProperty(h, id, "mdia.minf.stbl.stsd.alac.alac.decoderConfig", &config, &size))
            std::free(config);
        uint64_t value = 0;
        (void)MP4GetTrackIntegerProperty(h, id, "mdia.minf.stbl.stsd.alac.sampleSize", &value);
    }
    const MP4Tags *tags = MP4TagsAlloc();
    MP4TagsFetch(tags, h);
    MP4TagsFree(tags);
    for (const char *name : {"iTunMOVI", "replaygain_track_gain", "iTunEXTC"})
        MP4ItmfItemListFree(MP4ItmfGetItemsByMeaning(h, "com.apple.iTunes", name));
    MP4Close(h);
}

} // namespace

// No byte is taken as a selector here: the whole input is the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string file = fuzz::WriteInput(data, size, "m4a");
    ReadEverything(file);
    MP4FileHandle h = MP4Modify(file.c_str());
    if (h == MP4_INVALID_FILE_HANDLE) return 0;
    const MP4Tags *tags = MP4TagsAlloc();
    MP4TagsFetch(tags, h);
    // The length follows the input size, from 0 to 2999 letters: 3500 bytes give 500. The stored
    // name can thus be shorter or longer than the one fetched.
    MP4TagsSetName(tags, std::string(size % 3000, 'z').c_str());
    // Together with the calls around it, this covers a text, a null and a number passed by
    // pointer.
    MP4TagsSetArtist(tags, nullptr);
    const uint16_t tempo = 120;
    MP4TagsSetTempo(tags, &tempo);
    // Kept in a variable, because the tags must be freed and the handle closed before the file is
    // opened again for reading.
    const bool stored = MP4TagsStore(tags, h);
    MP4TagsFree(tags);
    MP4Close(h);
    if (stored) ReadEverything(file);
    return 0;
}
