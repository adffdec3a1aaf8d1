/*
 * Reads an ID3v1 tag by handing it unchanged to the generic tag reader.
 */
#include "RireVoradove/FillMetadata/AddID3v1TagToDictionary.h"

#include <taglib/id3v1tag.h>

#include "RireVoradove/FillMetadata/AddTagToDictionary.h"

bool AddID3v1TagToDictionary(CFMutableDictionaryRef dictionary, const TagLib::ID3v1::Tag *tag) {
    return AddTagToDictionary(dictionary, tag);
}
