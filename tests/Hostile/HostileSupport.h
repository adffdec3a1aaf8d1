#pragma once

// Helpers of the hostile-input tests.

#include <chrono>
#include <memory>
#include <string>

#include <sys/resource.h>

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"
#include "TestSupport.h"

namespace hostile {

namespace fs = std::filesystem;

// A file of tests/fixtures/hostile/.
inline fs::path HostileFixture(const std::string &name) {
    return vmtest::FixturePath("hostile/" + name);
}

// The engine object of a path given as bytes; null when no format reads it.
inline std::unique_ptr<AudioMetadata> EngineRead(const std::string &path, CFErrorRef *error = nullptr) {
    CFRef<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8 *>(path.data()), static_cast<CFIndex>(path.size()), false));
    if (!url) return nullptr;
    return std::unique_ptr<AudioMetadata>(AudioMetadata::CreateMetadataForURL(url, error));
}

// Wall time and growth of the peak resident size over a piece of work.
class Meter {
public:
    Meter() : start_(std::chrono::steady_clock::now()), startPeak_(PeakKB()) {}
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    long grownKB() const { return PeakKB() - startPeak_; }

private:
    static long PeakKB() {
        struct rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    }
    std::chrono::steady_clock::time_point start_;
    long startPeak_;
};

} // namespace hostile
