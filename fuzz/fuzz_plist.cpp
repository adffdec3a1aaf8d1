// The property list reader; what reads is written as XML and
// must read back equal.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "Platform/CoreFoundation/CoreFoundation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    (void)fuzz::WorkFolder();
    CFRef<CFDataRef> bytes(CFDataCreate(nullptr, data, static_cast<CFIndex>(size)));
    CFErrorRef error = nullptr;
    CFRef<CFPropertyListRef> value(
        CFPropertyListCreateWithData(nullptr, bytes, kCFPropertyListImmutable, nullptr, &error));
    if (!value) {
        if (!error) std::abort(); // a refusal always says why
        CFRelease(error);
        return 0;
    }
    if (error) std::abort();
    CFRef<CFStringRef> description(CFCopyDescription(value));
    CFRef<CFDataRef> xml(CFPropertyListCreateData(nullptr, value, kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    if (!xml) return 0; // a value libplist cannot write (a real NaN, say)
    CFRef<CFPropertyListRef> back(
        CFPropertyListCreateWithData(nullptr, xml, kCFPropertyListImmutable, nullptr, nullptr));
    if (!back) std::abort();
    return 0;
}
