#include "RireVoradove/CoreMetadata/AudioMetadata.h"

#include <algorithm>

const CFStringRef AudioMetadataErrorDomain = CFSTR("Corvelle.ErrorDomain.AudioMetadata");

const CFStringRef kPropertiesFormatNameKey = CFSTR("Format Name");
const CFStringRef kPropertiesTotalFramesKey = CFSTR("Total Frames");
const CFStringRef kPropertiesChannelsPerFrameKey = CFSTR("Channels Per Frame");
const CFStringRef kPropertiesBitsPerChannelKey = CFSTR("Bits per Channel");
const CFStringRef kPropertiesSampleRateKey = CFSTR("Sample Rate");
const CFStringRef kPropertiesDurationKey = CFSTR("Duration");
const CFStringRef kPropertiesBitrateKey = CFSTR("Bitrate");
const CFStringRef kMetadataTitleKey = CFSTR("Title");
const CFStringRef kMetadataAlbumTitleKey = CFSTR("Album Title");
const CFStringRef kMetadataArtistKey = CFSTR("Artist");
const CFStringRef kMetadataAlbumArtistKey = CFSTR("Album Artist");
const CFStringRef kMetadataGenreKey = CFSTR("Genre");
const CFStringRef kMetadataComposerKey = CFSTR("Composer");
const CFStringRef kMetadataReleaseDateKey = CFSTR("Release Date");
const CFStringRef kMetadataPurchaseDateKey = CFSTR("Purchase Date");
const CFStringRef kMetadataCompilationKey = CFSTR("Compilation");
const CFStringRef kMetadataTrackNumberKey = CFSTR("Track Number");
const CFStringRef kMetadataTrackTotalKey = CFSTR("Track Total");
const CFStringRef kMetadataDiscNumberKey = CFSTR("Disc Number");
const CFStringRef kMetadataDiscTotalKey = CFSTR("Disc Total");
const CFStringRef kMetadataLyricsKey = CFSTR("Lyrics");
const CFStringRef kMetadataBPMKey = CFSTR("BPM");
const CFStringRef kMetadataRatingKey = CFSTR("Rating");
const CFStringRef kMetadataCommentKey = CFSTR("Comment");
const CFStringRef kMetadataISRCKey = CFSTR("ISRC");
const CFStringRef kMetadataMCNKey = CFSTR("MCN");
const CFStringRef kMetadataMusicBrainzReleaseIDKey = CFSTR("MusicBrainz Release ID");
const CFStringRef kMetadataMusicBrainzRecordingIDKey = CFSTR("MusicBrainz Recording ID");
const CFStringRef kMetadataTitleSortOrderKey = CFSTR("Title Sort Order");
const CFStringRef kMetadataAlbumTitleSortOrderKey = CFSTR("Album Title Sort Order");
const CFStringRef kMetadataArtistSortOrderKey = CFSTR("Artist Sort Order");
const CFStringRef kMetadataAlbumArtistSortOrderKey = CFSTR("Album Artist Sort Order");
const CFStringRef kMetadataComposerSortOrderKey = CFSTR("Composer Sort Order");
const CFStringRef kMetadataGroupingKey = CFSTR("Grouping");
const CFStringRef kMetadataAdditionalMetadataKey = CFSTR("Additional Metadata");
const CFStringRef kReplayGainReferenceLoudnessKey = CFSTR("Replay Gain Reference Loudness");
const CFStringRef kReplayGainTrackGainKey = CFSTR("Replay Gain Track Gain");
const CFStringRef kReplayGainTrackPeakKey = CFSTR("Replay Gain Track Peak");
const CFStringRef kReplayGainAlbumGainKey = CFSTR("Replay Gain Album Gain");
const CFStringRef kReplayGainAlbumPeakKey = CFSTR("Replay Gain Album Peak");
const CFStringRef kiTunMOVIActorsKey = CFSTR("Actors");
const CFStringRef kiTunMOVIDirectorsKey = CFSTR("Directors");
const CFStringRef kiTunMOVICodirectorsKey = CFSTR("Codirectors");
const CFStringRef kiTunMOVIProducersKey = CFSTR("Producers");
const CFStringRef kiTunMOVIScreenwritersKey = CFSTR("Screenwriters");
const CFStringRef kiTunMOVIStudioKey = CFSTR("Studio");
const CFStringRef kiTunMOVICopyWarningKey = CFSTR("Copy-warning");
const CFStringRef kiTunMOVIRatingKey = CFSTR("ContentRating");
const CFStringRef kiTunMOVIHdVideoKey = CFSTR("HdVideo");
const CFStringRef kMetadataYearKey = CFSTR("Date");
const CFStringRef kMetadataKindKey = CFSTR("Kind Description");
const CFStringRef kMetadataIsCryptKey = CFSTR("Data IsCrypt");
const CFStringRef kMetadataDescriptionKey = CFSTR("Long Description");
const CFStringRef kMetadataShortDescriptionKey = CFSTR("Short Description");
const CFStringRef kMetadataCopyrightKey = CFSTR("Copyright");
const CFStringRef kMetadataMediaTypeKey = CFSTR("Media Type");
const CFStringRef kMetadataTVShowKey = CFSTR("TV Show Name");
const CFStringRef kMetadataTVShowNetworkKey = CFSTR("TV Show Network");
const CFStringRef kMetadataEpisodeNumberKey = CFSTR("Episode Number");
const CFStringRef kMetadataTVEpisodeKey = CFSTR("TV Episode");
const CFStringRef kMetadataTVSeasonKey = CFSTR("TV Season");
const CFStringRef kMetadataPodcastURLKey = CFSTR("Podcast URL");
const CFStringRef kMetadataPodcastIdentifierKey = CFSTR("Podcast Identifier");
const CFStringRef kMetadataIsPodcastKey = CFSTR("Is Podcast");
const CFStringRef kMetadataIsiTunesUKey = CFSTR("Is iTunesU");
const CFStringRef kMetadataiTunesAccountKey = CFSTR("iTunes Account");
const CFStringRef kMetadataiTunesAccountTypeKey = CFSTR("iTunes Account Type");
const CFStringRef kMetadataiTunesCountryKey = CFSTR("iTunes Country");

namespace {

CFTypeRef ValueOfType(CFTypeRef value, CFTypeID type) {
    if (value && CFGetTypeID(value) == type) return value;
    return nullptr;
}

CFMutableDictionaryRef CreateValueDictionary() {
    return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

} // namespace

// ---- Object -----------------------------------------------------------------

AudioMetadata::AudioMetadata()
    : mURL(nullptr), mMetadata(CreateValueDictionary()), mChangedMetadata(CreateValueDictionary()) {}

AudioMetadata::AudioMetadata(CFURLRef url) : AudioMetadata() {
    if (url) mURL = static_cast<CFURLRef>(CFRetain(url));
}

AudioMetadata::~AudioMetadata() {
    if (mURL) CFRelease(mURL);
    if (mMetadata) CFRelease(mMetadata);
    if (mChangedMetadata) CFRelease(mChangedMetadata);
    while (!mPictures.empty()) {
        AttachedPicture *picture = mPictures.front();
        mPictures.erase(mPictures.begin());
        delete picture;
    }
}

void AudioMetadata::SetURL(CFURLRef url) {
    if (mURL) {
        CFRelease(mURL);
        mURL = nullptr;
    }
    if (url) mURL = static_cast<CFURLRef>(CFRetain(url));
}

CFTypeRef AudioMetadata::GetValue(CFStringRef key) const {
    return vm::detail::GetCurrentValue(mMetadata, mChangedMetadata, key);
}

void AudioMetadata::SetValue(CFStringRef key, CFTypeRef value) {
    vm::detail::SetPendingValue(mMetadata, mChangedMetadata, key, value);
}

bool AudioMetadata::HasUnsavedChanges() const {
    if (CFDictionaryGetCount(mChangedMetadata) != 0) return true;
    for (const AttachedPicture *picture : mPictures) {
        uint32_t state = picture->mState;
        if ((state & AttachedPicture::kAdded) && (state & AttachedPicture::kRemoved)) continue;
        if (state & (AttachedPicture::kAdded | AttachedPicture::kRemoved)) return true;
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
            it = mPictures.erase(it);
            delete picture;
        } else {
            picture->mState &= ~static_cast<uint32_t>(AttachedPicture::kRemoved);
            picture->RevertUnsavedChanges();
            ++it;
        }
    }
}

void AudioMetadata::MergeChangedMetadataIntoMetadata() {
    vm::detail::MergeChanges(mMetadata, mChangedMetadata);
    for (auto it = mPictures.begin(); it != mPictures.end();) {
        AttachedPicture *picture = *it;
        if (picture->mState & AttachedPicture::kRemoved) {
            it = mPictures.erase(it);
            delete picture;
        } else {
            picture->MergeChangedMetadataIntoMetadata();
            picture->mState = AttachedPicture::kSaved;
            ++it;
        }
    }
}

// ---- Pictures ---------------------------------------------------------------

std::vector<AttachedPicture *> AudioMetadata::GetAttachedPictures() const {
    std::vector<AttachedPicture *> result;
    for (AttachedPicture *picture : mPictures)
        if (!(picture->mState & AttachedPicture::kRemoved)) result.push_back(picture);
    return result;
}

std::vector<AttachedPicture *> AudioMetadata::GetAttachedPicturesOfType(AttachedPicture::Type type) const {
    std::vector<AttachedPicture *> result;
    for (AttachedPicture *picture : mPictures)
        if (!(picture->mState & AttachedPicture::kRemoved) && picture->GetType() == type) result.push_back(picture);
    return result;
}

void AudioMetadata::AttachPicture(AttachedPicture *picture) {
    if (!picture) return;
    auto it = std::find_if(mPictures.begin(), mPictures.end(), PointerIdentityComparator<AttachedPicture>(picture));
    if (it != mPictures.end()) {
        picture->mState &= ~static_cast<uint32_t>(AttachedPicture::kRemoved);
        return;
    }
    picture->mState = AttachedPicture::kAdded;
    mPictures.push_back(picture);
}

void AudioMetadata::RemoveAttachedPicture(AttachedPicture *picture) {
    if (!picture) return;
    auto it = std::find_if(mPictures.begin(), mPictures.end(), PointerIdentityComparator<AttachedPicture>(picture));
    if (it != mPictures.end()) picture->mState |= AttachedPicture::kRemoved;
}

void AudioMetadata::RemoveAttachedPicturesOfType(AttachedPicture::Type type) {
    for (AttachedPicture *picture : mPictures)
        if (picture->GetType() == type) picture->mState |= AttachedPicture::kRemoved;
}

void AudioMetadata::RemoveAllAttachedPictures() {
    for (AttachedPicture *picture : mPictures) picture->mState |= AttachedPicture::kRemoved;
}

void AudioMetadata::AddSavedPicture(AttachedPicture *picture) {
    if (!picture) return;
    auto it = std::find_if(mPictures.begin(), mPictures.end(), PointerIdentityComparator<AttachedPicture>(picture));
    if (it != mPictures.end()) return;
    picture->mState = AttachedPicture::kSaved;
    mPictures.push_back(picture);
}

// ---- Typed accessors --------------------------------------------------------

CFStringRef AudioMetadata::GetStringValue(CFStringRef key) const {
    return static_cast<CFStringRef>(ValueOfType(GetValue(key), CFStringGetTypeID()));
}

CFNumberRef AudioMetadata::GetNumberValue(CFStringRef key) const {
    return static_cast<CFNumberRef>(ValueOfType(GetValue(key), CFNumberGetTypeID()));
}

CFArrayRef AudioMetadata::GetArrayValue(CFStringRef key) const {
    return static_cast<CFArrayRef>(ValueOfType(GetValue(key), CFArrayGetTypeID()));
}

CFStringRef AudioMetadata::GetFormatName() const { return GetStringValue(kPropertiesFormatNameKey); }
CFNumberRef AudioMetadata::GetTotalFrames() const { return GetNumberValue(kPropertiesTotalFramesKey); }
CFNumberRef AudioMetadata::GetChannelsPerFrame() const { return GetNumberValue(kPropertiesChannelsPerFrameKey); }
CFNumberRef AudioMetadata::GetBitsPerChannel() const { return GetNumberValue(kPropertiesBitsPerChannelKey); }
CFNumberRef AudioMetadata::GetSampleRate() const { return GetNumberValue(kPropertiesSampleRateKey); }
CFNumberRef AudioMetadata::GetDuration() const { return GetNumberValue(kPropertiesDurationKey); }
CFNumberRef AudioMetadata::GetBitrate() const { return GetNumberValue(kPropertiesBitrateKey); }
CFStringRef AudioMetadata::GetTitle() const { return GetStringValue(kMetadataTitleKey); }
void AudioMetadata::SetTitle(CFStringRef value) { SetValue(kMetadataTitleKey, value); }
CFStringRef AudioMetadata::GetAlbumTitle() const { return GetStringValue(kMetadataAlbumTitleKey); }
void AudioMetadata::SetAlbumTitle(CFStringRef value) { SetValue(kMetadataAlbumTitleKey, value); }
CFStringRef AudioMetadata::GetArtist() const { return GetStringValue(kMetadataArtistKey); }
void AudioMetadata::SetArtist(CFStringRef value) { SetValue(kMetadataArtistKey, value); }
CFStringRef AudioMetadata::GetAlbumArtist() const { return GetStringValue(kMetadataAlbumArtistKey); }
void AudioMetadata::SetAlbumArtist(CFStringRef value) { SetValue(kMetadataAlbumArtistKey, value); }
CFStringRef AudioMetadata::GetGenre() const { return GetStringValue(kMetadataGenreKey); }
void AudioMetadata::SetGenre(CFStringRef value) { SetValue(kMetadataGenreKey, value); }
CFStringRef AudioMetadata::GetComposer() const { return GetStringValue(kMetadataComposerKey); }
void AudioMetadata::SetComposer(CFStringRef value) { SetValue(kMetadataComposerKey, value); }
CFStringRef AudioMetadata::GetReleaseDate() const { return GetStringValue(kMetadataReleaseDateKey); }
void AudioMetadata::SetReleaseDate(CFStringRef value) { SetValue(kMetadataReleaseDateKey, value); }
CFStringRef AudioMetadata::GetPurchaseDate() const { return GetStringValue(kMetadataPurchaseDateKey); }
void AudioMetadata::SetPurchaseDate(CFStringRef value) { SetValue(kMetadataPurchaseDateKey, value); }
CFBooleanRef AudioMetadata::GetCompilation() const { return static_cast<CFBooleanRef>(ValueOfType(GetValue(kMetadataCompilationKey), CFBooleanGetTypeID())); }
void AudioMetadata::SetCompilation(CFBooleanRef value) { SetValue(kMetadataCompilationKey, value); }
CFNumberRef AudioMetadata::GetTrackNumber() const { return GetNumberValue(kMetadataTrackNumberKey); }
void AudioMetadata::SetTrackNumber(CFNumberRef value) { SetValue(kMetadataTrackNumberKey, value); }
CFNumberRef AudioMetadata::GetTrackTotal() const { return GetNumberValue(kMetadataTrackTotalKey); }
void AudioMetadata::SetTrackTotal(CFNumberRef value) { SetValue(kMetadataTrackTotalKey, value); }
CFNumberRef AudioMetadata::GetDiscNumber() const { return GetNumberValue(kMetadataDiscNumberKey); }
void AudioMetadata::SetDiscNumber(CFNumberRef value) { SetValue(kMetadataDiscNumberKey, value); }
CFNumberRef AudioMetadata::GetDiscTotal() const { return GetNumberValue(kMetadataDiscTotalKey); }
void AudioMetadata::SetDiscTotal(CFNumberRef value) { SetValue(kMetadataDiscTotalKey, value); }
CFStringRef AudioMetadata::GetLyrics() const { return GetStringValue(kMetadataLyricsKey); }
void AudioMetadata::SetLyrics(CFStringRef value) { SetValue(kMetadataLyricsKey, value); }
CFNumberRef AudioMetadata::GetBPM() const { return GetNumberValue(kMetadataBPMKey); }
void AudioMetadata::SetBPM(CFNumberRef value) { SetValue(kMetadataBPMKey, value); }
CFNumberRef AudioMetadata::GetRating() const { return GetNumberValue(kMetadataRatingKey); }
void AudioMetadata::SetRating(CFNumberRef value) { SetValue(kMetadataRatingKey, value); }
CFStringRef AudioMetadata::GetComment() const { return GetStringValue(kMetadataCommentKey); }
void AudioMetadata::SetComment(CFStringRef value) { SetValue(kMetadataCommentKey, value); }
CFStringRef AudioMetadata::GetISRC() const { return GetStringValue(kMetadataISRCKey); }
void AudioMetadata::SetISRC(CFStringRef value) { SetValue(kMetadataISRCKey, value); }
CFStringRef AudioMetadata::GetMCN() const { return GetStringValue(kMetadataMCNKey); }
void AudioMetadata::SetMCN(CFStringRef value) { SetValue(kMetadataMCNKey, value); }
CFStringRef AudioMetadata::GetMusicBrainzReleaseID() const { return GetStringValue(kMetadataMusicBrainzReleaseIDKey); }
void AudioMetadata::SetMusicBrainzReleaseID(CFStringRef value) { SetValue(kMetadataMusicBrainzReleaseIDKey, value); }
CFStringRef AudioMetadata::GetMusicBrainzRecordingID() const { return GetStringValue(kMetadataMusicBrainzRecordingIDKey); }
void AudioMetadata::SetMusicBrainzRecordingID(CFStringRef value) { SetValue(kMetadataMusicBrainzRecordingIDKey, value); }
CFStringRef AudioMetadata::GetTitleSortOrder() const { return GetStringValue(kMetadataTitleSortOrderKey); }
void AudioMetadata::SetTitleSortOrder(CFStringRef value) { SetValue(kMetadataTitleSortOrderKey, value); }
CFStringRef AudioMetadata::GetAlbumTitleSortOrder() const { return GetStringValue(kMetadataAlbumTitleSortOrderKey); }
void AudioMetadata::SetAlbumTitleSortOrder(CFStringRef value) { SetValue(kMetadataAlbumTitleSortOrderKey, value); }
CFStringRef AudioMetadata::GetArtistSortOrder() const { return GetStringValue(kMetadataArtistSortOrderKey); }
void AudioMetadata::SetArtistSortOrder(CFStringRef value) { SetValue(kMetadataArtistSortOrderKey, value); }
CFStringRef AudioMetadata::GetAlbumArtistSortOrder() const { return GetStringValue(kMetadataAlbumArtistSortOrderKey); }
void AudioMetadata::SetAlbumArtistSortOrder(CFStringRef value) { SetValue(kMetadataAlbumArtistSortOrderKey, value); }
CFStringRef AudioMetadata::GetComposerSortOrder() const { return GetStringValue(kMetadataComposerSortOrderKey); }
void AudioMetadata::SetComposerSortOrder(CFStringRef value) { SetValue(kMetadataComposerSortOrderKey, value); }
CFStringRef AudioMetadata::GetGrouping() const { return GetStringValue(kMetadataGroupingKey); }
void AudioMetadata::SetGrouping(CFStringRef value) { SetValue(kMetadataGroupingKey, value); }
CFDictionaryRef AudioMetadata::GetAdditionalMetadata() const { return static_cast<CFDictionaryRef>(ValueOfType(GetValue(kMetadataAdditionalMetadataKey), CFDictionaryGetTypeID())); }
void AudioMetadata::SetAdditionalMetadata(CFDictionaryRef value) { SetValue(kMetadataAdditionalMetadataKey, value); }
CFNumberRef AudioMetadata::GetReplayGainReferenceLoudness() const { return GetNumberValue(kReplayGainReferenceLoudnessKey); }
void AudioMetadata::SetReplayGainReferenceLoudness(CFNumberRef value) { SetValue(kReplayGainReferenceLoudnessKey, value); }
CFNumberRef AudioMetadata::GetReplayGainTrackGain() const { return GetNumberValue(kReplayGainTrackGainKey); }
void AudioMetadata::SetReplayGainTrackGain(CFNumberRef value) { SetValue(kReplayGainTrackGainKey, value); }
CFNumberRef AudioMetadata::GetReplayGainTrackPeak() const { return GetNumberValue(kReplayGainTrackPeakKey); }
void AudioMetadata::SetReplayGainTrackPeak(CFNumberRef value) { SetValue(kReplayGainTrackPeakKey, value); }
CFNumberRef AudioMetadata::GetReplayGainAlbumGain() const { return GetNumberValue(kReplayGainAlbumGainKey); }
void AudioMetadata::SetReplayGainAlbumGain(CFNumberRef value) { SetValue(kReplayGainAlbumGainKey, value); }
CFNumberRef AudioMetadata::GetReplayGainAlbumPeak() const { return GetNumberValue(kReplayGainAlbumPeakKey); }
void AudioMetadata::SetReplayGainAlbumPeak(CFNumberRef value) { SetValue(kReplayGainAlbumPeakKey, value); }
CFArrayRef AudioMetadata::GetActors() const { return GetArrayValue(kiTunMOVIActorsKey); }
void AudioMetadata::SetActors(CFArrayRef value) { SetValue(kiTunMOVIActorsKey, value); }
CFArrayRef AudioMetadata::GetDirectors() const { return GetArrayValue(kiTunMOVIDirectorsKey); }
void AudioMetadata::SetDirectors(CFArrayRef value) { SetValue(kiTunMOVIDirectorsKey, value); }
CFArrayRef AudioMetadata::GetCodirectors() const { return GetArrayValue(kiTunMOVICodirectorsKey); }
void AudioMetadata::SetCodirectors(CFArrayRef value) { SetValue(kiTunMOVICodirectorsKey, value); }
CFArrayRef AudioMetadata::GetProducers() const { return GetArrayValue(kiTunMOVIProducersKey); }
void AudioMetadata::SetProducers(CFArrayRef value) { SetValue(kiTunMOVIProducersKey, value); }
CFArrayRef AudioMetadata::GetScreenwriters() const { return GetArrayValue(kiTunMOVIScreenwritersKey); }
void AudioMetadata::SetScreenwriters(CFArrayRef value) { SetValue(kiTunMOVIScreenwritersKey, value); }
CFStringRef AudioMetadata::GetStudio() const { return GetStringValue(kiTunMOVIStudioKey); }
void AudioMetadata::SetStudio(CFStringRef value) { SetValue(kiTunMOVIStudioKey, value); }
CFStringRef AudioMetadata::GetCopyWarning() const { return GetStringValue(kiTunMOVICopyWarningKey); }
void AudioMetadata::SetCopyWarning(CFStringRef value) { SetValue(kiTunMOVICopyWarningKey, value); }
CFStringRef AudioMetadata::GetContentRating() const { return GetStringValue(kiTunMOVIRatingKey); }
void AudioMetadata::SetContentRating(CFStringRef value) { SetValue(kiTunMOVIRatingKey, value); }
CFNumberRef AudioMetadata::GetHdVideo() const { return GetNumberValue(kiTunMOVIHdVideoKey); }
void AudioMetadata::SetHdVideo(CFNumberRef value) { SetValue(kiTunMOVIHdVideoKey, value); }
CFStringRef AudioMetadata::GetYear() const { return GetStringValue(kMetadataYearKey); }
void AudioMetadata::SetYear(CFStringRef value) { SetValue(kMetadataYearKey, value); }
CFStringRef AudioMetadata::GetKind() const { return GetStringValue(kMetadataKindKey); }
CFBooleanRef AudioMetadata::GetIsCrypt() const { return static_cast<CFBooleanRef>(ValueOfType(GetValue(kMetadataIsCryptKey), CFBooleanGetTypeID())); }
CFStringRef AudioMetadata::GetDescription() const { return GetStringValue(kMetadataDescriptionKey); }
void AudioMetadata::SetDescription(CFStringRef value) { SetValue(kMetadataDescriptionKey, value); }
CFStringRef AudioMetadata::GetShortDescription() const { return GetStringValue(kMetadataShortDescriptionKey); }
void AudioMetadata::SetShortDescription(CFStringRef value) { SetValue(kMetadataShortDescriptionKey, value); }
CFStringRef AudioMetadata::GetCopyright() const { return GetStringValue(kMetadataCopyrightKey); }
void AudioMetadata::SetCopyright(CFStringRef value) { SetValue(kMetadataCopyrightKey, value); }
CFNumberRef AudioMetadata::GetMediaType() const { return GetNumberValue(kMetadataMediaTypeKey); }
void AudioMetadata::SetMediaType(CFNumberRef value) { SetValue(kMetadataMediaTypeKey, value); }
CFStringRef AudioMetadata::GetTVShow() const { return GetStringValue(kMetadataTVShowKey); }
void AudioMetadata::SetTVShow(CFStringRef value) { SetValue(kMetadataTVShowKey, value); }
CFStringRef AudioMetadata::GetTVShowNetwork() const { return GetStringValue(kMetadataTVShowNetworkKey); }
void AudioMetadata::SetTVShowNetwork(CFStringRef value) { SetValue(kMetadataTVShowNetworkKey, value); }
CFStringRef AudioMetadata::GetEpisodeID() const { return GetStringValue(kMetadataEpisodeNumberKey); }
void AudioMetadata::SetEpisodeID(CFStringRef value) { SetValue(kMetadataEpisodeNumberKey, value); }
CFNumberRef AudioMetadata::GetTVEpisode() const { return GetNumberValue(kMetadataTVEpisodeKey); }
void AudioMetadata::SetTVEpisode(CFNumberRef value) { SetValue(kMetadataTVEpisodeKey, value); }
CFNumberRef AudioMetadata::GetTVSeason() const { return GetNumberValue(kMetadataTVSeasonKey); }
void AudioMetadata::SetTVSeason(CFNumberRef value) { SetValue(kMetadataTVSeasonKey, value); }
CFStringRef AudioMetadata::GetPodcastURL() const { return GetStringValue(kMetadataPodcastURLKey); }
void AudioMetadata::SetPodcastURL(CFStringRef value) { SetValue(kMetadataPodcastURLKey, value); }
CFStringRef AudioMetadata::GetPodcastIdentifier() const { return GetStringValue(kMetadataPodcastIdentifierKey); }
void AudioMetadata::SetPodcastIdentifier(CFStringRef value) { SetValue(kMetadataPodcastIdentifierKey, value); }
CFNumberRef AudioMetadata::GetIsPodcast() const { return GetNumberValue(kMetadataIsPodcastKey); }
void AudioMetadata::SetIsPodcast(CFNumberRef value) { SetValue(kMetadataIsPodcastKey, value); }
CFNumberRef AudioMetadata::GetIsiTunesU() const { return GetNumberValue(kMetadataIsiTunesUKey); }
void AudioMetadata::SetIsiTunesU(CFNumberRef value) { SetValue(kMetadataIsiTunesUKey, value); }
CFStringRef AudioMetadata::GetiTunesAccount() const { return GetStringValue(kMetadataiTunesAccountKey); }
CFNumberRef AudioMetadata::GetiTunesAccountType() const { return GetNumberValue(kMetadataiTunesAccountTypeKey); }
CFNumberRef AudioMetadata::GetiTunesCountry() const { return GetNumberValue(kMetadataiTunesCountryKey); }
