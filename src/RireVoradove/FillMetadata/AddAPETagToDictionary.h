#pragma once

// Reading an APE tag into a metadata dictionary and its pictures.

#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/Export.h"

class AttachedPicture;
namespace TagLib {
class String;
namespace APE {
class Tag;
}
} // namespace TagLib

// Copies the APE tag's text items into the dictionary: the names of the shared
// field table under their keys, every other text item into "Additional
// Metadata". COMMENT and DESCRIPTION are the comment (DESCRIPTION,
// visited later, wins); the
// APE spellings "Track", "Disc" and "Album Artist" are read as well, and a
// number with a total after a slash ("02/03") gives the total too unless a
// total item follows. Each "Cover Art (Front)" or "Cover Art (Back)" binary
// item gives one new picture appended to pictures (the list is not emptied;
// the caller owns what is appended). An empty tag changes nothing. False only
// when the dictionary or the tag is null.
VM_EXPORT bool AddAPETagToDictionary(CFMutableDictionaryRef dictionary,
                                     std::vector<AttachedPicture *> &pictures, const TagLib::APE::Tag *tag);

// The field names that APE items and Vorbis comment fields share. Internal to
// the library.
namespace vm::tagfields {

enum class Conversion {
    Text,     // the text unchanged
    Integer,  // the number at the start of the text, as an int
    Position, // that number; a total after a slash ("3/12") under totalKey
    Flag,     // that number; non-zero is true
    Decimal,  // the decimal number at the start of the text, as a double
};

struct FieldRow {
    CFStringRef name;
    CFStringRef key;
    Conversion conversion;
    CFStringRef totalKey = nullptr; // Position only
};

// The first row whose name equals name ignoring case, in table order; null
// when there is none.
const FieldRow *FindFieldRow(CFStringRef name);

// Stores text under the row's key with the row's conversion, replacing what
// was stored there.
void StoreField(CFMutableDictionaryRef dictionary, const FieldRow &row, CFStringRef text);

// The year of a tag without a YEAR field is its DATE, as other readers take
// it: the reader reports each stored row, then stores the year once.
struct YearFromDate {
    bool sawYear = false;
    CFRef<CFStringRef> date;
    void Saw(const FieldRow &row, CFStringRef text);
    void Store(CFMutableDictionaryRef dictionary) const;
};

// A new platform string with the text of s; null when it cannot be converted.
CFStringRef CreateStringFromTagLibString(const TagLib::String &s);

} // namespace vm::tagfields
