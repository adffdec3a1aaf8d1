#include "RireVoradove/FillMetadata/SetXiphCommentFromMetadata.h"

#include <memory>
#include <vector>

#include <taglib/flacpicture.h>
#include <taglib/xiphcomment.h>

#include "Platform/Media/ImageIO.h"
#include "RireVoradove/CoreMetadata/AttachedPicture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "RireVoradove/FillMetadata/APEXiphFieldChanges.h"
#include "RireVoradove/FillMetadata/AddAPETagToDictionary.h"
#include "RireVoradove/FillMetadata/Base64Utilities.h"
#include "RireVoradove/FillMetadata/TagLibStringUtilities.h"

namespace {

class XiphFields final : public vm::tagchanges::FieldAccess {
public:
    explicit XiphFields(TagLib::Ogg::XiphComment *tag) : mTag(tag) {}

    bool Has(const TagLib::String &name) const override { return !Values(name).isEmpty(); }

    TagLib::String First(const TagLib::String &name) const override {
        const TagLib::StringList values = Values(name);
        return values.isEmpty() ? TagLib::String() : values.front();
    }

    void Set(const TagLib::String &name, const TagLib::String &text) override {
        mTag->addField(name, text, true);
    }

    void Remove(const TagLib::String &name) override { mTag->removeFields(name); }

    std::vector<TagLib::String> OtherTextFields() const override {
        std::vector<TagLib::String> names;
        for (const auto &field : mTag->fieldListMap()) {
            if (field.second.isEmpty() || field.first.upper() == "METADATA_BLOCK_PICTURE") continue;
            CFRef<CFStringRef> name(vm::tagfields::CreateStringFromTagLibString(field.first));
            if (name && !vm::tagfields::FindFieldRow(name.get())) names.push_back(field.first);
        }
        return names;
    }

private:
    TagLib::StringList Values(const TagLib::String &name) const {
        const auto &fields = mTag->fieldListMap();
        auto it = fields.find(name.upper());
        return it == fields.end() ? TagLib::StringList() : it->second;
    }

    TagLib::Ogg::XiphComment *mTag;
};

// A 32-bit integer property of an image; false when it is missing.
bool GetIntProperty(CFDictionaryRef properties, CFStringRef key, int &value) {
    auto number = static_cast<CFNumberRef>(CFDictionaryGetValue(properties, key));
    if (!number || CFNumberGetTypeID() != CFGetTypeID(number)) return false;
    int result = 0;
    CFNumberGetValue(number, kCFNumberSInt32Type, &result);
    value = result;
    return true;
}

// Adds the picture as one more picture block of the comment (written as a
// METADATA_BLOCK_PICTURE text); false when its bytes do not open as an image.
bool AddPictureBlock(TagLib::Ogg::XiphComment *tag, const AttachedPicture &picture) {
    CFDataRef data = picture.GetData();
    if (!data) return false;
    CFRef<CGImageSourceRef> source(CGImageSourceCreateWithData(data, nullptr));
    if (!source) return false;

    auto block = std::make_unique<TagLib::FLAC::Picture>();
    block->setData(TagLib::ByteVector(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                                      static_cast<unsigned int>(CFDataGetLength(data))));
    int type = static_cast<int>(picture.GetType());
    if (type < TagLib::FLAC::Picture::Other || type > TagLib::FLAC::Picture::PublisherLogo)
        type = TagLib::FLAC::Picture::Other;
    block->setType(static_cast<TagLib::FLAC::Picture::Type>(type));
    if (CFStringRef description = picture.GetDescription())
        block->setDescription(TagLib::StringFromCFString(description));

    if (CFStringRef typeIdentifier = CGImageSourceGetType(source.get())) {
        CFRef<CFStringRef> mimeType(UTTypeCopyPreferredTagWithClass(typeIdentifier, kUTTagClassMIMEType));
        if (mimeType) block->setMimeType(TagLib::StringFromCFString(mimeType.get()));
    }

    // A property the image does not report leaves that field of the block unset.
    CFRef<CFDictionaryRef> properties(CGImageSourceCopyPropertiesAtIndex(source.get(), 0, nullptr));
    if (properties) {
        int value = 0;
        if (GetIntProperty(properties.get(), kCGImagePropertyPixelHeight, value)) block->setHeight(value);
        if (GetIntProperty(properties.get(), kCGImagePropertyPixelWidth, value)) block->setWidth(value);
        if (GetIntProperty(properties.get(), kCGImagePropertyDepth, value)) block->setColorDepth(value);
    }

    // After the pictures the comment keeps, in list order (TagLib writes its
    // picture list after the fields).
    tag->addPicture(block.release());
    return true;
}

// Keeps the blocks of the pictures that remain, removes those of removed
// pictures and adds the added ones; false when an added one is not an image.
bool UpdatePictureBlocks(const AudioMetadata &metadata, TagLib::Ogg::XiphComment *tag) {
    vm::tagchanges::PicturePool pool(metadata);

    // TagLib keeps the picture blocks it parsed from the file apart from the
    // fields and writes them back on save. A copy of its list shares the list
    // that deletes the pictures: take the pointers before removing any.
    std::vector<TagLib::FLAC::Picture *> parsed;
    for (TagLib::FLAC::Picture *block : tag->pictureList())
        parsed.push_back(block);
    for (TagLib::FLAC::Picture *block : parsed)
        if (block && !pool.Take(block->type(), block->description(), block->data()))
            tag->removePicture(block, true);

    const auto &fields = tag->fieldListMap();
    auto it = fields.find("METADATA_BLOCK_PICTURE");
    if (it != fields.end()) {
        const TagLib::StringList texts = it->second;
        TagLib::StringList kept;
        for (const TagLib::String &text : texts) {
            TagLib::FLAC::Picture block;
            // A text that is no picture block was not read as a picture: it stays.
            if (!block.parse(TagLib::DecodeBase64(text.data(TagLib::String::UTF8))) ||
                pool.Take(block.type(), block.description(), block.data()))
                kept.append(text);
        }
        tag->removeFields("METADATA_BLOCK_PICTURE");
        for (const TagLib::String &text : kept)
            tag->addField("METADATA_BLOCK_PICTURE", text, false);
    }

    bool allWritten = true;
    for (const AttachedPicture *picture : pool.Remaining())
        if (!AddPictureBlock(tag, *picture)) allWritten = false;
    return allWritten;
}

} // namespace

bool SetXiphCommentFromMetadata(const AudioMetadata &metadata, TagLib::Ogg::XiphComment *tag,
                                bool writePictures, CFStringRef *failure) {
    if (!tag) return false;

    try {
        XiphFields fields(tag);
        vm::tagchanges::ApplyChangedValues(metadata, fields);
        if (!writePictures || !metadata.ArePicturesChanged()) return true;
        if (UpdatePictureBlocks(metadata, tag)) return true;
        if (failure) *failure = CFSTR("A picture whose data is not an image cannot be stored");
        return false;
    } catch (...) {
        // Only allocation fails here; the comment holds what was written so far.
        return false;
    }
}
