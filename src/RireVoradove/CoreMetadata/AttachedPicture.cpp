/*
 * Keeps the type, description and bytes of one picture in two dictionaries, one of saved values
 * and one of pending changes. Reads look at the pending dictionary first and fall back to the
 * saved one, while setters write to the pending one. Reverting empties the pending dictionary;
 * merging applies it to the saved one and then empties it. The helpers in vm::detail hold these
 * rules and take both dictionaries as arguments, and AudioMetadata calls them with its own pair.
 */
#include "RireVoradove/CoreMetadata/AttachedPicture.h"

#include <vector>

#include "RireVoradove/FillMetadata/CFDictionaryUtilities.h"

#include "RireVoradove/CoreMetadata/KeyConstants.h"

VM_DEFINE_KEY(kAttachedPictureTypeKey, u"Picture Type");
VM_DEFINE_KEY(kAttachedPictureDescriptionKey, u"Picture Description");
VM_DEFINE_KEY(kAttachedPictureDataKey, u"Picture Data");

namespace vm::detail {

CFTypeRef GetCurrentValue(CFDictionaryRef saved, CFDictionaryRef changed, CFStringRef key) {
    if (!key) return nullptr;
    const void *value = nullptr;
    // kCFNull in the pending dictionary marks a removal. It reads as null and hides the saved
    // value instead of falling back to it.
    if (CFDictionaryGetValueIfPresent(changed, key, &value)) return value == kCFNull ? nullptr : value;
    return CFDictionaryGetValue(saved, key);
}

void SetPendingValue(CFDictionaryRef saved, CFMutableDictionaryRef changed, CFStringRef key,
                     CFTypeRef value) {
    if (!key) return;
    const void *savedValue = CFDictionaryGetValue(saved, key);
    if (!value) {
        // A removal needs a marker only when a saved value exists; otherwise dropping the pending
        // entry already leaves the key without a value.
        if (savedValue)
            CFDictionarySetValue(changed, key, kCFNull);
        else
            CFDictionaryRemoveValue(changed, key);
    } else if (!CFDictionaryContainsKey(changed, key)) {
        // A first change is recorded without a comparison, so a pending entry may equal the saved
        // value.
        CFDictionarySetValue(changed, key, value);
    } else if (savedValue && CFEqual(savedValue, value)) {
        // Going back to the saved value cancels the change: saved "A", pending "B", then set to
        // "A" leaves no pending entry.
        CFDictionaryRemoveValue(changed, key);
    } else {
        CFDictionarySetValue(changed, key, value);
    }
}

void MergeChanges(CFMutableDictionaryRef saved, CFMutableDictionaryRef changed) {
    CFIndex count = CFDictionaryGetCount(changed);
    if (count > 0) {
        std::vector<const void *> keys(static_cast<size_t>(count));
        std::vector<const void *> values(static_cast<size_t>(count));
        CFDictionaryGetKeysAndValues(changed, keys.data(), values.data());
        for (size_t i = 0; i < keys.size(); ++i) {
            if (values[i] == kCFNull)
                CFDictionaryRemoveValue(saved, keys[i]);
            else
                CFDictionarySetValue(saved, keys[i], values[i]);
        }
    }
    // Cleared last, because the copied keys and values are borrowed from this dictionary.
    CFDictionaryRemoveAllValues(changed);
}

} // namespace vm::detail

AttachedPicture::AttachedPicture(CFDataRef data, Type type, CFStringRef description)
    : mMetadata(CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                          &kCFTypeDictionaryValueCallBacks)),
      mChangedMetadata(CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                 &kCFTypeDictionaryValueCallBacks)),
      mState(0) {
    // Written straight to the saved dictionary, so a new picture starts without unsaved changes.
    if (data) CFDictionarySetValue(mMetadata, kAttachedPictureDataKey, data);
    AddIntToDictionary(mMetadata, kAttachedPictureTypeKey, type);
    if (description) CFDictionarySetValue(mMetadata, kAttachedPictureDescriptionKey, description);
}

AttachedPicture::~AttachedPicture() {
    if (mMetadata) CFRelease(mMetadata);
    if (mChangedMetadata) CFRelease(mChangedMetadata);
}

AttachedPicture::Type AttachedPicture::GetType() const {
    CFTypeRef value = GetValue(kAttachedPictureTypeKey);
    int type = kOther;
    // SetValue takes any CF type under any key, so the type is checked before the cast. A stored
    // number 3 reads as kFrontCover, a stored string as kOther.
    if (value && CFGetTypeID(value) == CFNumberGetTypeID())
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &type);
    return static_cast<Type>(type);
}

void AttachedPicture::SetType(Type type) {
    int value = type;
    CFRef<CFNumberRef> number(CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &value));
    SetValue(kAttachedPictureTypeKey, number.get());
}

CFStringRef AttachedPicture::GetDescription() const {
    CFTypeRef value = GetValue(kAttachedPictureDescriptionKey);
    if (value && CFGetTypeID(value) == CFStringGetTypeID()) return static_cast<CFStringRef>(value);
    return nullptr;
}

void AttachedPicture::SetDescription(CFStringRef description) {
    SetValue(kAttachedPictureDescriptionKey, description);
}

CFDataRef AttachedPicture::GetData() const {
    CFTypeRef value = GetValue(kAttachedPictureDataKey);
    if (value && CFGetTypeID(value) == CFDataGetTypeID()) return static_cast<CFDataRef>(value);
    return nullptr;
}

void AttachedPicture::SetData(CFDataRef data) {
    SetValue(kAttachedPictureDataKey, data);
}

CFTypeRef AttachedPicture::GetValue(CFStringRef key) const {
    return vm::detail::GetCurrentValue(mMetadata, mChangedMetadata, key);
}

void AttachedPicture::SetValue(CFStringRef key, CFTypeRef value) {
    vm::detail::SetPendingValue(mMetadata, mChangedMetadata, key, value);
}

bool AttachedPicture::HasUnsavedChanges() const {
    return CFDictionaryGetCount(mChangedMetadata) != 0;
}

void AttachedPicture::RevertUnsavedChanges() {
    CFDictionaryRemoveAllValues(mChangedMetadata);
}

void AttachedPicture::MergeChangedMetadataIntoMetadata() {
    vm::detail::MergeChanges(mMetadata, mChangedMetadata);
}
