// URLs: the parts of a URL's text (any scheme), file URLs from POSIX paths and
// back, path components and extensions, and the file-exists resource property.

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/CoreFoundation/CFInternal.h"

using namespace vm::cf;

namespace {

struct Parts {
    bool hasScheme = false;
    std::string scheme;
    bool hasAuthority = false;
    std::string authority;
    std::string path; // still percent-encoded
    bool hasQuery = false;
    std::string query;
    bool hasFragment = false;
    std::string fragment;
};

bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsHex(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int HexValue(char c) {
    // Needs a character that passed IsHex. Setting bit 0x20 turns capitals into small letters, so
    // "B" and "b" both give 11.
    return IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Characters that may appear in URL text as they are.
bool ValidURLText(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Spaces, control characters and non-ASCII bytes are refused, so such characters must
        // arrive percent-encoded.
        if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c)) return false;
        if (c == '%' && (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2]))) return false;
    }
    return true;
}

// Cuts the text at its delimiters from left to right and accepts any input; checking the
// characters is left to ValidURLText.
Parts Parse(std::string_view s) {
    Parts p;
    size_t i = 0;
    if (!s.empty() && IsAlpha(s[0])) {
        size_t k = 1;
        while (k < s.size() && (IsAlpha(s[k]) || IsDigit(s[k]) || s[k] == '+' || s[k] == '-' || s[k] == '.'))
            ++k;
        // Without a colon right after the scheme characters i stays 0, and the text is read as
        // having no scheme: "a/b:c" is all path.
        if (k < s.size() && s[k] == ':') {
            p.hasScheme = true;
            p.scheme = s.substr(0, k);
            i = k + 1;
        }
    }
    if (s.substr(i, 2) == "//") {
        p.hasAuthority = true;
        size_t end = s.find_first_of("/?#", i + 2);
        if (end == std::string_view::npos) end = s.size();
        p.authority = s.substr(i + 2, end - i - 2);
        i = end;
    }
    size_t end = s.find_first_of("?#", i);
    if (end == std::string_view::npos) end = s.size();
    p.path = s.substr(i, end - i);
    i = end;
    if (i < s.size() && s[i] == '?') {
        p.hasQuery = true;
        // Only "#" ends the query, so further question marks belong to it.
        end = s.find('#', i);
        if (end == std::string_view::npos) end = s.size();
        p.query = s.substr(i + 1, end - i - 1);
        i = end;
    }
    if (i < s.size() && s[i] == '#') {
        p.hasFragment = true;
        p.fragment = s.substr(i + 1);
    }
    return p;
}

std::string Compose(const Parts &p) {
    std::string s;
    if (p.hasScheme) s += p.scheme + ":";
    if (p.hasAuthority) s += "//" + p.authority;
    s += p.path;
    if (p.hasQuery) s += "?" + p.query;
    if (p.hasFragment) s += "#" + p.fragment;
    return s;
}

// Works on bytes, so U+00E9 in UTF-8 becomes %C3%A9. "/" is kept as the separator, while "%", "?"
// and "#" are escaped; otherwise a file name holding them would be read back as an escape, a query
// or a fragment.
std::string PercentEncodePath(std::string_view raw) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : raw) {
        if (IsAlpha(static_cast<char>(c)) || IsDigit(static_cast<char>(c)) ||
            std::strchr("-._~!$&'()*+,;=:@/", c)) {
            // strchr also matches the terminating NUL of its list, so a zero byte gets this far
            // and has to be sent on to the escaping below.
            if (c) {
                out.push_back(static_cast<char>(c));
                continue;
            }
        }
        out.push_back('%');
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    return out;
}

// One pass only, so "%2541" becomes "%41" and not "A". A "%" without two hex digits is kept as it
// is. The result is raw bytes and need not be UTF-8.
std::string PercentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2])) {
            out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

} // namespace

struct CFURLObject final : CFObject {
    CFURLObject(std::string text, Parts parts)
        : CFObject(kTypeURL, false), text(std::move(text)), parts(std::move(parts)) {
        // Must read the member through this->, as the parameter of the same name has already been
        // moved from.
        string = MakeString(DecodeUTF8Lenient(this->text));
    }
    ~CFURLObject() override { CFRelease(string); }

    bool equals(const CFObject *other) const override {
        return text == static_cast<const CFURLObject *>(other)->text;
    }
    CFHashCode hash() const override { return CFHash(string); }
    std::u16string describe() const override { return std::u16string(AsString(string)->units()); }

    // The decoded path without a trailing "/" (except the root); false when it
    // holds a NUL byte.
    bool decodedPath(std::string &out) const {
        std::string path = PercentDecode(parts.path);
        // Tested after decoding, since the NUL would come from an escape such as %00 and would cut
        // the path short in C calls.
        if (path.find('\0') != std::string::npos) return false;
        // Stopping at one character keeps the root, so "///" becomes "/". An empty path stays
        // empty, and callers that need a file test for that.
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        out = std::move(path);
        return true;
    }

    std::string text;
    Parts parts;
    CFStringRef string = nullptr; // owned
};

namespace {

const CFURLObject *AsURL(CFTypeRef ref) {
    return As<CFURLObject>(ref, kTypeURL);
}

CFURLRef MakeFileURL(std::string path, bool isDirectory) {
    if (path.empty()) return nullptr;
    // A relative path is bound to the working directory of this moment; "." and ".." components
    // are kept as they are.
    if (path[0] != '/') {
        std::string cwd;
        char buf[4096];
        if (getcwd(buf, sizeof buf))
            cwd = buf;
        else
            return nullptr;
        if (cwd.empty() || cwd.back() != '/') cwd.push_back('/');
        path = cwd + path;
    }
    // The trailing slash is what marks a directory in the URL text; decodedPath removes it again.
    if (isDirectory && path.back() != '/') path.push_back('/');
    Parts p;
    p.hasScheme = true;
    p.scheme = "file";
    p.hasAuthority = true;
    p.path = PercentEncodePath(path);
    std::string text = Compose(p);
    return new CFURLObject(std::move(text), std::move(p));
}

// Expects a path from decodedPath; a trailing slash on anything but the root would give an empty
// name.
std::string LastComponent(const std::string &path) {
    if (path == "/") return path;
    size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace

namespace {
// constinit guarantees that the key is set up without run-time code, so it can be used by static
// initializers elsewhere whatever their order.
constinit Immortal<CFStringObject> gFileExists{u"kCFURLFileExists"};
} // namespace
const CFStringRef kCFURLFileExists = &gFileExists.object;

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath, CFURLPathStyle,
                                       Boolean isDirectory) {
    std::string path;
    if (!vm::CFStringToUTF8(filePath, path)) return nullptr;
    // A NUL makes the whole path invalid here, whereas CFURLCreateFromFileSystemRepresentation
    // takes the bytes in front of it.
    if (path.find('\0') != std::string::npos) return nullptr;
    return MakeFileURL(std::move(path), isDirectory);
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8 *buffer, CFIndex bufLen,
                                                 Boolean isDirectory) {
    if (!buffer || bufLen <= 0) return nullptr;
    std::string path(reinterpret_cast<const char *>(buffer), static_cast<size_t>(bufLen));
    if (size_t nul = path.find('\0'); nul != std::string::npos) path.resize(nul);
    return MakeFileURL(std::move(path), isDirectory);
}

CFURLRef CFURLCreateWithString(CFAllocatorRef, CFStringRef urlString, CFURLRef baseURL) {
    std::string text;
    if (!vm::CFStringToUTF8(urlString, text) || text.empty() || !ValidURLText(text)) return nullptr;
    Parts p = Parse(text);
    // Without a base, text that has no scheme is still accepted and kept as written; with a scheme
    // the base is ignored.
    if (baseURL && !p.hasScheme) return nullptr; // relative references are not resolved
    return new CFURLObject(std::move(text), std::move(p));
}

CFStringRef CFURLGetString(CFURLRef url) {
    auto *u = AsURL(url);
    // The string still belongs to the URL and is not retained here, so a caller that outlives the
    // URL must retain it.
    return u ? u->string : nullptr;
}

CFStringRef CFURLCopyScheme(CFURLRef url) {
    auto *u = AsURL(url);
    if (!u || !u->parts.hasScheme) return nullptr;
    return vm::CFStringCreateFromUTF8(u->parts.scheme);
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle) {
    auto *u = AsURL(url);
    std::string path;
    if (!u || !u->decodedPath(path)) return nullptr;
    // The scheme is not looked at, so any URL's path is returned. The conversion is strict: a path
    // whose bytes are not UTF-8 gives null, while CFURLGetFileSystemRepresentation can still
    // deliver it.
    return vm::CFStringCreateFromUTF8(path);
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8 *buffer, CFIndex maxBufLen) {
    auto *u = AsURL(url);
    std::string path;
    if (!u || !buffer || maxBufLen <= 0 || !u->decodedPath(path) || path.empty()) return false;
    // The terminating NUL must fit as well; if it does not, the buffer is left untouched.
    if (static_cast<size_t>(maxBufLen) < path.size() + 1) return false;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

CFStringRef CFURLCopyLastPathComponent(CFURLRef url) {
    auto *u = AsURL(url);
    std::string path;
    if (!u || !u->decodedPath(path)) return nullptr;
    // a name for people: bytes that are no UTF-8 become U+FFFD
    return MakeString(DecodeUTF8Lenient(LastComponent(path)));
}

CFStringRef CFURLCopyPathExtension(CFURLRef url) {
    auto *u = AsURL(url);
    std::string path;
    if (!u || !u->decodedPath(path)) return nullptr;
    std::string last = LastComponent(path);
    size_t dot = last.rfind('.');
    // A leading dot marks a name and not an extension, so ".profile" has none, and neither has
    // "name."; "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return nullptr;
    return vm::CFStringCreateFromUTF8(last.substr(dot + 1));
}

CFTypeRef CFURLCreatePropertyFromResource(CFAllocatorRef, CFURLRef url, CFStringRef property,
                                          SInt32 *errorCode) {
    auto fail = [&](SInt32 code) -> CFTypeRef {
        if (errorCode) *errorCode = code;
        return nullptr;
    };
    auto *u = AsURL(url);
    if (!u) return fail(kCFURLUnknownError);
    if (!CFEqual(property, kCFURLFileExists)) return fail(kCFURLUnknownPropertyKeyError);
    std::string scheme = u->parts.scheme;
    // Schemes are compared without regard to case, so a copy is lowered and "FILE:" is accepted
    // while the URL keeps its spelling.
    for (char &c : scheme)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (!u->parts.hasScheme || scheme != "file") return fail(kCFURLUnknownSchemeError);
    std::string path;
    if (!u->decodedPath(path) || path.empty()) return fail(kCFURLUnknownError);
    struct stat st;
    // stat follows symbolic links, so a link whose target is gone counts as not existing.
    if (stat(path.c_str(), &st) == 0) {
        if (errorCode) *errorCode = 0;
        return kCFBooleanTrue;
    }
    switch (errno) {
    case ENOENT:
    // A parent that is no directory also proves the file absent, so this is an answer with error
    // code 0 and not a failure.
    case ENOTDIR:
        if (errorCode) *errorCode = 0;
        return kCFBooleanFalse;
    // Without access the question stays open, so the result is null with an error rather than
    // false.
    case EACCES:
    case EPERM:
        return fail(kCFURLResourceAccessViolationError);
    default:
        return fail(kCFURLUnknownError);
    }
}
