// Reference counting, the immortal singletons, constant strings, type ids and
// the behaviour of every kind with null arguments.

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.h"

namespace {

// Returns a reference the caller owns: a test must release it or hand it to a CFRef.
CFStringRef Str(const char *utf8) {
    return vm::CFStringCreateFromUTF8(utf8);
}

TEST(CFOwnership, RetainAndReleaseCountReferences) {
    CFStringRef s = Str("abc");
    EXPECT_EQ(CFGetRetainCount(s), 1);
    EXPECT_EQ(CFRetain(s), s);
    EXPECT_EQ(CFGetRetainCount(s), 2);
    CFRelease(s);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    CFRelease(s); // freed here; ASan reports a leak or a double release
}

TEST(CFOwnership, ImmortalObjectsIgnoreRelease) {
    // Shared constants are handed out without ownership, so a stray release must not free them.
    CFTypeRef immortals[] = {kCFNull,          kCFBooleanTrue,         kCFBooleanFalse,
                             CFSTR("Title"),   kCFErrorDomainPOSIX,    kCFErrorURLKey,
                             kCFURLFileExists, CFBundleGetMainBundle()};
    for (CFTypeRef obj : immortals) {
        for (int i = 0; i < 5; ++i)
            CFRelease(obj);
        // Five releases without a retain still leave a large count, so the object is nowhere near
        // the zero that would free it. The retain that follows needs no matching release.
        EXPECT_GT(CFGetRetainCount(obj), 1000);
        EXPECT_EQ(CFRetain(obj), obj);
    }
    EXPECT_EQ(vm::CFStringToStdString(CFSTR("Title")), "Title");
}

TEST(CFOwnership, CFRefAdoptsCopiesMovesAndReleases) {
    CFStringRef raw = Str("held");
    {
        // Construction takes over the reference from Str without retaining, so the count stays 1.
        CFRef<CFStringRef> a(raw);
        EXPECT_EQ(CFGetRetainCount(raw), 1);
        CFRef<CFStringRef> b = a; // copy retains
        EXPECT_EQ(CFGetRetainCount(raw), 2);
        // A move hands over b's reference, so b becomes empty and the count stays 2.
        CFRef<CFStringRef> c = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_EQ(c.get(), raw);
        EXPECT_EQ(CFGetRetainCount(raw), 2);
        c = a; // self-value assignment keeps the count balanced
        EXPECT_EQ(CFGetRetainCount(raw), 2);
        // This extra reference is the one d adopts; without it d and a would both release the same
        // reference.
        CFRetain(raw);
        EXPECT_EQ(CFGetRetainCount(raw), 3);
        CFRef<CFStringRef> d = CFRef<CFStringRef>::adopt(raw);
        // retain adds a reference of its own, taking the count from 3 to 4.
        CFRef<CFStringRef> e = CFRef<CFStringRef>::retain(raw);
        EXPECT_EQ(CFGetRetainCount(raw), 4);
        // release gives up ownership without lowering the count, so out must be released by hand:
        // 4 drops to 3, and the ends of d, c and a take it to 0.
        CFStringRef out = e.release();
        EXPECT_EQ(out, raw);
        CFRelease(out);
    }
    // all references gone: ASan reports a leak if not
}

TEST(CFOwnership, CFRefOutReleasesWhatItHeld) {
    CFRef<CFErrorRef> err(CFErrorCreate(nullptr, kCFErrorDomainPOSIX, 1, nullptr));
    // out() drops the error with code 1 and gives the address of the now null slot. A create
    // function can then write an owned reference there without leaking the old one.
    CFErrorRef *slot = err.out();
    EXPECT_EQ(*slot, nullptr);
    *slot = CFErrorCreate(nullptr, kCFErrorDomainPOSIX, 2, nullptr);
    EXPECT_EQ(CFErrorGetCode(err), 2);
}

TEST(CFOwnership, ReferenceCountsAreAtomic) {
    CFStringRef s = Str("shared");
    std::vector<std::thread> threads;
    // The lambda copies only the pointer, so the test's own reference keeps the string alive while
    // the threads run. They make 8 x 20000 = 160000 balanced pairs, and an increment or decrement
    // lost to a race would leave the count off 1.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([s] {
            for (int i = 0; i < 20000; ++i) {
                CFRetain(s);
                CFRelease(s);
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(CFGetRetainCount(s), 1);
    CFRelease(s);
}

TEST(CFConstants, CFSTRInternsByTextAcrossThreads) {
    EXPECT_EQ(CFSTR("Album"), CFSTR("Album"));
    // A local array has an address different from the literal's, so pointer equality shows that
    // the text is the lookup key.
    const char text[] = "Album";
    EXPECT_EQ(VMCFStringMakeConstant(text), CFSTR("Album"));
    EXPECT_NE(CFSTR("Album"), CFSTR("Artist"));

    // Sized before the threads start, so each writes its own element with no lock and no
    // reallocation. The first request for this key may come from several threads at once, and they
    // must still agree on one object.
    std::vector<CFStringRef> seen(16);
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&seen, t] { seen[t] = VMCFStringMakeConstant("ThreadedKey"); });
    for (auto &t : threads)
        t.join();
    for (CFStringRef s : seen)
        EXPECT_EQ(s, seen[0]);
}

TEST(CFConstants, ExportedKeysHoldTheirTexts) {
    struct Case {
        CFStringRef key;
        const char *text;
    } cases[] = {
        {kCFErrorDomainPOSIX, "NSPOSIXErrorDomain"},
        {kCFErrorDomainOSStatus, "NSOSStatusErrorDomain"},
        {kCFErrorLocalizedDescriptionKey, "NSLocalizedDescription"},
        {kCFErrorLocalizedFailureReasonKey, "NSLocalizedFailureReason"},
        {kCFErrorLocalizedRecoverySuggestionKey, "NSLocalizedRecoverySuggestion"},
        {kCFErrorDescriptionKey, "NSDescription"},
        {kCFErrorUnderlyingErrorKey, "NSUnderlyingError"},
        {kCFErrorURLKey, "NSURL"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(vm::CFStringToStdString(c.key), c.text);
        // Built at run time from the text, so it is a separate object; equality and the hash must
        // come from the characters, or a dictionary would miss an entry stored under the constant.
        CFRef<CFStringRef> same(Str(c.text));
        EXPECT_TRUE(CFEqual(c.key, same)) << c.text;
        EXPECT_EQ(CFHash(c.key), CFHash(same)) << c.text;
    }
}

TEST(CFTypes, EveryKindHasItsOwnTypeID) {
    int one = 1;
    UInt8 byte = 7;
    CFRef<CFStringRef> s(Str("x"));
    CFRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberIntType, &one));
    CFRef<CFDataRef> d(CFDataCreate(nullptr, &byte, 1));
    CFRef<CFArrayRef> a(CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks));
    CFRef<CFDictionaryRef> dict(CFDictionaryCreate(
        nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFRef<CFURLRef> url(CFURLCreateWithString(nullptr, CFSTR("file:///a"), nullptr));
    CFRef<CFErrorRef> err(CFErrorCreate(nullptr, kCFErrorDomainPOSIX, 1, nullptr));
    CFRef<CFUUIDRef> uuid(CFUUIDCreate(nullptr));
    struct Case {
        CFTypeRef obj;
        CFTypeID type;
    } cases[] = {
        {s.get(), CFStringGetTypeID()},         {n.get(), CFNumberGetTypeID()},
        {kCFBooleanTrue, CFBooleanGetTypeID()}, {kCFNull, CFNullGetTypeID()},
        {d.get(), CFDataGetTypeID()},           {a.get(), CFArrayGetTypeID()},
        {dict.get(), CFDictionaryGetTypeID()},
    };
    // A set drops duplicates, so two kinds sharing an id would make it smaller than the 7 table
    // rows plus 3.
    std::set<CFTypeID> ids;
    for (auto &c : cases) {
        EXPECT_EQ(CFGetTypeID(c.obj), c.type);
        ids.insert(c.type);
    }
    // URLs, errors and UUIDs have no type-id call of their own, but a kind apart all the same
    for (CFTypeRef obj : {CFTypeRef(url.get()), CFTypeRef(err.get()), CFTypeRef(uuid.get())})
        ids.insert(CFGetTypeID(obj));
    EXPECT_EQ(ids.size(), std::size(cases) + 3);
    EXPECT_NE(CFGetTypeID(kCFBooleanTrue), CFNumberGetTypeID()); // a boolean is not a number
    // n holds 1 and still does not equal true: the kinds differ, so the values do not matter.
    EXPECT_FALSE(CFEqual(kCFBooleanTrue, n));
}

TEST(CFTypes, DescriptionsOfPlainValues) {
    int eightyNine = 89;
    double half = 1.5;
    CFRef<CFNumberRef> i(CFNumberCreate(nullptr, kCFNumberIntType, &eightyNine));
    CFRef<CFNumberRef> d(CFNumberCreate(nullptr, kCFNumberDoubleType, &half));
    struct Case {
        CFTypeRef obj;
        const char *text;
    } cases[] = {
        {CFSTR("text"), "text"},    {i.get(), "89"}, {d.get(), "1.5"}, {kCFBooleanTrue, "true"},
        {kCFBooleanFalse, "false"},
    };
    for (auto &c : cases) {
        CFRef<CFStringRef> desc(CFCopyDescription(c.obj));
        EXPECT_EQ(vm::CFStringToStdString(desc), c.text);
    }
    EXPECT_EQ(CFCopyDescription(nullptr), nullptr);
}

TEST(CFNullSafety, NullObjectsAnswerNullZeroOrFalse) {
    CFRetain(nullptr);
    CFRelease(nullptr);
    EXPECT_EQ(CFGetRetainCount(nullptr), 0);
    EXPECT_EQ(CFGetTypeID(nullptr), 0u);
    // Null does not equal even itself, so CFEqual cannot be used to ask whether two references are
    // both missing.
    EXPECT_FALSE(CFEqual(nullptr, nullptr));
    EXPECT_FALSE(CFEqual(CFSTR("a"), nullptr));
    EXPECT_EQ(CFHash(nullptr), 0u);

    EXPECT_EQ(CFStringGetLength(nullptr), 0);
    EXPECT_EQ(CFStringCreateWithCString(nullptr, nullptr, kCFStringEncodingUTF8), nullptr);
    EXPECT_EQ(CFStringCreateCopy(nullptr, nullptr), nullptr);
    EXPECT_EQ(CFStringCreateWithFormat(nullptr, nullptr, nullptr), nullptr);
    char buf[8];
    EXPECT_FALSE(CFStringGetCString(nullptr, buf, sizeof buf, kCFStringEncodingUTF8));
    EXPECT_EQ(CFStringGetCStringPtr(nullptr, kCFStringEncodingUTF8), nullptr);
    EXPECT_EQ(CFStringGetIntValue(nullptr), 0);
    EXPECT_EQ(CFStringGetDoubleValue(nullptr), 0.0);
    // Failure is kCFNotFound because location 0 would be a valid match at the start.
    EXPECT_EQ(CFStringFind(nullptr, CFSTR("a"), 0).location, kCFNotFound);
    EXPECT_FALSE(CFStringHasPrefix(nullptr, CFSTR("a")));
    // Calls without a result, like this one, pass by returning at all.
    CFStringAppend(nullptr, CFSTR("a"));

    int value = 0;
    EXPECT_FALSE(CFNumberGetValue(nullptr, kCFNumberIntType, &value));
    // There is no value to read, so nothing is created instead of a number holding 0.
    EXPECT_EQ(CFNumberCreate(nullptr, kCFNumberIntType, nullptr), nullptr);
    EXPECT_FALSE(CFBooleanGetValue(nullptr));

    EXPECT_EQ(CFDataGetLength(nullptr), 0);
    EXPECT_EQ(CFDataGetBytePtr(nullptr), nullptr);

    EXPECT_EQ(CFArrayGetCount(nullptr), 0);
    EXPECT_EQ(CFArrayGetValueAtIndex(nullptr, 0), nullptr);
    EXPECT_EQ(CFArrayCreateCopy(nullptr, nullptr), nullptr);
    CFArrayAppendValue(nullptr, CFSTR("a"));

    EXPECT_EQ(CFDictionaryGetCount(nullptr), 0);
    EXPECT_EQ(CFDictionaryGetValue(nullptr, CFSTR("a")), nullptr);
    EXPECT_FALSE(CFDictionaryContainsKey(nullptr, CFSTR("a")));
    CFDictionarySetValue(nullptr, CFSTR("a"), CFSTR("b"));
    CFDictionaryGetKeysAndValues(nullptr, nullptr, nullptr);

    EXPECT_EQ(CFURLCreateWithString(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(CFURLCreateWithFileSystemPath(nullptr, nullptr, kCFURLPOSIXPathStyle, false), nullptr);
    EXPECT_EQ(CFURLCopyScheme(nullptr), nullptr);
    EXPECT_EQ(CFURLCopyPathExtension(nullptr), nullptr);
    EXPECT_EQ(CFURLGetString(nullptr), nullptr);
    UInt8 path[8];
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(nullptr, true, path, sizeof path));

    EXPECT_EQ(CFErrorGetDomain(nullptr), nullptr);
    EXPECT_EQ(CFErrorGetCode(nullptr), 0);
    EXPECT_EQ(CFErrorCopyDescription(nullptr), nullptr);
    EXPECT_EQ(CFErrorCreate(nullptr, nullptr, 1, nullptr), nullptr);
    EXPECT_EQ(CFUUIDCreateString(nullptr, nullptr), nullptr);
    EXPECT_EQ(CFPropertyListCreateWithData(nullptr, nullptr, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(CFPropertyListCreateData(nullptr, nullptr, kCFPropertyListXMLFormat_v1_0, 0, nullptr), nullptr);

    // Starts with text so that a failed conversion that cleared or wrote the output would show.
    std::string out = "untouched";
    EXPECT_FALSE(vm::CFStringToUTF8(nullptr, out));
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(vm::CFStringToStdString(nullptr), "");
}

TEST(CFNullSafety, AnObjectOfTheWrongKindIsRefused) {
    int one = 1;
    CFRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberIntType, &one));
    // The cast defeats the static type, so the refusal has to come from the kind recorded in the
    // object itself.
    auto asString = reinterpret_cast<CFStringRef>(n.get());
    EXPECT_EQ(CFStringGetLength(asString), 0);
    EXPECT_EQ(CFStringCreateCopy(nullptr, asString), nullptr);
    EXPECT_EQ(CFDictionaryGetCount(reinterpret_cast<CFDictionaryRef>(n.get())), 0);
    // CFNumberRef points to const, so the const is removed first and the pointer type changed
    // after.
    CFArrayAppendValue(reinterpret_cast<CFMutableArrayRef>(const_cast<CFNumberObject *>(n.get())),
                       CFSTR("a"));
    // The refused calls leave the number's count as it was; a copy made by retaining would show as
    // 2.
    EXPECT_EQ(CFGetRetainCount(n), 1);
}

TEST(CFBundle, LocalizedStringAnswersTheDefaultOrTheKey) {
    CFBundleRef main = CFBundleGetMainBundle();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main, CFBundleGetMainBundle());
    // With no translation found, the answer is the default text when one is given, else the key
    // itself, and null when both are null.
    CFRef<CFStringRef> text(
        CFBundleCopyLocalizedString(main, CFSTR("Key text"), CFSTR("Default text"), nullptr));
    EXPECT_EQ(vm::CFStringToStdString(text), "Default text");
    CFRef<CFStringRef> key(CFBundleCopyLocalizedString(main, CFSTR("Key text"), nullptr, nullptr));
    EXPECT_EQ(vm::CFStringToStdString(key), "Key text");
    EXPECT_EQ(CFBundleCopyLocalizedString(main, nullptr, nullptr, nullptr), nullptr);

    // a mutable value is copied: changing it later does not change the answer
    CFRef<CFMutableStringRef> value(CFStringCreateMutable(nullptr, 0));
    CFStringAppend(value, CFSTR("before"));
    CFRef<CFStringRef> copy(CFBundleCopyLocalizedString(main, CFSTR("k"), value, nullptr));
    CFStringAppend(value, CFSTR(" after"));
    EXPECT_EQ(vm::CFStringToStdString(copy), "before");
}

} // namespace
