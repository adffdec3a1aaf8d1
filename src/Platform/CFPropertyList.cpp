// Property lists in XML and binary form. Writing and XML reading go through
// libplist; binary lists are read by a bounds-checked reader of our own, since
// libplist aborts on some valid input (a UTF-16 key holding U+0000). Dates are
// read as numbers (double) of seconds since 2001-01-01 00:00:00 UTC.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <plist/plist.h>

#include "Platform/CFInternal.h"

using namespace vm::cf;

namespace {

// Limits the recursion of FromPlist, ToPlist and BinaryReader, and the tag nesting accepted in XML
// text. The root has depth 0, so a value at depth 512 still passes and one at 513 fails.
constexpr int kMaxDepth = 512;
constexpr CFIndex kReadCorruptError = 3840;
constexpr CFIndex kWriteInvalidError = 3851;

// plist_free frees a node together with its children, so a PlistPtr may own only a root or a node
// not yet attached to a parent.
struct PlistFree {
    void operator()(void *p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// For buffers that libplist allocates with malloc and hands over: data bytes, dictionary keys,
// iterators and written output.
struct CFree {
    void operator()(void *p) const { free(p); }
};
template <typename T> using CPtr = std::unique_ptr<T, CFree>;

// Does nothing when the caller gave no place for an error. Otherwise the caller owns the new
// error, while the text, dictionary and domain made here are released on return.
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

// Converts a libplist node and its children to CF objects; the nodes stay owned by their tree. One
// child that cannot be converted makes the whole result null, so no partial container is returned.
// mutableLeaves changes only how string nodes are made, not dictionary keys.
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
        // The two parts are joined into one number: 10 seconds and 500000 microseconds give 10.5.
        double seconds = static_cast<double>(sec) + static_cast<double>(usec) / 1e6;
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &seconds);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        uint64_t length = 0;
        // This pointer looks into the node and must not be freed, unlike the copy that
        // plist_get_data_val makes below. Text that DecodeUTF8 rejects fails the node.
        const char *raw = plist_get_string_ptr(node, &length);
        std::u16string text;
        if (!DecodeUTF8(raw ? std::string_view(raw, length) : std::string_view(), text)) return nullptr;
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
        // The holder releases the half-filled array on an early return; release() gives the
        // reference to the caller on success. The array retains what is appended, so each item's
        // own reference can go at the end of its pass.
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
            // A null value marks the end of the iteration. The key is a copy freed on each pass,
            // but the value still belongs to the tree.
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

// The reverse of FromPlist: builds a libplist tree that the caller owns. A value of a type not
// handled here, at any level, fails the whole conversion. The depth check also ends the recursion
// for a container that holds itself.
plist_t ToPlist(CFTypeRef value, int depth) {
    if (!value || depth > kMaxDepth) return nullptr;
    CFTypeID type = CFGetTypeID(value);
    if (type == kTypeString) {
        std::string utf8;
        // plist_new_string takes a C string, so text after an embedded NUL would be lost without
        // notice. Such strings fail instead, and so do such dictionary keys below.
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
        // An empty vector's data() may be null, so libplist gets the address of a real byte along
        // with length 0.
        static const char none = 0;
        return plist_new_data(d->bytes.empty() ? &none : reinterpret_cast<const char *>(d->bytes.data()),
                              d->bytes.size());
    }
    if (type == kTypeArray) {
        PlistPtr array(plist_new_array());
        for (CFTypeRef item : AsArray(value)->values) {
            plist_t p = ToPlist(item, depth + 1);
            if (!p) return nullptr;
            // The array takes ownership of p here. If a later item fails, freeing the array frees
            // the items already added.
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

// The deepest nesting of array and dict elements in XML text (an upper bound:
// tags inside comments count too). libplist frees its trees recursively, so
// deep trees must not reach it.
int XMLNesting(std::string_view text) {
    // Looks at each '<' without parsing the XML: an opening array or dict tag goes one level down,
    // a closing one comes back up. For example, <array><dict></dict></array> reaches 2.
    int depth = 0, deepest = 0;
    for (size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
        std::string_view rest = text.substr(i + 1);
        bool closing = rest.starts_with('/');
        if (closing) rest.remove_prefix(1);
        size_t nameLength = rest.starts_with("array") ? 5 : rest.starts_with("dict") ? 4 : 0;
        // The size check must come before the character after the name is read, since the text may
        // end right there.
        if (!nameLength || rest.size() <= nameLength) continue;
        char after = rest[nameLength];
        // The name must end here, so a longer name such as <arrays> is not counted.
        if (after != '>' && after != '/' && after != ' ' && after != '\t' && after != '\n' && after != '\r') continue;
        if (closing) {
            --depth;
            continue;
        }
        // An element closed in its own tag holds nothing and has no closing tag to match, so
        // counting it would leave depth one too high for the rest of the text.
        size_t end = rest.find('>');
        if (end != std::string_view::npos && end > 0 && rest[end - 1] == '/') continue; // <array/>
        deepest = std::max(deepest, ++depth);
    }
    return deepest;
}

// ---- Binary reader ----------------------------------------------------------------

class BinaryReader {
public:
    // Objects are shared only for the immutable option. In the other modes every reference builds
    // its own object, so changing one place in the result does not change another.
    BinaryReader(const UInt8 *bytes, size_t size, CFOptionFlags options)
        : p_(bytes), size_(size), mutableLeaves_(options == kCFPropertyListMutableContainersAndLeaves),
          share_(options == kCFPropertyListImmutable) {}

    ~BinaryReader() {
        for (CFTypeRef obj : cache_) CFRelease(obj);
    }

    CFTypeRef read() {
        // At least the 8-byte header and the 32-byte trailer must be there, which also keeps the
        // subtractions of 32 below from wrapping around.
        if (size_ < 8 + 32) return nullptr;
        const UInt8 *t = p_ + size_ - 32;
        offsetSize_ = t[6];
        refSize_ = t[7];
        uint64_t count = BE(t + 8, 8), top = BE(t + 16, 8), table = BE(t + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return nullptr;
        if (count == 0 || top >= count || table < 8 || table >= size_ - 32) return nullptr;
        // The whole offset table must fit between its start and the trailer. With 100 bytes, a
        // table at 40 and 2-byte offsets there is room for (100 - 32 - 40) / 2 = 14 objects.
        // offsetOf relies on this when it indexes the table.
        if (count > (size_ - 32 - table) / offsetSize_) return nullptr;
        count_ = count;
        table_ = table;
        // shared objects are read once (when the result is immutable); a cap on
        // the objects made stops a list whose references fan out exponentially
        if (share_) cache_.assign(count, nullptr);
        // 100 objects get the minimum of 1048576, 200000 objects get 1600000. The product cannot
        // overflow because count was just bounded by the data size.
        budget_ = std::max<uint64_t>(uint64_t{1} << 20, count * 8);
        return object(top, 0);
    }

private:
    // Reads n bytes as a big-endian number: 01 02 gives 258. With more than 8 bytes the leading
    // ones are shifted out and the low 64 bits remain.
    static uint64_t BE(const UInt8 *b, size_t n) {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v = (v << 8) | b[i];
        return v;
    }

    // The offset of an object; false when it lies outside the data before the table.
    bool offsetOf(uint64_t ref, uint64_t &offset) const {
        // Reference numbers come from the data, so they are checked before the table is indexed. A
        // valid offset lies past the header and before the table, so the marker byte can be read
        // without another check.
        if (ref >= count_) return false;
        offset = BE(p_ + table_ + ref * offsetSize_, offsetSize_);
        return offset >= 8 && offset < table_;
    }

    // Reads a count from the marker's low nibble or the integer object after it.
    bool length(uint64_t &pos, UInt8 marker, uint64_t &out) const {
        // Nibbles 0 to 14 are the count itself; 15 means that an integer object follows. For 5F 10
        // 14 the marker 10 announces one byte, so the count is 20 and pos moves past both bytes to
        // the content.
        out = marker & 0x0F;
        if (out != 0x0F) return true;
        if (pos >= table_) return false;
        UInt8 m = p_[pos++];
        if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3) return false;
        size_t n = size_t{1} << (m & 0x0F);
        if (table_ - pos < n) return false;
        out = BE(p_ + pos, n);
        pos += n;
        return true;
    }

    // Tells whether count items of unit bytes lie between pos and the table. It divides rather
    // than multiplies because a huge count could overflow: with the table at 100, pos at 90 and
    // unit 2, at most 5 items fit.
    bool fits(uint64_t pos, uint64_t count, uint64_t unit) const {
        return pos <= table_ && (unit == 0 || count <= (table_ - pos) / unit);
    }

    // Returns a new reference, from the cache if the object was already made. Cache hits cost no
    // budget. A new object is retained once more for the cache, which releases its references in
    // the destructor. Without sharing the cache is empty, so the size checks skip it.
    CFTypeRef object(uint64_t ref, int depth) {
        if (ref < cache_.size() && cache_[ref]) return CFRetain(cache_[ref]);
        if (budget_ == 0) return nullptr;
        --budget_;
        CFTypeRef made = make(ref, depth);
        if (made && ref < cache_.size()) cache_[ref] = CFRetain(made);
        return made;
    }

    CFTypeRef make(uint64_t ref, int depth) {
        uint64_t pos;
        if (depth > kMaxDepth || !offsetOf(ref, pos)) return nullptr;
        // Containers enter the cache only when complete, so a cycle never hits it and must be
        // caught here. If object 1 holds 2 and 2 holds 1, the second visit to 1 finds it still
        // open. Two siblings that refer to the same object are no cycle, since it is closed after
        // the first.
        for (uint64_t open : stack_)
            if (open == ref) return nullptr; // a container that holds itself
        UInt8 marker = p_[pos++];
        UInt8 low = marker & 0x0F;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08) return kCFBooleanFalse;
            if (marker == 0x09) return kCFBooleanTrue;
            return nullptr;
        case 0x1: {
            if (low > 4) return nullptr;
            // The nibble is a power of two: 0 to 4 stand for 1, 2, 4, 8 and 16 bytes.
            size_t n = size_t{1} << low;
            if (!fits(pos, n, 1)) return nullptr;
            long long v;
            if (n == 16) {
                v = static_cast<long long>(BE(p_ + pos + 8, 8)); // the low 64 bits
            } else {
                v = static_cast<long long>(BE(p_ + pos, n)); // 1 to 4 bytes are unsigned, 8 signed
            }
            return CFNumberCreate(kCFAllocatorDefault, kCFNumberLongLongType, &v);
        }
        case 0x2:
        case 0x3: {
            // Reals may have 4 or 8 bytes, dates only 8. Both end up as a double, so a date cannot
            // be told from a real in the result.
            if ((marker >> 4) == 0x3 && marker != 0x33) return nullptr;
            if (low != 2 && low != 3) return nullptr;
            size_t n = size_t{1} << low;
            if (!fits(pos, n, 1)) return nullptr;
            double d;
            if (n == 4) {
                uint32_t bits = static_cast<uint32_t>(BE(p_ + pos, 4));
                float f;
                std::memcpy(&f, &bits, 4);
                d = f;
            } else {
                uint64_t bits = BE(p_ + pos, 8);
                std::memcpy(&d, &bits, 8);
            }
            return CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &d);
        }
        case 0x4: {
            uint64_t n;
            if (!length(pos, marker, n) || !fits(pos, n, 1)) return nullptr;
            return CFDataCreate(kCFAllocatorDefault, p_ + pos, static_cast<CFIndex>(n));
        }
        case 0x5:
        case 0x6: {
            uint64_t n;
            bool wide = (marker >> 4) == 0x6;
            // n counts UTF-16 units in the wide form and bytes in the other. The check comes
            // before reserve, so a false count cannot ask for more memory than the data justifies.
            if (!length(pos, marker, n) || !fits(pos, n, wide ? 2 : 1)) return nullptr;
            std::u16string text;
            text.reserve(n);
            for (uint64_t i = 0; i < n; ++i) {
                if (wide) {
                    // Units are taken over one by one without a check, so U+0000 stays in the
                    // text.
                    text.push_back(static_cast<char16_t>(BE(p_ + pos + 2 * i, 2)));
                } else {
                    if (p_[pos + i] >= 0x80) return nullptr;
                    text.push_back(p_[pos + i]);
                }
            }
            if (mutableLeaves_) return new CFStringObject(std::move(text), true);
            return MakeString(std::move(text));
        }
        case 0x8: {
            // Here the nibble is the byte count less one, not a power of two as for integers: 0x80
            // has one byte, 0x83 has four.
            size_t n = size_t{low} + 1;
            if (!fits(pos, n, 1)) return nullptr;
            long long v = static_cast<long long>(BE(p_ + pos, n));
            return CFNumberCreate(kCFAllocatorDefault, kCFNumberLongLongType, &v);
        }
        case 0xA: {
            uint64_t n;
            if (!length(pos, marker, n) || !fits(pos, n, refSize_)) return nullptr;
            // Marks this array as open while its items are read. A failing item returns without
            // the pop, which is acceptable because a null item fails the entire read and the stack
            // is not needed again.
            stack_.push_back(ref);
            CFRef<CFMutableArrayRef> array(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
            for (uint64_t i = 0; i < n; ++i) {
                CFRef<CFTypeRef> item(object(BE(p_ + pos + i * refSize_, refSize_), depth + 1));
                if (!item) return nullptr;
                CFArrayAppendValue(array, item);
            }
            stack_.pop_back();
            return array.release();
        }
        case 0xD: {
            uint64_t n;
            // Each entry takes two references, so the unit is twice the reference size.
            if (!length(pos, marker, n) || !fits(pos, n, 2 * uint64_t{refSize_})) return nullptr;
            stack_.push_back(ref);
            CFRef<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(
                kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
            for (uint64_t i = 0; i < n; ++i) {
                CFRef<CFTypeRef> key(object(BE(p_ + pos + i * refSize_, refSize_), depth + 1));
                // All key references come first, then all values in the same order. With n = 2 and
                // 1-byte references, the keys are at pos and pos + 1 and their values at pos + 2
                // and pos + 3.
                CFRef<CFTypeRef> value(object(BE(p_ + pos + (n + i) * refSize_, refSize_), depth + 1));
                if (!key || !value || CFGetTypeID(key) != kTypeString) return nullptr;
                CFDictionarySetValue(dict, key, value);
            }
            stack_.pop_back();
            return dict.release();
        }
        default:
            return nullptr;
        }
    }

    // Borrowed, not copied: the buffer must outlive the reader.
    const UInt8 *p_;
    size_t size_;
    bool mutableLeaves_;
    bool share_;
    size_t offsetSize_ = 0, refSize_ = 0;
    uint64_t count_ = 0, table_ = 0;
    // The object numbers of the containers being read, outermost first.
    std::vector<uint64_t> stack_;
    std::vector<CFTypeRef> cache_; // retained, by object number
    uint64_t budget_ = 0;
};

} // namespace

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data, CFOptionFlags options,
                                               CFPropertyListFormat *format, CFErrorRef *error) {
    if (error) *error = nullptr;
    auto *d = AsData(data);
    // libplist takes the length as 32 bits, so larger data is refused before the cast below could
    // cut it short.
    if (!d || d->bytes.empty() || d->bytes.size() > UINT32_MAX) {
        SetError(error, kReadCorruptError, "The data couldn\u2019t be read because it isn\u2019t in the correct format.");
        return nullptr;
    }
    const char *bytes = reinterpret_cast<const char *>(d->bytes.data());
    auto length = static_cast<uint32_t>(d->bytes.size());
    bool mutableLeaves = options == kCFPropertyListMutableContainersAndLeaves;
    // The first 8 bytes alone choose the reader. Binary data that fails to read is not tried as
    // XML.
    bool binary = length >= 8 && std::memcmp(bytes, "bplist00", 8) == 0;
    CFTypeRef result = nullptr;
    if (binary) {
        result = BinaryReader(d->bytes.data(), d->bytes.size(), options).read();
    } else if (!std::memchr(bytes, '\0', length) && // XML text holds no NUL
               XMLNesting(std::string_view(bytes, length)) <= kMaxDepth) {
        plist_t root = nullptr;
        std::string text(bytes, length); // ends in a NUL after its length
        plist_from_xml(text.c_str(), length, &root);
        // The holder frees the tree on return; FromPlist has copied what it needs by then.
        PlistPtr holder(root);
        if (root) result = FromPlist(root, mutableLeaves, 0);
    }
    if (!result) {
        SetError(error, kReadCorruptError, "The data couldn\u2019t be read because it isn\u2019t in the correct format.");
        return nullptr;
    }
    // Written only on success; after a failure the caller's variable keeps its old value.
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
    // The whole tree is built before anything is written, so an unsupported value deep inside
    // produces an error and no output.
    PlistPtr root(ToPlist(propertyList, 0));
    if (!root) {
        SetError(error, kWriteInvalidError, "The value is not a property list.");
        return nullptr;
    }
    char *out = nullptr;
    uint32_t length = 0;
    if (format == kCFPropertyListXMLFormat_v1_0) plist_to_xml(root.get(), &out, &length);
    else plist_to_bin(root.get(), &out, &length);
    // Frees libplist's buffer once CFDataCreate has copied the bytes into the result.
    CPtr<char> holder(out);
    if (!out) {
        SetError(error, kWriteInvalidError, "The property list could not be written.");
        return nullptr;
    }
    return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(out), length);
}
