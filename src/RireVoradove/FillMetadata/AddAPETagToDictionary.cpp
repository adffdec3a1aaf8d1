/*
 * Walks an APE tag's items in name order: text items are looked up in a fixed table of field
 * names, converted as the matching row says and stored in the dictionary, while names without a
 * row are gathered into one nested dictionary. Front and back cover items become picture objects
 * in the caller's list. The lookup, the conversions and the year fallback are callable on their
 * own, so another reader of the same names can use them; such a reader reports rows to the year
 * helper as it goes and lets it store once, after the last field.
 */
#include "RireVoradove/FillMetadata/AddAPETagToDictionary.h"

#include <array>
#include <memory>
#include <string_view>

#include <taglib/apeitem.h>
#include <taglib/apetag.h>

#include "RireVoradove/CoreMetadata/AttachedPicture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "RireVoradove/FillMetadata/CFDictionaryUtilities.h"

namespace vm::tagfields {

namespace {

// Built on first use, after the key constants exist.
const std::array<FieldRow, 34> &FieldTable() {
    // The array size has to equal the number of rows: a larger size would leave rows with a null
    // name, which the lookup would pass to CFStringCompare. Several names may lead to one key, and
    // then the field visited last decides the value.
    static const std::array<FieldRow, 34> table = {{
        {CFSTR("ALBUM"), kMetadataAlbumTitleKey, Conversion::Text},
        {CFSTR("ARTIST"), kMetadataArtistKey, Conversion::Text},
        {CFSTR("COMMENT"), kMetadataCommentKey, Conversion::Text},
        {CFSTR("YEAR"), kMetadataYearKey, Conversion::Text},
        {CFSTR("ALBUMARTIST"), kMetadataAlbumArtistKey, Conversion::Text},
        {CFSTR("COMPOSER"), kMetadataComposerKey, Conversion::Text},
        {CFSTR("GENRE"), kMetadataGenreKey, Conversion::Text},
        {CFSTR("DATE"), kMetadataReleaseDateKey, Conversion::Text},
        {CFSTR("DESCRIPTION"), kMetadataCommentKey, Conversion::Text},
        {CFSTR("TITLE"), kMetadataTitleKey, Conversion::Text},
        {CFSTR("TRACKNUMBER"), kMetadataTrackNumberKey, Conversion::Position, kMetadataTrackTotalKey},
        {CFSTR("TRACKTOTAL"), kMetadataTrackTotalKey, Conversion::Integer},
        {CFSTR("COMPILATION"), kMetadataCompilationKey, Conversion::Flag},
        {CFSTR("DISCNUMBER"), kMetadataDiscNumberKey, Conversion::Position, kMetadataDiscTotalKey},
        {CFSTR("DISCTOTAL"), kMetadataDiscTotalKey, Conversion::Integer},
        {CFSTR("LYRICS"), kMetadataLyricsKey, Conversion::Text},
        {CFSTR("BPM"), kMetadataBPMKey, Conversion::Integer},
        {CFSTR("RATING"), kMetadataRatingKey, Conversion::Integer},
        {CFSTR("ISRC"), kMetadataISRCKey, Conversion::Text},
        {CFSTR("MCN"), kMetadataMCNKey, Conversion::Text},
        {CFSTR("TITLESORT"), kMetadataTitleSortOrderKey, Conversion::Text},
        {CFSTR("ALBUMTITLESORT"), kMetadataAlbumTitleSortOrderKey, Conversion::Text},
        {CFSTR("ARTISTSORT"), kMetadataArtistSortOrderKey, Conversion::Text},
        {CFSTR("ALBUMARTISTSORT"), kMetadataAlbumArtistSortOrderKey, Conversion::Text},
        {CFSTR("COMPOSERSORT"), kMetadataComposerSortOrderKey, Conversion::Text},
        {CFSTR("GROUPING"), kMetadataGroupingKey, Conversion::Text},
        {CFSTR("REPLAYGAIN_REFERENCE_LOUDNESS"), kReplayGainReferenceLoudnessKey, Conversion::Decimal},
        {CFSTR("REPLAYGAIN_TRACK_GAIN"), kReplayGainTrackGainKey, Conversion::Decimal},
        {CFSTR("REPLAYGAIN_TRACK_PEAK"), kReplayGainTrackPeakKey, Conversion::Decimal},
        {CFSTR("REPLAYGAIN_ALBUM_GAIN"), kReplayGainAlbumGainKey, Conversion::Decimal},
        {CFSTR("REPLAYGAIN_ALBUM_PEAK"), kReplayGainAlbumPeakKey, Conversion::Decimal},
        // The spellings of the APE tag standard.
        {CFSTR("TRACK"), kMetadataTrackNumberKey, Conversion::Position, kMetadataTrackTotalKey},
        {CFSTR("DISC"), kMetadataDiscNumberKey, Conversion::Position, kMetadataDiscTotalKey},
        {CFSTR("ALBUM ARTIST"), kMetadataAlbumArtistKey, Conversion::Text},
    }};
    return table;
}

} // namespace

const FieldRow *FindFieldRow(CFStringRef name) {
    // CFStringCompare needs two real strings, so a null name is answered here as having no row.
    if (!name) return nullptr;
    // Whole names are compared, so "Track" finds the TRACK row but never TRACKNUMBER.
    for (const FieldRow &row : FieldTable())
        if (kCFCompareEqualTo == CFStringCompare(name, row.name, kCFCompareCaseInsensitive)) return &row;
    return nullptr;
}

void StoreField(CFMutableDictionaryRef dictionary, const FieldRow &row, CFStringRef text) {
    if (!dictionary || !text) return;
    switch (row.conversion) {
    case Conversion::Text:
        CFDictionarySetValue(dictionary, row.key, text);
        break;
    case Conversion::Integer:
        // Text that does not start with a number reads as 0, so "abc" is passed on as 0 rather
        // than skipped.
        AddIntToDictionary(dictionary, row.key, CFStringGetIntValue(text));
        break;
    case Conversion::Position: {
        AddIntToDictionary(dictionary, row.key, CFStringGetIntValue(text));
        // "3/12": the total after the slash, unless a total field of its own
        // follows (the fields are visited in name order: TRACK, TRACKNUMBER,
        // TRACKTOTAL).
        CFRange slash = CFStringFind(text, CFSTR("/"), 0);
        // For "3/12" the slash is at 1 and the length is 4, so the rest starts at 2 and is 4 - 1 -
        // 1 = 2 characters long: "12".
        if (row.totalKey && slash.location != kCFNotFound) {
            CFRange rest = CFRangeMake(slash.location + 1, CFStringGetLength(text) - slash.location - 1);
            CFRef<CFStringRef> total(CFStringCreateWithSubstring(kCFAllocatorDefault, text, rest));
            // With "3/" the rest is empty and would read as 0, so no total is stored and one
            // already in the dictionary stays.
            if (total && CFStringGetLength(total.get()) > 0)
                AddIntToDictionary(dictionary, row.totalKey, CFStringGetIntValue(total.get()));
        }
        break;
    }
    case Conversion::Flag:
        // "1" gives true; "0" and text without a leading number, such as "yes", give false.
        CFDictionarySetValue(dictionary, row.key,
                             CFStringGetIntValue(text) ? kCFBooleanTrue : kCFBooleanFalse);
        break;
    case Conversion::Decimal:
        // Parsing stops at the first character that is not part of the number, so "-6.50 dB" gives
        // -6.5.
        AddDoubleToDictionary(dictionary, row.key, CFStringGetDoubleValue(text));
        break;
    }
}

void YearFromDate::Saw(const FieldRow &row, CFStringRef text) {
    // A year field counts as seen whatever its text is. The date is retained because the caller's
    // own reference may end before Store runs; when several dates are reported, the last one is
    // kept.
    if (CFEqual(row.key, kMetadataYearKey)) sawYear = true;
    if (CFEqual(row.key, kMetadataReleaseDateKey) && text) date = CFRef<CFStringRef>::retain(text);
}

void YearFromDate::Store(CFMutableDictionaryRef dictionary) const {
    // The date goes in whole, not cut down to its year: "2004-05-01" is stored as it stands.
    if (!sawYear && date) CFDictionarySetValue(dictionary, kMetadataYearKey, date.get());
}

CFStringRef CreateStringFromTagLibString(const TagLib::String &s) {
    // The bytes stay in a named local because the string view only points into them; their length
    // is passed along, so no terminator is needed.
    TagLib::ByteVector bytes = s.data(TagLib::String::UTF8);
    return vm::CFStringCreateFromUTF8(std::string_view(bytes.data(), bytes.size()));
}

} // namespace vm::tagfields

namespace {

using vm::tagfields::CreateStringFromTagLibString;

// A cover value: the description, one zero byte, the image bytes.
void AddCoverPicture(std::vector<AttachedPicture *> &pictures, const TagLib::ByteVector &value,
                     AttachedPicture::Type type) {
    // With "a.jpg", a zero byte and the image, the separator is at 5, the image starts at 6 and
    // its length is the value's size minus 6. A value without a zero byte, or shorter than four
    // bytes, adds no picture.
    int separator = value.find(TagLib::ByteVector(1, '\0'));
    if (separator < 0 || value.size() < 4) return;

    auto descriptionLength = static_cast<unsigned int>(separator);
    CFRef<CFStringRef> description(
        vm::CFStringCreateFromUTF8(std::string_view(value.data(), descriptionLength)));

    const char *image = value.data() + descriptionLength + 1;
    // CFDataCreate copies the bytes, so the picture does not depend on the tag item staying alive.
    CFRef<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(image),
                                       static_cast<CFIndex>(value.size() - descriptionLength - 1)));
    if (!data) return;

    // The smart pointer lets go only after push_back has succeeded; if growing the list throws,
    // the picture is still freed.
    auto picture = std::make_unique<AttachedPicture>(data.get(), type, description.get());
    pictures.push_back(picture.get());
    picture.release();
}

} // namespace

bool AddAPETagToDictionary(CFMutableDictionaryRef dictionary, std::vector<AttachedPicture *> &pictures,
                           const TagLib::APE::Tag *tag) {
    if (!dictionary || !tag) return false;

    try {
        // Leaves before anything is created, yet answers true, because an empty tag is not a
        // failure.
        if (tag->isEmpty()) return true;

        CFRef<CFMutableDictionaryRef> additionalMetadata(CFDictionaryCreateMutable(
            kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));

        vm::tagfields::YearFromDate year;
        // TagLib keeps the items in a map sorted by name, and later items replace earlier ones
        // under the same key. DISCTOTAL therefore overrides the total in a DISC of "1/2", and
        // ALBUMARTIST overrides ALBUM ARTIST, since a space sorts before a letter.
        for (const auto &entry : tag->itemListMap()) {
            const TagLib::APE::Item &item = entry.second;
            // Skipping empty items keeps them from replacing a value that another name for the
            // same key has already stored.
            if (item.isEmpty()) continue;

            if (TagLib::APE::Item::Text == item.type()) {
                CFRef<CFStringRef> key(CreateStringFromTagLibString(item.key()));
                // For an item with several values, toString gives the first one.
                CFRef<CFStringRef> value(CreateStringFromTagLibString(item.toString()));
                if (!key || !value) continue;

                if (const vm::tagfields::FieldRow *row = vm::tagfields::FindFieldRow(key.get())) {
                    vm::tagfields::StoreField(dictionary, *row, value.get());
                    year.Saw(*row, value.get());
                } else if (additionalMetadata)
                    CFDictionarySetValue(additionalMetadata.get(), key.get(), value.get());
            } else if (TagLib::APE::Item::Binary == item.type()) {
                CFRef<CFStringRef> key(CreateStringFromTagLibString(item.key()));
                if (!key) continue;

                if (kCFCompareEqualTo ==
                    CFStringCompare(key.get(), CFSTR("Cover Art (Front)"), kCFCompareCaseInsensitive))
                    AddCoverPicture(pictures, item.binaryData(), AttachedPicture::kFrontCover);
                else if (kCFCompareEqualTo ==
                         CFStringCompare(key.get(), CFSTR("Cover Art (Back)"), kCFCompareCaseInsensitive))
                    AddCoverPicture(pictures, item.binaryData(), AttachedPicture::kBackCover);
            }
        }

        // Has to wait for the end of the loop: YEAR sorts after DATE, so only then is it known
        // whether the tag has a year of its own.
        year.Store(dictionary);
        // The nested dictionary is stored only when it holds something, and then replaces as a
        // whole one already under this key.
        if (additionalMetadata && CFDictionaryGetCount(additionalMetadata.get()) > 0)
            CFDictionarySetValue(dictionary, kMetadataAdditionalMetadataKey, additionalMetadata.get());
        return true;
    } catch (...) {
        // Only allocation fails here; what was stored so far stays.
        return false;
    }
}
