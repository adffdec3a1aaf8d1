/*
 * Turns the changed values of a metadata object into edits of tag fields, and later tells whether
 * they can be read back. ApplyChangedValues walks a rule table, converts each changed value to
 * text and passes it to the step for its form, which edits the tag through FieldAccess. After a
 * fresh read, CopyFirstUnstoredKey compares the changed values with what came back. A changed key
 * without a rule is not written, so that comparison is what reports it. Pictures take no part in
 * either pass; PicturePool matches them by content.
 */
#include "RireVoradove/FillMetadata/APEXiphFieldChanges.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <taglib/tag.h>

#include "RireVoradove/CoreMetadata/AttachedPicture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "RireVoradove/FillMetadata/AddAPETagToDictionary.h"
#include "RireVoradove/FillMetadata/TagFieldText.h"
#include "RireVoradove/FillMetadata/TagLibStringUtilities.h"

namespace vm::tagchanges {

namespace {

// Decides which CoreFoundation type a value must have and which step writes it. A new form needs a
// case in CreateValueText, and one in ApplyChangedValues unless plain text handling suits it.
enum class Form {
    Text,
    Number,
    Flag,
    Decimal,
    PositionNumber, // the number before a slash ("3" of "3/12")
    PositionTotal,  // a total field of its own, or the part after a slash
};

// One row ties a key to its field names. The names are alternatives for the same value, so the
// steps below update whichever of them the tag already has and add the main name only when no
// place for the value exists.
struct Rule {
    CFStringRef key;
    const char *name; // the name added when the tag has none of the names
    Form form;
    CFStringRef format;                        // Decimal only
    const char *alternative;                   // another name the reader takes for the key
    const char *positionName = nullptr;        // PositionTotal: the number fields
    const char *positionAlternative = nullptr; // holding a total after a slash
    const char *fallback = nullptr; // the field the reader falls back to when the tag has none of the names
};

const std::vector<Rule> &Rules() {
    // The order of some rows matters. DATE comes before YEAR: if the release date is removed and a
    // year set, DATE is already gone when the year looks for a field, so YEAR is added. Numbers
    // come before totals: if the number of "3/12" is removed and the total becomes 14, the field
    // goes first and the total then gets TRACKTOTAL. The other way round, "3/14" would be written
    // and then removed together with the new total.
    static const std::vector<Rule> rules = {
        {kMetadataAlbumTitleKey, "ALBUM", Form::Text, nullptr, nullptr},
        {kMetadataArtistKey, "ARTIST", Form::Text, nullptr, nullptr},
        {kMetadataAlbumArtistKey, "ALBUMARTIST", Form::Text, nullptr, "ALBUM ARTIST"},
        {kMetadataComposerKey, "COMPOSER", Form::Text, nullptr, nullptr},
        {kMetadataGenreKey, "GENRE", Form::Text, nullptr, nullptr},
        {kMetadataReleaseDateKey, "DATE", Form::Text, nullptr, nullptr},
        // Both names are read as the comment: whichever the tag has follows it.
        {kMetadataCommentKey, "COMMENT", Form::Text, nullptr, "DESCRIPTION"},
        // A tag without YEAR carries its year in DATE.
        {kMetadataYearKey, "YEAR", Form::Text, nullptr, nullptr, nullptr, nullptr, "DATE"},
        {kMetadataTitleKey, "TITLE", Form::Text, nullptr, nullptr},
        {kMetadataTrackNumberKey, "TRACKNUMBER", Form::PositionNumber, nullptr, "TRACK"},
        {kMetadataTrackTotalKey, "TRACKTOTAL", Form::PositionTotal, nullptr, nullptr, "TRACKNUMBER", "TRACK"},
        {kMetadataCompilationKey, "COMPILATION", Form::Flag, nullptr, nullptr},
        {kMetadataDiscNumberKey, "DISCNUMBER", Form::PositionNumber, nullptr, "DISC"},
        {kMetadataDiscTotalKey, "DISCTOTAL", Form::PositionTotal, nullptr, nullptr, "DISCNUMBER", "DISC"},
        {kMetadataLyricsKey, "LYRICS", Form::Text, nullptr, nullptr},
        {kMetadataBPMKey, "BPM", Form::Number, nullptr, nullptr},
        {kMetadataRatingKey, "RATING", Form::Number, nullptr, nullptr},
        {kMetadataISRCKey, "ISRC", Form::Text, nullptr, nullptr},
        {kMetadataMCNKey, "MCN", Form::Text, nullptr, nullptr},
        {kMetadataTitleSortOrderKey, "TITLESORT", Form::Text, nullptr, nullptr},
        {kMetadataAlbumTitleSortOrderKey, "ALBUMTITLESORT", Form::Text, nullptr, nullptr},
        {kMetadataArtistSortOrderKey, "ARTISTSORT", Form::Text, nullptr, nullptr},
        {kMetadataAlbumArtistSortOrderKey, "ALBUMARTISTSORT", Form::Text, nullptr, nullptr},
        {kMetadataComposerSortOrderKey, "COMPOSERSORT", Form::Text, nullptr, nullptr},
        {kMetadataGroupingKey, "GROUPING", Form::Text, nullptr, nullptr},
        {kReplayGainReferenceLoudnessKey, "REPLAYGAIN_REFERENCE_LOUDNESS", Form::Decimal, CFSTR("%2.1f dB"),
         nullptr},
        {kReplayGainTrackGainKey, "REPLAYGAIN_TRACK_GAIN", Form::Decimal, CFSTR("%+2.2f dB"), nullptr},
        {kReplayGainTrackPeakKey, "REPLAYGAIN_TRACK_PEAK", Form::Decimal, CFSTR("%1.8f"), nullptr},
        {kReplayGainAlbumGainKey, "REPLAYGAIN_ALBUM_GAIN", Form::Decimal, CFSTR("%+2.2f dB"), nullptr},
        {kReplayGainAlbumPeakKey, "REPLAYGAIN_ALBUM_PEAK", Form::Decimal, CFSTR("%1.8f"), nullptr},
    };
    return rules;
}

// Every key an object can be given a value for, beside the audio properties.
const std::vector<CFStringRef> &KnownKeys() {
    // Both the test for changes and the landing check walk this list, so a key left out could be
    // changed without being saved or reported. Keys that have no rule belong here too, because
    // that is how a change to them gets refused. The order decides which key is named when several
    // cannot be stored.
    static const std::vector<CFStringRef> keys = {
        kMetadataTitleKey,
        kMetadataAlbumTitleKey,
        kMetadataArtistKey,
        kMetadataAlbumArtistKey,
        kMetadataGenreKey,
        kMetadataComposerKey,
        kMetadataReleaseDateKey,
        kMetadataPurchaseDateKey,
        kMetadataCompilationKey,
        kMetadataTrackNumberKey,
        kMetadataTrackTotalKey,
        kMetadataDiscNumberKey,
        kMetadataDiscTotalKey,
        kMetadataLyricsKey,
        kMetadataBPMKey,
        kMetadataRatingKey,
        kMetadataCommentKey,
        kMetadataISRCKey,
        kMetadataMCNKey,
        kMetadataMusicBrainzReleaseIDKey,
        kMetadataMusicBrainzRecordingIDKey,
        kMetadataTitleSortOrderKey,
        kMetadataAlbumTitleSortOrderKey,
        kMetadataArtistSortOrderKey,
        kMetadataAlbumArtistSortOrderKey,
        kMetadataComposerSortOrderKey,
        kMetadataGroupingKey,
        kMetadataAdditionalMetadataKey,
        kReplayGainReferenceLoudnessKey,
        kReplayGainTrackGainKey,
        kReplayGainTrackPeakKey,
        kReplayGainAlbumGainKey,
        kReplayGainAlbumPeakKey,
        kiTunMOVIActorsKey,
        kiTunMOVIDirectorsKey,
        kiTunMOVICodirectorsKey,
        kiTunMOVIProducersKey,
        kiTunMOVIScreenwritersKey,
        kiTunMOVIStudioKey,
        kiTunMOVICopyWarningKey,
        kiTunMOVIRatingKey,
        kiTunMOVIHdVideoKey,
        kMetadataYearKey,
        kMetadataKindKey,
        kMetadataIsCryptKey,
        kMetadataDescriptionKey,
        kMetadataShortDescriptionKey,
        kMetadataCopyrightKey,
        kMetadataMediaTypeKey,
        kMetadataTVShowKey,
        kMetadataTVShowNetworkKey,
        kMetadataEpisodeNumberKey,
        kMetadataTVEpisodeKey,
        kMetadataTVSeasonKey,
        kMetadataPodcastURLKey,
        kMetadataPodcastIdentifierKey,
        kMetadataIsPodcastKey,
        kMetadataIsiTunesUKey,
        kMetadataiTunesAccountKey,
        kMetadataiTunesAccountTypeKey,
        kMetadataiTunesCountryKey,
    };
    return keys;
}

bool IsType(CFTypeRef value, CFTypeID type) {
    // Null counts as no type at all, so the result of a dictionary lookup can be passed in
    // directly.
    return value && CFGetTypeID(value) == type;
}

// The text a value is written as; null for a missing value or one of another
// type.
CFRef<CFStringRef> CreateValueText(const Rule &rule, CFTypeRef value) {
    // The steps take a null result as a removal. A number given for a text key therefore removes
    // the field, and the landing check then finds the number missing.
    switch (rule.form) {
    case Form::Text:
        if (IsType(value, CFStringGetTypeID()))
            return CFRef<CFStringRef>::retain(static_cast<CFStringRef>(value));
        return {};
    case Form::Number:
    case Form::PositionNumber:
    case Form::PositionTotal:
        if (IsType(value, CFNumberGetTypeID()))
            return tagtext::CreateNumberText(static_cast<CFNumberRef>(value));
        return {};
    case Form::Flag:
        if (IsType(value, CFBooleanGetTypeID()))
            return CFRef<CFStringRef>::retain(tagtext::BooleanText(static_cast<CFBooleanRef>(value)));
        return {};
    case Form::Decimal:
        if (IsType(value, CFNumberGetTypeID()))
            return tagtext::CreateDoubleText(static_cast<CFNumberRef>(value), rule.format,
                                             __PRETTY_FUNCTION__);
        return {};
    }
    return {};
}

std::string UTF8(const TagLib::String &s) {
    // The true asks for UTF-8 instead of Latin-1. Bytes of longer UTF-8 characters are never
    // ASCII, so the byte searches for digits and slashes below cannot hit the middle of one.
    return s.to8Bit(true);
}

TagLib::String FromUTF8(const std::string &s) {
    return TagLib::String(s, TagLib::String::UTF8);
}

// new written with the leading zeros of old ("04" after "02").
std::string PadLike(const std::string &digits, const std::string &old) {
    // Padding applies only where the old text is longer and starts with a zero: "5" after "007"
    // becomes "005", while "12" after "02" and "7" after "10" stay as they are.
    if (old.size() <= digits.size() || old.empty() || old[0] != '0') return digits;
    // Text with a sign or a decimal point is returned unpadded, since zeros in front of "-4" would
    // spoil the number.
    for (char c : digits)
        if (c < '0' || c > '9') return digits;
    return std::string(old.size() - digits.size(), '0') + digits;
}

struct Position {
    std::string number; // before the slash
    std::string total;  // after it
    bool hasSlash = false;
};

// Cuts at the first slash: "3/12" gives "3" and "12". The flag tells "3/" from "3", as both have
// an empty total but only the first has a slash to keep when the text is put together again.
Position SplitPosition(const std::string &text) {
    Position p;
    std::string::size_type slash = text.find('/');
    if (slash == std::string::npos) {
        p.number = text;
    } else {
        p.number = text.substr(0, slash);
        p.total = text.substr(slash + 1);
        p.hasSlash = true;
    }
    return p;
}

std::vector<TagLib::String> PresentNames(const FieldAccess &fields, const char *name,
                                         const char *alternative) {
    // Holds the names found in the tag, main name first; empty means that a new field has to be
    // added.
    std::vector<TagLib::String> present;
    if (name && fields.Has(name)) present.emplace_back(name);
    if (alternative && fields.Has(alternative)) present.emplace_back(alternative);
    return present;
}

void ApplyText(const Rule &rule, const std::string *text, FieldAccess &fields) {
    std::vector<TagLib::String> present = PresentNames(fields, rule.name, rule.alternative);
    if (!text) {
        // The fallback field is another key's as well: it stays, and the
        // landing check tells when the value still comes back from it.
        for (const TagLib::String &name : present)
            fields.Remove(name);
        return;
    }
    if (present.empty() && rule.fallback && fields.Has(rule.fallback)) present.emplace_back(rule.fallback);
    if (present.empty()) present.emplace_back(rule.name);
    // All the names present get the value. With both COMMENT and DESCRIPTION in the tag, changing
    // one alone would leave the old text in the other for a reader to find.
    for (const TagLib::String &name : present)
        fields.Set(name, FromUTF8(*text));
}

std::string::size_type LeadingDigits(const std::string &text) {
    // Counts the digits at the start: 4 for "2005-06-05", 0 for "May 2005" and for empty text.
    std::string::size_type n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9')
        ++n;
    return n;
}

// The year: YEAR where the tag has it, and DATE, whose leading year other
// readers take for the year, follows with its month and day kept ("2005-06-05"
// becomes "2006-06-05"). A release date changed in the same save owns DATE;
// a tag with neither field gets YEAR.
void ApplyYear(const AudioMetadata &metadata, const Rule &rule, const std::string *text,
               FieldAccess &fields) {
    if (!text) {
        ApplyText(rule, nullptr, fields);
        // A DATE that holds nothing but the year goes with it.
        if (rule.fallback && fields.Has(rule.fallback) && !metadata.IsValueChanged(kMetadataReleaseDateKey)) {
            const std::string date = UTF8(fields.First(rule.fallback));
            // "2005" is removed, but "2005-06-05" stays because it holds more than the year. An
            // empty DATE stays as well.
            if (!date.empty() && LeadingDigits(date) == date.size()) fields.Remove(rule.fallback);
        }
        return;
    }
    // Looked up before anything is written, since the choices below depend on which fields the tag
    // had at the start.
    const bool hasYear = fields.Has(rule.name);
    if (hasYear) fields.Set(rule.name, FromUTF8(*text));
    const bool hasDate = rule.fallback && fields.Has(rule.fallback);
    if (hasDate && !metadata.IsValueChanged(kMetadataReleaseDateKey)) {
        const std::string date = UTF8(fields.First(rule.fallback));
        const auto oldDigits = LeadingDigits(date), newDigits = LeadingDigits(*text);
        if (oldDigits > 0 && newDigits > 0) {
            // With "2006" for "2005-06-05", the first four characters are swapped and "-06-05" is
            // kept. If the new text is more than digits, such as "2006-07", and there is no YEAR
            // to hold it, DATE takes the whole text, because otherwise "-07" would be lost. With a
            // YEAR field, that one holds the full text and DATE only follows in its digits.
            const std::string updated = hasYear || newDigits == text->size()
                                            ? text->substr(0, newDigits) + date.substr(oldDigits)
                                            : *text;
            if (updated != date) fields.Set(rule.fallback, FromUTF8(updated));
        } else if (!hasYear) {
            // No leading year to swap on one side or the other: DATE is replaced whole when it is
            // the only place for the year, and left alone when YEAR already has it.
            fields.Set(rule.fallback, FromUTF8(*text));
        }
        return;
    }
    // If this save also changed the release date and the tag has a DATE but no YEAR, nothing is
    // written here. The landing check then decides whether that DATE carries the year.
    if (!hasYear && !hasDate) fields.Set(rule.name, FromUTF8(*text));
}

void ApplyPositionNumber(const AudioMetadata &metadata, const Rule &rule, const std::string *text,
                         FieldAccess &fields) {
    std::vector<TagLib::String> present = PresentNames(fields, rule.name, rule.alternative);
    // The matching total row is found through its number field: TRACKNUMBER leads to TRACKTOTAL.
    // The names are compared as text because equal literals need not share an address.
    const Rule *totalRule = nullptr;
    for (const Rule &candidate : Rules())
        if (candidate.form == Form::PositionTotal && candidate.positionName &&
            std::strcmp(candidate.positionName, rule.name) == 0)
            totalRule = &candidate;

    if (!text) {
        std::string total;
        for (const TagLib::String &name : present) {
            Position old = SplitPosition(UTF8(fields.First(name)));
            // Saved before the field is removed. Removing the number of "3/12" leaves TRACKTOTAL
            // with "12", but only if the tag has no such field yet and the object still has an
            // unchanged total. A changed total is written by its own row, which comes later.
            if (old.hasSlash && !old.total.empty()) total = old.total;
            fields.Remove(name);
        }
        // The total stays when only the number went away.
        if (totalRule && !total.empty() && !fields.Has(totalRule->name) &&
            metadata.GetValue(totalRule->key) && !metadata.IsValueChanged(totalRule->key))
            fields.Set(totalRule->name, FromUTF8(total));
        return;
    }
    // A new field gets the number alone; a changed total is not joined to it but gets a field of
    // its own.
    if (present.empty()) {
        fields.Set(rule.name, FromUTF8(*text));
        return;
    }
    for (const TagLib::String &name : present) {
        // Writing 4 over "02/12" gives "04/12". The old total is put back even if it changes in
        // the same save, since the total's row then replaces the part after the slash.
        Position old = SplitPosition(UTF8(fields.First(name)));
        std::string updated = PadLike(*text, old.number);
        if (old.hasSlash) updated += "/" + old.total;
        fields.Set(name, FromUTF8(updated));
    }
}

void ApplyPositionTotal(const Rule &rule, const std::string *text, FieldAccess &fields) {
    std::vector<TagLib::String> positions = PresentNames(fields, rule.positionName, rule.positionAlternative);
    // Becomes true once a place that held the total has been dealt with. A tag may have both a
    // total field and a slash form, and both are updated so that they cannot disagree.
    bool stored = false;
    if (fields.Has(rule.name)) {
        if (text)
            fields.Set(rule.name, FromUTF8(PadLike(*text, UTF8(fields.First(rule.name)))));
        else
            fields.Remove(rule.name);
        stored = true;
    }
    for (const TagLib::String &name : positions) {
        Position old = SplitPosition(UTF8(fields.First(name)));
        // A plain number such as "3" is not turned into "3/12"; the total goes into its own field
        // instead.
        if (!old.hasSlash) continue;
        // Padding follows the old total, not the number: 8 over "04/09" gives "04/08", and 9 over
        // "04/12" gives "04/9". A removed total takes the slash with it, so "04/12" becomes "04".
        if (text)
            fields.Set(name, FromUTF8(old.number + "/" + PadLike(*text, old.total)));
        else
            fields.Set(name, FromUTF8(old.number));
        stored = true;
    }
    if (!stored && text) fields.Set(rule.name, FromUTF8(*text));
}

void ApplyAdditional(const AudioMetadata &metadata, FieldAccess &fields) {
    CFDictionaryRef additional = metadata.GetAdditionalMetadata();
    // Removal comes first and also runs when there is no dictionary, in which case each of these
    // fields goes. Returning before this loop would leave them in the tag. A name that cannot be
    // made into a string is removed too.
    for (const TagLib::String &name : fields.OtherTextFields()) {
        CFRef<CFStringRef> key(tagfields::CreateStringFromTagLibString(name));
        if (!additional || !key || !CFDictionaryContainsKey(additional, key.get())) fields.Remove(name);
    }
    if (!additional) return;
    tagtext::ForEachAdditionalText(additional, __PRETTY_FUNCTION__,
                                   [&fields](const char *name, CFStringRef value) {
                                       TagLib::String field(name, TagLib::String::Latin1);
                                       TagLib::String text = TagLib::StringFromCFString(value);
                                       // An entry as it was read keeps every value of its field.
                                       if (fields.Has(field) && fields.First(field) == text) return;
                                       fields.Set(field, text);
                                   });
}

bool IsEmptyValue(CFTypeRef value) {
    // A missing value, empty text and an empty dictionary all mean that nothing is stored. The
    // number 0 and the flag false are not empty.
    if (!value) return true;
    if (IsType(value, CFStringGetTypeID())) return CFStringGetLength(static_cast<CFStringRef>(value)) == 0;
    if (IsType(value, CFDictionaryGetTypeID()))
        return CFDictionaryGetCount(static_cast<CFDictionaryRef>(value)) == 0;
    return false;
}

const Rule *RuleForKey(CFStringRef key) {
    for (const Rule &rule : Rules())
        if (CFEqual(rule.key, key)) return &rule;
    // Null tells the caller that these tags have no field for the key, which Equivalent relies on
    // for its rule about zero values.
    return nullptr;
}

bool DictionariesEqual(CFDictionaryRef a, CFDictionaryRef b) {
    CFIndex count = CFDictionaryGetCount(a);
    // With equal counts, finding each entry of one dictionary in the other is enough; no second
    // pass the other way is needed.
    if (count != CFDictionaryGetCount(b)) return false;
    std::vector<const void *> keys(static_cast<size_t>(count));
    std::vector<const void *> values(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(a, keys.data(), values.data());
    for (size_t i = 0; i < keys.size(); ++i) {
        const void *other = CFDictionaryGetValue(b, keys[i]);
        if (!other || !CFEqual(values[i], other)) return false;
    }
    return true;
}

bool IsZero(CFTypeRef value) {
    // Booleans and numbers have different CoreFoundation types, so false needs its own test.
    // Anything else, null included, is not zero.
    if (IsType(value, CFBooleanGetTypeID())) return !CFBooleanGetValue(static_cast<CFBooleanRef>(value));
    if (!IsType(value, CFNumberGetTypeID())) return false;
    double number = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &number);
    return number == 0;
}

bool Equivalent(CFStringRef key, CFTypeRef expected, CFTypeRef actual) {
    // Of a key these tags have no field for (the flags and numbers of the
    // MPEG-4 store fields), 0 or false is what a file without it means.
    if (!RuleForKey(key) && IsZero(expected) && !actual) return true;
    const bool expectedEmpty = IsEmptyValue(expected);
    const bool actualEmpty = IsEmptyValue(actual);
    // Clearing a value with empty text matches a field that is gone, but if only one side is empty
    // the value did not land.
    if (expectedEmpty || actualEmpty) return expectedEmpty && actualEmpty;
    if (IsType(expected, CFNumberGetTypeID()) && IsType(actual, CFNumberGetTypeID())) {
        const Rule *rule = RuleForKey(key);
        // Decimals are compared as they are written, because the format rounds them. A track gain
        // of -6.123 is stored as "-6.12 dB" and reads back as -6.12; compared as doubles the two
        // would differ and the save would be refused.
        if (rule && rule->form == Form::Decimal) {
            CFRef<CFStringRef> a = CreateValueText(*rule, expected);
            CFRef<CFStringRef> b = CreateValueText(*rule, actual);
            return a && b && CFEqual(a.get(), b.get());
        }
        double a = 0, b = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(expected), kCFNumberDoubleType, &a);
        CFNumberGetValue(static_cast<CFNumberRef>(actual), kCFNumberDoubleType, &b);
        return a == b;
    }
    // A bare year is stored when a date of that year carries it.
    if (CFEqual(key, kMetadataYearKey) && IsType(expected, CFStringGetTypeID()) &&
        IsType(actual, CFStringGetTypeID())) {
        const std::string year = UTF8(TagLib::StringFromCFString(static_cast<CFStringRef>(expected)));
        const std::string date = UTF8(TagLib::StringFromCFString(static_cast<CFStringRef>(actual)));
        const auto digits = LeadingDigits(year);
        // Expected "2006" matches "2006-06-05". The digit counts must agree as well, so "200" does
        // not match "2006", and a year that is more than digits, such as "2006-06", falls through
        // to the exact comparison.
        if (digits > 0 && digits == year.size() && LeadingDigits(date) == digits &&
            date.compare(0, digits, year) == 0)
            return true;
    }
    if (IsType(expected, CFDictionaryGetTypeID()) && IsType(actual, CFDictionaryGetTypeID()))
        return DictionariesEqual(static_cast<CFDictionaryRef>(expected),
                                 static_cast<CFDictionaryRef>(actual));
    return CFEqual(expected, actual);
}

} // namespace

void ApplyChangedValues(const AudioMetadata &metadata, FieldAccess &fields) {
    for (const Rule &rule : Rules()) {
        // Fields of unchanged keys are left as they are, with their own spelling and padding.
        if (!metadata.IsValueChanged(rule.key)) continue;
        CFRef<CFStringRef> value = CreateValueText(rule, metadata.GetValue(rule.key));
        std::string text;
        if (value) text = UTF8(TagLib::StringFromCFString(value.get()));
        // Null and empty text differ here: null asks the step to remove the field, while empty
        // text is a value that gets written.
        const std::string *textOrNull = value ? &text : nullptr;
        switch (rule.form) {
        case Form::PositionNumber:
            ApplyPositionNumber(metadata, rule, textOrNull, fields);
            break;
        case Form::PositionTotal:
            ApplyPositionTotal(rule, textOrNull, fields);
            break;
        default:
            // The year has the Text form but needs its own step, since its fallback field DATE
            // also belongs to the release date.
            if (CFEqual(rule.key, kMetadataYearKey))
                ApplyYear(metadata, rule, textOrNull, fields);
            else
                ApplyText(rule, textOrNull, fields);
            break;
        }
    }
    if (metadata.IsValueChanged(kMetadataAdditionalMetadataKey)) ApplyAdditional(metadata, fields);
}

bool HasValueChanges(const AudioMetadata &metadata) {
    for (CFStringRef key : KnownKeys())
        if (metadata.IsValueChanged(key)) return true;
    return false;
}

bool HasChanges(const AudioMetadata &metadata) {
    // Picture changes are tracked apart from the values, so a save that only swaps a cover has to
    // be recognised here.
    return metadata.ArePicturesChanged() || HasValueChanges(metadata);
}

void UpdateGenericFields(const AudioMetadata &metadata, TagLib::Tag *tag) {
    // A missing tag is accepted and nothing is done.
    if (!tag) return;
    auto text = [&metadata](CFStringRef key) {
        // A removed value, or one that is not a string, gives an empty string, which clears the
        // field in TagLib.
        CFTypeRef value = metadata.GetValue(key);
        return IsType(value, CFStringGetTypeID())
                   ? TagLib::StringFromCFString(static_cast<CFStringRef>(value))
                   : TagLib::String();
    };
    if (metadata.IsValueChanged(kMetadataTitleKey)) tag->setTitle(text(kMetadataTitleKey));
    if (metadata.IsValueChanged(kMetadataArtistKey)) tag->setArtist(text(kMetadataArtistKey));
    if (metadata.IsValueChanged(kMetadataAlbumTitleKey)) tag->setAlbum(text(kMetadataAlbumTitleKey));
    if (metadata.IsValueChanged(kMetadataCommentKey)) tag->setComment(text(kMetadataCommentKey));
    if (metadata.IsValueChanged(kMetadataGenreKey)) tag->setGenre(text(kMetadataGenreKey));
    // The year is kept as text and has to be parsed. A negative result would turn into a huge
    // unsigned number, so it is raised to 0, which TagLib takes as no year; the track below is
    // treated the same way.
    if (metadata.IsValueChanged(kMetadataYearKey))
        tag->setYear(static_cast<unsigned int>(std::max(0, text(kMetadataYearKey).toInt())));
    if (metadata.IsValueChanged(kMetadataTrackNumberKey)) {
        // Stays 0 when the number was removed or has another type, and so clears the track.
        int track = 0;
        CFTypeRef value = metadata.GetValue(kMetadataTrackNumberKey);
        if (IsType(value, CFNumberGetTypeID()))
            CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &track);
        tag->setTrack(static_cast<unsigned int>(std::max(0, track)));
    }
}

CFStringRef CopyFirstUnstoredKey(const AudioMetadata &metadata, CFDictionaryRef fresh) {
    for (CFStringRef key : KnownKeys()) {
        if (!metadata.IsValueChanged(key)) continue;
        // Without a fresh dictionary each value counts as missing, so only changes that amount to
        // removal, or to zero for a key without a rule, are accepted.
        CFTypeRef actual = fresh ? CFDictionaryGetValue(fresh, key) : nullptr;
        if (!Equivalent(key, metadata.GetValue(key), actual)) {
            // The caller owns the result and has to release it, as RefuseUnlessChangesLand does
            // through its CFRef. Without this retain that release would be one too many.
            CFRetain(key);
            return key;
        }
    }
    return nullptr;
}

CFStringRef CreateUnstoredReason(CFStringRef key) {
    // The caller owns the new string, which has the key itself in place of %@.
    return CFStringCreateWithFormat(kCFAllocatorDefault, nullptr,
                                    CFSTR("The value of “%@” cannot be stored in this file's tags"), key);
}

PicturePool::PicturePool(const AudioMetadata &metadata) : mRemaining(metadata.GetAttachedPictures()) {}

// Looks for a picture with the same type, description and bytes and uses it up, so that two
// identical pictures in a tag need two in the pool. False means that no picture left in the pool
// matches.
bool PicturePool::Take(int type, const TagLib::String &description, const TagLib::ByteVector &data) {
    for (auto it = mRemaining.begin(); it != mRemaining.end(); ++it) {
        const AttachedPicture *picture = *it;
        if (static_cast<int>(picture->GetType()) != type) continue;
        CFStringRef own = picture->GetDescription();
        TagLib::String ownText = own ? TagLib::StringFromCFString(own) : TagLib::String();
        // A picture without a description counts as having an empty one. The second test also
        // covers a null TagLib string against an empty one.
        if (!(ownText == description) && !(ownText.isEmpty() && description.isEmpty())) continue;
        CFDataRef bytes = picture->GetData();
        const auto length = bytes ? static_cast<size_t>(CFDataGetLength(bytes)) : 0;
        // Equal lengths keep the comparison below within both buffers. It is skipped at length 0,
        // where there may be no data object to take a pointer from.
        if (length != data.size()) continue;
        if (length && std::memcmp(CFDataGetBytePtr(bytes), data.data(), length) != 0) continue;
        // The iterator is no longer valid after this, so the search must end here.
        mRemaining.erase(it);
        return true;
    }
    return false;
}

} // namespace vm::tagchanges
