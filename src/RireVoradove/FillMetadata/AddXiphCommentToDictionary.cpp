#include "RireVoradove/FillMetadata/AddXiphCommentToDictionary.h"

#include <memory>

#include <taglib/flacpicture.h>
#include <taglib/xiphcomment.h>

#include "RireVoradove/CoreMetadata/AttachedPicture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "RireVoradove/FillMetadata/AddAPETagToDictionary.h"
#include "RireVoradove/FillMetadata/Base64Utilities.h"

// TagLib marks its null string deprecated; a picture without a description is
// told apart from one with an empty description by it.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

using vm::tagfields::CreateStringFromTagLibString;

void AddPicture(std::vector<AttachedPicture *> &pictures, const TagLib::FLAC::Picture &block) {
    TagLib::ByteVector bytes = block.data();
    CFRef<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(bytes.data()),
                                       static_cast<CFIndex>(bytes.size())));
    if (!data) return;

    CFRef<CFStringRef> description;
    TagLib::String text = block.description();
    if (!text.isNull()) description.reset(CreateStringFromTagLibString(text));

    // Picture types beyond the known list are read as "other".
    int typeNumber = static_cast<int>(block.type());
    AttachedPicture::Type type = AttachedPicture::kOther;
    if (typeNumber >= AttachedPicture::kOther && typeNumber <= AttachedPicture::kPublisherLogo)
        type = static_cast<AttachedPicture::Type>(typeNumber);

    auto picture = std::make_unique<AttachedPicture>(data.get(), type, description.get());
    pictures.push_back(picture.get());
    picture.release();
}

// One text of METADATA_BLOCK_PICTURE: a Base64 picture block.
void AddPictureFromText(std::vector<AttachedPicture *> &pictures, const TagLib::String &text) {
    TagLib::ByteVector decoded = TagLib::DecodeBase64(text.data(TagLib::String::UTF8));
    if (decoded.isEmpty()) return;

    TagLib::FLAC::Picture block;
    if (!block.parse(decoded)) return;
    AddPicture(pictures, block);
}

} // namespace

bool AddXiphCommentToDictionary(CFMutableDictionaryRef dictionary, std::vector<AttachedPicture *> &pictures,
                                const TagLib::Ogg::XiphComment *tag) {
    if (!dictionary || !tag) return false;

    try {
        pictures.clear();

        CFRef<CFMutableDictionaryRef> additionalMetadata(CFDictionaryCreateMutable(
            kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));

        vm::tagfields::YearFromDate year;
        for (const auto &field : tag->fieldListMap()) {
            const TagLib::StringList &texts = field.second;
            // A field whose values were all removed has no first text.
            if (texts.isEmpty()) continue;

            CFRef<CFStringRef> name(CreateStringFromTagLibString(field.first));
            if (!name) continue;

            if (const vm::tagfields::FieldRow *row = vm::tagfields::FindFieldRow(name.get())) {
                CFRef<CFStringRef> value(CreateStringFromTagLibString(texts.front()));
                vm::tagfields::StoreField(dictionary, *row, value.get());
                year.Saw(*row, value.get());
            } else if (kCFCompareEqualTo == CFStringCompare(name.get(), CFSTR("METADATA_BLOCK_PICTURE"),
                                                            kCFCompareCaseInsensitive)) {
                for (const TagLib::String &text : texts)
                    AddPictureFromText(pictures, text);
            } else if (additionalMetadata) {
                CFRef<CFStringRef> value(CreateStringFromTagLibString(texts.front()));
                if (value) CFDictionarySetValue(additionalMetadata.get(), name.get(), value.get());
            }
        }

        // TagLib parses the picture fields of a comment read from a file into
        // its own picture list, where the field map no longer shows them.
        // pictureList() only reads, but TagLib declares it non-const.
        const TagLib::List<TagLib::FLAC::Picture *> parsedPictures =
            const_cast<TagLib::Ogg::XiphComment *>(tag)->pictureList();
        for (const TagLib::FLAC::Picture *block : parsedPictures)
            if (block) AddPicture(pictures, *block);

        year.Store(dictionary);
        if (additionalMetadata && CFDictionaryGetCount(additionalMetadata.get()) > 0)
            CFDictionarySetValue(dictionary, kMetadataAdditionalMetadataKey, additionalMetadata.get());
        return true;
    } catch (...) {
        // Only allocation fails here; what was stored so far stays.
        return false;
    }
}
