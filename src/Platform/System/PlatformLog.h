#pragma once

// The platform log: one line per message on standard error. This is the one
// place where the library writes to standard error, for the few messages its
// interface promises.

#include <functional>
#include <string>
#include <string_view>

#include "Platform/CoreFoundation/CoreFoundation.h"

// Formats as CFStringCreateWithFormat does ("%@" included) and logs the text.
VM_EXPORT void NSLog(CFStringRef format, ...);

namespace vm {

// Logs one message; a trailing line break is dropped, one is always added.
VM_EXPORT void PlatformLogLine(std::string_view message);

// Receives each message (without its line break) in place of standard error.
using PlatformLogSink = std::function<void(const std::string &)>;
// Installs a sink (an empty one restores standard error); answers the one before.
VM_EXPORT PlatformLogSink SetPlatformLogSink(PlatformLogSink sink);

} // namespace vm
