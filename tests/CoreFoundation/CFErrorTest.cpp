// Errors (domain, code, user info and the localized texts) and UUIDs.

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "TestValues.h"

using vmtest::Text;

namespace {

// Takes over a reference the caller owns and releases it on return, so pass it the result of a
// Create or Copy call. A reference that is merely borrowed would be released once too often. Null
// becomes "<null>", which lets a test check for an absent text with a plain string comparison.
std::string Owned(CFStringRef s) {
    CFRef<CFStringRef> held(s);
    return held ? Text(held) : "<null>";
}

// The dictionary's type callbacks retain keys and values, so callers may pass borrowed pointers
// such as num.get(). An empty list still passes a dictionary, not null; the null case is tested
// separately with a direct CFErrorCreate call.
CFRef<CFErrorRef> MakeError(CFIndex code, std::initializer_list<std::pair<CFStringRef, CFTypeRef>> info) {
    CFRef<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks));
    for (auto &[k, v] : info)
        CFDictionarySetValue(dict, k, v);
    CFRef<CFStringRef> domain(vm::CFStringCreateFromUTF8("Corvelle.ErrorDomain.AudioMetadata"));
    return CFRef<CFErrorRef>(CFErrorCreate(nullptr, domain, code, dict));
}

TEST(CFError, KeepsDomainCodeAndACopyOfTheUserInfo) {
    CFRef<CFMutableDictionaryRef> info(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(info, kCFErrorLocalizedDescriptionKey, CFSTR("The file is not valid."));
    CFRef<CFErrorRef> err(CFErrorCreate(nullptr, kCFErrorDomainPOSIX, 22, info));
    CFDictionarySetValue(info, CFSTR("later"), CFSTR("x")); // the error kept its own copy

    // Compares with the literal text, so the string behind the constant is checked as well as its
    // round trip through the error.
    EXPECT_TRUE(CFEqual(CFErrorGetDomain(err), CFSTR("NSPOSIXErrorDomain")));
    EXPECT_EQ(CFErrorGetCode(err), 22);
    CFRef<CFDictionaryRef> kept(CFErrorCopyUserInfo(err));
    // A count of 1 shows that the "later" entry, added after creation, did not reach the error.
    EXPECT_EQ(CFDictionaryGetCount(kept), 1);
    EXPECT_EQ(Owned(CFErrorCopyDescription(err)), "The file is not valid.");

    // An error made without user info answers with an empty dictionary, so callers can look up
    // keys without a null check.
    CFRef<CFErrorRef> bare(CFErrorCreate(nullptr, kCFErrorDomainOSStatus, -50, nullptr));
    CFRef<CFDictionaryRef> none(CFErrorCopyUserInfo(bare));
    ASSERT_TRUE(none);
    EXPECT_EQ(CFDictionaryGetCount(none), 0);
}

TEST(CFError, LocalizedTexts) {
    auto full =
        MakeError(0, {{kCFErrorLocalizedDescriptionKey, CFSTR("The file “a.flac” is not a valid FLAC file.")},
                      {kCFErrorLocalizedFailureReasonKey, CFSTR("Not a FLAC file")},
                      {kCFErrorLocalizedRecoverySuggestionKey,
                       CFSTR("The file's extension may not match the file's type.")}});
    EXPECT_EQ(Owned(CFErrorCopyDescription(full)), "The file “a.flac” is not a valid FLAC file.");
    EXPECT_EQ(Owned(CFErrorCopyFailureReason(full)), "Not a FLAC file");
    EXPECT_EQ(Owned(CFErrorCopyRecoverySuggestion(full)),
              "The file's extension may not match the file's type.");

    // With just a reason given, the description is built around it. The test searches for the
    // reason and leaves the surrounding wording open, while the missing suggestion stays null.
    auto reasonOnly = MakeError(1, {{kCFErrorLocalizedFailureReasonKey, CFSTR("Unable to write metadata")}});
    std::string desc = Owned(CFErrorCopyDescription(reasonOnly));
    EXPECT_NE(desc.find("Unable to write metadata"), std::string::npos);
    EXPECT_EQ(Owned(CFErrorCopyRecoverySuggestion(reasonOnly)), "<null>");

    // With no texts at all, the description falls back to the domain and the code. The domain
    // contains no digit 2, so finding one shows that the code is there.
    auto nothing = MakeError(2, {});
    desc = Owned(CFErrorCopyDescription(nothing));
    EXPECT_NE(desc.find("Corvelle.ErrorDomain.AudioMetadata"), std::string::npos);
    EXPECT_NE(desc.find('2'), std::string::npos);
    EXPECT_EQ(Owned(CFErrorCopyFailureReason(nothing)), "<null>");

    // a non-string value under a text key is not handed out as a string
    int n = 5;
    CFRef<CFNumberRef> num(CFNumberCreate(nullptr, kCFNumberIntType, &n));
    auto odd = MakeError(3, {{kCFErrorLocalizedFailureReasonKey, num.get()}});
    EXPECT_EQ(Owned(CFErrorCopyFailureReason(odd)), "<null>");
}

TEST(CFError, UserInfoHoldsURLAndUnderlyingError) {
    CFRef<CFURLRef> url(CFURLCreateWithString(nullptr, CFSTR("file:///music/a.mp3"), nullptr));
    CFRef<CFErrorRef> inner(CFErrorCreate(nullptr, kCFErrorDomainPOSIX, 2, nullptr));
    auto outer = MakeError(2, {{kCFErrorURLKey, url.get()}, {kCFErrorUnderlyingErrorKey, inner.get()}});
    CFRef<CFDictionaryRef> info(CFErrorCopyUserInfo(outer));
    // The lookup uses the literal key, which pins the text of kCFErrorURLKey. The value is
    // compared by content.
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(info, CFSTR("NSURL")), url));
    // Compares pointers: the user info must hand back the same inner error object, not an equal
    // one.
    EXPECT_EQ(CFDictionaryGetValue(info, CFSTR("NSUnderlyingError")), inner.get());
    // CFCopyDescription gives the debugging form with "Code=2" in it, unlike the localized text
    // from CFErrorCopyDescription.
    CFRef<CFStringRef> desc(CFCopyDescription(outer));
    EXPECT_NE(Text(desc).find("Code=2"), std::string::npos);
}

TEST(CFUUID, RandomVersion4UpperCase) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        CFRef<CFUUIDRef> uuid(CFUUIDCreate(nullptr));
        std::string text = Owned(CFUUIDCreateString(nullptr, uuid));
        ASSERT_EQ(text.size(), 36u) << text;
        for (size_t k = 0; k < text.size(); ++k) {
            // The text is laid out 8-4-4-4-12, which puts the dashes at 8, 13, 18 and 23.
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                EXPECT_EQ(text[k], '-') << text;
            } else {
                // isxdigit also accepts a to f, so the second test is what demands upper case. The
                // casts keep negative char values out of the ctype calls, where they would be
                // undefined.
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(text[k])) &&
                            !std::islower(static_cast<unsigned char>(text[k])))
                    << text;
            }
        }
        // Index 14 opens the third group and holds the version digit. Index 19 opens the fourth
        // group, whose top two bits are 10, leaving 8, 9, A or B.
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        seen.insert(text);
    }
    // A repeated UUID would collapse in the set and leave fewer than 64 entries.
    EXPECT_EQ(seen.size(), 64u);
}

} // namespace
