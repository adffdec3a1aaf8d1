// Property lists in XML and binary form, through libplist. Dates are read as
// numbers (double) of seconds since 2001-01-01 00:00:00 UTC.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <plist/plist.h>

#include "Platform/CFInternal.h"

using namespace vm::cf;

namespace {

constexpr int kMaxDepth = 512;
constexpr CFIndex kReadCorruptError = 3840;
constexpr CFIndex kWriteInvalidError = 3851;

struct PlistFree {
    void operator()(void *p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

struct CFree {
    void operator()(void *p) const { free(p); }
};
template <typename T> using CPtr = std::unique_ptr<T, CFree>;

void SetError(CFErrorRef *error, CFIndex code, const char *description) {
    if (!error) return;
    CFRef<CFStringRef> text(vm::CFStringCreateFromUTF8(description));
    const void *keys[] = {kCFErrorLocalizedDescriptionKey};
    const void *values[] = {text.get()};
    CFRef<CFDictionaryRef> info(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                                   &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFRef<CFStringRef> domain(vm::CFStringCreateFromUTF8("NSCocoaErrorDomain"));
    *error = CFErrorCreate(kCFAllocatorDefault, domain, code, info);
}

CFTypeRef FromPlist(plist_t node, bool mutableLeaves, int depth) {
    if (!node || depth > kMaxDepth) return nullptr;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        return v ? kCFBooleanTrue : kCFBooleanFalse;
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        long long ll = static_cast<long long>(v); // negative integers are kept as two's complement
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberLongLongType, &ll);
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        long long ll = static_cast<long long>(v);
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberLongLongType, &ll);
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &v);
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        double seconds = static_cast<double>(sec) + static_cast<double>(usec) / 1e6;
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &seconds);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        char *raw = nullptr;
        plist_get_string_val(node, &raw);
        CPtr<char> s(raw);
        std::u16string text;
        if (!DecodeUTF8(s ? std::string_view(s.get()) : std::string_view(), text)) return nullptr;
        if (mutableLeaves) return new CFStringObject(std::move(text), true);
        return MakeString(std::move(text));
    }
    case PLIST_DATA: {
        char *raw = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &raw, &length);
        CPtr<char> bytes(raw);
        if (length && !bytes) return nullptr;
        auto *d = new CFDataObject;
        if (length) d->bytes.assign(bytes.get(), bytes.get() + length);
        return d;
    }
    case PLIST_ARRAY: {
        CFRef<CFMutableArrayRef> array(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
        uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i) {
            CFRef<CFTypeRef> item(FromPlist(plist_array_get_item(node, i), mutableLeaves, depth + 1));
            if (!item) return nullptr;
            CFArrayAppendValue(array, item);
        }
        return array.release();
    }
    case PLIST_DICT: {
        CFRef<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(
            kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        CPtr<void> iterHolder(it);
        if (!it) return dict.release();
        for (;;) {
            char *rawKey = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &rawKey, &value);
            CPtr<char> key(rawKey);
            if (!value) break;
            CFRef<CFStringRef> cfKey(vm::CFStringCreateFromUTF8(key ? std::string_view(key.get()) : ""));
            CFRef<CFTypeRef> cfValue(FromPlist(value, mutableLeaves, depth + 1));
            if (!cfKey || !cfValue) return nullptr;
            CFDictionarySetValue(dict, cfKey, cfValue);
        }
        return dict.release();
    }
    default:
        return nullptr;
    }
}

plist_t ToPlist(CFTypeRef value, int depth) {
    if (!value || depth > kMaxDepth) return nullptr;
    CFTypeID type = CFGetTypeID(value);
    if (type == kTypeString) {
        std::string utf8;
        if (!vm::CFStringToUTF8(static_cast<CFStringRef>(value), utf8) || utf8.find('\0') != std::string::npos)
            return nullptr;
        return plist_new_string(utf8.c_str());
    }
    if (type == kTypeBoolean) return plist_new_bool(CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? 1 : 0);
    if (type == kTypeNumber) {
        auto *n = AsNumber(value);
        if (n->isFloat) return plist_new_real(n->d);
        return plist_new_uint(static_cast<uint64_t>(n->i));
    }
    if (type == kTypeData) {
        auto *d = AsData(value);
        return plist_new_data(reinterpret_cast<const char *>(d->bytes.data()), d->bytes.size());
    }
    if (type == kTypeArray) {
        PlistPtr array(plist_new_array());
        for (CFTypeRef item : AsArray(value)->values) {
            plist_t p = ToPlist(item, depth + 1);
            if (!p) return nullptr;
            plist_array_append_item(array.get(), p);
        }
        return array.release();
    }
    if (type == kTypeDictionary) {
        PlistPtr dict(plist_new_dict());
        for (auto &e : AsDictionary(value)->entries) {
            std::string key;
            if (!AsString(e.key) || !vm::CFStringToUTF8(static_cast<CFStringRef>(e.key), key) ||
                key.find('\0') != std::string::npos)
                return nullptr;
            plist_t p = ToPlist(e.value, depth + 1);
            if (!p) return nullptr;
            plist_dict_set_item(dict.get(), key.c_str(), p);
        }
        return dict.release();
    }
    return nullptr;
}

} // namespace

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data, CFOptionFlags options,
                                               CFPropertyListFormat *format, CFErrorRef *error) {
    if (error) *error = nullptr;
    auto *d = AsData(data);
    if (!d || d->bytes.empty() || d->bytes.size() > UINT32_MAX) {
        SetError(error, kReadCorruptError, "The data couldn\u2019t be read because it isn\u2019t in the correct format.");
        return nullptr;
    }
    const char *bytes = reinterpret_cast<const char *>(d->bytes.data());
    auto length = static_cast<uint32_t>(d->bytes.size());
    plist_t root = nullptr;
    bool binary = length >= 8 && std::memcmp(bytes, "bplist00", 8) == 0;
    if (binary) {
        plist_from_bin(bytes, length, &root);
    } else {
        // the XML reader wants the text to end in a NUL within its length
        std::string text(bytes, length);
        plist_from_xml(text.c_str(), static_cast<uint32_t>(text.size()), &root);
    }
    PlistPtr holder(root);
    CFTypeRef result = root ? FromPlist(root, options == kCFPropertyListMutableContainersAndLeaves, 0) : nullptr;
    if (!result) {
        SetError(error, kReadCorruptError, "The data couldn\u2019t be read because it isn\u2019t in the correct format.");
        return nullptr;
    }
    if (format) *format = binary ? kCFPropertyListBinaryFormat_v1_0 : kCFPropertyListXMLFormat_v1_0;
    return result;
}

CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef propertyList, CFPropertyListFormat format,
                                   CFOptionFlags, CFErrorRef *error) {
    if (error) *error = nullptr;
    if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0) {
        SetError(error, kWriteInvalidError, "Property list format not supported for writing.");
        return nullptr;
    }
    PlistPtr root(ToPlist(propertyList, 0));
    if (!root) {
        SetError(error, kWriteInvalidError, "The value is not a property list.");
        return nullptr;
    }
    char *out = nullptr;
    uint32_t length = 0;
    if (format == kCFPropertyListXMLFormat_v1_0) plist_to_xml(root.get(), &out, &length);
    else plist_to_bin(root.get(), &out, &length);
    CPtr<char> holder(out);
    if (!out) {
        SetError(error, kWriteInvalidError, "The property list could not be written.");
        return nullptr;
    }
    return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(out), length);
}
