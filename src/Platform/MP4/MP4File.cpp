/*
 * Implements the handle-based calls for opening, querying and saving MP4 files. A handle is a File
 * pointer: MP4Read and MP4Modify hand it out, the other handle calls cast it back, and MP4Close
 * saves pending changes and deletes it. Most track queries return fields gathered when the file
 * was loaded. The atom and property calls instead follow a dotted path through the movie box held
 * in memory, using ChildStart at each level to find where nested boxes begin.
 */
#include "Platform/MP4/MP4File.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

using namespace vm::mp4;

namespace vm::mp4 {

File *FromHandle(MP4FileHandle hFile) {
    return static_cast<File *>(hFile);
}

} // namespace vm::mp4

namespace {

// Ownership passes to the caller through release, to be ended by MP4Close. Standard exceptions,
// such as a failed allocation, become an invalid handle instead of leaving the call. The moovFirst
// choice is stored for a later save; opening moves nothing.
MP4FileHandle OpenHandle(const char *fileName, bool writable, bool moovFirst = false) {
    if (!fileName || !*fileName) return MP4_INVALID_FILE_HANDLE;
    try {
        auto file = File::Open(fileName, writable);
        if (file) file->moovFirst = moovFirst;
        return file.release();
    } catch (const std::exception &) {
        return MP4_INVALID_FILE_HANDLE;
    }
}

// The pointer refers into the file's own track list, which a reload after a save rebuilds, so it
// must not be kept across one.
const Track *GetTrack(MP4FileHandle hFile, MP4TrackId trackId) {
    File *file = FromHandle(hFile);
    return file ? file->FindTrack(trackId) : nullptr;
}

bool TrackMatches(const Track &t, const char *type) {
    return !type || t.handlerName == type;
}

// Empty names are kept: "a..b" gives "a", "" and "b". The result therefore has at least one part,
// and an empty part matches no box in ResolvePath.
std::vector<std::string> SplitPath(const char *path) {
    std::vector<std::string> parts;
    std::string part;
    for (const char *p = path; *p; ++p) {
        if (*p == '.') {
            parts.push_back(part);
            part.clear();
        } else {
            part += *p;
        }
    }
    parts.push_back(part);
    return parts;
}

// Where the children of a box start: after the fixed fields of full boxes and
// sample entries.
uint64_t ChildStart(const std::vector<uint8_t> &moov, const Track &t, const Box &box, uint32_t parentType) {
    // The offset identifies the track's parsed sample entry, whose child start already allows for
    // audio or video fields. This test must come first, since the "stsd" rule below would also
    // match that entry and skip only 8 bytes.
    if (t.entry && box.offset == t.entry->offset) return t.entryChildStart;
    if (parentType == FourCC("stsd") && box.payloadSize() >= 8)
        return box.payload() + 8; // another sample entry: no fixed fields known
    if (box.type == FourCC("stsd") || box.type == FourCC("dref")) return box.payload() + 8;
    if (box.type == FourCC("meta")) return box.payload() + MetaChildSkip(moov.data(), box);
    return box.payload();
}

// Follows a dot-separated path of box names from the track box. The last
// names that are not boxes are answered in rest. Under a sample entry, a
// child that is not found directly is looked for inside its "wave" box.
bool ResolvePath(const std::vector<uint8_t> &moov, const Track &t, const char *path, Box &found,
                 std::vector<std::string> &rest, bool allowRest) {
    // For "mdia.mdhd.timeScale" the walk enters "mdia" and "mdhd", finds no box for the last name,
    // and answers the "mdhd" box with "timeScale" in rest. A "*" takes whichever box comes first
    // at its level. Box offsets are relative to the movie box buffer, not to the file.
    if (!path) return false;
    const uint8_t *d = moov.data();
    Box current = t.trak;
    uint32_t parentType = 0;
    auto parts = SplitPath(path);
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string &name = parts[i];
        uint64_t begin = ChildStart(moov, t, current, parentType);
        std::optional<Box> child;
        if (name == "*")
            child = ParseBoxHeader(d, begin, current.end());
        else if (name.size() == 4)
            child = FindBox(d, begin, current.end(), FourCCOf(name.c_str()));
        if (!child && name.size() == 4 && t.entry && current.offset == t.entry->offset) {
            if (auto wave = FindBox(d, begin, current.end(), FourCC("wave")))
                child = FindBox(d, wave->payload(), wave->end(), FourCCOf(name.c_str()));
        }
        if (!child) {
            // The first name must be a box even when a rest is allowed, so a bare property name
            // never resolves to the track box.
            if (!allowRest || i == 0) return false;
            rest.assign(parts.begin() + ptrdiff_t(i), parts.end());
            found = current;
            return true;
        }
        // Set before current moves down, so that ChildStart sees the type of the box that encloses
        // current.
        parentType = current.type;
        current = *child;
    }
    found = current;
    return true;
}

} // namespace

MP4FileHandle MP4Read(const char *fileName) {
    return OpenHandle(fileName, false);
}

MP4FileHandle MP4Modify(const char *fileName, uint32_t flags) {
    return OpenHandle(fileName, true, (flags & MP4_MODIFY_MOOV_FIRST) != 0);
}

void MP4Close(MP4FileHandle hFile, uint32_t flags) {
    File *file = FromHandle(hFile);
    if (!file) return;
    try {
        // Saving happens only for changed items, and an exception is caught so that the delete
        // below is still reached. The handle is dead afterwards whatever the save did.
        if (file->dirty && !(flags & MP4_CLOSE_DISCARD_CHANGES)) file->WriteItems();
    } catch (const std::exception &) {
    }
    delete file;
}

bool MP4Optimize(const char *fileName, const char *newFileName) {
    if (!fileName || !*fileName) return false;
    try {
        // A null or empty new name means the file itself; passing the same name twice makes
        // Optimize work on its resolved path.
        return Optimize(fileName, newFileName && *newFileName ? newFileName : fileName);
    } catch (const std::exception &) {
        return false;
    }
}

uint32_t MP4GetNumberOfTracks(MP4FileHandle hFile, const char *type, uint8_t) {
    File *file = FromHandle(hFile);
    if (!file) return 0;
    uint32_t n = 0;
    for (const Track &t : file->tracks())
        if (TrackMatches(t, type)) ++n;
    return n;
}

MP4TrackId MP4FindTrackId(MP4FileHandle hFile, uint16_t index, const char *type, uint8_t) {
    File *file = FromHandle(hFile);
    if (!file) return MP4_INVALID_TRACK_ID;
    uint16_t n = 0;
    for (const Track &t : file->tracks()) {
        if (!TrackMatches(t, type)) continue;
        // The index counts matching tracks, not all tracks. With tracks "vide", "soun", "soun",
        // index 1 and type "soun" select the third one.
        if (n++ == index) return t.id;
    }
    return MP4_INVALID_TRACK_ID;
}

const char *MP4GetTrackType(MP4FileHandle hFile, MP4TrackId trackId) {
    const Track *t = GetTrack(hFile, trackId);
    // Null also covers a track without a handler. The text belongs to the track, so it ends with
    // MP4Close or a reload after a save.
    return t && t->handler ? t->handlerName.c_str() : nullptr;
}

const char *MP4GetTrackMediaDataName(MP4FileHandle hFile, MP4TrackId trackId) {
    const Track *t = GetTrack(hFile, trackId);
    return t && t->entry ? t->entryName.c_str() : nullptr;
}

uint8_t MP4GetTrackEsdsObjectTypeId(MP4FileHandle hFile, MP4TrackId trackId) {
    const Track *t = GetTrack(hFile, trackId);
    return t && t->hasEsds ? t->objectType : 0;
}

uint8_t MP4GetTrackAudioMpeg4Type(MP4FileHandle hFile, MP4TrackId trackId) {
    const Track *t = GetTrack(hFile, trackId);
    // The audio type comes from the AudioSpecificConfig and is answered only if the descriptor
    // names MPEG-4 audio. It can still be 0 when no such configuration was read.
    if (!t || !t->hasEsds || t->objectType != MP4_MPEG4_AUDIO_TYPE) return MP4_MPEG4_INVALID_AUDIO_TYPE;
    return t->audioType;
}

bool MP4IsIsmaCrypMediaTrack(MP4FileHandle hFile, MP4TrackId trackId) {
    const Track *t = GetTrack(hFile, trackId);
    // Set by a "sinf" box in the sample entry, whatever protection scheme that box describes.
    return t && t->isProtected;
}

MP4Duration MP4GetTrackDuration(MP4FileHandle hFile, MP4TrackId trackId) {
    const Track *t = GetTrack(hFile, trackId);
    return t ? t->duration : 0;
}

uint32_t MP4GetTrackTimeScale(MP4FileHandle hFile, MP4TrackId trackId) {
    const Track *t = GetTrack(hFile, trackId);
    return t ? t->timescale : 0;
}

uint32_t MP4GetTrackAudioSampleRate(MP4FileHandle hFile, MP4TrackId trackId) {
    const Track *t = GetTrack(hFile, trackId);
    if (!t || !t->audio) return 0;
    // With spectral band replication the output rate can be twice the time scale: a 24000 core
    // signalled as 48000 answers 48000. Otherwise the time scale stands in for the rate, not the
    // sample entry's field.
    return t->sbrSampleRate != 0 ? t->sbrSampleRate : t->timescale;
}

int MP4GetTrackAudioChannels(MP4FileHandle hFile, MP4TrackId trackId) {
    const Track *t = GetTrack(hFile, trackId);
    // -1 marks an unknown or non-audio track, which keeps it apart from a stored count of 0.
    return t && t->audio ? t->channels : -1;
}

uint32_t MP4GetTrackBitRate(MP4FileHandle hFile, MP4TrackId trackId) {
    const Track *t = GetTrack(hFile, trackId);
    if (!t) return 0;
    uint64_t measured = 0;
    if (t->haveSampleBytes && t->duration > 0 && t->timescale > 0) {
        // Bytes times 8 over the duration in seconds: 480000 bytes at time scale 48000 and
        // duration 1440000 last 30 seconds and give 128000 bits per second. Floating point keeps
        // the product from overflowing 64 bits, and the result is capped to the return type.
        long double rate = (long double)t->sampleBytes * 8 * t->timescale / t->duration;
        measured = rate > UINT32_MAX ? UINT32_MAX : uint64_t(rate);
    }
    uint32_t declared = t->declaredBitrate;
    // A declared rate is believed when it lies within a factor of two of the measured one: 64000
    // to 256000 for a measured 128000. With nothing measured, any nonzero value below 2^31 passes.
    // If it fails, the measured rate is answered, which may be 0.
    bool plausible = declared > 0 && declared < (1u << 31) &&
                     (measured == 0 || (declared <= measured * 2 && declared * 2ull >= measured));
    if (plausible) return declared;
    return uint32_t(measured);
}

bool MP4HaveTrackAtom(MP4FileHandle hFile, MP4TrackId trackId, const char *atomName) {
    File *file = FromHandle(hFile);
    const Track *t = file ? file->FindTrack(trackId) : nullptr;
    if (!t) return false;
    Box found;
    std::vector<std::string> rest;
    // No rest is allowed here, so every name in the path must be a box.
    return ResolvePath(file->moov(), *t, atomName, found, rest, false);
}

bool MP4GetTrackBytesProperty(MP4FileHandle hFile, MP4TrackId trackId, const char *propName,
                              uint8_t **ppValue, uint32_t *pValueSize) {
    // Cleared before any check, so that each failure leaves null and 0 in the outputs that were
    // given.
    if (ppValue) *ppValue = nullptr;
    if (pValueSize) *pValueSize = 0;
    File *file = FromHandle(hFile);
    const Track *t = file ? file->FindTrack(trackId) : nullptr;
    if (!t || !ppValue || !pValueSize) return false;
    Box box;
    std::vector<std::string> rest;
    if (!ResolvePath(file->moov(), *t, propName, box, rest, true)) return false;
    // "decoderConfig" of a configuration box: its whole payload, version and
    // flags included.
    if (rest.size() != 1 || rest[0] != "decoderConfig") return false;
    const uint8_t *d = file->moov().data();
    uint64_t size = box.payloadSize();
    // The copy comes from malloc and passes to the caller, who must release it to match. An empty
    // payload still allocates one byte, because malloc(0) may return null and would look like a
    // failure.
    auto *copy = static_cast<uint8_t *>(std::malloc(size ? size_t(size) : 1));
    if (!copy) return false;
    std::memcpy(copy, d + box.payload(), size_t(size));
    *ppValue = copy;
    *pValueSize = uint32_t(size);
    return true;
}

bool MP4GetTrackIntegerProperty(MP4FileHandle hFile, MP4TrackId trackId, const char *propName,
                                uint64_t *retvalue) {
    File *file = FromHandle(hFile);
    const Track *t = file ? file->FindTrack(trackId) : nullptr;
    if (!t || !retvalue) return false;
    Box box;
    std::vector<std::string> rest;
    // The path must end in exactly one name that is not a box; that name selects the property of
    // the last box found.
    if (!ResolvePath(file->moov(), *t, propName, box, rest, true) || rest.size() != 1) return false;
    const std::string &prop = rest[0];
    bool isEntry = t->entry && box.offset == t->entry->offset;
    if (isEntry && t->audio) {
        // These are the values settled at load, not a fresh read of the entry: the channel count
        // may come from the decoder configuration instead.
        if (prop == "channels") {
            *retvalue = uint64_t(t->channels);
            return true;
        }
        if (prop == "sampleSize") {
            *retvalue = t->sampleSize;
            return true;
        }
        if (prop == "timeScale") {
            *retvalue = t->entrySampleRate;
            return true;
        }
    }
    // In a fragmented file the duration may be the sum over its fragments, where the box itself
    // stores 0.
    if (box.type == FourCC("mdhd") && (prop == "timeScale" || prop == "duration")) {
        *retvalue = prop == "timeScale" ? t->timescale : t->duration;
        return true;
    }
    if (box.type == FourCC("tkhd") && prop == "trackId") {
        *retvalue = t->id;
        return true;
    }
    return false;
}
