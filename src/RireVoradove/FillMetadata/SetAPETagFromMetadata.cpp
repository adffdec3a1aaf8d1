/*
 * Applies an object's changed values and pictures to a TagLib APE tag in memory. Text goes through
 * a field-access adapter driven by the shared change code, which picks the names to write. A
 * second adapter wraps the first, drops writes to fields the tag lacks and records whether a write
 * got through. Covers come after the text: the cover items already there are matched with the
 * object's pictures, then the pictures left over fill the free slots. The caller does the saving.
 */
#include "RireVoradove/FillMetadata/SetAPETagFromMetadata.h"

#include <vector>

#include <taglib/apeitem.h>
#include <taglib/apetag.h>

#include "Platform/Media/ImageIO.h"
#include "RireVoradove/CoreMetadata/AttachedPicture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "RireVoradove/FillMetadata/APEXiphFieldChanges.h"
#include "RireVoradove/FillMetadata/AddAPETagToDictionary.h"
#include "RireVoradove/FillMetadata/TagLibStringUtilities.h"

namespace {

// Only text items count as fields here: a binary item under the same key is absent to Has and
// First.
class APEFields final : public vm::tagchanges::FieldAccess {
public:
    explicit APEFields(TagLib::APE::Tag *tag) : mTag(tag) {}

    bool Has(const TagLib::String &name) const override { return TextItem(name) != nullptr; }

    TagLib::String First(const TagLib::String &name) const override {
        const TagLib::APE::Item *item = TextItem(name);
        if (!item || item->values().isEmpty()) return TagLib::String();
        return item->values().front();
    }

    // An existing text item keeps the spelling of its key: with "ALBUM ARTIST" in the tag, a write
    // to "Album Artist" stays under "ALBUM ARTIST". The whole item is replaced, so several values
    // become the one text. The key is copied first because setItem replaces the item it is read
    // from.
    void Set(const TagLib::String &name, const TagLib::String &text) override {
        const TagLib::APE::Item *item = TextItem(name);
        const TagLib::String key = item ? item->key() : name;
        mTag->setItem(key, TagLib::APE::Item(key, TagLib::StringList(text)));
    }

    void Remove(const TagLib::String &name) override { mTag->removeItem(name); }

    // Lists the non-empty text items whose key has no row in the shared field table, in the tag's
    // own spelling.
    std::vector<TagLib::String> OtherTextFields() const override {
        std::vector<TagLib::String> names;
        for (const auto &entry : mTag->itemListMap()) {
            const TagLib::APE::Item &item = entry.second;
            if (item.type() != TagLib::APE::Item::Text || item.isEmpty()) continue;
            CFRef<CFStringRef> key(vm::tagfields::CreateStringFromTagLibString(item.key()));
            if (key && !vm::tagfields::FindFieldRow(key.get())) names.push_back(item.key());
        }
        return names;
    }

private:
    // TagLib keys its item map by upper-case names, hence upper() here. The pointer leads into
    // that map, so it must not be used after the item is replaced or removed.
    const TagLib::APE::Item *TextItem(const TagLib::String &name) const {
        const auto &items = mTag->itemListMap();
        auto it = items.find(name.upper());
        if (it == items.end() || it->second.type() != TagLib::APE::Item::Text) return nullptr;
        return &it->second;
    }

    TagLib::APE::Tag *mTag;
};

// The fields of the tag that exist; a field it lacks is not added, and
// nothing counts as an additional field.
class ExistingFields final : public vm::tagchanges::FieldAccess {
public:
    explicit ExistingFields(APEFields &fields) : mFields(fields) {}

    bool Has(const TagLib::String &name) const override { return mFields.Has(name); }
    TagLib::String First(const TagLib::String &name) const override { return mFields.First(name); }

    void Set(const TagLib::String &name, const TagLib::String &text) override {
        if (!mFields.Has(name)) return;
        // Only the first value is compared: an item holding "A" and "B" keeps both when the text
        // is "A", and no change is recorded.
        if (mFields.First(name) == text) return;
        mFields.Set(name, text);
        changed = true;
    }

    void Remove(const TagLib::String &name) override {
        if (!mFields.Has(name)) return;
        mFields.Remove(name);
        changed = true;
    }

    std::vector<TagLib::String> OtherTextFields() const override { return {}; }

    bool changed = false;

private:
    APEFields &mFields;
};

// The cover value: the description as UTF-8, one zero byte, the image bytes.
TagLib::ByteVector CoverValue(const AttachedPicture &picture) {
    TagLib::ByteVector value;
    if (CFStringRef description = picture.GetDescription())
        value.append(TagLib::StringFromCFString(description).data(TagLib::String::UTF8));
    // Written even without a description. UpdateCoverItems takes the first zero byte as the end of
    // the description, so without it the image bytes would be cut at their own first zero.
    value.append('\0');
    CFDataRef data = picture.GetData();
    value.append(TagLib::ByteVector(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                                    static_cast<unsigned int>(CFDataGetLength(data))));
    return value;
}

bool IsImage(CFDataRef data) {
    CFRef<CGImageSourceRef> source(CGImageSourceCreateWithData(data, nullptr));
    // A source alone is not enough, since ImageIO can create one over bytes it does not recognise;
    // the type is then null.
    return source && CGImageSourceGetType(source.get());
}

// A slot is taken while the tag keeps an item under its name, and no added picture may go there.
struct CoverSlot {
    const char *name;
    AttachedPicture::Type type;
    bool taken = false;
};

// Keeps the cover items of the pictures that remain, removes those of removed
// pictures and adds the added ones; false with a reason when one cannot be
// stored.
bool UpdateCoverItems(const AudioMetadata &metadata, TagLib::APE::Tag *tag, CFStringRef *failure) {
    CoverSlot slots[] = {{"Cover Art (Front)", AttachedPicture::kFrontCover},
                         {"Cover Art (Back)", AttachedPicture::kBackCover}};
    vm::tagchanges::PicturePool pool(metadata);

    for (CoverSlot &slot : slots) {
        const auto &items = tag->itemListMap();
        auto it = items.find(TagLib::String(slot.name).upper());
        if (it == items.end()) continue;
        // Set before the checks below, so an item that is not a readable picture still holds its
        // slot and is not overwritten by an added cover.
        slot.taken = true;
        const TagLib::APE::Item &item = it->second;
        if (item.type() != TagLib::APE::Item::Binary) continue;
        // Laid out as the reader takes it; an item it does not read as a
        // picture is not the object's to remove.
        const TagLib::ByteVector value = item.binaryData();
        const int separator = value.find(TagLib::ByteVector(1, '\0'));
        if (separator < 0 || value.size() < 4) continue;
        // With "a.jpg", a zero byte and the image, the separator is 5: the description is bytes 0
        // to 4 and the image starts at 6.
        const auto length = static_cast<unsigned int>(separator);
        const TagLib::String description(value.mid(0, length), TagLib::String::UTF8);
        if (pool.Take(slot.type, description, value.mid(length + 1))) continue;
        // Freeing the slot lets a replacement cover of the same kind go in during the loop below.
        tag->removeItem(slot.name);
        slot.taken = false;
    }

    for (const AttachedPicture *picture : pool.Remaining()) {
        CoverSlot *slot = nullptr;
        for (CoverSlot &candidate : slots)
            if (candidate.type == picture->GetType()) slot = &candidate;
        CFDataRef data = picture->GetData();
        CFStringRef reason = nullptr;
        // The order matters: the slot is tested before it is used, and the data before IsImage
        // reads it.
        if (!slot)
            reason = CFSTR("An APE tag holds front and back covers only");
        else if (!data || CFDataGetLength(data) <= 0)
            reason = CFSTR("A picture without data cannot be stored");
        else if (!IsImage(data))
            reason = CFSTR("A picture whose bytes are not an image cannot be stored");
        else if (slot->taken)
            reason = CFSTR("An APE tag holds one front cover and one back cover");
        if (reason) {
            // A refusal ends the loop with the removals and any earlier added covers already in
            // the tag.
            if (failure) *failure = reason;
            return false;
        }
        tag->setData(slot->name, CoverValue(*picture));
        slot->taken = true;
    }
    return true;
}

} // namespace

bool SetAPETagFromMetadata(const AudioMetadata &metadata, TagLib::APE::Tag *tag, bool writePictures,
                           CFStringRef *failure) {
    if (!tag) return false;

    try {
        APEFields fields(tag);
        // Values go in before the pictures, so a false from the cover step comes with the text
        // changes already made.
        vm::tagchanges::ApplyChangedValues(metadata, fields);
        if (!writePictures || !metadata.ArePicturesChanged()) return true;
        return UpdateCoverItems(metadata, tag, failure);
    } catch (...) {
        // Only allocation fails here; the tag holds what was written so far.
        return false;
    }
}

bool UpdateExistingAPEItems(const AudioMetadata &metadata, TagLib::APE::Tag *tag) {
    if (!tag) return false;
    APEFields fields(tag);
    ExistingFields existing(fields);
    vm::tagchanges::ApplyChangedValues(metadata, existing);
    // Also false when the tag has the items but their first values already match.
    return existing.changed;
}
