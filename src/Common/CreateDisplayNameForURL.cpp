/*
 * Turns a URL into text for people. A file URL gives the last component of its file system path,
 * with bytes that are not UTF-8 replaced; if that fails, a warning may be logged and the URL's own
 * last component is used, then its full text. Other URLs show their text unchanged.
 */
#include "Common/CreateDisplayNameForURL.h"

#include <cassert>
#include <sstream>
#include <string>
#include <vector>

#include "Common/Logger.h"

namespace {

// Status of a display-name lookup that could not get the file's path.
constexpr int kDisplayNameNoPath = -1;

} // namespace

// File browsers show names that are not in the locale's encoding this way.
std::string SanitizeUTF8ForDisplay(const std::string &bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        size_t length = 0;
        // The smallest code point that needs this length. It exposes overlong forms: C0 AF decodes
        // to 0x2F, which is below 0x80.
        uint32_t min = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            length = 1;
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            cp = c & 0x1F;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            cp = c & 0x0F;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            cp = c & 0x07;
            min = 0x10000;
        }
        // False for a stray continuation byte or F8 to FF, which match no lead pattern, and for a
        // sequence cut off by the end of the text.
        bool valid = length > 0 && i + length <= n;
        for (size_t k = 1; valid && k < length; ++k) {
            unsigned char cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (cc & 0x3F);
        }
        // The surrogate range is refused too: ED A0 80 decodes to 0xD800.
        if (valid && length > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        if (valid) {
            out.append(bytes, i, length);
            i += length;
        } else {
            out.append("\xEF\xBF\xBD");
            // Skips one byte only, so a valid character after a broken lead byte survives: C3 41
            // becomes U+FFFD and "A".
            ++i;
        }
    }
    return out;
}

namespace {

// The last component of the file's path, decoded for display; null with a
// status when the path cannot be had.
CFStringRef CopyFileDisplayName(CFURLRef url, int *status) {
    std::vector<UInt8> buffer(4096);
    while (!CFURLGetFileSystemRepresentation(url, true, buffer.data(), static_cast<CFIndex>(buffer.size()))) {
        // The buffer grows fourfold from 4096 bytes; 1 MiB is the last size tried.
        if (buffer.size() >= (1u << 20)) {
            *status = kDisplayNameNoPath;
            return nullptr;
        }
        buffer.resize(buffer.size() * 4);
    }
    std::string path(reinterpret_cast<const char *>(buffer.data()));
    // A directory's path may end in a slash, which would leave an empty last component. The root
    // "/" is kept.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty()) {
        *status = kDisplayNameNoPath;
        return nullptr;
    }
    size_t slash = path.rfind('/');
    std::string name = (slash == std::string::npos || path.size() == 1) ? path : path.substr(slash + 1);
    CFStringRef result = vm::CFStringCreateFromUTF8(SanitizeUTF8ForDisplay(name));
    if (!result) *status = kDisplayNameNoPath;
    return result;
}

CFStringRef CopyURLText(CFURLRef url) {
    CFStringRef text = CFURLGetString(url);
    // CFURLGetString lends its string, so it is retained to give the caller a reference to
    // release.
    if (text) return static_cast<CFStringRef>(CFRetain(text));
    return CFStringCreateWithCString(kCFAllocatorDefault, "", kCFStringEncodingUTF8);
}

} // namespace

CFStringRef CreateDisplayNameForURL(CFURLRef url) {
    assert(0 != url);
    if (!url) return nullptr;

    CFRef<CFStringRef> scheme(CFURLCopyScheme(url));
    if (!scheme) return CopyURLText(url);

    if (CFStringCompare(scheme, CFSTR("file"), kCFCompareCaseInsensitive) != kCFCompareEqualTo)
        return CopyURLText(url);

    int status = 0;
    if (CFStringRef name = CopyFileDisplayName(url, &status)) return name;

    if (logger::currentLogLevel >= logger::warning) {
        std::stringstream message;
        message << "LSCopyDisplayNameForURL failed: " << status;
        logger::Log(logger::warning, "Corvelle", message.str().c_str(), __PRETTY_FUNCTION__, __FILE__,
                    __LINE__);
    }
    if (CFStringRef component = CFURLCopyLastPathComponent(url)) return component;
    return CopyURLText(url);
}
