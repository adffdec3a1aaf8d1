#include <cstdio>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/System/Version.h"

int main() {
    CFRef<CFStringRef> s(CFStringCreateWithCString(kCFAllocatorDefault, VellumarkVersionString(),
                                                   kCFStringEncodingUTF8));
    char buf[32];
    if (!s || !CFStringGetCString(s.get(), buf, sizeof buf, kCFStringEncodingUTF8)) return 1;
    std::puts(buf);
    return 0;
}
