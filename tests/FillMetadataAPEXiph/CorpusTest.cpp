// Every APE tag and Vorbis comment of the sample corpus goes through the
// readers, and the writers then rewrite the tag in memory (nothing is saved).

#include <gtest/gtest.h>

#include <vector>

#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include "APEXiphTestSupport.h"
#include "RireVoradove/FillMetadata/AddAPETagToDictionary.h"
#include "RireVoradove/FillMetadata/AddXiphCommentToDictionary.h"
#include "RireVoradove/FillMetadata/SetAPETagFromMetadata.h"
#include "RireVoradove/FillMetadata/SetXiphCommentFromMetadata.h"

using namespace apexiph;

namespace {

// The common File base has no accessor for an APE tag, so the concrete class has to be found
// first. Passing false keeps TagLib from creating an empty tag, which makes null mean that the
// file has none. The tag belongs to the file.
TagLib::APE::Tag *APETagOf(TagLib::File *file) {
    if (auto *f = dynamic_cast<TagLib::MPC::File *>(file)) return f->APETag(false);
    if (auto *f = dynamic_cast<TagLib::WavPack::File *>(file)) return f->APETag(false);
    if (auto *f = dynamic_cast<TagLib::APE::File *>(file)) return f->APETag(false);
    if (auto *f = dynamic_cast<TagLib::MPEG::File *>(file)) return f->APETag(false);
    return nullptr;
}

TagLib::Ogg::XiphComment *XiphCommentOf(TagLib::File *file) {
    if (auto *f = dynamic_cast<TagLib::Ogg::Vorbis::File *>(file)) return f->tag();
    if (auto *f = dynamic_cast<TagLib::Ogg::FLAC::File *>(file)) return f->tag();
    if (auto *f = dynamic_cast<TagLib::Ogg::Speex::File *>(file)) return f->tag();
    if (auto *f = dynamic_cast<TagLib::Ogg::Opus::File *>(file)) return f->tag();
    // For the Ogg classes tag() is already the comment. A FLAC file can carry several kinds of
    // tag, so its comment needs this accessor, again without creating one.
    if (auto *f = dynamic_cast<TagLib::FLAC::File *>(file)) return f->xiphComment(false);
    return nullptr;
}

void CopyEntries(CFDictionaryRef from, CFMutableDictionaryRef to) {
    // The second vector takes its size from the first, which works because declarators are
    // initialised from left to right.
    std::vector<const void *> keys(CFDictionaryGetCount(from)), values(keys.size());
    // The keys and values are borrowed from the source dictionary, which must stay alive until
    // they are copied.
    CFDictionaryGetKeysAndValues(from, keys.data(), values.data());
    for (size_t i = 0; i < keys.size(); ++i)
        CFDictionarySetValue(to, keys[i], values[i]);
}

} // namespace

TEST(Corpus, EveryAPETagAndVorbisCommentGoesThroughReadersAndWriters) {
    // The corpus is optional, so a machine without it reports a skip and not a failure.
    if (!vmtest::CorpusDir()) GTEST_SKIP() << "no sample corpus";

    int apeTags = 0, comments = 0;
    for (const vmtest::fs::path &path : vmtest::CorpusFiles()) {
        SCOPED_TRACE(path.filename().string());
        // True opens the stream read-only. The stream is declared before the FileRef that reads
        // through it and therefore outlives it.
        TagLib::FileStream stream(path.c_str(), true);
        if (!stream.isOpen()) continue;
        TagLib::FileRef ref(&stream, true);
        // Files that TagLib cannot identify or parse are passed over and add nothing to the
        // counters.
        if (ref.isNull() || !ref.file()->isValid()) continue;

        if (TagLib::APE::Tag *tag = APETagOf(ref.file())) {
            ++apeTags;
            auto d = NewDictionary();
            PictureList found;
            EXPECT_TRUE(AddAPETagToDictionary(d.get(), found.pictures, tag));
            TestMetadata metadata;
            CopyEntries(d.get(), metadata.Saved());
            for (AttachedPicture *p : found.pictures)
                metadata.AddSavedPicture(p);
            // The metadata object holds these pointers now; left in the list, they would be
            // deleted a second time by its destructor.
            found.pictures.clear();
            EXPECT_TRUE(SetAPETagFromMetadata(metadata, tag));
            // The rendered bytes are dropped: this step shows that the rewritten tag can still be
            // serialised.
            tag->render();
        }

        if (TagLib::Ogg::XiphComment *comment = XiphCommentOf(ref.file())) {
            ++comments;
            auto d = NewDictionary();
            PictureList found;
            EXPECT_TRUE(AddXiphCommentToDictionary(d.get(), found.pictures, comment));
            TestMetadata metadata;
            CopyEntries(d.get(), metadata.Saved());
            // Taken before the list is cleared, since the bound below needs the number of pictures
            // that were read.
            size_t pictureCount = found.pictures.size();
            for (AttachedPicture *p : found.pictures)
                metadata.AddSavedPicture(p);
            found.pictures.clear();
            // Pictures that are not images are left out; the rest is written.
            SetXiphCommentFromMetadata(metadata, comment, true);
            // An upper bound, not an equality, because the writer may drop pictures. The contains
            // test comes first so that a comment without pictures counts as zero without a lookup
            // of a missing key.
            EXPECT_LE(comment->fieldListMap().contains("METADATA_BLOCK_PICTURE")
                          ? comment->fieldListMap()["METADATA_BLOCK_PICTURE"].size()
                          : 0u,
                      pictureCount);
            comment->render();
        }
    }
    // Without these two checks the test would also pass if every file had been skipped.
    EXPECT_GT(apeTags, 0);
    EXPECT_GT(comments, 0);
}
