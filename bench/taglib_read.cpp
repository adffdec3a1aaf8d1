// Bare TagLib, for the whole-run comparisons (bench/whole-run.sh,
// bench/library-run.sh): reads the generic tag and the audio properties of
// every file named, as the quick read does, and prints how many files it
// read. With --pictures first it also takes the bytes of every embedded
// picture, as a reader that hands covers on must.

#include <cstdio>
#include <cstring>

#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/rifffile.h>
#include <taglib/speexfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

namespace {

// Sums the image bytes of the APIC frames. A null tag gives 0, so callers can pass on whatever the
// file returns. The cast is needed because the list holds base-class frames, and a frame of
// another class adds nothing.
unsigned long ID3Pictures(TagLib::ID3v2::Tag *tag) {
    unsigned long bytes = 0;
    if (tag)
        for (TagLib::ID3v2::Frame *frame : tag->frameList("APIC"))
            if (auto *picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frame))
                bytes += picture->picture().size();
    return bytes;
}

// Uses the pictures TagLib has already decoded from the comment, so the sizes are of image data
// and not of base64 text.
unsigned long XiphPictures(TagLib::Ogg::XiphComment *tag) {
    unsigned long bytes = 0;
    if (tag)
        for (TagLib::FLAC::Picture *picture : tag->pictureList())
            bytes += picture->data().size();
    return bytes;
}

// TagLib keeps APE keys in upper case, so the prefix is too. It matches both "COVER ART (FRONT)"
// and "COVER ART (BACK)". The item's whole binary value is counted, including any file name stored
// ahead of the image.
unsigned long APEPictures(TagLib::APE::Tag *tag) {
    unsigned long bytes = 0;
    if (tag)
        for (const auto &item : tag->itemListMap())
            if (item.first.startsWith("COVER ART")) bytes += item.second.binaryData().size();
    return bytes;
}

// The bytes of the file's pictures, wherever its format keeps them.
unsigned long PictureBytes(TagLib::File *file) {
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) return ID3Pictures(mpeg->ID3v2Tag());
    // FLAC pictures come from the file object's own block list, not from its Xiph comment.
    if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file)) {
        unsigned long bytes = 0;
        for (TagLib::FLAC::Picture *picture : flac->pictureList())
            bytes += picture->data().size();
        return bytes;
    }
    if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file)) {
        unsigned long bytes = 0;
        if (TagLib::MP4::Tag *tag = mp4->tag())
            for (const TagLib::MP4::CoverArt &cover : tag->item("covr").toCoverArtList())
                bytes += cover.data().size();
        return bytes;
    }
    if (auto *vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File *>(file)) return XiphPictures(vorbis->tag());
    if (auto *opus = dynamic_cast<TagLib::Ogg::Opus::File *>(file)) return XiphPictures(opus->tag());
    if (auto *speex = dynamic_cast<TagLib::Ogg::Speex::File *>(file)) return XiphPictures(speex->tag());
    // Each attribute is unpacked to a picture first, so its type, MIME type and description are
    // left out of the count.
    if (auto *asf = dynamic_cast<TagLib::ASF::File *>(file)) {
        unsigned long bytes = 0;
        if (TagLib::ASF::Tag *tag = asf->tag())
            for (const TagLib::ASF::Attribute &attribute : tag->attribute("WM/Picture"))
                bytes += attribute.toPicture().picture().size();
        return bytes;
    }
    if (auto *wv = dynamic_cast<TagLib::WavPack::File *>(file)) return APEPictures(wv->APETag());
    if (auto *ape = dynamic_cast<TagLib::APE::File *>(file)) return APEPictures(ape->APETag());
    if (auto *mpc = dynamic_cast<TagLib::MPC::File *>(file)) return APEPictures(mpc->APETag());
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) return ID3Pictures(wav->ID3v2Tag());
    // A type that matches no cast above gives 0, the same result as a file without pictures.
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    int first = 1;
    // The argc test comes first because argv[1] is null when no argument is given. The flag is
    // recognised only in this position; anywhere else it is taken as a file name.
    const bool pictures = argc > 1 && std::strcmp(argv[1], "--pictures") == 0;
    if (pictures) ++first;
    int read = 0;
    unsigned long sum = 0, pictureBytes = 0;
    for (int i = first; i < argc; ++i) {
        TagLib::FileRef ref(argv[i], true, TagLib::AudioProperties::Average);
        // A file TagLib can't open is passed over without a message, and the exit status stays 0.
        // With three files named and one unreadable, the output says "2 files read", so the count
        // is the only sign of it.
        if (ref.isNull()) continue;
        // Adding text lengths to numbers gives a total with no meaning of its own. It makes every
        // field get fetched and used, and printing it keeps that work from being optimised away.
        if (const TagLib::Tag *tag = ref.tag())
            sum += tag->title().size() + tag->artist().size() + tag->album().size() + tag->comment().size() +
                   tag->genre().size() + tag->year() + tag->track();
        if (const TagLib::AudioProperties *p = ref.audioProperties())
            sum += unsigned(p->lengthInSeconds() + p->bitrate() + p->sampleRate() + p->channels());
        // Works on the file already open in ref, so the picture pass adds no second open or parse.
        if (pictures) pictureBytes += PictureBytes(ref.file());
        ++read;
    }
    std::printf("%d files read (%lu)", read, sum);
    // Printed only with the flag, so that a plain run does not report 0 bytes for pictures it
    // never looked at.
    if (pictures) std::printf(", %lu picture bytes", pictureBytes);
    std::printf("\n");
    return 0;
}
