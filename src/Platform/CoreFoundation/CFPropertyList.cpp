// Property lists through libplist. Only XML is read: a binary list shares
// objects by number, so a small list can stand for an exponentially large tree
// that every later walk would expand, and no caller needs one (iTunMOVI items
// and the Spotlight tool's output are XML). Only XML is written, within a
// budget of nodes and bytes. Values read are immutable. Dates are read as numbers (double) of seconds
// since 2001-01-01 00:00:00 UTC.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <plist/plist.h>

#include "Platform/CoreFoundation/CFInternal.h"

using namespace vm::cf;

namespace {

// Converts between property list XML and the value objects, using libplist trees as the step in
// between. Reading checks the size, the kind of list and the nesting of the raw bytes before
// libplist parses them, then FromPlist copies the tree into objects. Writing goes the other way:
// ToPlist builds a tree while charging a WriteBudget, and libplist prints it. Both walks are
// recursive, stop at the same depth and give up on the whole value at the first part they cannot
// convert. Failures reach the caller as null together with an error object.
constexpr int kMaxDepth = 512;
constexpr CFIndex kReadCorruptError = 3840;
constexpr CFIndex kWriteInvalidError = 3851;
// Bounds on what one write may produce: nodes, and bytes of text and data.
constexpr size_t kMaxNodes = size_t{1} << 20;
// Also the largest input that is read, which keeps its length inside the 32 bits libplist takes.
constexpr size_t kMaxBytes = size_t{64} << 20;
constexpr const char *kNotAPropertyList =
    "The data couldn\u2019t be read because it isn\u2019t in the correct format.";

// Frees a whole tree from its root. A node already added to a container belongs to that container
// and must not get a holder of its own.
struct PlistFree {
    void operator()(void *p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// For buffers that libplist allocates with malloc and hands over.
struct CFree {
    void operator()(void *p) const { free(p); }
};
template <typename T> using CPtr = std::unique_ptr<T, CFree>;

// Does nothing when the caller did not ask for an error. Otherwise the caller receives the new
// error and must release it.
void SetError(CFErrorRef *error, CFIndex code, const char *description) {
    if (!error) return;
    CFRef<CFStringRef> text(vm::CFStringCreateFromUTF8(description));
    const void *keys[] = {kCFErrorLocalizedDescriptionKey};
    const void *values[] = {text.get()};
    CFRef<CFDictionaryRef> info(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                                   &kCFTypeDictionaryKeyCallBacks,
                                                   &kCFTypeDictionaryValueCallBacks));
    CFRef<CFStringRef> domain(vm::CFStringCreateFromUTF8("NSCocoaErrorDomain"));
    *error = CFErrorCreate(kCFAllocatorDefault, domain, code, info);
}

// Returns a reference the caller owns, or null for a missing node, an unknown type, malformed text
// or too much depth. Null travels up through every container, so a list is read completely or not
// at all. The node stays with its tree.
CFTypeRef FromPlist(plist_t node, int depth) {
    if (!node || depth > kMaxDepth) return nullptr;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        // These are shared constants, so they are returned without a retain.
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
        // Both parts join into one double: 10 seconds and 500000 microseconds give 10.5.
        double seconds = static_cast<double>(sec) + static_cast<double>(usec) / 1e6;
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &seconds);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        uint64_t length = 0;
        // This points into the node and must not be freed, unlike the buffer of a data node below.
        const char *raw = plist_get_string_ptr(node, &length);
        std::u16string text;
        // Decoding is strict, so malformed UTF-8 fails the read instead of being replaced.
        if (!DecodeUTF8(raw ? std::string_view(raw, length) : std::string_view(), text)) return nullptr;
        return MakeString(std::move(text));
    }
    case PLIST_DATA: {
        char *raw = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &raw, &length);
        CPtr<char> bytes(raw);
        // A length without a buffer is a failure; a length of zero is a valid empty data object.
        if (length && !bytes) return nullptr;
        auto *d = new CFDataObject;
        if (length) d->bytes.assign(bytes.get(), bytes.get() + length);
        return d;
    }
    case PLIST_ARRAY: {
        CFRef<CFMutableArrayRef> array(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
        uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i) {
            CFRef<CFTypeRef> item(FromPlist(plist_array_get_item(node, i), depth + 1));
            if (!item) return nullptr;
            // The array keeps its own reference, and the one from FromPlist is dropped at the end
            // of each pass. An early return likewise drops the unfinished array.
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
            // A missing value marks the end of the dictionary. The key is a fresh copy on each
            // pass, so its holder is set up before this test.
            if (!value) break;
            CFRef<CFStringRef> cfKey(vm::CFStringCreateFromUTF8(key ? std::string_view(key.get()) : ""));
            CFRef<CFTypeRef> cfValue(FromPlist(value, depth + 1));
            if (!cfKey || !cfValue) return nullptr;
            CFDictionarySetValue(dict, cfKey, cfValue);
        }
        return dict.release();
    }
    default:
        return nullptr;
    }
}

// What one write may produce. A value can hold the same container many times
// over; each time is written out, so the walk is bounded by what it makes.
struct WriteBudget {
    size_t nodes = kMaxNodes;
    size_t bytes = kMaxBytes;
    // Stays set once a charge fails, which lets the caller tell a value that is too large from one
    // that is no property list.
    bool over = false;
    bool exceeded() const { return over; }
    // One more node of size bytes; false (for good) once the budget is spent.
    bool take(size_t size) {
        // size is compared before it is subtracted, so the unsigned counter cannot wrap.
        if (over || nodes == 0 || size > bytes) {
            over = true;
            return false;
        }
        --nodes;
        bytes -= size;
        return true;
    }
};

// Returns a new node that the caller must free or add to a container, or null on failure.
plist_t ToPlist(CFTypeRef value, int depth, WriteBudget &budget) {
    // Each visit costs one node, even for a container seen before, since it is written out again.
    // Text and data are charged a second time for their bytes, so a string takes two of the nodes,
    // and a dictionary entry with a string value three.
    if (!value || depth > kMaxDepth || !budget.take(0)) return nullptr;
    CFTypeID type = CFGetTypeID(value);
    if (type == kTypeString) {
        std::string utf8;
        // The string is passed on as a C string, so text with a NUL inside would be cut short; it
        // is refused instead.
        if (!vm::CFStringToUTF8(static_cast<CFStringRef>(value), utf8) ||
            utf8.find('\0') != std::string::npos || !budget.take(utf8.size()))
            return nullptr;
        return plist_new_string(utf8.c_str());
    }
    if (type == kTypeBoolean)
        return plist_new_bool(CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? 1 : 0);
    if (type == kTypeNumber) {
        auto *n = AsNumber(value);
        if (n->isFloat) return plist_new_real(n->d);
        return plist_new_uint(static_cast<uint64_t>(n->i));
    }
    if (type == kTypeData) {
        auto *d = AsData(value);
        if (!budget.take(d->bytes.size())) return nullptr;
        // An empty vector may have a null data pointer; this gives libplist a real address to go
        // with the zero length.
        static const char none = 0;
        return plist_new_data(d->bytes.empty() ? &none : reinterpret_cast<const char *>(d->bytes.data()),
                              d->bytes.size());
    }
    if (type == kTypeArray) {
        // The holder frees the unfinished array, with the items added so far, when a later item
        // fails.
        PlistPtr array(plist_new_array());
        for (CFTypeRef item : AsArray(value)->values) {
            plist_t p = ToPlist(item, depth + 1, budget);
            if (!p) return nullptr;
            plist_array_append_item(array.get(), p);
        }
        return array.release();
    }
    if (type == kTypeDictionary) {
        PlistPtr dict(plist_new_dict());
        for (auto &e : AsDictionary(value)->entries) {
            std::string key;
            // Only string keys can be written. They follow the same rules as string values: valid
            // UTF-8, no NUL, and their bytes charged to the budget.
            if (!AsString(e.key) || !vm::CFStringToUTF8(static_cast<CFStringRef>(e.key), key) ||
                key.find('\0') != std::string::npos || !budget.take(key.size()))
                return nullptr;
            plist_t p = ToPlist(e.value, depth + 1, budget);
            if (!p) return nullptr;
            plist_dict_set_item(dict.get(), key.c_str(), p);
        }
        return dict.release();
    }
    return nullptr;
}

// The deepest nesting of array and dict elements in XML text (an upper bound:
// tags inside comments count too). libplist frees its trees recursively, so
// deep trees must not reach it.
int XMLNesting(std::string_view text) {
    int depth = 0, deepest = 0;
    for (size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
        std::string_view rest = text.substr(i + 1);
        bool closing = rest.starts_with('/');
        if (closing) rest.remove_prefix(1);
        // This is only a prefix match; the character after the name decides, so "<dictionary>" is
        // not taken for a dict.
        size_t nameLength = rest.starts_with("array") ? 5 : rest.starts_with("dict") ? 4 : 0;
        if (!nameLength || rest.size() <= nameLength) continue;
        char after = rest[nameLength];
        if (after != '>' && after != '/' && after != ' ' && after != '\t' && after != '\n' && after != '\r')
            continue;
        if (closing) {
            --depth;
            continue;
        }
        size_t end = rest.find('>');
        if (end != std::string_view::npos && end > 0 && rest[end - 1] == '/') continue; // <array/>
        // Only tags that open a level count. In "<array><dict><array/></dict></array>" the depth
        // goes 1, 2, stays at 2 for the empty array, then falls to 0, and the result is 2.
        deepest = std::max(deepest, ++depth);
    }
    return deepest;
}

} // namespace

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data, CFOptionFlags options,
                                               CFPropertyListFormat *format, CFErrorRef *error) {
    // Cleared before anything else, so that no stale error is left after a success.
    if (error) *error = nullptr;
    auto *d = AsData(data);
    if (!d || d->bytes.empty()) {
        SetError(error, kReadCorruptError, kNotAPropertyList);
        return nullptr;
    }
    const char *bytes = reinterpret_cast<const char *>(d->bytes.data());
    const size_t length = d->bytes.size();
    if (options != kCFPropertyListImmutable) {
        SetError(error, kReadCorruptError, "Only immutable property lists are read.");
        return nullptr;
    }
    if (length >= 8 && std::memcmp(bytes, "bplist00", 8) == 0) {
        SetError(error, kReadCorruptError,
                 "Binary property lists are not read; only XML property lists are.");
        return nullptr;
    }
    if (length > kMaxBytes) {
        SetError(error, kReadCorruptError, "The property list is too large to read.");
        return nullptr;
    }
    CFTypeRef result = nullptr;
    // The parser gets a C string, so a NUL would end the text early. The nesting is measured on
    // the raw text because a check in FromPlist would come only after libplist had built the tree.
    if (!std::memchr(bytes, '\0', length) && // XML text holds no NUL
        XMLNesting(std::string_view(bytes, length)) <= kMaxDepth) {
        plist_t root = nullptr;
        std::string text(bytes, length); // ends in a NUL after its length
        plist_from_xml(text.c_str(), static_cast<uint32_t>(length), &root);
        // The tree is freed at the end of this block; result stays valid because FromPlist copies
        // text and data out of it.
        PlistPtr holder(root);
        if (root) result = FromPlist(root, 0);
    }
    if (!result) {
        SetError(error, kReadCorruptError, kNotAPropertyList);
        return nullptr;
    }
    // Set only on success; after a failure the caller's variable keeps its old value.
    if (format) *format = kCFPropertyListXMLFormat_v1_0;
    return result;
}

CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef propertyList,
                                   CFPropertyListFormat format, CFOptionFlags, CFErrorRef *error) {
    if (error) *error = nullptr;
    if (format != kCFPropertyListXMLFormat_v1_0) {
        SetError(error, kWriteInvalidError, "Property list format not supported for writing.");
        return nullptr;
    }
    WriteBudget budget;
    PlistPtr root(ToPlist(propertyList, 0, budget));
    // A null root has two causes, a spent budget or a value that cannot be expressed, and the
    // message depends on which it was.
    if (!root) {
        SetError(error, kWriteInvalidError,
                 budget.exceeded() ? "The property list is too large to write."
                                   : "The value is not a property list.");
        return nullptr;
    }
    char *out = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &out, &length);
    // The printed text belongs to this function. CFDataCreate copies it before the holder frees
    // it.
    CPtr<char> holder(out);
    if (!out) {
        SetError(error, kWriteInvalidError, "The property list could not be written.");
        return nullptr;
    }
    return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(out), length);
}
