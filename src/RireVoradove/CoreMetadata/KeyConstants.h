#pragma once

// Key constants made at compile time (constant initialisation), so that they
// hold their value before any static object of any file is constructed, and
// are never destroyed.

#include <string_view>

#include "Platform/CoreFoundation/CFInternal.h"

namespace vm::detail {

union ConstantString {
    constexpr explicit ConstantString(std::u16string_view text) noexcept : object(text) {}
    ~ConstantString() {}
    CFStringObject object;
};

} // namespace vm::detail

// Defines the exported constant `name` with the text `text` (a u"" literal).
#define VM_DEFINE_KEY(name, text)                                                                            \
    namespace {                                                                                              \
    constinit vm::detail::ConstantString name##Object{text};                                                 \
    }                                                                                                        \
    constinit const CFStringRef name = &name##Object.object
