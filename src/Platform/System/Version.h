#pragma once

#include "Platform/Export.h"

// The library's version text, "1.0.0".
VM_EXPORT const char *VellumarkVersionString();
