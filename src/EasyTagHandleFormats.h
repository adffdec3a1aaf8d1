#pragma once

// The formats of the quick path, one record each: which file object of
// TagLib it covers, and what the quick save and read need to know of it.
// Internal to the library.

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/asffile.h>
#include <taglib/flacfile.h>
#include <taglib/itfile.h>
#include <taglib/modfile.h>
#include <taglib/modfilebase.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/s3mfile.h>
#include <taglib/trueaudiofile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xmfile.h>

namespace vm::quickformat {

enum class Kind {
    MPEG,
    MP4,
    FLAC,
    OggFLAC,
    Ogg, // Vorbis, Speex, Opus
    WAV,
    AIFF,
    TrueAudio,
    WavPack,
    Musepack,
    MonkeysAudio,
    ASF,
    Module, // tracker modules: mod, xm, s3m, it
    Other,
};

struct QuickFormat {
    Kind kind;
    bool (*is)(const TagLib::File *);
    // Pictures the quick save writes: ID3v2 "APIC" frames, MPEG-4 "covr".
    bool pictureWriter;
    // A tracker module's title size; 0 for other formats.
    unsigned int moduleTitleSize;
    // The libavformat demuxer of the format; null where one TagLib class
    // covers several demuxers.
    const char *demuxer;
};

template <typename T> bool Is(const TagLib::File *file) {
    return dynamic_cast<const T *>(file) != nullptr;
}

// Ogg FLAC before the other Ogg formats; the first record that matches is the file's.
inline constexpr QuickFormat kFormats[] = {
    {Kind::MPEG, &Is<TagLib::MPEG::File>, true, 0, "mp3"},
    {Kind::MP4, &Is<TagLib::MP4::File>, true, 0, "mov"},
    {Kind::FLAC, &Is<TagLib::FLAC::File>, false, 0, "flac"},
    {Kind::OggFLAC, &Is<TagLib::Ogg::FLAC::File>, false, 0, "ogg"},
    {Kind::Ogg, &Is<TagLib::Ogg::File>, false, 0, "ogg"},
    {Kind::WAV, &Is<TagLib::RIFF::WAV::File>, false, 0, "wav"},
    {Kind::AIFF, &Is<TagLib::RIFF::AIFF::File>, false, 0, "aiff"},
    {Kind::TrueAudio, &Is<TagLib::TrueAudio::File>, false, 0, "tta"},
    {Kind::WavPack, &Is<TagLib::WavPack::File>, false, 0, "wv"},
    {Kind::Musepack, &Is<TagLib::MPC::File>, false, 0, nullptr},
    {Kind::MonkeysAudio, &Is<TagLib::APE::File>, false, 0, "ape"},
    {Kind::ASF, &Is<TagLib::ASF::File>, false, 0, "asf"},
    {Kind::Module, &Is<TagLib::Mod::File>, false, 20, "libopenmpt"},
    {Kind::Module, &Is<TagLib::XM::File>, false, 20, "libopenmpt"},
    {Kind::Module, &Is<TagLib::S3M::File>, false, 27, "libopenmpt"},
    {Kind::Module, &Is<TagLib::IT::File>, false, 25, "libopenmpt"},
    {Kind::Module, &Is<TagLib::Mod::FileBase>, false, 0, "libopenmpt"},
};

inline constexpr QuickFormat kOtherFormat = {Kind::Other, nullptr, false, 0, nullptr};

// The file's record; kOtherFormat for a file of none of them (or null).
inline const QuickFormat &FormatOf(const TagLib::File *file) {
    if (file)
        for (const QuickFormat &format : kFormats)
            if (format.is(file)) return format;
    return kOtherFormat;
}

} // namespace vm::quickformat
