#pragma once

// Marks the library's exported interface; everything else is hidden. The
// shared library exports, of what is marked, only what cmake/vellumark.map
// names: the declarations of the installed headers (src/Vellumark.h and what
// it includes). A mark on an internal declaration keeps nothing visible.
#define VM_EXPORT __attribute__((visibility("default")))
