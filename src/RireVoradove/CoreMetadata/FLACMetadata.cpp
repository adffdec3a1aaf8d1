/*
 * Reads and saves the tags, audio properties and pictures of FLAC files through TagLib.
 * ReadMetadata and WriteMetadata each hand a shared helper the OpenFLAC function and a callback
 * that works on the opened file. Reading layers ID3v1, ID3v2 and the Vorbis comment into one
 * dictionary and collects pictures from three places. Writing puts values into the Vorbis comment,
 * brings existing ID3 tags into line, matches pictures against where they are stored, and finally
 * rebuilds what a read would give to decide whether the save may go ahead. The reading order and
 * that final rebuild must therefore stay the same.
 */
#include "RireVoradove/CoreMetadata/FLACMetadata.h"

#include <memory>
#include <vector>

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/xiphcomment.h>

#include "Common/Logger.h"
#include "Platform/Media/ImageIO.h"
#include "RireVoradove/CoreMetadata/TagLibFormatSupport.h"
#include "RireVoradove/CoreMetadata/XiphFormatWriting.h"
#include "RireVoradove/FillMetadata/APEXiphFieldChanges.h"
#include "RireVoradove/FillMetadata/AddAudioPropertiesToDictionary.h"
#include "RireVoradove/FillMetadata/AddID3v1TagToDictionary.h"
#include "RireVoradove/FillMetadata/AddID3v2TagToDictionary.h"
#include "RireVoradove/FillMetadata/AddXiphCommentToDictionary.h"
#include "RireVoradove/FillMetadata/CFDictionaryUtilities.h"
#include "RireVoradove/FillMetadata/SetXiphCommentFromMetadata.h"
#include "RireVoradove/FillMetadata/TagLibStringUtilities.h"

using namespace vm::formats;

namespace {
const FormatTexts kTexts = {CFSTR("The file “%@” is not a valid FLAC file."), CFSTR("Not a FLAC file")};

// The largest body of a FLAC metadata block (a 24-bit length).
constexpr unsigned int kMaxMetadataBlockSize = vm::saverules::kMaxFLACBlockSize;

// The argument true makes TagLib parse the audio properties, which ReadMetadata needs. TagLib does
// not take ownership of a stream passed in this way, so the stream must outlive the returned file
// object.
std::unique_ptr<TagLib::FLAC::File> OpenFLAC(TagLib::IOStream *stream) {
    return std::make_unique<TagLib::FLAC::File>(stream, TagLib::ID3v2::FrameFactory::instance(), true,
                                                TagLib::AudioProperties::Average);
}

// Reads an int property of an image; false when it is absent.
bool GetIntProperty(CFDictionaryRef properties, CFStringRef key, int &value) {
    const auto number = static_cast<CFNumberRef>(CFDictionaryGetValue(properties, key));
    // On false, value keeps what it held before, so callers must test the result before using it.
    if (!number || CFGetTypeID(number) != CFNumberGetTypeID()) return false;
    CFNumberGetValue(number, kCFNumberIntType, &value);
    return true;
}

// The function name and line are passed in so that the log entry points at the place that gave up
// the picture and not at this helper.
void LogSkippedPicture(const char *text, const char *function, int line) {
    if (logger::currentLogLevel >= logger::err)
        logger::Log(logger::err, "Corvelle.AudioMetadata.FLAC", text, function, __FILE__, line);
}

// A picture block for one picture, or null when its bytes are not an image.
std::unique_ptr<TagLib::FLAC::Picture> MakePictureBlock(const AttachedPicture &picture) {
    // Data may be null; source then stays null too and the picture is turned down by the same test
    // as unreadable data.
    CFDataRef data = picture.GetData();
    CFRef<CGImageSourceRef> source;
    if (data) source.reset(CGImageSourceCreateWithData(data, nullptr));
    if (!source) {
        LogSkippedPicture("Skipping album art (unable to create image)", __PRETTY_FUNCTION__, __LINE__);
        return nullptr;
    }

    auto block = std::make_unique<TagLib::FLAC::Picture>();
    block->setData(TagLib::ByteVector(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                                      static_cast<unsigned int>(CFDataGetLength(data))));
    // The number is carried over unchanged, here and in the opposite direction in ReadMetadata, so
    // the two enumerations must keep the same values.
    block->setType(static_cast<TagLib::FLAC::Picture::Type>(picture.GetType()));
    if (CFStringRef description = picture.GetDescription())
        block->setDescription(TagLib::StringFromCFString(description));

    // The MIME type comes from the image data and not from anything the picture claims:
    // "public.jpeg" becomes "image/jpeg". Without a known tag the field stays unset.
    if (CFStringRef type = CGImageSourceGetType(source)) {
        CFRef<CFStringRef> mimeType =
            CFRef<CFStringRef>::adopt(UTTypeCopyPreferredTagWithClass(type, kUTTagClassMIMEType));
        if (mimeType) block->setMimeType(TagLib::StringFromCFString(mimeType));
    }

    CFRef<CFDictionaryRef> properties =
        CFRef<CFDictionaryRef>::adopt(CGImageSourceCopyPropertiesAtIndex(source, 0, nullptr));
    if (properties) {
        int value = 0;
        // Only the first image of the data is measured. A property that is absent leaves the
        // block's field at its default.
        if (GetIntProperty(properties, kCGImagePropertyPixelHeight, value)) block->setHeight(value);
        if (GetIntProperty(properties, kCGImagePropertyPixelWidth, value)) block->setWidth(value);
        if (GetIntProperty(properties, kCGImagePropertyDepth, value)) block->setColorDepth(value);
    }

    // A block longer than a metadata block can hold would corrupt the file.
    if (block->render().size() > kMaxMetadataBlockSize) {
        // The test uses the rendered block, which also holds the MIME type, the description and
        // the size fields. Image data slightly below the 24-bit maximum of 16777215 bytes can
        // therefore still be too large.
        LogSkippedPicture("Skipping album art (picture too large)", __PRETTY_FUNCTION__, __LINE__);
        return nullptr;
    }
    return block;
}

} // namespace

CFArrayRef FLACMetadata::CreateSupportedFileExtensions() {
    return CreateStringArray({CFSTR("flac")});
}

CFArrayRef FLACMetadata::CreateSupportedMIMETypes() {
    return CreateStringArray({CFSTR("audio/flac")});
}

bool FLACMetadata::HandlesFilesWithExtension(CFStringRef extension) {
    return ListedIgnoringCase(extension, &CreateSupportedFileExtensions);
}

// The type is spelled out here as well as in CreateSupportedMIMETypes, so a new type has to be
// added in both places; the extension test above follows its list by itself.
bool FLACMetadata::HandlesMIMEType(CFStringRef mimeType) {
    return MatchesAnyIgnoringCase(mimeType, {CFSTR("audio/flac")});
}

FLACMetadata::FLACMetadata(CFURLRef url) : AudioMetadata(url) {}

FLACMetadata::~FLACMetadata() = default;

bool FLACMetadata::ReadMetadata(CFErrorRef *error) {
    return ReadTagLibFile(
        mURL, mMetadata, mChangedMetadata, mPictures, error, kTexts, CFSTR("FLAC"), OpenFLAC,
        [this](TagLib::FLAC::File &file) {
            if (const auto *properties = file.audioProperties()) {
                AddAudioPropertiesToDictionary(mMetadata, properties, mURL);
                // Zero is taken as unknown, and the key is then not written from here; the frame
                // count below is treated alike.
                if (properties->bitsPerSample())
                    AddIntToDictionary(mMetadata, kPropertiesBitsPerChannelKey, properties->bitsPerSample());
                if (properties->sampleFrames())
                    AddLongLongToDictionary(mMetadata, kPropertiesTotalFramesKey,
                                            static_cast<long long>(properties->sampleFrames()));
            }
            // Later tags win: ID3v1, then ID3v2, then the Vorbis comment.
            if (const TagLib::ID3v1::Tag *id3v1 = file.ID3v1Tag(false))
                AddID3v1TagToDictionary(mMetadata, id3v1);
            // The argument false asks only for a tag that exists, so reading does not create one.
            // The guard holds the pictures found until they are handed to this object.
            if (const TagLib::ID3v2::Tag *id3v2 = file.ID3v2Tag(false)) {
                PictureListGuard found;
                AddID3v2TagToDictionary(mMetadata, found.pictures, id3v2);
                AddSavedPictures(*this, found);
            }
            if (const TagLib::Ogg::XiphComment *comment = file.xiphComment(false)) {
                // A guard of its own, because the comment reader empties the list it is given.
                PictureListGuard found;
                AddXiphCommentToDictionary(mMetadata, found.pictures, comment);
                AddSavedPictures(*this, found);
            }
            for (const TagLib::FLAC::Picture *block : file.pictureList()) {
                // CFDataCreate copies the bytes, so the picture does not depend on the TagLib
                // file, which is gone after the read.
                const TagLib::ByteVector bytes = block->data();
                CFRef<CFDataRef> data = CFRef<CFDataRef>::adopt(CFDataCreate(
                    kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(bytes.data()), bytes.size()));
                CFRef<CFStringRef> description;
            // TagLib deprecates isNull(), but only it tells a missing
            // description from an empty one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
                const bool hasDescription = !block->description().isNull();
#pragma GCC diagnostic pop
                // A description that is present but empty is kept as an empty string and a missing
                // one as null. The text pointer belongs to a temporary TagLib string that lives
                // only until the end of this statement, so it must not be stored for later use.
                if (hasDescription)
                    description.reset(CFStringCreateWithCString(
                        kCFAllocatorDefault, block->description().toCString(true), kCFStringEncodingUTF8));
                AddSavedPicture(new AttachedPicture(data, static_cast<AttachedPicture::Type>(block->type()),
                                                    description));
            }
        });
}

bool FLACMetadata::WriteMetadata(CFErrorRef *error) {
    // Declared outside the callback so that a text made inside it is still alive when the helper
    // uses the outcome.
    CFRef<CFStringRef> reason;
    return WriteTagLibFile(
        *this, error, kTexts, OpenFLAC,
        [this, &reason](TagLib::FLAC::File &file, TagLib::IOStream *stream) -> WriteOutcome {
            // Without pending changes the save counts as done before any rule is checked, so even
            // a file that could not be rewritten gives success here.
            if (!vm::tagchanges::HasChanges(*this)) return WriteStep::Saved;

            if (CFStringRef objection = vm::saverules::FLACRewriteObjection(file, stream))
                return {WriteStep::Refuse, objection};
            // Both pointers are null when the file lacks the tag. A comment may be created below
            // for changed values, but no ID3 tag is added.
            TagLib::Ogg::XiphComment *comment = file.xiphComment(false);
            TagLib::ID3v2::Tag *id3v2 = file.hasID3v2Tag() ? file.ID3v2Tag(false) : nullptr;

            // Tested apart from pictures, so that a change of pictures alone does not add a Vorbis
            // comment.
            if (vm::tagchanges::HasValueChanges(*this)) {
                // A file without a Vorbis comment gets one.
                if (!comment) comment = file.xiphComment(true);
                SetXiphCommentFromMetadata(*this, comment, false);
                // A comment longer than a metadata block can hold would
                // corrupt the file.
                if (comment->render(false).size() > kMaxMetadataBlockSize)
                    return {WriteStep::Refuse,
                            CFSTR("The Vorbis comment is too large for a FLAC metadata block")};
            }

            if (ArePicturesChanged()) {
                // Pictures stay where they were read from (ID3v2 tag, Vorbis
                // comment, picture blocks); added ones become picture blocks.
                vm::tagchanges::PicturePool pool(*this);
                // Each stored picture is offered to the pool, and one the pool does not accept is
                // removed from its place. With pictures A and B stored, B removed and C added, A
                // is taken and stays, B is deleted, and C is left over to become a new block.
                if (id3v2) {
                    // The pointers are copied first because removeFrame changes the very list that
                    // would be walked.
                    std::vector<TagLib::ID3v2::Frame *> frames;
                    for (TagLib::ID3v2::Frame *frame : id3v2->frameList("APIC"))
                        frames.push_back(frame);
                    for (TagLib::ID3v2::Frame *frame : frames) {
                        // A frame that TagLib did not parse as an attached picture gives null here
                        // and is left in the tag.
                        auto *apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frame);
                        if (apic && !pool.Take(apic->type(), apic->description(), apic->picture()))
                            id3v2->removeFrame(apic, true);
                    }
                }
                // Copies of TagLib's picture lists share the list that deletes
                // the pictures: take the pointers before removing any.
                if (comment) {
                    std::vector<TagLib::FLAC::Picture *> parsed;
                    for (TagLib::FLAC::Picture *block : comment->pictureList())
                        parsed.push_back(block);
                    for (TagLib::FLAC::Picture *block : parsed)
                        if (!pool.Take(block->type(), block->description(), block->data()))
                            comment->removePicture(block, true);
                }
                std::vector<TagLib::FLAC::Picture *> blocks;
                for (TagLib::FLAC::Picture *block : file.pictureList())
                    blocks.push_back(block);
                for (TagLib::FLAC::Picture *block : blocks)
                    if (!pool.Take(block->type(), block->description(), block->data()))
                        file.removePicture(block, true);
                // This must follow all three passes, since only then is every picture that already
                // has a place out of the pool.
                for (const AttachedPicture *picture : pool.Remaining()) {
                    auto block = MakePictureBlock(*picture);
                    // One unusable picture refuses the whole save; storing the rest would lose
                    // that picture without telling the caller.
                    if (!block)
                        return {
                            WriteStep::Refuse,
                            CFSTR("A picture whose data is not an image, or too large, cannot be stored")};
                    // The file takes ownership of the block, hence the release.
                    file.addPicture(block.release());
                }
            }

            // The ID3 tags need the changes too, because a read falls back on them for values the
            // comment lacks. If a title were removed from the comment alone, the old one in the
            // ID3v1 tag would show up again at the next read. Either pointer may be null in the
            // two calls that follow.
            TagLib::ID3v1::Tag *id3v1 = file.hasID3v1Tag() ? file.ID3v1Tag(false) : nullptr;
            vm::tagchanges::UpdateGenericFields(*this, id3v1);
            vm::tagchanges::UpdateGenericFields(*this, id3v2);

            // What a fresh read would give: ID3v1, ID3v2, then the comment.
            CFRef<CFMutableDictionaryRef> fresh(CFDictionaryCreateMutable(
                kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
            // The comment reader empties the list it is given: one list each.
            PictureListGuard id3Pictures, commentPictures;
            // Uses the same readers in the same order as ReadMetadata; a change to the order there
            // must be repeated here, or the check would judge a result that no read gives.
            if (id3v1) AddID3v1TagToDictionary(fresh.get(), id3v1);
            if (id3v2) AddID3v2TagToDictionary(fresh.get(), id3Pictures.pictures, id3v2);
            if (comment) AddXiphCommentToDictionary(fresh.get(), commentPictures.pictures, comment);
            // The tags have been altered only in memory so far, so a change that does not show up
            // in the rebuilt dictionary can still refuse the save, with the explanation kept in
            // reason.
            return RefuseUnlessChangesLand(*this, fresh.get(), reason);
        });
}
