// Every settable key on one small file of each writable format: set (or
// remove) it, save, then read the file back through a fresh engine object and
// through mutagen. Each change either lands in both or the save answers false
// with an error and leaves the file byte-identical.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "EngineSaveSupport.h"

namespace {

namespace fs = std::filesystem;

// The kind decides three things together: how NewValue builds the value, how SameValue compares it
// after the save, and what Tokens looks for in mutagen's output. A new kind needs thought in all
// three, since Tokens has a default branch that would take it silently.
enum class Kind { Text, Integer, Real, Boolean, TextList, Fields };

// The defaults let a table row give just what its kind uses; a Boolean row needs nothing but the
// key. The key is held as the address of the engine's constant, so its value is read at use and
// not when the table is built.
struct KeyCase {
    KeyCase(const CFStringRef *key_, Kind kind_, std::string text_ = {}, int number_ = 0,
            std::vector<std::string> also_ = {})
        : key(key_), kind(kind_), text(std::move(text_)), number(number_), also(std::move(also_)) {}
    const CFStringRef *key;
    Kind kind;
    std::string text;              // Text, Real (its text), TextList (first item), Fields (the added value)
    // Tokens takes the number 1 for a yes flag, so a key that holds a plain count should be given
    // another number.
    int number = 0;                // Integer
    std::vector<std::string> also; // more items of a TextList
};

// Values that differ from every fixture's and that mutagen shows as text.
const std::vector<KeyCase> &SettableKeys() {
    // Built once and kept, because the test stores pointers to its elements. The Real texts are
    // exact in binary (0.875 is 7/8, 0.9375 is 15/16), so they come back without rounding noise.
    // Their text is also what is searched for in mutagen's output.
    static const std::vector<KeyCase> keys = {
        {&kMetadataTitleKey, Kind::Text, "Edited Title ü"},
        {&kMetadataAlbumTitleKey, Kind::Text, "Edited Album Title ü"},
        {&kMetadataArtistKey, Kind::Text, "Edited Artist ü"},
        {&kMetadataAlbumArtistKey, Kind::Text, "Edited Album Artist ü"},
        {&kMetadataGenreKey, Kind::Text, "Edited Genre ü"},
        {&kMetadataComposerKey, Kind::Text, "Edited Composer ü"},
        {&kMetadataReleaseDateKey, Kind::Text, "2011-07-23"},
        {&kMetadataPurchaseDateKey, Kind::Text, "2012-03-04T05:06:07Z"},
        {&kMetadataCompilationKey, Kind::Boolean},
        {&kMetadataTrackNumberKey, Kind::Integer, "", 7},
        {&kMetadataTrackTotalKey, Kind::Integer, "", 13},
        {&kMetadataDiscNumberKey, Kind::Integer, "", 4},
        {&kMetadataDiscTotalKey, Kind::Integer, "", 5},
        {&kMetadataLyricsKey, Kind::Text, "Edited Lyrics ü"},
        {&kMetadataBPMKey, Kind::Integer, "", 137},
        {&kMetadataRatingKey, Kind::Integer, "", 196},
        {&kMetadataCommentKey, Kind::Text, "Edited Comment ü"},
        {&kMetadataISRCKey, Kind::Text, "USVM12300042"},
        {&kMetadataMCNKey, Kind::Text, "0123456789012"},
        {&kMetadataMusicBrainzReleaseIDKey, Kind::Text, "6f1c9a3e-0000-4000-8000-00000000a001"},
        {&kMetadataMusicBrainzRecordingIDKey, Kind::Text, "6f1c9a3e-0000-4000-8000-00000000b002"},
        {&kMetadataTitleSortOrderKey, Kind::Text, "Edited Title Sort ü"},
        {&kMetadataAlbumTitleSortOrderKey, Kind::Text, "Edited Album Title Sort ü"},
        {&kMetadataArtistSortOrderKey, Kind::Text, "Edited Artist Sort ü"},
        {&kMetadataAlbumArtistSortOrderKey, Kind::Text, "Edited Album Artist Sort ü"},
        {&kMetadataComposerSortOrderKey, Kind::Text, "Edited Composer Sort ü"},
        {&kMetadataGroupingKey, Kind::Text, "Edited Grouping ü"},
        {&kMetadataAdditionalMetadataKey, Kind::Fields, "Edited field ü"},
        {&kReplayGainReferenceLoudnessKey, Kind::Real, "89.5"},
        {&kReplayGainTrackGainKey, Kind::Real, "-3.25"},
        {&kReplayGainTrackPeakKey, Kind::Real, "0.875"},
        {&kReplayGainAlbumGainKey, Kind::Real, "-4.75"},
        {&kReplayGainAlbumPeakKey, Kind::Real, "0.9375"},
        {&kiTunMOVIActorsKey, Kind::TextList, "Edited Actor ü", 0, {"Second Actor"}},
        {&kiTunMOVIDirectorsKey, Kind::TextList, "Edited Director ü", 0, {"Second Director"}},
        {&kiTunMOVICodirectorsKey, Kind::TextList, "Edited Codirector ü", 0, {"Second Codirector"}},
        {&kiTunMOVIProducersKey, Kind::TextList, "Edited Producer ü", 0, {"Second Producer"}},
        {&kiTunMOVIScreenwritersKey, Kind::TextList, "Edited Screenwriter ü", 0, {"Second Screenwriter"}},
        {&kiTunMOVIStudioKey, Kind::Text, "Edited Studio ü"},
        {&kiTunMOVICopyWarningKey, Kind::Text, "Edited Copy Warning ü"},
        {&kiTunMOVIRatingKey, Kind::Text, "mpaa|PG-13|300|"},
        {&kiTunMOVIHdVideoKey, Kind::Integer, "", 1},
        {&kMetadataYearKey, Kind::Text, "1999"},
        {&kMetadataDescriptionKey, Kind::Text, "Edited Long Description ü"},
        {&kMetadataShortDescriptionKey, Kind::Text, "Edited Short Description ü"},
        {&kMetadataCopyrightKey, Kind::Text, "Edited Copyright ü"},
        {&kMetadataMediaTypeKey, Kind::Integer, "", 10},
        {&kMetadataTVShowKey, Kind::Text, "Edited TV Show ü"},
        {&kMetadataTVShowNetworkKey, Kind::Text, "Edited Network ü"},
        {&kMetadataEpisodeNumberKey, Kind::Text, "S19E37"},
        {&kMetadataTVEpisodeKey, Kind::Integer, "", 37},
        {&kMetadataTVSeasonKey, Kind::Integer, "", 19},
        {&kMetadataPodcastURLKey, Kind::Text, "http://feed.example/edited"},
        {&kMetadataPodcastIdentifierKey, Kind::Text, "edited-podcast-id"},
        {&kMetadataIsPodcastKey, Kind::Integer, "", 1},
        {&kMetadataIsiTunesUKey, Kind::Integer, "", 1},
    };
    return keys;
}

const char *const kAddedField = "VMEDITFIELD";

// Returns a reference the caller owns. The current value may be null; it matters for two kinds,
// Boolean and Fields, whose new value depends on what the file holds.
CFRef<CFTypeRef> NewValue(const KeyCase &c, CFTypeRef current) {
    switch (c.kind) {
    case Kind::Text:
        // The string from Str is a temporary, so the result takes a reference of its own before
        // that one is released.
        return CFRef<CFTypeRef>::retain(es::Str(c.text).get());
    case Kind::Integer:
        return CFRef<CFTypeRef>::adopt(CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &c.number));
    case Kind::Real: {
        const double d = std::stod(c.text);
        return CFRef<CFTypeRef>::adopt(CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &d));
    }
    case Kind::Boolean: {
        // The opposite of the present value is set, so that the save has something to change: true
        // becomes false, and false, a missing value or one of another type becomes true.
        const bool wasTrue = current && CFGetTypeID(current) == CFBooleanGetTypeID() &&
                             CFBooleanGetValue(static_cast<CFBooleanRef>(current));
        return CFRef<CFTypeRef>::retain(wasTrue ? kCFBooleanFalse : kCFBooleanTrue);
    }
    case Kind::TextList: {
        // The items own the strings while refs holds bare pointers to them. The items must live
        // until the array is made, as its callbacks then retain each string.
        std::vector<CFRef<CFStringRef>> items = {es::Str(c.text)};
        for (const std::string &more : c.also)
            items.push_back(es::Str(more));
        std::vector<const void *> refs;
        for (const auto &item : items)
            refs.push_back(item.get());
        return CFRef<CFTypeRef>::adopt(CFArrayCreate(
            kCFAllocatorDefault, refs.data(), static_cast<CFIndex>(refs.size()), &kCFTypeArrayCallBacks));
    }
    case Kind::Fields: {
        // The fields the file has, and one more.
        CFMutableDictionaryRef fields = CFDictionaryCreateMutable(
            kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        // The fields already there go in too, so that the save is not asked to drop them. The test
        // later counts a value that vanished without a successor as lost.
        if (current && CFGetTypeID(current) == CFDictionaryGetTypeID()) {
            auto had = static_cast<CFDictionaryRef>(current);
            std::vector<const void *> keys(CFDictionaryGetCount(had)), values(keys.size());
            CFDictionaryGetKeysAndValues(had, keys.data(), values.data());
            for (size_t i = 0; i < keys.size(); ++i)
                CFDictionarySetValue(fields, keys[i], values[i]);
        }
        // The dictionary retains key and value, so both temporaries may go at the end of the
        // statement.
        CFDictionarySetValue(fields, es::Str(kAddedField), es::Str(c.text));
        return CFRef<CFTypeRef>::adopt(fields);
    }
    }
    return {};
}

// Whether the value read back is the value set.
bool SameValue(const KeyCase &c, CFTypeRef set, CFTypeRef got) {
    // A null value here means the save answered true but the key reads as absent.
    if (!got) return false;
    if (c.kind == Kind::Integer || c.kind == Kind::Real) {
        if (CFGetTypeID(got) != CFNumberGetTypeID()) return false;
        double a = 0, b = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(set), kCFNumberDoubleType, &a);
        CFNumberGetValue(static_cast<CFNumberRef>(got), kCFNumberDoubleType, &b);
        // The tolerance is relative above 1 and absolute below it: 89.5 may be off by 0.0000895
        // and 0.875 by 0.000001. Neighbouring whole numbers are still told apart, since 137 allows
        // a difference of just 0.000137.
        return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(a));
    }
    if (c.kind == Kind::Fields) {
        // Field names may come back in another case.
        if (CFGetTypeID(got) != CFDictionaryGetTypeID()) return false;
        auto fields = static_cast<CFDictionaryRef>(got);
        const CFIndex count = CFDictionaryGetCount(fields);
        // Comparing the counts catches a field lost or added beside the new one: two fields before
        // the edit must read back as three. The other fields' values are not compared here.
        if (count != CFDictionaryGetCount(static_cast<CFDictionaryRef>(set))) return false;
        std::vector<const void *> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
        CFDictionaryGetKeysAndValues(fields, keys.data(), values.data());
        for (CFIndex i = 0; i < count; ++i) {
            CFStringRef name = static_cast<CFStringRef>(keys[static_cast<size_t>(i)]);
            // The entries are walked one by one because a lookup by key would miss a name that
            // came back in another case.
            if (CFStringCompare(name, es::Str(kAddedField), kCFCompareCaseInsensitive) == kCFCompareEqualTo)
                return CFEqual(values[static_cast<size_t>(i)], es::Str(c.text));
        }
        return false;
    }
    // Text, booleans and lists are compared by content; a list must also keep the order of its
    // items.
    return CFEqual(set, got);
}

// Texts of which one must appear in a value mutagen reads after the save.
// The flags (1: yes) land as any non-zero number.
const char *const kNonZero = "<non-zero>";

// The number of tokens carries meaning for SomeLineHolds: one may appear anywhere in a value,
// several are alternatives of which one must be the whole value.
std::vector<std::string> Tokens(const KeyCase &c, CFTypeRef set) {
    switch (c.kind) {
    case Kind::Integer:
        // A bare "1" as the single token would be found in "10" or "2011" and prove nothing, so
        // the flag gets two alternatives that are matched whole.
        if (c.number == 1) return {kNonZero, "True"};
        return {std::to_string(c.number)};
    case Kind::Boolean:
        if (CFBooleanGetValue(static_cast<CFBooleanRef>(set))) return {"1", "True", "true", "yes"};
        return {"0", "False", "false", "no"};
    default:
        // For a list this is its first item alone; SameValue has compared the full list by then.
        return {c.text};
    }
}

// Digits only, with at least one that is not 0: "1" and "007" pass, while "", "00", "-1" and "1.0"
// do not.
bool IsNonZeroNumber(const std::string &text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    return text.find_first_not_of('0') != std::string::npos;
}

// A value holds a token when it contains it; yes/no tokens (several) must be
// the whole value.
bool SomeLineHolds(const std::vector<std::string> &lines, const std::vector<std::string> &tokens) {
    // Matching a part suits numbers stored in pairs, as 7 is found in "7/13", but for yes and no
    // it would take the "0" in "10" for a no.
    const bool whole = tokens.size() > 1;
    for (const std::string &line : lines) {
        // Cut at the first "=", so a value may contain more of them: "vorbis:grouping=a=b" gives
        // "a=b".
        const size_t eq = line.find('=');
        const std::string value = eq == std::string::npos ? line : line.substr(eq + 1);
        for (const std::string &token : tokens) {
            // The non-zero mark is no text to search for; it hands the value to IsNonZeroNumber.
            // With the tokens for a flag, "1" passes through the mark and "True" through the
            // second token.
            if (token == kNonZero ? IsNonZeroNumber(value)
                : whole           ? value == token
                                  : value.find(token) != std::string::npos)
                return true;
        }
    }
    return false;
}

std::string Join(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &line : lines)
        out += "\n    " + line.substr(0, 200);
    return out.empty() ? " (none)" : out;
}

// One change that was saved, kept so that mutagen can read all the files in a single run at the
// end.
struct Attempt {
    std::string key;
    fs::path file;
    bool saved = false;
    std::vector<std::string> tokens; // empty: a removal; several: yes/no values
};

class KeyMatrix : public ::testing::TestWithParam<const char *> {};

// Works in two rounds. First each change is made on its own copy and read back through the engine;
// then one mutagen run reads the saved copies and each is compared with a baseline.
TEST_P(KeyMatrix, EverySetOrRemovalLandsOrTheSaveAnswersFalse) {
    const fs::path fixture = vmtest::FixturePath(GetParam());
    vmtest::TempDir dir;
    const fs::path original = dir.copy(fixture, std::string("original") + fixture.extension().string());
    // Every copy comes from the same fixture, so these bytes are the reference for each refused
    // save.
    const std::vector<unsigned char> originalBytes = vmtest::ReadFileBytes(original);
    std::vector<Attempt> attempts;
    int copies = 0;

    // Saves one change on a fresh copy; checks a refusal and the engine's read-back.
    auto attempt = [&](const KeyCase &c, bool remove) {
        const std::string keyText = vm::CFStringToStdString(*c.key);
        SCOPED_TRACE(std::string(remove ? "remove " : "set ") + keyText);
        // The counter keeps the names apart, since all copies stay in the folder until mutagen has
        // read them.
        const fs::path file = dir.copy(fixture, (remove ? "remove-" : "set-") + std::to_string(++copies) +
                                                    fixture.extension().string());
        auto metadata = es::Open(file);
        // Inside the lambda a failed assertion ends this attempt alone, and the loops go on with
        // the next key.
        ASSERT_TRUE(metadata);
        // A null value is what asks the engine for a removal.
        CFRef<CFTypeRef> value = remove ? CFRef<CFTypeRef>() : NewValue(c, metadata->GetValue(*c.key));
        metadata->SetValue(*c.key, value.get());
        std::string why;
        // The save happens inside this initializer. The tokens stay empty for now and are filled
        // in below for a set.
        Attempt a{keyText, file, es::Write(*metadata, why), {}};
        // The object that saved is dropped before the file is looked at again.
        metadata.reset();
        // A refusal is an accepted outcome if it gives a reason and leaves the bytes alone. It is
        // logged and returns before the attempt is recorded, so mutagen is not asked about it.
        if (!a.saved) {
            EXPECT_FALSE(why.empty()) << "a refused save without an error";
            EXPECT_EQ(vmtest::ReadFileBytes(file), originalBytes) << "a refused save changed the file";
            std::cerr << GetParam() << ": " << (remove ? "removal of " : "") << keyText << " refused: " << why
                      << "\n";
            return;
        }
        // The object that saved would hold the new value in memory anyway; a second one shows what
        // reached the file.
        auto fresh = es::Open(file);
        ASSERT_TRUE(fresh) << "the saved file no longer reads";
        // The value is borrowed from the fresh object, which stays alive until the end of the
        // lambda.
        CFTypeRef got = fresh->GetValue(*c.key);
        if (remove) {
            EXPECT_EQ(got, nullptr) << GetParam() << ": removal of " << keyText
                                    << " answered true, read back: " << es::Describe(got);
        } else {
            EXPECT_TRUE(SameValue(c, value.get(), got))
                << GetParam() << ": " << keyText << " set to " << es::Describe(value.get())
                << " answered true, read back: " << es::Describe(got);
            // Filled for a set alone, as empty tokens mark a removal in the comparison below.
            a.tokens = Tokens(c, value.get());
        }
        attempts.push_back(a);
    };

    {
        auto metadata = es::Open(original);
        ASSERT_TRUE(metadata);
        ASSERT_TRUE(es::FormatIsWritable(*metadata));
        // Keys the fixture holds, noted before any change. Removing an absent key would take
        // nothing away from mutagen's values and so fail the later check.
        std::vector<const KeyCase *> present;
        for (const KeyCase &c : SettableKeys())
            if (metadata->GetValue(*c.key)) present.push_back(&c);
        metadata.reset();
        for (const KeyCase &c : SettableKeys())
            attempt(c, false);
        for (const KeyCase *c : present)
            attempt(*c, true);
    }

    // What mutagen reads: a set value shows up among the values that changed,
    // a removal takes something away. The baseline is the file saved with no
    // change, so that what such a save alone alters is not taken for the key's
    // doing (the corpus test reports that).
    fs::path baseline = dir.copy(fixture, std::string("unchanged") + fixture.extension().string());
    {
        auto metadata = es::Open(baseline);
        ASSERT_TRUE(metadata);
        std::string why;
        // If even a save with no change is refused, the untouched copy serves as the baseline.
        if (!es::Write(*metadata, why)) baseline = original;
    }
    // The baseline goes first, so the values of attempt i stand at i + 1.
    std::vector<fs::path> files = {baseline};
    for (const Attempt &a : attempts)
        files.push_back(a.file);
    const auto values = es::MutagenValues(files);
    for (size_t i = 0; i < attempts.size(); ++i) {
        const Attempt &a = attempts[i];
        const auto &after = values[i + 1];
        if (a.tokens.empty()) {
            // A removal must make at least one baseline line disappear; which line it was is not
            // checked.
            const auto gone = es::Missing(values[0], after);
            EXPECT_FALSE(gone.empty())
                << GetParam() << ": removal of " << a.key << " answered true, mutagen reads the same values";
        } else {
            // A changed value counts on both sides. If "vorbis:title=Old" becomes
            // "vorbis:title=New", the new line is in added and the old one in gone.
            const auto added = es::Missing(after, values[0]);
            const auto gone = es::Missing(values[0], after);
            EXPECT_TRUE(SomeLineHolds(added, a.tokens))
                << GetParam() << ": " << a.key << " set (answered true), mutagen shows no \"" << a.tokens[0]
                << "\"; values changed:" << Join(added) << "\n  values gone:" << Join(gone);
            // A value goes only where a new one takes its place.
            std::set<std::string> fields;
            // Collects the part before the "=", here "vorbis:title", for each line that is new.
            for (const std::string &line : added)
                fields.insert(line.substr(0, line.find('=')));
            std::vector<std::string> lost;
            // The old title is thus excused by the new one, whereas a vanished "vorbis:artist=X"
            // with no new artist line is lost and fails the test.
            for (const std::string &line : gone)
                if (!fields.count(line.substr(0, line.find('=')))) lost.push_back(line);
            EXPECT_TRUE(lost.empty())
                << GetParam() << ": " << a.key << " set, other values gone:" << Join(lost);
        }
    }
}

// One small file per writable format.
INSTANTIATE_TEST_SUITE_P(Formats, KeyMatrix,
                         ::testing::Values("sample.mp3", "sample.wav", "sample.aiff", "sample.tta",
                                           "sample.flac", "sample.ogg", "sample-flac.oga", "sample.spx",
                                           "sample.wv", "sample.mpc", "sample.ape", "sample.m4a"),
                         vmtest::NameOfText());

} // namespace
