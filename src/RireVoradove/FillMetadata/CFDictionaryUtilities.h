#pragma once

// Numbers into a dictionary. Each does nothing for a null dictionary or key;
// zero is stored like any other value.

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/Export.h"

// A CFNumber of kCFNumberIntType.
VM_EXPORT void AddIntToDictionary(CFMutableDictionaryRef d, CFStringRef key, int value);
// A CFString of the value in decimal.
VM_EXPORT void AddIntToDictionaryAsString(CFMutableDictionaryRef d, CFStringRef key, int value);
// A CFNumber of kCFNumberLongLongType.
VM_EXPORT void AddLongLongToDictionary(CFMutableDictionaryRef d, CFStringRef key, long long value);
// A CFNumber of kCFNumberFloatType; nothing for infinity or NaN.
VM_EXPORT void AddFloatToDictionary(CFMutableDictionaryRef d, CFStringRef key, float value);
// A CFNumber of kCFNumberDoubleType; nothing for infinity or NaN.
VM_EXPORT void AddDoubleToDictionary(CFMutableDictionaryRef d, CFStringRef key, double value);
