// An image source is a dictionary holding what a probe of the bytes found:
// the type identifier and the three size properties. CFRelease frees it.

#include "Platform/Media/ImageIO.h"

#include "Platform/Media/ImageServices.h"

const CFStringRef kCGImagePropertyPixelWidth = CFSTR("PixelWidth");
const CFStringRef kCGImagePropertyPixelHeight = CFSTR("PixelHeight");
const CFStringRef kCGImagePropertyDepth = CFSTR("Depth");
const CFStringRef kUTTagClassMIMEType = CFSTR("public.mime-type");
const CFStringRef kUTTagClassFilenameExtension = CFSTR("public.filename-extension");

namespace {

CFStringRef TypeKey() {
    return CFSTR("ImageSourceType");
}

// The opaque source type exists only for the caller; each source made here is really a
// CFDictionary, so the cast is valid for those alone.
CFDictionaryRef AsDictionary(CGImageSourceRef source) {
    return reinterpret_cast<CFDictionaryRef>(source);
}

// When the number cannot be created the key is simply left out, and
// CGImageSourceCopyPropertiesAtIndex copes with its absence.
void SetInt(CFMutableDictionaryRef dict, CFStringRef key, int value) {
    CFRef<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberIntType, &value));
    if (number) CFDictionarySetValue(dict, key, number.get());
}

} // namespace

CGImageSourceRef CGImageSourceCreateWithData(CFDataRef data, CFDictionaryRef) {
    if (!data) return nullptr;
    const UInt8 *bytes = CFDataGetBytePtr(data);
    const CFIndex length = CFDataGetLength(data);
    if (!bytes || length <= 0) return nullptr;
    // ProbeImage also checks that the bytes are complete, so a picture cut short gives no source.
    auto info = vm::image::ProbeImage(bytes, static_cast<size_t>(length));
    if (!info) return nullptr;
    CFRef<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(nullptr, 4, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks));
    CFRef<CFStringRef> type(vm::CFStringCreateFromUTF8(info->typeIdentifier));
    if (!dict || !type) return nullptr;
    // The CF type callbacks make the dictionary retain its values, so the CFRef holders may drop
    // their own references afterwards.
    CFDictionarySetValue(dict.get(), TypeKey(), type.get());
    SetInt(dict.get(), kCGImagePropertyPixelWidth, info->width);
    SetInt(dict.get(), kCGImagePropertyPixelHeight, info->height);
    SetInt(dict.get(), kCGImagePropertyDepth, info->depth);
    // Hands the one owning reference to the caller, who ends it with CFRelease.
    return reinterpret_cast<CGImageSourceRef>(dict.release());
}

CFStringRef CGImageSourceGetType(CGImageSourceRef source) {
    if (!source) return nullptr;
    // Follows CF's Get rule: the string belongs to the source and must be retained to outlive it.
    return static_cast<CFStringRef>(CFDictionaryGetValue(AsDictionary(source), TypeKey()));
}

// Builds a new dictionary the caller must release. It picks the three size keys one by one so that
// the internal type key does not show up among the properties.
CFDictionaryRef CGImageSourceCopyPropertiesAtIndex(CGImageSourceRef source, size_t index, CFDictionaryRef) {
    if (!source || index != 0) return nullptr;
    CFRef<CFMutableDictionaryRef> props(CFDictionaryCreateMutable(nullptr, 3, &kCFTypeDictionaryKeyCallBacks,
                                                                  &kCFTypeDictionaryValueCallBacks));
    if (!props) return nullptr;
    for (CFStringRef key : {kCGImagePropertyPixelWidth, kCGImagePropertyPixelHeight, kCGImagePropertyDepth}) {
        if (const void *value = CFDictionaryGetValue(AsDictionary(source), key))
            CFDictionarySetValue(props.get(), key, value);
    }
    return props.release();
}

// The caller releases the result. A tag class other than the two compared here leaves the tag
// empty, just as an unknown type does, and both end as null.
CFStringRef UTTypeCopyPreferredTagWithClass(CFStringRef typeIdentifier, CFStringRef tagClass) {
    if (!typeIdentifier || !tagClass) return nullptr;
    const std::string type = vm::CFStringToStdString(typeIdentifier);
    std::string tag;
    if (CFEqual(tagClass, kUTTagClassMIMEType))
        tag = vm::image::MIMETypeForTypeIdentifier(type);
    else if (CFEqual(tagClass, kUTTagClassFilenameExtension))
        tag = vm::image::ExtensionForTypeIdentifier(type);
    if (tag.empty()) return nullptr;
    return vm::CFStringCreateFromUTF8(tag);
}
