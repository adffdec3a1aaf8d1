/*
 * Gives out picture paths and bytes, path pieces, file-type codes and the number of the last
 * failed save. getTempImagePath goes through PictureFolder, which remembers the folder it made
 * under a mutex, while tempImageDirectory composes the path on its own. setErrno writes one number
 * for the whole process and counts the change for the calling thread only. The picture functions
 * and filePathMediaType turn exceptions into none, false or 0.
 */
#include "Common/TLPublicFun.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

#include "Platform/System/TemporaryFolder.h"

// Each entry, the last included, must end in ";", because filePathMediaType searches for the
// extension with one appended.
const CFStringRef DefaultImportVideoExt =
    CFSTR("mts;m2ts;mov;mp4;m4v;wmv;asf;flv;f4v;dat;m2v;dpg;mpg;mpeg;ps;vob;mod;evo;ts;trp;tod;avi;3gp;3gpp;"
          "3g2;divx;"
          "mkv;dv;dif;dv-avi;rm;rmvb;ogm;ogv;webm;m2t;ifo;bup;tp;mxf;dvr-ms;nsv;");
const CFStringRef DefaultImportAudioExt = CFSTR("mp3;m4a;wma;m4r;aac;ac3;aiff;caf;wav;ape;flac;alac;mka;ogg;"
                                                "mp2;amr;aif;au;mpa;ra;ram;amr;3ga;cda;dts;dtshd;"
                                                "iff;atrac;mpga;oga;nsa;sd;sd2;m4b;m4p;");
const CFStringRef DefaultImportImageExt =
    CFSTR("bmp;dib;rle;jpeg;jfif;jpg;jpe;jpeg 2000;j2k;jp2;jpc;j2c;png;psd; "
          "pdd;pcd;tiff;tif;fax;g3n;g3f;ico;gif;wmf;"
          "emf;wmz;emz;pcx;dcx;cut;pxm;ppm;pbm;pgm;tga;targa;vda;icb;vst;win;crw;cr2;nef;pef;raf; "
          "x3f;raw;bay;orf;mrw;"
          "srf;mrw;");

namespace {

std::atomic<int> gErrno{TLErrnoNone};

std::string AsciiLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return text;
}

const char *kFolderName = "VedIzaVediro";

} // namespace

std::string TLPublicFun::lastPathComponent(std::string_view path) {
    // Trailing slashes go first, so "/a/b//" gives "b"; the size check keeps one, so "//" gives
    // "/".
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
    return std::string(path.substr(slash + 1));
}

std::string TLPublicFun::pathExtension(std::string_view path) {
    const std::string name = lastPathComponent(path);
    const size_t dot = name.rfind('.');
    // A leading dot starts no extension: ".mp3" has none, while "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::string TLPublicFun::deletingPathExtension(std::string_view component) {
    const size_t dot = component.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(component);
    return std::string(component.substr(0, dot));
}

std::string TLPublicFun::tempImageDirectory() {
    // This user's own folder; its base ends in "/", so the joint holds two in a row.
    const auto folder = vm::UserPrivateFolder(kFolderName);
    // A path is composed even without a private folder, with the user id in it to keep users
    // apart; PictureFolder gives none in that case.
    if (!folder)
        return vm::TemporaryDirectory() + "/" + kFolderName + "-" + std::to_string(::geteuid()) + "/" +
               std::to_string(::getpid());
    return folder->base + "/" + folder->relative + "/" + std::to_string(::getpid());
}

namespace {

// The picture folder once it was made and checked, with the settings it was
// found under and the folder's identity: while the path still leads to that
// same folder, it is ours and private, and need not be checked again.
struct CheckedPictureFolder {
    std::string environment;
    // A forked child inherits this record but has another pid, so it makes a folder of its own.
    pid_t pid = 0;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

std::mutex &PictureFolderMutex() {
    static std::mutex mutex;
    return mutex;
}

// Read and written only while PictureFolderMutex is held.
CheckedPictureFolder &LastPictureFolder() {
    static CheckedPictureFolder folder;
    return folder;
}

std::string FolderEnvironment() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    // The zero byte keeps the parts apart: "/a" with "b" would otherwise equal "/ab" with nothing.
    // An unset variable counts as an empty one.
    return vm::TemporaryDirectory() + '\0' + (runtime ? runtime : "");
}

bool SameFolder(const std::string &path, dev_t device, ino_t inode) {
    struct stat st;
    // Owner and write bits are tested again because chown and chmod leave device and inode as they
    // were: mode 0755 passes, 0775 does not.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == device &&
           st.st_ino == inode && st.st_uid == ::geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

std::optional<std::string> PictureFolder() {
    const std::string environment = FolderEnvironment();
    const pid_t pid = ::getpid();
    // Held across the creation too, so threads arriving together make and record the folder one
    // after another.
    std::lock_guard lock(PictureFolderMutex());
    CheckedPictureFolder &last = LastPictureFolder();
    if (!last.path.empty() && last.environment == environment && last.pid == pid &&
        SameFolder(last.path, last.device, last.inode))
        return last.path;
    // Every user shares the temporary folder: the picture folder and its
    // parent must be private folders of ours, never links planted by another.
    const auto user = vm::UserPrivateFolder(kFolderName);
    if (!user || !vm::CreatePrivateFolder(user->base, user->relative + "/" + std::to_string(pid)))
        return std::nullopt;
    std::string folder = user->base + "/" + user->relative + "/" + std::to_string(pid);
    struct stat st;
    // lstat does not follow a link, so only a real folder is remembered; otherwise the old record
    // stays and the path is returned all the same.
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        last = CheckedPictureFolder{environment, pid, folder, st.st_dev, st.st_ino};
    return folder;
}

} // namespace

std::optional<std::string> TLPublicFun::getTempImagePath() {
    try {
        const auto folder = PictureFolder();
        if (!folder) return std::nullopt;
        CFRef<CFUUIDRef> uuid(CFUUIDCreate(nullptr));
        if (!uuid) return std::nullopt;
        CFRef<CFStringRef> text(CFUUIDCreateString(nullptr, uuid.get()));
        if (!text) return std::nullopt;
        // The fixed ending makes imageFileTypeWithImagePath answer JPEG for these paths, the
        // format saveImage writes.
        return *folder + "/" + vm::CFStringToStdString(text.get()) + ".jpg";
    } catch (...) {
        return std::nullopt;
    }
}

NSBitmapImageFileType TLPublicFun::imageFileTypeWithImagePath(const std::string &path) {
    return AsciiLower(pathExtension(path)) == "png" ? NSBitmapImageFileTypePNG : NSBitmapImageFileTypeJPEG;
}

std::optional<std::vector<uint8_t>> TLPublicFun::dataWithImagePath(const std::string &path) {
    try {
        auto image = vm::image::DecodeImageFile(path);
        if (!image) return std::nullopt;
        // The path's extension decides, not the file's content: PNG data in "a.jpg" comes back as
        // JPEG.
        return vm::image::Encode(*image, imageFileTypeWithImagePath(path));
    } catch (...) {
        return std::nullopt;
    }
}

bool TLPublicFun::saveImage(const vm::image::Bitmap &image, const std::string &filePath) {
    try {
        // Encoding ends before WriteFile is called, so a picture that cannot be encoded leaves the
        // path untouched.
        auto jpeg = vm::image::EncodeJPEG(image);
        return jpeg && vm::image::WriteFile(filePath, *jpeg);
    } catch (...) {
        return false;
    }
}

uint64_t TLPublicFun::filePathMediaType(const std::string &path) {
    try {
        const std::string extension = pathExtension(path);
        if (extension.empty()) return 0;
        // The ";" ties the match to an entry's end, not its start: "p4" is found in "mp4;" and
        // gives 2.
        const std::string search = AsciiLower(extension + ";");
        struct List {
            std::string text;
            uint64_t code;
        };
        static const List lists[] = {{vm::CFStringToStdString(DefaultImportVideoExt), 2},
                                     {vm::CFStringToStdString(DefaultImportAudioExt), 1},
                                     {vm::CFStringToStdString(DefaultImportImageExt), 4}};
        // The order decides between lists: "sd;" is an audio entry and also ends "psd;" among the
        // images, so "sd" gives 1.
        for (const List &list : lists)
            if (list.text.find(search) != std::string::npos) return list.code;
        return 0;
    } catch (...) {
        return 0;
    }
}

namespace {
// Kept per thread, so a save comparing the count before and after a step does not see numbers set
// by other threads.
thread_local unsigned tErrnoChanges = 0;
} // namespace

void TLPublicFun::setErrno(int value) {
    ++tErrnoChanges;
    gErrno.store(value, std::memory_order_relaxed);
}

unsigned TLPublicFun::errnoChanges() {
    return tErrnoChanges;
}

int TLPublicFun::getErrno() {
    return gErrno.load(std::memory_order_relaxed);
}

// Only translates; storing the result is left to setErrno. A code not listed, such as EIO, returns
// the fallback, so the caller's own number for the failed step survives.
int TLPublicFun::errnoForFailure(int code, int fallback) {
    switch (code) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
        return TLErrnoPermissionDenied;
    case ENOSPC:
    case EDQUOT:
        return TLErrnoDiskFull;
    case EFBIG:
        return TLErrnoFileTooLarge;
    case ESTALE:
        return TLErrnoFileChanged;
    default:
        return fallback;
    }
}
