// One tag edit saved through one road, printing the bytes the save handed to
// write calls (the "wchar" count of /proc/self/io, taken just before and just
// after the save, so that the read and its picture exports are left out).
//
// usage: bench_save_bytes quick|engine|taglib fit|grow FILE
//   fit:  the title becomes "Short"
//   grow: the title becomes "Short" and the comment 300,000 characters
// Prints the count, or "failed" (exit status 1) when the save failed.

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include "EasyTagHandle.h"
#include "ID3Metadata.h"
#include "Platform/CoreFoundation/CoreFoundation.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"

namespace {

long long BytesWritten() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return -1;
}

const std::string kTitle = "Short";
const std::string kComment(300000, 'c');

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s quick|engine|taglib fit|grow FILE\n", argv[0]);
        return 2;
    }
    const std::string road = argv[1], path = argv[3];
    const bool grow = std::string(argv[2]) == "grow";
    long long before = 0, after = 0;
    bool saved = false;
    if (road == "quick") {
        auto handle = EasyTagHandle::create(path);
        auto record = handle ? handle->audioMetadata() : nullptr;
        if (record) {
            record->setTitle(kTitle);
            if (grow) record->setComment(kComment);
            before = BytesWritten();
            saved = handle->saveID3();
            after = BytesWritten();
        }
    } else if (road == "engine") {
        CFRef<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8 *>(path.data()), CFIndex(path.size()), false));
        std::unique_ptr<AudioMetadata> object(AudioMetadata::CreateMetadataForURL(url.get(), nullptr));
        if (object) {
            CFRef<CFStringRef> title(vm::CFStringCreateFromUTF8(kTitle));
            object->SetTitle(title.get());
            if (grow) {
                CFRef<CFStringRef> comment(vm::CFStringCreateFromUTF8(kComment));
                object->SetComment(comment.get());
            }
            before = BytesWritten();
            saved = object->WriteMetadata(nullptr);
            after = BytesWritten();
        }
    } else if (road == "taglib") {
        {
            TagLib::FileRef file(path.c_str());
            if (!file.isNull() && file.tag()) {
                file.tag()->setTitle(TagLib::String(kTitle, TagLib::String::UTF8));
                if (grow) file.tag()->setComment(TagLib::String(kComment, TagLib::String::UTF8));
                before = BytesWritten();
                saved = file.save();
            }
        }
        // Closing the file flushes what its stream still buffered.
        after = BytesWritten();
    } else {
        std::fprintf(stderr, "unknown road %s\n", road.c_str());
        return 2;
    }
    if (!saved) {
        std::printf("failed\n");
        return 1;
    }
    std::printf("%lld\n", after - before);
    return 0;
}
