// Reference counting, equality, hashing and descriptions of every kind;
// the immortal singletons; the main bundle.

#include <climits>
#include <clocale>
#include <locale.h>

#include "Platform/CoreFoundation/CFInternal.h"

using namespace vm::cf;

// Fallback for kinds without a description of their own; it shows the object's address.
std::u16string CFObject::describe() const {
    char buf[64];
    snprintf(buf, sizeof buf, "<CFType %p>", static_cast<const void *>(this));
    return DecodeUTF8Lenient(buf);
}

namespace {
// constinit makes the compiler reject any initialiser that would have to run at start-up, so these
// objects exist before dynamic initialisation begins.
constinit Immortal<CFBooleanObject> gTrue{true};
constinit Immortal<CFBooleanObject> gFalse{false};
constinit Immortal<CFNullObject> gNull;
constinit Immortal<CFBundleObject> gMainBundle;
} // namespace

const CFBooleanRef kCFBooleanTrue = &gTrue.object;
const CFBooleanRef kCFBooleanFalse = &gFalse.object;
const CFNullRef kCFNull = &gNull.object;

CFTypeRef CFRetain(CFTypeRef cf) {
    if (!cf) return nullptr;
    auto *obj = static_cast<const CFObject *>(cf);
    // Relaxed order is enough because the caller already holds a reference, so the count cannot
    // reach zero during the increment.
    if (!obj->immortal) const_cast<CFObject *>(obj)->refCount.fetch_add(1, std::memory_order_relaxed);
    return cf;
}

void CFRelease(CFTypeRef cf) {
    if (!cf) return;
    auto *obj = const_cast<CFObject *>(static_cast<const CFObject *>(cf));
    if (obj->immortal) return;
    // fetch_sub gives the count before the subtraction, so 1 means this was the last reference.
    // The acquire-release order makes other threads' earlier work on the object visible before it
    // is deleted.
    if (obj->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete obj;
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
    if (!cf) return 0;
    auto *obj = static_cast<const CFObject *>(cf);
    if (obj->immortal) return LONG_MAX;
    return obj->refCount.load(std::memory_order_relaxed);
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
    return cf ? static_cast<const CFObject *>(cf)->typeID : 0;
}

// Two nulls are not equal. Comparing the type ids first is what allows the equals overrides to
// cast their argument without a test.
Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
    if (a == b) return a != nullptr;
    if (!a || !b) return false;
    auto *x = static_cast<const CFObject *>(a);
    auto *y = static_cast<const CFObject *>(b);
    if (x->typeID != y->typeID) return false;
    return x->equals(y);
}

CFHashCode CFHash(CFTypeRef cf) {
    return cf ? static_cast<const CFObject *>(cf)->hash() : 0;
}

std::u16string vm::cf::Describe(CFTypeRef ref) {
    if (!ref) return u"(null)";
    return static_cast<const CFObject *>(ref)->describe();
}

CFStringRef CFCopyDescription(CFTypeRef cf) {
    if (!cf) return nullptr;
    // An immutable string is its own description and gains a reference. A mutable one is copied as
    // text, so later edits do not show in the result. Either way the caller owns one reference.
    if (auto *s = AsString(cf); s && !s->isMutable) return static_cast<CFStringRef>(CFRetain(s));
    return MakeString(Describe(cf));
}

CFTypeID CFStringGetTypeID() {
    return kTypeString;
}
CFTypeID CFNumberGetTypeID() {
    return kTypeNumber;
}
CFTypeID CFBooleanGetTypeID() {
    return kTypeBoolean;
}
CFTypeID CFNullGetTypeID() {
    return kTypeNull;
}
CFTypeID CFDataGetTypeID() {
    return kTypeData;
}
CFTypeID CFArrayGetTypeID() {
    return kTypeArray;
}
CFTypeID CFDictionaryGetTypeID() {
    return kTypeDictionary;
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
    auto *b = As<CFBooleanObject>(boolean, kTypeBoolean);
    return b && b->value;
}

// ---- Bundles ----------------------------------------------------------------

CFBundleRef CFBundleGetMainBundle() {
    return &gMainBundle.object;
}

// No string table is consulted: the result is a copy of value, or of key when value is not a
// string.
CFStringRef CFBundleCopyLocalizedString(CFBundleRef, CFStringRef key, CFStringRef value, CFStringRef) {
    CFStringRef text = AsString(value) ? value : AsString(key) ? key : nullptr;
    if (!text) return nullptr;
    return CFStringCreateCopy(kCFAllocatorDefault, text);
}

// ---- C locale -----------------------------------------------------------------

namespace {
// Created once, on first use, and kept for the life of the process.
locale_t CLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}
} // namespace

// uselocale changes the calling thread only, so a scope must end on the thread that began it. If
// the locale could not be created, previous_ stays null and the destructor restores nothing.
vm::cf::CLocaleScope::CLocaleScope() : previous_(nullptr) {
    if (locale_t c = CLocale()) previous_ = uselocale(c);
}

vm::cf::CLocaleScope::~CLocaleScope() {
    if (previous_) uselocale(static_cast<locale_t>(previous_));
}
