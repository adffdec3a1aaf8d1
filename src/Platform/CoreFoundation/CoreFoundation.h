#pragma once

// Reference-counted value objects with CoreFoundation's names and ownership
// rules: Create/Copy functions hand out a reference the caller releases, Get
// functions hand out a borrowed one. Strings hold UTF-16 code units.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Export.h"

typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFHashCode;
typedef unsigned long CFOptionFlags;
typedef bool Boolean;
typedef uint8_t UInt8;
typedef uint16_t UniChar;
typedef int32_t SInt32;
typedef uint32_t UInt32;
typedef int64_t SInt64;

struct CFRange {
    CFIndex location;
    CFIndex length;
};
inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
    return CFRange{location, length};
}
enum : CFIndex { kCFNotFound = -1 };

// Opaque object kinds; every one derives from one counted base.
struct CFObject;
struct CFStringObject;
struct CFNumberObject;
struct CFBooleanObject;
struct CFNullObject;
struct CFDataObject;
struct CFArrayObject;
struct CFDictionaryObject;
struct CFURLObject;
struct CFErrorObject;
struct CFUUIDObject;
struct CFBundleObject;
struct CFAllocatorObject;

typedef const void *CFTypeRef;
typedef const CFStringObject *CFStringRef;
typedef CFStringObject *CFMutableStringRef;
typedef const CFNumberObject *CFNumberRef;
typedef const CFBooleanObject *CFBooleanRef;
typedef const CFNullObject *CFNullRef;
typedef const CFDataObject *CFDataRef;
typedef const CFArrayObject *CFArrayRef;
typedef CFArrayObject *CFMutableArrayRef;
typedef const CFDictionaryObject *CFDictionaryRef;
typedef CFDictionaryObject *CFMutableDictionaryRef;
typedef const CFURLObject *CFURLRef;
typedef CFErrorObject *CFErrorRef;
typedef const CFUUIDObject *CFUUIDRef;
typedef CFBundleObject *CFBundleRef;
typedef const CFAllocatorObject *CFAllocatorRef;
typedef CFTypeRef CFPropertyListRef;

#define kCFAllocatorDefault (static_cast<CFAllocatorRef>(nullptr))

// ---- Any object -------------------------------------------------------------
VM_EXPORT CFTypeRef CFRetain(CFTypeRef cf);
VM_EXPORT void CFRelease(CFTypeRef cf);
VM_EXPORT CFIndex CFGetRetainCount(CFTypeRef cf);
VM_EXPORT CFTypeID CFGetTypeID(CFTypeRef cf);
VM_EXPORT Boolean CFEqual(CFTypeRef a, CFTypeRef b);
VM_EXPORT CFHashCode CFHash(CFTypeRef cf);
// A text describing the object: a string's own text, a number's value.
VM_EXPORT CFStringRef CFCopyDescription(CFTypeRef cf);

VM_EXPORT CFTypeID CFStringGetTypeID();
VM_EXPORT CFTypeID CFNumberGetTypeID();
VM_EXPORT CFTypeID CFBooleanGetTypeID();
VM_EXPORT CFTypeID CFNullGetTypeID();
VM_EXPORT CFTypeID CFDataGetTypeID();
VM_EXPORT CFTypeID CFArrayGetTypeID();
VM_EXPORT CFTypeID CFDictionaryGetTypeID();

// ---- Strings ----------------------------------------------------------------
typedef UInt32 CFStringEncoding;
enum : CFStringEncoding {
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUTF8 = 0x08000100,
};

typedef CFIndex CFComparisonResult;
enum : CFComparisonResult { kCFCompareLessThan = -1, kCFCompareEqualTo = 0, kCFCompareGreaterThan = 1 };
enum : CFOptionFlags {
    kCFCompareCaseInsensitive = 1,
    kCFCompareBackwards = 4,
};

// An immortal string for a literal; CFRelease of it does nothing.
VM_EXPORT CFStringRef VMCFStringMakeConstant(const char *utf8);
#define CFSTR(literal) VMCFStringMakeConstant("" literal "")

// Null when the bytes are not valid in the encoding.
VM_EXPORT CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char *cStr,
                                                CFStringEncoding encoding);
VM_EXPORT CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8 *bytes, CFIndex numBytes,
                                              CFStringEncoding encoding, Boolean isExternalRepresentation);
VM_EXPORT CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar *chars,
                                                   CFIndex numChars);
VM_EXPORT CFStringRef CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef str);
// printf conversions plus "%@" (the object's description; "(null)" for null).
VM_EXPORT CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc, CFDictionaryRef formatOptions,
                                               CFStringRef format, ...);
VM_EXPORT CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef alloc,
                                                           CFDictionaryRef formatOptions, CFStringRef format,
                                                           va_list arguments);
VM_EXPORT CFStringRef CFStringCreateWithSubstring(CFAllocatorRef alloc, CFStringRef str, CFRange range);
VM_EXPORT CFMutableStringRef CFStringCreateMutable(CFAllocatorRef alloc, CFIndex maxLength);
VM_EXPORT CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef alloc, CFIndex maxLength,
                                                       CFStringRef str);
VM_EXPORT void CFStringAppend(CFMutableStringRef str, CFStringRef appended);

// Length in UTF-16 code units.
VM_EXPORT CFIndex CFStringGetLength(CFStringRef str);
VM_EXPORT CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
// Converts the characters of range; stops at the first character that has no
// form in the encoding (when lossByte is 0) or that does not fit in the buffer.
// With a null buffer it only measures. Answers the number of characters
// converted; usedBufLen receives the bytes written (or needed).
VM_EXPORT CFIndex CFStringGetBytes(CFStringRef str, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                                   Boolean isExternalRepresentation, UInt8 *buffer, CFIndex maxBufLen,
                                   CFIndex *usedBufLen);
// NUL-terminated text; false when it does not fit or cannot be converted.
VM_EXPORT Boolean CFStringGetCString(CFStringRef str, char *buffer, CFIndex bufferSize,
                                     CFStringEncoding encoding);
// May answer null; callers then use CFStringGetCString.
VM_EXPORT const char *CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding);
VM_EXPORT CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFOptionFlags options);
VM_EXPORT Boolean CFStringHasPrefix(CFStringRef str, CFStringRef prefix);
// The range of the first (or, with kCFCompareBackwards, the last) occurrence; {kCFNotFound, 0} when none.
VM_EXPORT CFRange CFStringFind(CFStringRef str, CFStringRef find, CFOptionFlags options);
// The integer at the start of the text (after white space, with a sign); 0 when none.
VM_EXPORT SInt32 CFStringGetIntValue(CFStringRef str);
// The decimal number at the start of the text; 0.0 when none.
VM_EXPORT double CFStringGetDoubleValue(CFStringRef str);

// ---- Numbers and booleans ---------------------------------------------------
typedef CFIndex CFNumberType;
enum : CFNumberType {
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14,
    kCFNumberMaxType = 14,
};
VM_EXPORT CFNumberRef CFNumberCreate(CFAllocatorRef alloc, CFNumberType theType, const void *valuePtr);
VM_EXPORT CFNumberType CFNumberGetType(CFNumberRef number);
VM_EXPORT Boolean CFNumberIsFloatType(CFNumberRef number);
// Stores the value converted to theType; false when the conversion was not exact.
VM_EXPORT Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void *valuePtr);
VM_EXPORT CFComparisonResult CFNumberCompare(CFNumberRef a, CFNumberRef b, void *context);

VM_EXPORT extern const CFBooleanRef kCFBooleanTrue;
VM_EXPORT extern const CFBooleanRef kCFBooleanFalse;
VM_EXPORT Boolean CFBooleanGetValue(CFBooleanRef boolean);
VM_EXPORT extern const CFNullRef kCFNull;

// ---- Data -------------------------------------------------------------------
VM_EXPORT CFDataRef CFDataCreate(CFAllocatorRef alloc, const UInt8 *bytes, CFIndex length);
VM_EXPORT const UInt8 *CFDataGetBytePtr(CFDataRef data);
VM_EXPORT CFIndex CFDataGetLength(CFDataRef data);

// ---- Arrays -----------------------------------------------------------------
// Collections always behave as with the standard object callbacks: they
// retain what they store and release what they drop.
struct CFArrayCallBacks {
    CFIndex version;
};
VM_EXPORT extern const CFArrayCallBacks kCFTypeArrayCallBacks;
VM_EXPORT CFArrayRef CFArrayCreate(CFAllocatorRef alloc, const void **values, CFIndex numValues,
                                   const CFArrayCallBacks *callBacks);
VM_EXPORT CFArrayRef CFArrayCreateCopy(CFAllocatorRef alloc, CFArrayRef array);
VM_EXPORT CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef alloc, CFIndex capacity,
                                                 const CFArrayCallBacks *callBacks);
VM_EXPORT CFIndex CFArrayGetCount(CFArrayRef array);
VM_EXPORT const void *CFArrayGetValueAtIndex(CFArrayRef array, CFIndex idx);
VM_EXPORT void CFArrayAppendValue(CFMutableArrayRef array, const void *value);
VM_EXPORT void CFArrayAppendArray(CFMutableArrayRef array, CFArrayRef other, CFRange otherRange);

// ---- Dictionaries -----------------------------------------------------------
struct CFDictionaryKeyCallBacks {
    CFIndex version;
};
struct CFDictionaryValueCallBacks {
    CFIndex version;
};
VM_EXPORT extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
VM_EXPORT extern const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks;
VM_EXPORT extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;
VM_EXPORT CFDictionaryRef CFDictionaryCreate(CFAllocatorRef alloc, const void **keys, const void **values,
                                             CFIndex numValues, const CFDictionaryKeyCallBacks *keyCallBacks,
                                             const CFDictionaryValueCallBacks *valueCallBacks);
VM_EXPORT CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef alloc, CFDictionaryRef dict);
VM_EXPORT CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef alloc, CFIndex capacity,
                                                           const CFDictionaryKeyCallBacks *keyCallBacks,
                                                           const CFDictionaryValueCallBacks *valueCallBacks);
VM_EXPORT CFIndex CFDictionaryGetCount(CFDictionaryRef dict);
VM_EXPORT const void *CFDictionaryGetValue(CFDictionaryRef dict, const void *key);
VM_EXPORT Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dict, const void *key, const void **value);
VM_EXPORT Boolean CFDictionaryContainsKey(CFDictionaryRef dict, const void *key);
// Sets the value, replacing any present one.
VM_EXPORT void CFDictionarySetValue(CFMutableDictionaryRef dict, const void *key, const void *value);
// Adds the value only when the key is absent.
VM_EXPORT void CFDictionaryAddValue(CFMutableDictionaryRef dict, const void *key, const void *value);
VM_EXPORT void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void *key);
VM_EXPORT void CFDictionaryRemoveAllValues(CFMutableDictionaryRef dict);
// Keys and values in insertion order; either buffer may be null.
VM_EXPORT void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void **keys, const void **values);

// ---- URLs -------------------------------------------------------------------
typedef CFIndex CFURLPathStyle;
enum : CFURLPathStyle { kCFURLPOSIXPathStyle = 0 };
// A file URL ("file:///...") from a POSIX path; relative paths are made absolute.
VM_EXPORT CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef alloc, CFStringRef filePath,
                                                 CFURLPathStyle pathStyle, Boolean isDirectory);
VM_EXPORT CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef alloc, const UInt8 *buffer,
                                                           CFIndex bufLen, Boolean isDirectory);
// A URL from its text ("file:///tmp/a.mp3", "http://host/x"); null when it is not a URL.
// A base URL is not resolved against: text without a scheme and a base answers null.
VM_EXPORT CFURLRef CFURLCreateWithString(CFAllocatorRef alloc, CFStringRef urlString, CFURLRef baseURL);
VM_EXPORT CFStringRef CFURLGetString(CFURLRef url);
// The scheme as written ("file", "FILE"); null when the URL has none.
VM_EXPORT CFStringRef CFURLCopyScheme(CFURLRef url);
// The decoded path, without a trailing "/" except for the root.
VM_EXPORT CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle pathStyle);
// The decoded path as a NUL-terminated C string; false when it does not fit in maxBufLen bytes.
VM_EXPORT Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8 *buffer,
                                                   CFIndex maxBufLen);
// The text after the last "." of the last path component; null when there is none
// (no dot, a leading dot only, or a trailing dot).
VM_EXPORT CFStringRef CFURLCopyPathExtension(CFURLRef url);
VM_EXPORT CFStringRef CFURLCopyLastPathComponent(CFURLRef url);

// Resource properties: only kCFURLFileExists, answered as a CFBoolean.
// errorCode receives 0, or a negative code when the query itself failed
// (then the result is null).
VM_EXPORT extern const CFStringRef kCFURLFileExists;
enum : SInt32 {
    kCFURLUnknownError = -10,
    kCFURLUnknownSchemeError = -11,
    kCFURLResourceNotFoundError = -12,
    kCFURLResourceAccessViolationError = -13,
    kCFURLUnknownPropertyKeyError = -17,
};
VM_EXPORT CFTypeRef CFURLCreatePropertyFromResource(CFAllocatorRef alloc, CFURLRef url, CFStringRef property,
                                                    SInt32 *errorCode);

// ---- Errors -----------------------------------------------------------------
typedef CFStringRef CFErrorDomain;
VM_EXPORT extern const CFErrorDomain kCFErrorDomainPOSIX;
VM_EXPORT extern const CFErrorDomain kCFErrorDomainOSStatus;
VM_EXPORT extern const CFStringRef kCFErrorLocalizedDescriptionKey;
VM_EXPORT extern const CFStringRef kCFErrorLocalizedFailureReasonKey;
VM_EXPORT extern const CFStringRef kCFErrorLocalizedRecoverySuggestionKey;
VM_EXPORT extern const CFStringRef kCFErrorDescriptionKey;
VM_EXPORT extern const CFStringRef kCFErrorUnderlyingErrorKey;
VM_EXPORT extern const CFStringRef kCFErrorURLKey;
VM_EXPORT CFErrorRef CFErrorCreate(CFAllocatorRef alloc, CFErrorDomain domain, CFIndex code,
                                   CFDictionaryRef userInfo);
VM_EXPORT CFErrorDomain CFErrorGetDomain(CFErrorRef err);
VM_EXPORT CFIndex CFErrorGetCode(CFErrorRef err);
// Never null (an empty dictionary when none was given).
VM_EXPORT CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef err);
// The localized description, or a text made of the domain and code.
VM_EXPORT CFStringRef CFErrorCopyDescription(CFErrorRef err);
VM_EXPORT CFStringRef CFErrorCopyFailureReason(CFErrorRef err);
VM_EXPORT CFStringRef CFErrorCopyRecoverySuggestion(CFErrorRef err);

// ---- UUIDs ------------------------------------------------------------------
struct CFUUIDBytes {
    UInt8 byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7;
    UInt8 byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
};
// A new random (version 4) UUID.
VM_EXPORT CFUUIDRef CFUUIDCreate(CFAllocatorRef alloc);
// Upper-case hexadecimal, 8-4-4-4-12.
VM_EXPORT CFStringRef CFUUIDCreateString(CFAllocatorRef alloc, CFUUIDRef uuid);

// ---- Property lists ---------------------------------------------------------
typedef CFIndex CFPropertyListFormat;
enum : CFPropertyListFormat {
    kCFPropertyListOpenStepFormat = 1,
    kCFPropertyListXMLFormat_v1_0 = 100,
};
// Property lists are read as immutable values; no other option is offered.
enum : CFOptionFlags { kCFPropertyListImmutable = 0 };
// Reads XML property lists; null (and an error when asked) for bad data, a
// binary list or options other than kCFPropertyListImmutable.
VM_EXPORT CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef alloc, CFDataRef data,
                                                         CFOptionFlags options, CFPropertyListFormat *format,
                                                         CFErrorRef *error);
// Writes XML (format 100) data; null for another format or a value that is not a property list.
VM_EXPORT CFDataRef CFPropertyListCreateData(CFAllocatorRef alloc, CFPropertyListRef propertyList,
                                             CFPropertyListFormat format, CFOptionFlags options,
                                             CFErrorRef *error);

// ---- Bundles ----------------------------------------------------------------
// The host's main bundle. It has no strings table here, so a lookup answers the
// default value (or the key when there is none).
VM_EXPORT CFBundleRef CFBundleGetMainBundle();
VM_EXPORT CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key, CFStringRef value,
                                                  CFStringRef tableName);

// ---- Helpers of this library (not CoreFoundation names) ----------------------
namespace vm {
// A new string from UTF-8 text; null when the text is not valid UTF-8.
VM_EXPORT CFStringRef CFStringCreateFromUTF8(std::string_view utf8);
// Exact UTF-8 of a string; false (out untouched) for null or a string with an unpaired surrogate.
VM_EXPORT bool CFStringToUTF8(CFStringRef str, std::string &out);
// The UTF-8 text, or an empty string when there is none.
VM_EXPORT std::string CFStringToStdString(CFStringRef str);
} // namespace vm

// Owns one reference: adopts on construction, releases on destruction.
template <typename T> class CFRef {
public:
    CFRef() noexcept = default;
    explicit CFRef(T ref) noexcept : ref_(ref) {}
    CFRef(const CFRef &other) noexcept : ref_(other.ref_) {
        if (ref_) CFRetain(ref_);
    }
    CFRef(CFRef &&other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
    ~CFRef() { reset(); }
    CFRef &operator=(const CFRef &other) noexcept {
        if (this != &other) {
            if (other.ref_) CFRetain(other.ref_);
            reset(other.ref_);
        }
        return *this;
    }
    CFRef &operator=(CFRef &&other) noexcept {
        if (this != &other) reset(std::exchange(other.ref_, nullptr));
        return *this;
    }
    // Takes a new reference that the caller already owns.
    static CFRef adopt(T ref) noexcept { return CFRef(ref); }
    // Retains a borrowed reference.
    static CFRef retain(T ref) noexcept {
        if (ref) CFRetain(ref);
        return CFRef(ref);
    }
    T get() const noexcept { return ref_; }
    T release() noexcept { return std::exchange(ref_, nullptr); }
    void reset(T ref = nullptr) noexcept {
        T old = std::exchange(ref_, ref);
        if (old) CFRelease(old);
    }
    // For out-parameters such as CFErrorRef *: releases what is held first.
    T *out() noexcept {
        reset();
        return &ref_;
    }
    explicit operator bool() const noexcept { return ref_ != nullptr; }
    operator T() const noexcept { return ref_; }

private:
    T ref_ = nullptr;
};
