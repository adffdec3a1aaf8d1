/*
 * Holds metadata as saved values plus pending changes, together with a list of attached pictures
 * that it owns. Typed getters go through GetValue, which prefers a pending entry, and give null
 * when the stored object has another CF type; typed setters go through SetValue, which touches
 * only the pending dictionary. Pictures carry their own dictionaries and state bits, so removing
 * one sets a flag and the object is deleted later. MergeChangedMetadataIntoMetadata turns pending
 * values and picture states into saved ones, while RevertUnsavedChanges drops pending values and
 * clears the removal flag of saved pictures.
 */
#include "RireVoradove/CoreMetadata/AudioMetadata.h"

#include <algorithm>
#include <cmath>

#include "RireVoradove/CoreMetadata/KeyConstants.h"

VM_DEFINE_KEY(AudioMetadataErrorDomain, u"Corvelle.ErrorDomain.AudioMetadata");

// The property keys share the two dictionaries with the tags below, so reading, setting, merging
// and reverting treat both alike.
VM_DEFINE_KEY(kPropertiesFormatNameKey, u"Format Name");
VM_DEFINE_KEY(kPropertiesTotalFramesKey, u"Total Frames");
VM_DEFINE_KEY(kPropertiesChannelsPerFrameKey, u"Channels Per Frame");
VM_DEFINE_KEY(kPropertiesBitsPerChannelKey, u"Bits per Channel");
VM_DEFINE_KEY(kPropertiesSampleRateKey, u"Sample Rate");
VM_DEFINE_KEY(kPropertiesDurationKey, u"Duration");
VM_DEFINE_KEY(kPropertiesBitrateKey, u"Bitrate");
// Dictionary lookups compare the text of a key, not the address of its constant, so two constants
// with the same text would share one entry.
VM_DEFINE_KEY(kMetadataTitleKey, u"Title");
VM_DEFINE_KEY(kMetadataAlbumTitleKey, u"Album Title");
VM_DEFINE_KEY(kMetadataArtistKey, u"Artist");
VM_DEFINE_KEY(kMetadataAlbumArtistKey, u"Album Artist");
VM_DEFINE_KEY(kMetadataGenreKey, u"Genre");
VM_DEFINE_KEY(kMetadataComposerKey, u"Composer");
VM_DEFINE_KEY(kMetadataReleaseDateKey, u"Release Date");
VM_DEFINE_KEY(kMetadataPurchaseDateKey, u"Purchase Date");
VM_DEFINE_KEY(kMetadataCompilationKey, u"Compilation");
VM_DEFINE_KEY(kMetadataTrackNumberKey, u"Track Number");
VM_DEFINE_KEY(kMetadataTrackTotalKey, u"Track Total");
VM_DEFINE_KEY(kMetadataDiscNumberKey, u"Disc Number");
VM_DEFINE_KEY(kMetadataDiscTotalKey, u"Disc Total");
VM_DEFINE_KEY(kMetadataLyricsKey, u"Lyrics");
VM_DEFINE_KEY(kMetadataBPMKey, u"BPM");
VM_DEFINE_KEY(kMetadataRatingKey, u"Rating");
VM_DEFINE_KEY(kMetadataCommentKey, u"Comment");
VM_DEFINE_KEY(kMetadataISRCKey, u"ISRC");
VM_DEFINE_KEY(kMetadataMCNKey, u"MCN");
VM_DEFINE_KEY(kMetadataMusicBrainzReleaseIDKey, u"MusicBrainz Release ID");
VM_DEFINE_KEY(kMetadataMusicBrainzRecordingIDKey, u"MusicBrainz Recording ID");
VM_DEFINE_KEY(kMetadataTitleSortOrderKey, u"Title Sort Order");
VM_DEFINE_KEY(kMetadataAlbumTitleSortOrderKey, u"Album Title Sort Order");
VM_DEFINE_KEY(kMetadataArtistSortOrderKey, u"Artist Sort Order");
VM_DEFINE_KEY(kMetadataAlbumArtistSortOrderKey, u"Album Artist Sort Order");
VM_DEFINE_KEY(kMetadataComposerSortOrderKey, u"Composer Sort Order");
VM_DEFINE_KEY(kMetadataGroupingKey, u"Grouping");
VM_DEFINE_KEY(kMetadataAdditionalMetadataKey, u"Additional Metadata");
VM_DEFINE_KEY(kReplayGainReferenceLoudnessKey, u"Replay Gain Reference Loudness");
VM_DEFINE_KEY(kReplayGainTrackGainKey, u"Replay Gain Track Gain");
VM_DEFINE_KEY(kReplayGainTrackPeakKey, u"Replay Gain Track Peak");
VM_DEFINE_KEY(kReplayGainAlbumGainKey, u"Replay Gain Album Gain");
VM_DEFINE_KEY(kReplayGainAlbumPeakKey, u"Replay Gain Album Peak");
VM_DEFINE_KEY(kiTunMOVIActorsKey, u"Actors");
VM_DEFINE_KEY(kiTunMOVIDirectorsKey, u"Directors");
VM_DEFINE_KEY(kiTunMOVICodirectorsKey, u"Codirectors");
VM_DEFINE_KEY(kiTunMOVIProducersKey, u"Producers");
VM_DEFINE_KEY(kiTunMOVIScreenwritersKey, u"Screenwriters");
VM_DEFINE_KEY(kiTunMOVIStudioKey, u"Studio");
VM_DEFINE_KEY(kiTunMOVICopyWarningKey, u"Copy-warning");
// The text must stay different from "Rating", which kMetadataRatingKey uses for a number; this one
// is read as a string.
VM_DEFINE_KEY(kiTunMOVIRatingKey, u"ContentRating");
VM_DEFINE_KEY(kiTunMOVIHdVideoKey, u"HdVideo");
// GetYear reads this entry as a string, so it can hold more than a bare year.
VM_DEFINE_KEY(kMetadataYearKey, u"Date");
VM_DEFINE_KEY(kMetadataKindKey, u"Kind Description");
VM_DEFINE_KEY(kMetadataIsCryptKey, u"Data IsCrypt");
VM_DEFINE_KEY(kMetadataDescriptionKey, u"Long Description");
VM_DEFINE_KEY(kMetadataShortDescriptionKey, u"Short Description");
VM_DEFINE_KEY(kMetadataCopyrightKey, u"Copyright");
VM_DEFINE_KEY(kMetadataMediaTypeKey, u"Media Type");
VM_DEFINE_KEY(kMetadataTVShowKey, u"TV Show Name");
VM_DEFINE_KEY(kMetadataTVShowNetworkKey, u"TV Show Network");
// Read as a string by GetEpisodeID, while the next key, "TV Episode", is read as a number. The two
// entries are independent.
VM_DEFINE_KEY(kMetadataEpisodeNumberKey, u"Episode Number");
VM_DEFINE_KEY(kMetadataTVEpisodeKey, u"TV Episode");
VM_DEFINE_KEY(kMetadataTVSeasonKey, u"TV Season");
VM_DEFINE_KEY(kMetadataPodcastURLKey, u"Podcast URL");
VM_DEFINE_KEY(kMetadataPodcastIdentifierKey, u"Podcast Identifier");
VM_DEFINE_KEY(kMetadataIsPodcastKey, u"Is Podcast");
VM_DEFINE_KEY(kMetadataIsiTunesUKey, u"Is iTunesU");
VM_DEFINE_KEY(kMetadataiTunesAccountKey, u"iTunes Account");
VM_DEFINE_KEY(kMetadataiTunesAccountTypeKey, u"iTunes Account Type");
VM_DEFINE_KEY(kMetadataiTunesCountryKey, u"iTunes Country");

namespace {

// Guards the casts in the typed getters. SetValue stores any CF object under any key, so a number
// put under a string key comes back as null from the string getter instead of being cast to the
// wrong type. No retain is added, so the result stays borrowed.
CFTypeRef ValueOfType(CFTypeRef value, CFTypeID type) {
    if (value && CFGetTypeID(value) == type) return value;
    return nullptr;
}

// The CFType callbacks make the dictionary retain its keys and values, release them when they are
// removed, and compare keys with CFEqual. The capacity of 0 sets no size limit. The caller owns
// the result, which the destructor releases.
CFMutableDictionaryRef CreateValueDictionary() {
    return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

} // namespace

// ---- Object -----------------------------------------------------------------

AudioMetadata::AudioMetadata()
    : mURL(nullptr), mMetadata(CreateValueDictionary()), mChangedMetadata(CreateValueDictionary()) {}

// Delegating first sets up both dictionaries and a null mURL, so a null url still gives a usable
// object, just one without a URL.
AudioMetadata::AudioMetadata(CFURLRef url) : AudioMetadata() {
    if (url) mURL = static_cast<CFURLRef>(CFRetain(url));
}

AudioMetadata::~AudioMetadata() {
    if (mURL) CFRelease(mURL);
    if (mMetadata) CFRelease(mMetadata);
    if (mChangedMetadata) CFRelease(mChangedMetadata);
    // The list owns its pictures, including those flagged as removed but not yet merged. Each is
    // taken out before it is deleted, so the list never holds a pointer to a deleted picture.
    while (!mPictures.empty()) {
        AttachedPicture *picture = mPictures.front();
        mPictures.erase(mPictures.begin());
        delete picture;
    }
}

// Null clears the URL. The URL is not part of the pending changes, so reverting does not bring the
// previous one back.
void AudioMetadata::SetURL(CFURLRef url) {
    if (mURL) {
        CFRelease(mURL);
        mURL = nullptr;
    }
    if (url) mURL = static_cast<CFURLRef>(CFRetain(url));
}

// The reference is borrowed from one of the two dictionaries. A later set, merge or revert can
// release the object, so a caller that keeps it must retain it.
CFTypeRef AudioMetadata::GetValue(CFStringRef key) const {
    return vm::detail::GetCurrentValue(mMetadata, mChangedMetadata, key);
}

// Null asks for removal: it leaves a kCFNull marker when a saved value exists and no entry at all
// otherwise. The saved dictionary stays as it is until the next merge.
void AudioMetadata::SetValue(CFStringRef key, CFTypeRef value) {
    vm::detail::SetPendingValue(mMetadata, mChangedMetadata, key, value);
}

bool AudioMetadata::HasUnsavedChanges() const {
    return CFDictionaryGetCount(mChangedMetadata) != 0 || ArePicturesChanged();
}

// Compares contents instead of relying on the presence of a pending entry, because a first change
// is stored without being compared. Saved "A" with pending "A" gives false; saved "A" with pending
// "B", or with a removal marker, gives true.
bool AudioMetadata::IsValueChanged(CFStringRef key) const {
    if (!key) return false;
    const void *pending = nullptr;
    if (!CFDictionaryGetValueIfPresent(mChangedMetadata, key, &pending)) return false;
    const void *saved = CFDictionaryGetValue(mMetadata, key);
    // A removal marker is a change only if there is a saved value to remove.
    if (pending == kCFNull) return saved != nullptr;
    // The null test has to come first, since CFEqual must not be given null.
    return !saved || !CFEqual(saved, pending);
}

bool AudioMetadata::ArePicturesChanged() const {
    for (const AttachedPicture *picture : mPictures) {
        uint32_t state = picture->mState;
        // Added and then removed since the last merge: the two cancel out, and edits made to such
        // a picture do not count either.
        if ((state & AttachedPicture::kAdded) && (state & AttachedPicture::kRemoved)) continue;
        if (state & (AttachedPicture::kAdded | AttachedPicture::kRemoved)) return true;
        // A saved picture that stays listed counts as changed when it has pending values of its
        // own.
        if (picture->HasUnsavedChanges()) return true;
    }
    return false;
}

void AudioMetadata::RevertUnsavedChanges() {
    CFDictionaryRemoveAllValues(mChangedMetadata);
    for (auto it = mPictures.begin(); it != mPictures.end();) {
        AttachedPicture *picture = *it;
        if (!(picture->mState & AttachedPicture::kRemoved)) {
            picture->RevertUnsavedChanges();
            ++it;
        } else if (picture->mState & AttachedPicture::kAdded) {
            // Added and removed since the last merge, so there is no saved state to return to. The
            // picture is destroyed, and pointers to it held by callers become invalid. The
            // iterator returned by erase already points to the next picture, so this branch does
            // not advance it.
            it = mPictures.erase(it);
            delete picture;
        } else {
            // Only the removal bit is cleared, so the picture stays saved: state 5 (kSaved |
            // kRemoved) becomes 1 (kSaved). Edits made to it before or after the removal are
            // dropped as well.
            picture->mState &= ~static_cast<uint32_t>(AttachedPicture::kRemoved);
            picture->RevertUnsavedChanges();
            ++it;
        }
    }
}

// Makes the current state the saved one, in memory only. Afterwards HasUnsavedChanges returns
// false: the pending dictionaries are empty and the pictures that remain are in state kSaved.
void AudioMetadata::MergeChangedMetadataIntoMetadata() {
    vm::detail::MergeChanges(mMetadata, mChangedMetadata);
    for (auto it = mPictures.begin(); it != mPictures.end();) {
        AttachedPicture *picture = *it;
        if (picture->mState & AttachedPicture::kRemoved) {
            // The deferred removal takes place here, for saved and newly added pictures alike.
            // Pointers to them obtained earlier are invalid from now on.
            it = mPictures.erase(it);
            delete picture;
        } else {
            picture->MergeChangedMetadataIntoMetadata();
            // Assigned rather than combined with the old bits, so kAdded goes away and the picture
            // no longer counts as a change.
            picture->mState = AttachedPicture::kSaved;
            ++it;
        }
    }
}

// ---- Pictures ---------------------------------------------------------------

std::vector<AttachedPicture *> AudioMetadata::GetAttachedPictures() const {
    // The returned vector is a copy, but its pointers are the object's own, so callers must not
    // delete them. A picture lives until a merge or revert destroys it or this object is
    // destroyed.
    std::vector<AttachedPicture *> result;
    for (AttachedPicture *picture : mPictures)
        if (!(picture->mState & AttachedPicture::kRemoved)) result.push_back(picture);
    return result;
}

// GetType prefers the pending type, so a saved kFrontCover picture changed with
// SetType(kBackCover) is found under 4 and no longer under 3, even before a merge.
std::vector<AttachedPicture *> AudioMetadata::GetAttachedPicturesOfType(AttachedPicture::Type type) const {
    std::vector<AttachedPicture *> result;
    for (AttachedPicture *picture : mPictures)
        if (!(picture->mState & AttachedPicture::kRemoved) && picture->GetType() == type)
            result.push_back(picture);
    return result;
}

// Takes ownership of the picture, which is later destroyed with delete. It must therefore come
// from new, must not be deleted by the caller and must not be attached to a second metadata
// object.
void AudioMetadata::AttachPicture(AttachedPicture *picture) {
    if (!picture) return;
    auto it =
        std::find_if(mPictures.begin(), mPictures.end(), PointerIdentityComparator<AttachedPicture>(picture));
    // A second entry for the same picture would make the destructor delete it twice, so attaching
    // it again only cancels a pending removal. State 5 goes back to 1 (kSaved), and 6 goes back to
    // 2 (kAdded).
    if (it != mPictures.end()) {
        picture->mState &= ~static_cast<uint32_t>(AttachedPicture::kRemoved);
        return;
    }
    // Replaces whatever state the picture had, so it counts as a change until the next merge, even
    // if none of its values is pending.
    picture->mState = AttachedPicture::kAdded;
    mPictures.push_back(picture);
}

void AudioMetadata::RemoveAttachedPicture(AttachedPicture *picture) {
    if (!picture) return;
    auto it =
        std::find_if(mPictures.begin(), mPictures.end(), PointerIdentityComparator<AttachedPicture>(picture));
    // Only flags the picture; one that is not in the list is left alone. Keeping the object lets a
    // revert bring a saved picture back and keeps callers' pointers valid until the next merge or
    // revert.
    if (it != mPictures.end()) picture->mState |= AttachedPicture::kRemoved;
}

void AudioMetadata::RemoveAttachedPicturesOfType(AttachedPicture::Type type) {
    // Matches the current type, including a pending one. Pictures already flagged may match again,
    // which has no effect because the bit is already set.
    for (AttachedPicture *picture : mPictures)
        if (picture->GetType() == type) picture->mState |= AttachedPicture::kRemoved;
}

void AudioMetadata::RemoveAllAttachedPictures() {
    // The list keeps its length until the next merge, but GetAttachedPictures returns an empty
    // vector at once.
    for (AttachedPicture *picture : mPictures)
        picture->mState |= AttachedPicture::kRemoved;
}

// For pictures that belong to the saved state from the start. Unlike AttachPicture, adding one
// does not by itself make HasUnsavedChanges true. Ownership passes to this object in the same way.
void AudioMetadata::AddSavedPicture(AttachedPicture *picture) {
    if (!picture) return;
    auto it =
        std::find_if(mPictures.begin(), mPictures.end(), PointerIdentityComparator<AttachedPicture>(picture));
    // A listed picture keeps its state, so a pending addition or removal survives this call,
    // whereas AttachPicture would cancel the removal.
    if (it != mPictures.end()) return;
    picture->mState = AttachedPicture::kSaved;
    mPictures.push_back(picture);
}

// ---- Typed accessors --------------------------------------------------------

CFStringRef AudioMetadata::GetStringValue(CFStringRef key) const {
    return static_cast<CFStringRef>(ValueOfType(GetValue(key), CFStringGetTypeID()));
}

// Infinity and NaN read as no value, so that no writer stores them.
CFNumberRef AudioMetadata::GetNumberValue(CFStringRef key) const {
    // Only floating-point numbers are tested, since integers cannot hold infinity or NaN. An
    // integer 120 is returned as it is, while a double NaN gives null although its entry stays in
    // the dictionary and GetValue still returns it.
    auto number = static_cast<CFNumberRef>(ValueOfType(GetValue(key), CFNumberGetTypeID()));
    double value = 0;
    if (number && CFNumberIsFloatType(number) && CFNumberGetValue(number, kCFNumberDoubleType, &value) &&
        !std::isfinite(value))
        return nullptr;
    return number;
}

// Checks the container only. The elements may be of any type, so callers must check them before
// casting.
CFArrayRef AudioMetadata::GetArrayValue(CFStringRef key) const {
    return static_cast<CFArrayRef>(ValueOfType(GetValue(key), CFArrayGetTypeID()));
}

// The properties from here to GetBitrate are paired with no typed setter in this group. SetValue
// with the matching key still records a pending value for them.
CFStringRef AudioMetadata::GetFormatName() const {
    return GetStringValue(kPropertiesFormatNameKey);
}
CFNumberRef AudioMetadata::GetTotalFrames() const {
    return GetNumberValue(kPropertiesTotalFramesKey);
}
CFNumberRef AudioMetadata::GetChannelsPerFrame() const {
    return GetNumberValue(kPropertiesChannelsPerFrameKey);
}
CFNumberRef AudioMetadata::GetBitsPerChannel() const {
    return GetNumberValue(kPropertiesBitsPerChannelKey);
}
CFNumberRef AudioMetadata::GetSampleRate() const {
    return GetNumberValue(kPropertiesSampleRateKey);
}
// Null covers a missing entry, a pending removal, an object that is not a number, and a number
// that is not finite, so callers cannot tell these cases apart here.
CFNumberRef AudioMetadata::GetDuration() const {
    return GetNumberValue(kPropertiesDurationKey);
}
CFNumberRef AudioMetadata::GetBitrate() const {
    return GetNumberValue(kPropertiesBitrateKey);
}
CFStringRef AudioMetadata::GetTitle() const {
    return GetStringValue(kMetadataTitleKey);
}
// Null removes the title. With "A" saved, SetTitle(nullptr) stores a removal marker and GetTitle
// returns null; a revert brings "A" back, while a merge deletes it for good. The other typed
// setters follow the same path.
void AudioMetadata::SetTitle(CFStringRef value) {
    SetValue(kMetadataTitleKey, value);
}
CFStringRef AudioMetadata::GetAlbumTitle() const {
    return GetStringValue(kMetadataAlbumTitleKey);
}
void AudioMetadata::SetAlbumTitle(CFStringRef value) {
    SetValue(kMetadataAlbumTitleKey, value);
}
CFStringRef AudioMetadata::GetArtist() const {
    return GetStringValue(kMetadataArtistKey);
}
void AudioMetadata::SetArtist(CFStringRef value) {
    SetValue(kMetadataArtistKey, value);
}
CFStringRef AudioMetadata::GetAlbumArtist() const {
    return GetStringValue(kMetadataAlbumArtistKey);
}
void AudioMetadata::SetAlbumArtist(CFStringRef value) {
    SetValue(kMetadataAlbumArtistKey, value);
}
CFStringRef AudioMetadata::GetGenre() const {
    return GetStringValue(kMetadataGenreKey);
}
void AudioMetadata::SetGenre(CFStringRef value) {
    SetValue(kMetadataGenreKey, value);
}
CFStringRef AudioMetadata::GetComposer() const {
    return GetStringValue(kMetadataComposerKey);
}
void AudioMetadata::SetComposer(CFStringRef value) {
    SetValue(kMetadataComposerKey, value);
}
CFStringRef AudioMetadata::GetReleaseDate() const {
    return GetStringValue(kMetadataReleaseDateKey);
}
void AudioMetadata::SetReleaseDate(CFStringRef value) {
    SetValue(kMetadataReleaseDateKey, value);
}
CFStringRef AudioMetadata::GetPurchaseDate() const {
    return GetStringValue(kMetadataPurchaseDateKey);
}
void AudioMetadata::SetPurchaseDate(CFStringRef value) {
    SetValue(kMetadataPurchaseDateKey, value);
}
// CFBoolean and CFNumber are different CF types, so a number 1 stored under this key reads as
// null, not as true.
CFBooleanRef AudioMetadata::GetCompilation() const {
    return static_cast<CFBooleanRef>(ValueOfType(GetValue(kMetadataCompilationKey), CFBooleanGetTypeID()));
}
void AudioMetadata::SetCompilation(CFBooleanRef value) {
    SetValue(kMetadataCompilationKey, value);
}
CFNumberRef AudioMetadata::GetTrackNumber() const {
    return GetNumberValue(kMetadataTrackNumberKey);
}
// Number and total are separate entries. Recording track 3 of 12 takes two calls, and removing one
// leaves the other in place. The disc pair works in the same way.
void AudioMetadata::SetTrackNumber(CFNumberRef value) {
    SetValue(kMetadataTrackNumberKey, value);
}
CFNumberRef AudioMetadata::GetTrackTotal() const {
    return GetNumberValue(kMetadataTrackTotalKey);
}
void AudioMetadata::SetTrackTotal(CFNumberRef value) {
    SetValue(kMetadataTrackTotalKey, value);
}
CFNumberRef AudioMetadata::GetDiscNumber() const {
    return GetNumberValue(kMetadataDiscNumberKey);
}
void AudioMetadata::SetDiscNumber(CFNumberRef value) {
    SetValue(kMetadataDiscNumberKey, value);
}
CFNumberRef AudioMetadata::GetDiscTotal() const {
    return GetNumberValue(kMetadataDiscTotalKey);
}
void AudioMetadata::SetDiscTotal(CFNumberRef value) {
    SetValue(kMetadataDiscTotalKey, value);
}
CFStringRef AudioMetadata::GetLyrics() const {
    return GetStringValue(kMetadataLyricsKey);
}
void AudioMetadata::SetLyrics(CFStringRef value) {
    SetValue(kMetadataLyricsKey, value);
}
CFNumberRef AudioMetadata::GetBPM() const {
    return GetNumberValue(kMetadataBPMKey);
}
void AudioMetadata::SetBPM(CFNumberRef value) {
    SetValue(kMetadataBPMKey, value);
}
CFNumberRef AudioMetadata::GetRating() const {
    return GetNumberValue(kMetadataRatingKey);
}
void AudioMetadata::SetRating(CFNumberRef value) {
    SetValue(kMetadataRatingKey, value);
}
CFStringRef AudioMetadata::GetComment() const {
    return GetStringValue(kMetadataCommentKey);
}
void AudioMetadata::SetComment(CFStringRef value) {
    SetValue(kMetadataCommentKey, value);
}
CFStringRef AudioMetadata::GetISRC() const {
    return GetStringValue(kMetadataISRCKey);
}
void AudioMetadata::SetISRC(CFStringRef value) {
    SetValue(kMetadataISRCKey, value);
}
CFStringRef AudioMetadata::GetMCN() const {
    return GetStringValue(kMetadataMCNKey);
}
void AudioMetadata::SetMCN(CFStringRef value) {
    SetValue(kMetadataMCNKey, value);
}
CFStringRef AudioMetadata::GetMusicBrainzReleaseID() const {
    return GetStringValue(kMetadataMusicBrainzReleaseIDKey);
}
void AudioMetadata::SetMusicBrainzReleaseID(CFStringRef value) {
    SetValue(kMetadataMusicBrainzReleaseIDKey, value);
}
CFStringRef AudioMetadata::GetMusicBrainzRecordingID() const {
    return GetStringValue(kMetadataMusicBrainzRecordingIDKey);
}
void AudioMetadata::SetMusicBrainzRecordingID(CFStringRef value) {
    SetValue(kMetadataMusicBrainzRecordingIDKey, value);
}
CFStringRef AudioMetadata::GetTitleSortOrder() const {
    return GetStringValue(kMetadataTitleSortOrderKey);
}
void AudioMetadata::SetTitleSortOrder(CFStringRef value) {
    SetValue(kMetadataTitleSortOrderKey, value);
}
CFStringRef AudioMetadata::GetAlbumTitleSortOrder() const {
    return GetStringValue(kMetadataAlbumTitleSortOrderKey);
}
void AudioMetadata::SetAlbumTitleSortOrder(CFStringRef value) {
    SetValue(kMetadataAlbumTitleSortOrderKey, value);
}
CFStringRef AudioMetadata::GetArtistSortOrder() const {
    return GetStringValue(kMetadataArtistSortOrderKey);
}
void AudioMetadata::SetArtistSortOrder(CFStringRef value) {
    SetValue(kMetadataArtistSortOrderKey, value);
}
CFStringRef AudioMetadata::GetAlbumArtistSortOrder() const {
    return GetStringValue(kMetadataAlbumArtistSortOrderKey);
}
void AudioMetadata::SetAlbumArtistSortOrder(CFStringRef value) {
    SetValue(kMetadataAlbumArtistSortOrderKey, value);
}
CFStringRef AudioMetadata::GetComposerSortOrder() const {
    return GetStringValue(kMetadataComposerSortOrderKey);
}
void AudioMetadata::SetComposerSortOrder(CFStringRef value) {
    SetValue(kMetadataComposerSortOrderKey, value);
}
CFStringRef AudioMetadata::GetGrouping() const {
    return GetStringValue(kMetadataGroupingKey);
}
void AudioMetadata::SetGrouping(CFStringRef value) {
    SetValue(kMetadataGroupingKey, value);
}
CFDictionaryRef AudioMetadata::GetAdditionalMetadata() const {
    return static_cast<CFDictionaryRef>(
        ValueOfType(GetValue(kMetadataAdditionalMetadataKey), CFDictionaryGetTypeID()));
}
// Replaces the whole dictionary; single entries are not merged with the previous ones. To change
// one entry, edit a copy of the current dictionary and set that copy, because changing the stored
// object in place would leave no pending change behind.
void AudioMetadata::SetAdditionalMetadata(CFDictionaryRef value) {
    SetValue(kMetadataAdditionalMetadataKey, value);
}
CFNumberRef AudioMetadata::GetReplayGainReferenceLoudness() const {
    return GetNumberValue(kReplayGainReferenceLoudnessKey);
}
void AudioMetadata::SetReplayGainReferenceLoudness(CFNumberRef value) {
    SetValue(kReplayGainReferenceLoudnessKey, value);
}
// The gain and peak getters return the stored number without conversion. A gain of minus infinity
// reads as null.
CFNumberRef AudioMetadata::GetReplayGainTrackGain() const {
    return GetNumberValue(kReplayGainTrackGainKey);
}
void AudioMetadata::SetReplayGainTrackGain(CFNumberRef value) {
    SetValue(kReplayGainTrackGainKey, value);
}
CFNumberRef AudioMetadata::GetReplayGainTrackPeak() const {
    return GetNumberValue(kReplayGainTrackPeakKey);
}
void AudioMetadata::SetReplayGainTrackPeak(CFNumberRef value) {
    SetValue(kReplayGainTrackPeakKey, value);
}
CFNumberRef AudioMetadata::GetReplayGainAlbumGain() const {
    return GetNumberValue(kReplayGainAlbumGainKey);
}
void AudioMetadata::SetReplayGainAlbumGain(CFNumberRef value) {
    SetValue(kReplayGainAlbumGainKey, value);
}
CFNumberRef AudioMetadata::GetReplayGainAlbumPeak() const {
    return GetNumberValue(kReplayGainAlbumPeakKey);
}
void AudioMetadata::SetReplayGainAlbumPeak(CFNumberRef value) {
    SetValue(kReplayGainAlbumPeakKey, value);
}
CFArrayRef AudioMetadata::GetActors() const {
    return GetArrayValue(kiTunMOVIActorsKey);
}
// The array is replaced as a whole. CFEqual compares arrays element by element in order, so the
// same names in another order count as a changed value in IsValueChanged. This holds for the other
// name lists below too.
void AudioMetadata::SetActors(CFArrayRef value) {
    SetValue(kiTunMOVIActorsKey, value);
}
CFArrayRef AudioMetadata::GetDirectors() const {
    return GetArrayValue(kiTunMOVIDirectorsKey);
}
void AudioMetadata::SetDirectors(CFArrayRef value) {
    SetValue(kiTunMOVIDirectorsKey, value);
}
CFArrayRef AudioMetadata::GetCodirectors() const {
    return GetArrayValue(kiTunMOVICodirectorsKey);
}
void AudioMetadata::SetCodirectors(CFArrayRef value) {
    SetValue(kiTunMOVICodirectorsKey, value);
}
CFArrayRef AudioMetadata::GetProducers() const {
    return GetArrayValue(kiTunMOVIProducersKey);
}
void AudioMetadata::SetProducers(CFArrayRef value) {
    SetValue(kiTunMOVIProducersKey, value);
}
CFArrayRef AudioMetadata::GetScreenwriters() const {
    return GetArrayValue(kiTunMOVIScreenwritersKey);
}
void AudioMetadata::SetScreenwriters(CFArrayRef value) {
    SetValue(kiTunMOVIScreenwritersKey, value);
}
CFStringRef AudioMetadata::GetStudio() const {
    return GetStringValue(kiTunMOVIStudioKey);
}
void AudioMetadata::SetStudio(CFStringRef value) {
    SetValue(kiTunMOVIStudioKey, value);
}
CFStringRef AudioMetadata::GetCopyWarning() const {
    return GetStringValue(kiTunMOVICopyWarningKey);
}
void AudioMetadata::SetCopyWarning(CFStringRef value) {
    SetValue(kiTunMOVICopyWarningKey, value);
}
CFStringRef AudioMetadata::GetContentRating() const {
    return GetStringValue(kiTunMOVIRatingKey);
}
void AudioMetadata::SetContentRating(CFStringRef value) {
    SetValue(kiTunMOVIRatingKey, value);
}
// A number rather than a flag, so a CFBoolean stored under this key reads as null.
CFNumberRef AudioMetadata::GetHdVideo() const {
    return GetNumberValue(kiTunMOVIHdVideoKey);
}
void AudioMetadata::SetHdVideo(CFNumberRef value) {
    SetValue(kiTunMOVIHdVideoKey, value);
}
CFStringRef AudioMetadata::GetYear() const {
    return GetStringValue(kMetadataYearKey);
}
void AudioMetadata::SetYear(CFStringRef value) {
    SetValue(kMetadataYearKey, value);
}
// Like GetIsCrypt below, this has no typed setter next to it, yet it still shows a pending value
// recorded through SetValue.
CFStringRef AudioMetadata::GetKind() const {
    return GetStringValue(kMetadataKindKey);
}
CFBooleanRef AudioMetadata::GetIsCrypt() const {
    return static_cast<CFBooleanRef>(ValueOfType(GetValue(kMetadataIsCryptKey), CFBooleanGetTypeID()));
}
CFStringRef AudioMetadata::GetDescription() const {
    return GetStringValue(kMetadataDescriptionKey);
}
void AudioMetadata::SetDescription(CFStringRef value) {
    SetValue(kMetadataDescriptionKey, value);
}
CFStringRef AudioMetadata::GetShortDescription() const {
    return GetStringValue(kMetadataShortDescriptionKey);
}
void AudioMetadata::SetShortDescription(CFStringRef value) {
    SetValue(kMetadataShortDescriptionKey, value);
}
CFStringRef AudioMetadata::GetCopyright() const {
    return GetStringValue(kMetadataCopyrightKey);
}
void AudioMetadata::SetCopyright(CFStringRef value) {
    SetValue(kMetadataCopyrightKey, value);
}
CFNumberRef AudioMetadata::GetMediaType() const {
    return GetNumberValue(kMetadataMediaTypeKey);
}
void AudioMetadata::SetMediaType(CFNumberRef value) {
    SetValue(kMetadataMediaTypeKey, value);
}
CFStringRef AudioMetadata::GetTVShow() const {
    return GetStringValue(kMetadataTVShowKey);
}
void AudioMetadata::SetTVShow(CFStringRef value) {
    SetValue(kMetadataTVShowKey, value);
}
CFStringRef AudioMetadata::GetTVShowNetwork() const {
    return GetStringValue(kMetadataTVShowNetworkKey);
}
void AudioMetadata::SetTVShowNetwork(CFStringRef value) {
    SetValue(kMetadataTVShowNetworkKey, value);
}
// Returns text from its own entry. GetTVEpisode reads a separate number, and setting one of them
// does not update the other.
CFStringRef AudioMetadata::GetEpisodeID() const {
    return GetStringValue(kMetadataEpisodeNumberKey);
}
void AudioMetadata::SetEpisodeID(CFStringRef value) {
    SetValue(kMetadataEpisodeNumberKey, value);
}
CFNumberRef AudioMetadata::GetTVEpisode() const {
    return GetNumberValue(kMetadataTVEpisodeKey);
}
void AudioMetadata::SetTVEpisode(CFNumberRef value) {
    SetValue(kMetadataTVEpisodeKey, value);
}
CFNumberRef AudioMetadata::GetTVSeason() const {
    return GetNumberValue(kMetadataTVSeasonKey);
}
void AudioMetadata::SetTVSeason(CFNumberRef value) {
    SetValue(kMetadataTVSeasonKey, value);
}
// Kept as a string, so a CFURL object stored under this key reads as null. The text is neither
// parsed nor checked.
CFStringRef AudioMetadata::GetPodcastURL() const {
    return GetStringValue(kMetadataPodcastURLKey);
}
void AudioMetadata::SetPodcastURL(CFStringRef value) {
    SetValue(kMetadataPodcastURLKey, value);
}
CFStringRef AudioMetadata::GetPodcastIdentifier() const {
    return GetStringValue(kMetadataPodcastIdentifierKey);
}
void AudioMetadata::SetPodcastIdentifier(CFStringRef value) {
    SetValue(kMetadataPodcastIdentifierKey, value);
}
// Stored as a number, unlike the compilation flag: kCFBooleanTrue under this key would read as
// null. GetIsiTunesU follows the same rule.
CFNumberRef AudioMetadata::GetIsPodcast() const {
    return GetNumberValue(kMetadataIsPodcastKey);
}
void AudioMetadata::SetIsPodcast(CFNumberRef value) {
    SetValue(kMetadataIsPodcastKey, value);
}
CFNumberRef AudioMetadata::GetIsiTunesU() const {
    return GetNumberValue(kMetadataIsiTunesUKey);
}
void AudioMetadata::SetIsiTunesU(CFNumberRef value) {
    SetValue(kMetadataIsiTunesUKey, value);
}
// The account and country getters read through the same pending-over-saved rule, although no typed
// setters stand beside them.
CFStringRef AudioMetadata::GetiTunesAccount() const {
    return GetStringValue(kMetadataiTunesAccountKey);
}
CFNumberRef AudioMetadata::GetiTunesAccountType() const {
    return GetNumberValue(kMetadataiTunesAccountTypeKey);
}
// Expects a number, so a country given as text, such as "US", reads as null.
CFNumberRef AudioMetadata::GetiTunesCountry() const {
    return GetNumberValue(kMetadataiTunesCountryKey);
}
