// A host of its own: reads the basic record of a file, saves a new title and
// reads it back, through the installed headers and library only. Prints the
// library's version, the title before and the title after, one a line.
#include <cstdio>
#include <string>

#include <vellumark/Vellumark.h>

// A header of the host's own that shares a name with one of the library's.
#include "Platform/Export.h"

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    std::printf("%s\n", VellumarkVersionString());

    auto handle = VellumHandle::initWithPath(std::string(argv[1]));
    std::shared_ptr<BaseMetadata> record = handle ? handle->basicMetaData() : nullptr;
    if (!record) return 1;
    std::printf("%s\n", record->title().value_or("").c_str());

    record->setTitle(std::string(argv[2]));
    if (!handle->saveID3()) {
        std::fprintf(stderr, "save failed: %d\n", TLPublicFun::getErrno());
        return 1;
    }
    handle.reset();

    auto fresh = VellumHandle::initWithPath(std::string(argv[1]));
    std::shared_ptr<BaseMetadata> saved = fresh ? fresh->basicMetaData() : nullptr;
    if (!saved) return 1;
    std::printf("%s\n", saved->title().value_or("").c_str());
    return kHostMarker == 7 ? 0 : 1;
}
