#pragma once

// Base64 (RFC 4648 alphabet, "=" fill) without line breaks.

#include <taglib/tbytevector.h>

#include "Platform/Export.h"

namespace TagLib {

// The Base64 text of input, with no line break and no trailing newline.
VM_EXPORT ByteVector EncodeBase64(const ByteVector &input);
// The bytes of one unbroken run of Base64 text; decoding stops silently at
// text it cannot read, giving a shorter or empty result.
VM_EXPORT ByteVector DecodeBase64(const ByteVector &input);

} // namespace TagLib
