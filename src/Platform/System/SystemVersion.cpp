/*
 * Finds the running system's version and answers Gestalt from it. The os-release files are tried
 * first and the kernel release from uname last; both texts go through ParseNumbers.
 * CurrentSystemVersion keeps the first result, found or not, for the life of the process, so later
 * changes to those files are not seen.
 */
#include "Platform/System/SystemVersion.h"

#include <fstream>
#include <sstream>

#include <sys/utsname.h>

namespace vm {
namespace {

// "12.4.1" (or "12"): up to three numbers; false when it does not start with one.
bool ParseNumbers(std::string_view text, SystemVersion &out) {
    int *parts[] = {&out.major, &out.minor, &out.patch};
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        // Text without a leading digit fails, but "12." passes as 12, since one number is enough.
        if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return i > 0;
        long value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Digits beyond this bound are read but not added, so value stays at most 9999999 and
            // fits an int.
            if (value < 1000000) value = value * 10 + (text[pos] - '0');
            ++pos;
        }
        *parts[i] = int(value);
        // Anything but a dot ends the version: "6.1.0-13-amd64" gives 6, 1, 0, and "22.04" gives
        // 22, 4 with patch left at 0.
        if (pos >= text.size() || text[pos] != '.') return true;
        ++pos;
    }
    return true;
}

std::string_view Unquote(std::string_view value) {
    // The carriage return of a CRLF line has to go first, or the closing quote would not be the
    // last character.
    while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
        value.remove_suffix(1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

std::optional<SystemVersion> FindSystemVersion() {
    for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        if (!in) continue;
        std::ostringstream text;
        text << in.rdbuf();
        // A file without a usable VERSION_ID does not end the search; the next source is tried.
        if (auto version = ParseOSRelease(text.str())) return version;
    }
    struct utsname names;
    if (::uname(&names) == 0) return ParseKernelRelease(names.sysname, names.release);
    return std::nullopt;
}

} // namespace

std::optional<SystemVersion> ParseOSRelease(std::string_view text) {
    SystemVersion version;
    bool haveVersion = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a further line break the rest of the text was the last line, and the empty view
        // ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq);
        const std::string_view value = Unquote(line.substr(eq + 1));
        if (key == "ID")
            version.name = std::string(value);
        else if (key == "VERSION_ID")
            haveVersion = ParseNumbers(value, version);
    }
    if (!haveVersion) return std::nullopt;
    return version;
}

std::optional<SystemVersion> ParseKernelRelease(std::string_view sysname, std::string_view release) {
    SystemVersion version;
    version.name = std::string(sysname);
    if (!ParseNumbers(release, version)) return std::nullopt;
    return version;
}

std::optional<SystemVersion> CurrentSystemVersion() {
    // The static is initialised once, even when several threads call at the same time. Catching
    // inside the lambda stores nullopt as the result; an exception that got out would leave the
    // static unset and reach the caller.
    static const std::optional<SystemVersion> version = [] {
        try {
            return FindSystemVersion();
        } catch (...) {
            return std::optional<SystemVersion>();
        }
    }();
    return version;
}

bool RunningOnMacOS() {
    // The kernel is asked directly because the cached name may be the ID from os-release.
    struct utsname names;
    return ::uname(&names) == 0 && std::string_view(names.sysname) == "Darwin";
}

} // namespace vm

OSErr Gestalt(OSType selector, SInt32 *response) {
    if (!response) return gestaltUndefSelectorErr;
    if (selector != gestaltSystemVersionMajor && selector != gestaltSystemVersionMinor &&
        selector != gestaltSystemVersionBugFix)
        return gestaltUndefSelectorErr;
    const auto version = vm::CurrentSystemVersion();
    // On each error path *response is left untouched.
    if (!version) return gestaltUnknownErr;
    *response = selector == gestaltSystemVersionMajor   ? version->major
                : selector == gestaltSystemVersionMinor ? version->minor
                                                        : version->patch;
    return noErr;
}
