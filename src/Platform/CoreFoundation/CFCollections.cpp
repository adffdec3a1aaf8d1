// Data, arrays and insertion-ordered dictionaries. Collections retain what they
// store and release what they drop, whatever callbacks are passed.

#include <algorithm>
#include <cstring>

#include "Platform/CoreFoundation/CFInternal.h"

using namespace vm::cf;

// The create functions below leave their callback parameters unnamed and unread, so these zeroed
// tables only give callers something to pass.
const CFArrayCallBacks kCFTypeArrayCallBacks = {0};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0};
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0};

namespace {

// Indents the lines after the first; the caller places the first. Each level of nesting passes its
// text through here again, so inner lines gain four spaces per level.
std::u16string Indent(std::u16string_view text) {
    std::u16string out;
    for (char16_t c : text) {
        out.push_back(c);
        if (c == u'\n') out += u"    ";
    }
    return out;
}

// A key as it is kept: a mutable string key is copied so that changing it later
// cannot move it under the dictionary's feet.
CFTypeRef RetainKey(CFTypeRef key) {
    // Both branches yield exactly one owned reference, so dropping an entry takes one CFRelease
    // whichever way the key was kept.
    if (AsMutableString(key)) return CFStringCreateCopy(kCFAllocatorDefault, static_cast<CFStringRef>(key));
    return CFRetain(key);
}

} // namespace

// ---- Data -----------------------------------------------------------------------

bool CFDataObject::equals(const CFObject *other) const {
    // The cast relies on CFEqual having compared the type ids.
    return bytes == static_cast<const CFDataObject *>(other)->bytes;
}

// Reads at most the first 80 bytes, which bounds the cost for large data. Longer data of equal
// length that differs only after byte 80 shares a hash, and equals has to tell them apart.
CFHashCode CFDataObject::hash() const {
    uint64_t h = 1469598103934665603ull;
    size_t n = std::min<size_t>(bytes.size(), 80);
    for (size_t i = 0; i < n; ++i) {
        h ^= bytes[i];
        h *= 1099511628211ull;
    }
    return static_cast<CFHashCode>(h ^ bytes.size());
}

// Groups the digits by four bytes: 01 02 03 04 ff becomes <01020304 ff>.
std::u16string CFDataObject::describe() const {
    static const char16_t hex[] = u"0123456789abcdef";
    std::u16string out = u"<";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i && i % 4 == 0) out.push_back(u' ');
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 15]);
    }
    out.push_back(u'>');
    return out;
}

// Null bytes are accepted when length is 0 and give an empty object; a negative length gives null.
CFDataRef CFDataCreate(CFAllocatorRef, const UInt8 *bytes, CFIndex length) {
    if (length < 0 || (!bytes && length > 0)) return nullptr;
    auto *d = new CFDataObject;
    if (length) d->bytes.assign(bytes, bytes + length);
    return d;
}

// The pointer is borrowed from the object and is valid only while the object lives and its bytes
// are not changed.
const UInt8 *CFDataGetBytePtr(CFDataRef data) {
    auto *d = AsData(data);
    if (!d) return nullptr;
    return d->bytes.data();
}

CFIndex CFDataGetLength(CFDataRef data) {
    auto *d = AsData(data);
    return d ? static_cast<CFIndex>(d->bytes.size()) : 0;
}

// ---- Arrays ---------------------------------------------------------------------

CFArrayObject::~CFArrayObject() {
    // Balances the CFRetain made when each value was stored.
    for (CFTypeRef v : values)
        CFRelease(v);
}

// Order counts, and elements are compared by content through CFEqual, which recurses into nested
// collections.
bool CFArrayObject::equals(const CFObject *other) const {
    auto &o = static_cast<const CFArrayObject *>(other)->values;
    if (o.size() != values.size()) return false;
    for (size_t i = 0; i < values.size(); ++i)
        if (!CFEqual(values[i], o[i])) return false;
    return true;
}

std::u16string CFArrayObject::describe() const {
    std::u16string out = u"(";
    for (size_t i = 0; i < values.size(); ++i) {
        out += u"\n    " + Indent(Describe(values[i]));
        if (i + 1 < values.size()) out.push_back(u',');
    }
    out += values.empty() ? u")" : u"\n)";
    return out;
}

namespace {
// Mutable and immutable arrays are both plain CFArrayObject instances, so changing one only needs
// the const removed.
CFArrayObject *MutableArray(CFTypeRef ref) {
    return const_cast<CFArrayObject *>(AsArray(ref));
}
} // namespace

// Null entries are skipped, so {a, null, b} gives an array of two and later indexes shift down.
CFArrayRef CFArrayCreate(CFAllocatorRef, const void **values, CFIndex numValues, const CFArrayCallBacks *) {
    auto *a = new CFArrayObject;
    if (values && numValues > 0) {
        a->values.reserve(numValues);
        for (CFIndex i = 0; i < numValues; ++i)
            if (values[i]) a->values.push_back(CFRetain(values[i]));
    }
    return a;
}

CFArrayRef CFArrayCreateCopy(CFAllocatorRef, CFArrayRef array) {
    auto *src = AsArray(array);
    if (!src) return nullptr;
    auto *a = new CFArrayObject;
    // This copies pointers without touching their counts; the loop after it takes the new array's
    // own references. The elements themselves are shared, not duplicated.
    a->values = src->values;
    for (CFTypeRef v : a->values)
        CFRetain(v);
    return a;
}

// The capacity is ignored, so it is neither a limit nor a reservation.
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks *) {
    return new CFArrayObject;
}

CFIndex CFArrayGetCount(CFArrayRef array) {
    auto *a = AsArray(array);
    return a ? static_cast<CFIndex>(a->values.size()) : 0;
}

// The value is borrowed: a caller that keeps it beyond the array's own hold must retain it. A bad
// index gives null.
const void *CFArrayGetValueAtIndex(CFArrayRef array, CFIndex idx) {
    auto *a = AsArray(array);
    if (!a || idx < 0 || static_cast<size_t>(idx) >= a->values.size()) return nullptr;
    return a->values[idx];
}

void CFArrayAppendValue(CFMutableArrayRef array, const void *value) {
    auto *a = MutableArray(array);
    if (!a || !value) return;
    a->values.push_back(CFRetain(value));
}

// The range is cut to what other holds: location 2 and length 10 on five values appends indexes 2
// to 4. The values go through a temporary vector because push_back may reallocate, which would
// invalidate iterators into the same array.
void CFArrayAppendArray(CFMutableArrayRef array, CFArrayRef other, CFRange otherRange) {
    auto *a = MutableArray(array);
    auto *o = AsArray(other);
    if (!a || !o || otherRange.location < 0 || otherRange.length <= 0) return;
    size_t from = static_cast<size_t>(otherRange.location);
    if (from >= o->values.size()) return;
    size_t to = std::min(o->values.size(), from + static_cast<size_t>(otherRange.length));
    std::vector<CFTypeRef> copy(o->values.begin() + from,
                                o->values.begin() + to); // other may be array itself
    for (CFTypeRef v : copy)
        a->values.push_back(CFRetain(v));
}

// ---- Dictionaries ---------------------------------------------------------------

CFDictionaryObject::~CFDictionaryObject() {
    clear();
}

// The index maps a hash to entries, and different keys may share one, so each candidate is
// confirmed by identity or CFEqual. A missing or null key gives entries.end().
CFDictionaryObject::List::iterator CFDictionaryObject::find(CFTypeRef key) {
    if (!key) return entries.end();
    CFHashCode h = CFHash(key);
    auto [lo, hi] = index.equal_range(h);
    for (auto it = lo; it != hi; ++it)
        if (it->second->key == key || CFEqual(it->second->key, key)) return it->second;
    return entries.end();
}

// Casting const away is sound because the other overload changes nothing.
CFDictionaryObject::List::const_iterator CFDictionaryObject::find(CFTypeRef key) const {
    return const_cast<CFDictionaryObject *>(this)->find(key);
}

// Replacing a value keeps the entry's place in the order and the key object first stored; only a
// new key is added at the end.
void CFDictionaryObject::set(CFTypeRef key, CFTypeRef value) {
    auto it = find(key);
    if (it != entries.end()) {
        CFTypeRef old = it->value;
        // The new value is retained before the old one is released. They may be the same object,
        // or the old one may hold the last reference to the new, and releasing first could then
        // destroy it.
        it->value = CFRetain(value);
        CFRelease(old);
        return;
    }
    CFHashCode h = CFHash(key);
    // The hash is stored with the entry so that remove can find its index slot without hashing the
    // key again.
    entries.push_back(Entry{RetainKey(key), CFRetain(value), h});
    index.emplace(h, std::prev(entries.end()));
}

void CFDictionaryObject::remove(CFTypeRef key) {
    auto it = find(key);
    if (it == entries.end()) return;
    // The index holds iterators into entries, so the slot must go before the entry does. Several
    // slots can share the hash; comparing iterators picks the right one.
    auto [lo, hi] = index.equal_range(it->hash);
    for (auto ix = lo; ix != hi; ++ix)
        if (ix->second == it) {
            index.erase(ix);
            break;
        }
    // The entry is copied out and unlinked before anything is released. A release may run
    // destructors, and the key passed in may be the stored key itself, so neither is touched after
    // its reference is dropped.
    Entry e = *it;
    entries.erase(it);
    CFRelease(e.key);
    CFRelease(e.value);
}

// The entries are moved to a local list first, so destructors run by these releases find the
// dictionary already empty and consistent.
void CFDictionaryObject::clear() {
    List old;
    old.swap(entries);
    index.clear();
    for (auto &e : old) {
        CFRelease(e.key);
        CFRelease(e.value);
    }
}

// Insertion order does not count. Keys are unique within a dictionary, so with equal sizes it is
// enough to look up this side's entries in the other.
bool CFDictionaryObject::equals(const CFObject *other) const {
    auto *o = static_cast<const CFDictionaryObject *>(other);
    if (o->entries.size() != entries.size()) return false;
    for (auto &e : entries) {
        auto it = o->find(e.key);
        if (it == o->entries.end() || !CFEqual(it->value, e.value)) return false;
    }
    return true;
}

std::u16string CFDictionaryObject::describe() const {
    std::u16string out = u"{";
    for (auto &e : entries)
        out += u"\n    " + Indent(Describe(e.key)) + u" = " + Indent(Describe(e.value)) + u";";
    out += entries.empty() ? u"}" : u"\n}";
    return out;
}

namespace {
CFDictionaryObject *MutableDict(CFTypeRef ref) {
    return const_cast<CFDictionaryObject *>(AsDictionary(ref));
}
} // namespace

// Pairs with a null key or value are skipped. When a key repeats, the last value wins but stays at
// the first one's place, so a=1, b=2, a=3 gives a=3, b=2.
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void **keys, const void **values, CFIndex numValues,
                                   const CFDictionaryKeyCallBacks *, const CFDictionaryValueCallBacks *) {
    auto *d = new CFDictionaryObject;
    if (keys && values)
        for (CFIndex i = 0; i < numValues; ++i)
            if (keys[i] && values[i]) d->set(keys[i], values[i]);
    return d;
}

// Entries are set in order, so the copy keeps the insertion order. Values are shared with the
// source.
CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef dict) {
    auto *src = AsDictionary(dict);
    if (!src) return nullptr;
    auto *d = new CFDictionaryObject;
    for (auto &e : src->entries)
        d->set(e.key, e.value);
    return d;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks *,
                                                 const CFDictionaryValueCallBacks *) {
    return new CFDictionaryObject;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dict) {
    auto *d = AsDictionary(dict);
    return d ? static_cast<CFIndex>(d->entries.size()) : 0;
}

// The value is borrowed. Null means absent, because the setters here refuse null values.
const void *CFDictionaryGetValue(CFDictionaryRef dict, const void *key) {
    auto *d = AsDictionary(dict);
    if (!d || !key) return nullptr;
    auto it = d->find(key);
    return it == d->entries.end() ? nullptr : it->value;
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dict, const void *key, const void **value) {
    auto *d = AsDictionary(dict);
    if (!d || !key) return false;
    auto it = d->find(key);
    if (it == d->entries.end()) return false;
    // *value is written only when the key is found; a caller must not read it after a false
    // answer.
    if (value) *value = it->value;
    return true;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef dict, const void *key) {
    return CFDictionaryGetValueIfPresent(dict, key, nullptr);
}

void CFDictionarySetValue(CFMutableDictionaryRef dict, const void *key, const void *value) {
    auto *d = MutableDict(dict);
    if (!d || !key || !value) return;
    d->set(key, value);
}

// Unlike CFDictionarySetValue, leaves an existing key's value alone.
void CFDictionaryAddValue(CFMutableDictionaryRef dict, const void *key, const void *value) {
    auto *d = MutableDict(dict);
    if (!d || !key || !value || d->find(key) != d->entries.end()) return;
    d->set(key, value);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void *key) {
    auto *d = MutableDict(dict);
    if (!d || !key) return;
    d->remove(key);
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef dict) {
    auto *d = MutableDict(dict);
    if (d) d->clear();
}

// The caller's arrays must have room for CFDictionaryGetCount items. Both are filled in insertion
// order, so keys[i] belongs to values[i], and neither receives extra references. Either array may
// be null.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void **keys, const void **values) {
    auto *d = AsDictionary(dict);
    if (!d) return;
    size_t i = 0;
    for (auto &e : d->entries) {
        if (keys) keys[i] = e.key;
        if (values) values[i] = e.value;
        ++i;
    }
}
