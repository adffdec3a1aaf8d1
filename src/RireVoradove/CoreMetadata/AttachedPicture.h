#pragma once

// One embedded picture: saved values, pending changes and a change state kept
// by the owning AudioMetadata.

#include <cstdint>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/Export.h"

// Keys of a picture's own dictionary.
VM_EXPORT extern const CFStringRef kAttachedPictureTypeKey;        // "Picture Type", CFNumber (int)
VM_EXPORT extern const CFStringRef kAttachedPictureDescriptionKey; // "Picture Description", CFString
VM_EXPORT extern const CFStringRef kAttachedPictureDataKey;        // "Picture Data", CFData

class VM_EXPORT AttachedPicture {
public:
    // The picture's role, numbered as the ID3v2 picture types. Every int is a
    // value of it: files carry numbers outside the list.
    enum Type : int {
        kOther = 0,
        kFileIcon = 1,
        kOtherFileIcon = 2,
        kFrontCover = 3,
        kBackCover = 4,
        kLeafletPage = 5,
        kMedia = 6,
        kLeadArtist = 7,
        kArtist = 8,
        kConductor = 9,
        kBand = 10,
        kComposer = 11,
        kLyricist = 12,
        kRecordingLocation = 13,
        kDuringRecording = 14,
        kDuringPerformance = 15,
        kMovieScreenCapture = 16,
        kColouredFish = 17,
        kIllustration = 18,
        kBandLogo = 19,
        kPublisherLogo = 20,
    };

    // Bits of the change state.
    enum ChangeState : uint32_t {
        kSaved = 1u << 0,
        kAdded = 1u << 1,
        kRemoved = 1u << 2,
    };

    // The values given become the saved values (data and description only
    // when not null; the type always).
    explicit AttachedPicture(CFDataRef data = nullptr, Type type = kOther, CFStringRef description = nullptr);
    ~AttachedPicture();

    AttachedPicture(const AttachedPicture &) = delete;
    AttachedPicture &operator=(const AttachedPicture &) = delete;

    // kOther when there is no type or it is not a number.
    Type GetType() const;
    void SetType(Type type);

    CFStringRef GetDescription() const;
    void SetDescription(CFStringRef description);

    CFDataRef GetData() const;
    void SetData(CFDataRef data);

    // The pending value over the saved one (a pending removal gives null);
    // borrowed.
    CFTypeRef GetValue(CFStringRef key) const;
    // Records a pending change; null asks for the key's removal.
    void SetValue(CFStringRef key, CFTypeRef value);

    bool HasUnsavedChanges() const;
    void RevertUnsavedChanges();
    void MergeChangedMetadataIntoMetadata();

    // The ChangeState bits; 0 until the picture is listed by a metadata object.
    uint32_t GetState() const { return mState; }

private:
    friend class AudioMetadata;

    CFMutableDictionaryRef mMetadata;
    CFMutableDictionaryRef mChangedMetadata;
    uint32_t mState;
};

namespace vm::detail {
// The value rules shared by AudioMetadata and AttachedPicture, over a saved and
// a pending dictionary.
CFTypeRef GetCurrentValue(CFDictionaryRef saved, CFDictionaryRef changed, CFStringRef key);
void SetPendingValue(CFDictionaryRef saved, CFMutableDictionaryRef changed, CFStringRef key, CFTypeRef value);
void MergeChanges(CFMutableDictionaryRef saved, CFMutableDictionaryRef changed);
} // namespace vm::detail
