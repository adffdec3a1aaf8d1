#pragma once

// Image-source calls with ImageIO's names, for the engine's picture writers:
// they open picture bytes as an image to learn its type, MIME type and size.
// A source is a CF object: release it with CFRelease.

#include "Platform/CoreFoundation/CoreFoundation.h"

struct CGImageSourceObject;
typedef const CGImageSourceObject *CGImageSourceRef;

// An image source over the bytes, or null when they are not a decodable image
// (JPEG, PNG, GIF, TIFF, BMP, WebP as the decoder knows them). Options are ignored.
VM_EXPORT CGImageSourceRef CGImageSourceCreateWithData(CFDataRef data, CFDictionaryRef options);
// The image's type identifier ("public.jpeg", "public.png", "com.compuserve.gif",
// "public.tiff", "com.microsoft.bmp"), borrowed; null when unknown.
VM_EXPORT CFStringRef CGImageSourceGetType(CGImageSourceRef source);
// A dictionary with kCGImagePropertyPixelWidth, kCGImagePropertyPixelHeight and
// kCGImagePropertyDepth (bits per pixel) as int numbers; null when index is not 0.
VM_EXPORT CFDictionaryRef CGImageSourceCopyPropertiesAtIndex(CGImageSourceRef source, size_t index,
                                                             CFDictionaryRef options);

VM_EXPORT extern const CFStringRef kCGImagePropertyPixelWidth;
VM_EXPORT extern const CFStringRef kCGImagePropertyPixelHeight;
VM_EXPORT extern const CFStringRef kCGImagePropertyDepth;

// Uniform type identifiers: the preferred tag of a type in a tag class.
VM_EXPORT extern const CFStringRef kUTTagClassMIMEType;
VM_EXPORT extern const CFStringRef kUTTagClassFilenameExtension;
// "image/jpeg" for "public.jpeg" and kUTTagClassMIMEType, and so on; null when unknown.
VM_EXPORT CFStringRef UTTypeCopyPreferredTagWithClass(CFStringRef typeIdentifier, CFStringRef tagClass);
