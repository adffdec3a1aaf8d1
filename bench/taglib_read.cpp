// Bare TagLib, for the whole-run comparison (bench/whole-run.sh): reads the
// generic tag and the audio properties of every file named, as the quick
// read does, and prints how many files it read.

#include <cstdio>

#include <taglib/fileref.h>

int main(int argc, char **argv) {
    int read = 0;
    unsigned long sum = 0;
    for (int i = 1; i < argc; ++i) {
        TagLib::FileRef ref(argv[i], true, TagLib::AudioProperties::Average);
        if (ref.isNull()) continue;
        if (const TagLib::Tag *tag = ref.tag())
            sum += tag->title().size() + tag->artist().size() + tag->album().size() + tag->comment().size() +
                   tag->genre().size() + tag->year() + tag->track();
        if (const TagLib::AudioProperties *p = ref.audioProperties())
            sum += unsigned(p->lengthInSeconds() + p->bitrate() + p->sampleRate() + p->channels());
        ++read;
    }
    std::printf("%d files read (%lu)\n", read, sum);
    return 0;
}
