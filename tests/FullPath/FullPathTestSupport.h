#pragma once

// Shared pieces of the full-path tests: an engine object with values set by
// the test, and a fake Spotlight tool.

#include <string>

#include "FullTagHandle.h"
#include "Platform/ImageServices.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "TestSupport.h"
