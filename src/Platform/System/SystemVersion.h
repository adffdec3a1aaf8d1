#pragma once

// The system-version query: the running system's version numbers, read from
// /etc/os-release (VERSION_ID), else from the kernel release (uname), and
// answered through Gestalt's version selectors.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/CoreFoundation/CoreFoundation.h"

typedef int16_t OSErr;
typedef uint32_t OSType;

constexpr OSType VMFourCharCode(const char (&code)[5]) {
    return (OSType(uint8_t(code[0])) << 24) | (OSType(uint8_t(code[1])) << 16) |
           (OSType(uint8_t(code[2])) << 8) | OSType(uint8_t(code[3]));
}

enum : OSType {
    gestaltSystemVersionMajor = VMFourCharCode("sys1"),
    gestaltSystemVersionMinor = VMFourCharCode("sys2"),
    gestaltSystemVersionBugFix = VMFourCharCode("sys3"),
};

enum : OSErr {
    noErr = 0,
    gestaltUnknownErr = -5550,
    gestaltUndefSelectorErr = -5551,
};

// Stores the answer for the selector; gestaltUndefSelectorErr for a selector
// it does not know (or a null response), gestaltUnknownErr when the version
// cannot be found.
VM_EXPORT OSErr Gestalt(OSType selector, SInt32 *response);

namespace vm {

struct SystemVersion {
    std::string name; // "debian", "Linux", ...
    int major = 0;
    int minor = 0;
    int patch = 0;
};

// The ID and VERSION_ID of an os-release text ("12", "22.04", "\"9.3\"");
// nullopt when it has no usable VERSION_ID.
VM_EXPORT std::optional<SystemVersion> ParseOSRelease(std::string_view text);
// The leading numbers of a kernel release ("6.1.0-13-amd64"); nullopt without one.
VM_EXPORT std::optional<SystemVersion> ParseKernelRelease(std::string_view sysname, std::string_view release);
// The running system's version, found once and then kept.
VM_EXPORT std::optional<SystemVersion> CurrentSystemVersion();
// True when the running system is macOS (Darwin).
VM_EXPORT bool RunningOnMacOS();

} // namespace vm
