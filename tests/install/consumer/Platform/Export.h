#pragma once

// The host's own Platform/Export.h: the library's headers must not pick it up.
constexpr int kHostMarker = 7;
