/*
 * Answers a string literal, which callers must not free or change.
 */
#include "Platform/System/Version.h"

const char *VellumarkVersionString() {
    return "1.0.0";
}
