#include "BaseMetadata/TLPictureExport.h"

#include "Common/TLPublicFun.h"
#include "Platform/Media/ImageServices.h"

namespace vm {

void ExportPictureBytes(const uint8_t *data, size_t size, std::vector<std::string> &imagePaths) {
    if (!data || size == 0) return;
    // A JPEG that would come back from a decode and an encode as the same
    // picture goes out as its own bytes: no second generation, no libjpeg.
    if (image::IsPlainJPEG(data, size)) {
        auto path = TLPublicFun::getTempImagePath();
        if (path && image::WriteFile(*path, data, size)) imagePaths.push_back(std::move(*path));
        return;
    }
    auto image = image::DecodeImage(data, size);
    if (!image) return;
    auto path = TLPublicFun::getTempImagePath();
    if (!path) return;
    if (TLPublicFun::saveImage(*image, *path)) imagePaths.push_back(std::move(*path));
}

} // namespace vm
