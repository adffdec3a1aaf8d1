#pragma once

// The counted base of every value object and the object layouts shared by the
// CF*.cpp files. Not installed as interface: only the library uses it.

#include <atomic>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.h"

namespace vm::cf {

enum TypeID : CFTypeID {
    kTypeString = 7,
    kTypeNumber = 22,
    kTypeBoolean = 21,
    kTypeNull = 16,
    kTypeData = 20,
    kTypeArray = 19,
    kTypeDictionary = 18,
    kTypeURL = 29,
    kTypeError = 30,
    kTypeUUID = 31,
    kTypeBundle = 32,
    kTypeAllocator = 2,
    kTypeImageSource = 100,
};

} // namespace vm::cf

struct CFObject {
    constexpr CFObject(CFTypeID type, bool immortal) noexcept : typeID(type), immortal(immortal) {}
    CFObject(const CFObject &) = delete;
    CFObject &operator=(const CFObject &) = delete;
    virtual ~CFObject() = default;

    // Same kind (typeID) is checked by the caller.
    virtual bool equals(const CFObject *other) const { return this == other; }
    virtual CFHashCode hash() const { return reinterpret_cast<uintptr_t>(this) >> 4; }
    virtual std::u16string describe() const;

    const CFTypeID typeID;
    const bool immortal;
    std::atomic<long> refCount{1};
};

struct CFStringObject final : CFObject {
    // An immortal string over constant text.
    constexpr explicit CFStringObject(std::u16string_view constant) noexcept
        : CFObject(vm::cf::kTypeString, true), view_(constant), isMutable(false) {}
    CFStringObject(std::u16string text, bool isMutable, bool immortal = false)
        : CFObject(vm::cf::kTypeString, immortal), storage_(std::move(text)), view_(*storage_),
          isMutable(isMutable) {}
    ~CFStringObject() override;

    std::u16string_view units() const noexcept { return view_; }
    // Only for mutable strings.
    void append(std::u16string_view more);
    void assign(std::u16string text);

    bool equals(const CFObject *other) const override;
    CFHashCode hash() const override;
    std::u16string describe() const override { return std::u16string(view_); }

    // Empty for constant text (an optional, so that constant strings can be
    // made at compile time by every compiler).
    std::optional<std::u16string> storage_;
    std::u16string_view view_;
    const bool isMutable;
    // UTF-8 form handed out by CFStringGetCStringPtr (immutable strings only).
    mutable std::atomic<char *> cstrCache_{nullptr};
};

struct CFNumberObject final : CFObject {
    CFNumberObject(CFNumberType type, int64_t value)
        : CFObject(vm::cf::kTypeNumber, false), type(type), isFloat(false), i(value) {}
    CFNumberObject(CFNumberType type, double value)
        : CFObject(vm::cf::kTypeNumber, false), type(type), isFloat(true), d(value) {}

    bool equals(const CFObject *other) const override;
    CFHashCode hash() const override;
    std::u16string describe() const override;

    const CFNumberType type;
    const bool isFloat;
    int64_t i = 0;
    double d = 0;
};

struct CFBooleanObject final : CFObject {
    constexpr explicit CFBooleanObject(bool v) noexcept : CFObject(vm::cf::kTypeBoolean, true), value(v) {}
    CFHashCode hash() const override { return value ? 1 : 0; }
    std::u16string describe() const override { return value ? u"true" : u"false"; }
    const bool value;
};

struct CFNullObject final : CFObject {
    constexpr CFNullObject() noexcept : CFObject(vm::cf::kTypeNull, true) {}
    CFHashCode hash() const override { return 0x6e756c6c; }
    std::u16string describe() const override { return u"<null>"; }
};

struct CFDataObject final : CFObject {
    CFDataObject() : CFObject(vm::cf::kTypeData, false) {}
    bool equals(const CFObject *other) const override;
    CFHashCode hash() const override;
    std::u16string describe() const override;
    std::vector<UInt8> bytes;
};

struct CFArrayObject final : CFObject {
    CFArrayObject() : CFObject(vm::cf::kTypeArray, false) {}
    ~CFArrayObject() override;
    bool equals(const CFObject *other) const override;
    CFHashCode hash() const override { return values.size(); }
    std::u16string describe() const override;
    std::vector<CFTypeRef> values; // each retained
};

struct CFDictionaryObject final : CFObject {
    struct Entry {
        CFTypeRef key;   // retained
        CFTypeRef value; // retained
        CFHashCode hash;
    };
    using List = std::list<Entry>;

    CFDictionaryObject() : CFObject(vm::cf::kTypeDictionary, false) {}
    ~CFDictionaryObject() override;
    bool equals(const CFObject *other) const override;
    CFHashCode hash() const override { return entries.size(); }
    std::u16string describe() const override;

    List::iterator find(CFTypeRef key);
    List::const_iterator find(CFTypeRef key) const;
    // Stores key → value (both retained); replaces an existing value in place.
    void set(CFTypeRef key, CFTypeRef value);
    void remove(CFTypeRef key);
    void clear();

    List entries; // insertion order
    std::unordered_multimap<CFHashCode, List::iterator> index;
};

struct CFBundleObject final : CFObject {
    constexpr CFBundleObject() noexcept : CFObject(vm::cf::kTypeBundle, true) {}
    std::u16string describe() const override { return u"CFBundle (main)"; }
};

namespace vm::cf {

// The object behind a reference, or null when it is null or of another kind.
template <typename T> inline const T *As(CFTypeRef ref, CFTypeID type) {
    if (!ref) return nullptr;
    auto *obj = static_cast<const CFObject *>(ref);
    return obj->typeID == type ? static_cast<const T *>(obj) : nullptr;
}
inline const CFStringObject *AsString(CFTypeRef ref) {
    return As<CFStringObject>(ref, kTypeString);
}
inline CFStringObject *AsMutableString(CFTypeRef ref) {
    auto *s = const_cast<CFStringObject *>(AsString(ref));
    return (s && s->isMutable) ? s : nullptr;
}
inline const CFNumberObject *AsNumber(CFTypeRef ref) {
    return As<CFNumberObject>(ref, kTypeNumber);
}
inline const CFDataObject *AsData(CFTypeRef ref) {
    return As<CFDataObject>(ref, kTypeData);
}
inline const CFArrayObject *AsArray(CFTypeRef ref) {
    return As<CFArrayObject>(ref, kTypeArray);
}
inline const CFDictionaryObject *AsDictionary(CFTypeRef ref) {
    return As<CFDictionaryObject>(ref, kTypeDictionary);
}

// An immortal object, constant-initialised and never destroyed, so that it is
// usable from any static initialiser or destructor of any file.
template <typename T> union Immortal {
    template <typename... Args>
    constexpr explicit Immortal(Args &&...args) noexcept : object(std::forward<Args>(args)...) {}
    ~Immortal() {}
    T object;
};

// A new string object (one reference, for the caller).
CFStringRef MakeString(std::u16string text);

// UTF-8 ↔ UTF-16. Strict decoding answers false for malformed input; lenient
// decoding puts U+FFFD in place of malformed sequences.
bool DecodeUTF8(std::string_view utf8, std::u16string &out);
std::u16string DecodeUTF8Lenient(std::string_view utf8);
// False when the text holds an unpaired surrogate.
bool EncodeUTF8(std::u16string_view units, std::string &out);

// The description of any object (for %@ and CFCopyDescription); "(null)" for null.
std::u16string Describe(CFTypeRef ref);

// The C locale, for number formatting and parsing that must not follow the host's.
struct CLocaleScope {
    CLocaleScope();
    ~CLocaleScope();
    CLocaleScope(const CLocaleScope &) = delete;
    CLocaleScope &operator=(const CLocaleScope &) = delete;

private:
    void *previous_;
};

} // namespace vm::cf
