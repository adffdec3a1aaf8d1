// The engine read of one container family: the first byte picks the file's
// extension among the family's (VM_FUZZ_EXTENSIONS), the rest is the file.
// A file that reads is walked through its getters and pictures, then edited
// and written once, and read again.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "FuzzSupport.h"
#include "RireVoradove/CoreMetadata/AttachedPicture.h"
#include "RireVoradove/CoreMetadata/AudioMetadata.h"

namespace {

// Asks for a value's description so that its contents are read and not just its pointer. Null, a
// field the file lacks, is passed over.
void Describe(CFTypeRef value) {
    if (!value) return;
    CFRef<CFStringRef> text(CFCopyDescription(value));
    (void)text;
}

// Runs on the object read from the input and again on the one read after the write. Nothing is
// checked; the reading itself is the test.
void Walk(AudioMetadata &media) {
    for (CFTypeRef value : std::initializer_list<CFTypeRef>{
             media.GetTitle(), media.GetArtist(), media.GetAlbumTitle(), media.GetComment(),
             media.GetDuration(), media.GetSampleRate(), media.GetBitrate(), media.GetTrackNumber(),
             media.GetReleaseDate(), media.GetLyrics(), media.GetActors(), media.GetDirectors(),
             media.GetStudio(), media.GetReplayGainTrackGain(), media.GetReplayGainAlbumPeak(),
             media.GetAdditionalMetadata()})
        Describe(value);
    for (const AttachedPicture *picture : media.GetAttachedPictures())
        if (CFDataRef data = picture->GetData()) (void)CFDataGetLength(data);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::vector<std::string> extensions = fuzz::Split(VM_FUZZ_EXTENSIONS);
    // An empty extension list must stop here, because the next line takes a remainder by its size.
    if (size < 1 || extensions.empty()) return 0;
    // With three extensions, a first byte of 7 picks index 1.
    const std::string &extension = extensions[data[0] % extensions.size()];
    const std::string path = fuzz::WriteInput(data + 1, size - 1, extension);
    CFRef<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8 *>(path.data()), static_cast<CFIndex>(path.size()), false));
    CFErrorRef error = nullptr;
    std::unique_ptr<AudioMetadata> media(AudioMetadata::CreateMetadataForURL(url, &error));
    // An error handed back belongs to the caller, so it is released whether or not an object was
    // made.
    if (error) CFRelease(error);
    if (!media) return 0;
    Walk(*media);
    // The last letter is é, two bytes in UTF-8, so that the write has to encode more than plain
    // ASCII.
    CFRef<CFStringRef> title(vm::CFStringCreateFromUTF8("Fuzzed title \xC3\xA9"));
    media->SetTitle(title);
    int track = 7;
    CFRef<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberIntType, &track));
    media->SetTrackNumber(number);
    // The pointer may still hold the error released above; without the reset, the CFRelease at the
    // end could release it twice.
    error = nullptr;
    // A refused write is an accepted outcome. After a good one the file is read through a new
    // object, so that Walk sees what was stored and not the edits held in media.
    if (media->WriteMetadata(&error)) {
        std::unique_ptr<AudioMetadata> again(AudioMetadata::CreateMetadataForURL(url, nullptr));
        if (again) Walk(*again);
    }
    if (error) CFRelease(error);
    fuzz::ClearTemporaryFiles();
    return 0;
}
