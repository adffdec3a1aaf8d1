// The quick read: the first byte picks the file's extension, the rest is the
// file. Exported pictures are removed after each input.

#include <cstddef>
#include <cstdint>

#include "EasyTagHandle.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::vector<std::string> extensions =
        fuzz::Split("mp3,m4a,flac,ogg,oga,spx,wav,aiff,ape,wv,mpc,tta,wma,mp4,mov,mod,s3m,xm,it");
    if (size < 1) return 0;
    const std::string path = fuzz::WriteInput(data + 1, size - 1, extensions[data[0] % extensions.size()]);
    {
        auto handle = EasyTagHandle::create(path);
        if (handle) {
            auto record = handle->audioMetadata();
            if (record) (void)record->title();
            (void)handle->isSupportedFile();
        }
    }
    fuzz::ClearTemporaryFiles();
    return 0;
}
