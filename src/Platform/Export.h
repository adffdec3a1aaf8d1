#pragma once

// Marks the library's exported interface; everything else is hidden.
#define VM_EXPORT __attribute__((visibility("default")))
