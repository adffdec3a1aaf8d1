// The records, TLPublicFun and TLFileRef.

#include <gtest/gtest.h>

#include <type_traits>

#include <sys/stat.h>
#include <unistd.h>

#include <taglib/fileref.h>

#include "Common/TLFileRef.h"
#include "Common/TLPublicFun.h"
#include "ID3Metadata.h"
#include "QuickTestSupport.h"

using vmtest::FixturePath;
using vmtest::TempDir;

namespace {

// ---- Records ---------------------------------------------------------------------

void ExpectInitialBase(const BaseMetadata &r) {
    // The four text fields start as engaged optionals holding an empty string, so comparing with
    // "" checks more than has_value() would: an unset title would fail here. Comment and artworks
    // are different and start with no value at all.
    EXPECT_EQ(r.title(), std::optional<std::string>(""));
    EXPECT_EQ(r.album(), std::optional<std::string>(""));
    EXPECT_EQ(r.artist(), std::optional<std::string>(""));
    EXPECT_EQ(r.genre(), std::optional<std::string>(""));
    EXPECT_FALSE(r.comment());
    EXPECT_FALSE(r.artworks());
    // Track number and track count begin at 1, while the other numeric fields begin at 0. Code
    // that treats 0 as "not set" cannot apply that to these two.
    EXPECT_EQ(r.trackNumber(), 1);
    EXPECT_EQ(r.trackCount(), 1);
    EXPECT_EQ(r.year(), 0);
    EXPECT_EQ(r.duration(), 0);
    EXPECT_EQ(r.bitrate(), 0);
    EXPECT_EQ(r.sampleRate(), 0);
    EXPECT_EQ(r.channels(), 0);
    EXPECT_FALSE(r.artworkChange());
    EXPECT_EQ(r.mediaType(), 0);
    EXPECT_EQ(r.fileType(), 0u);
}

// Runs the same base checks on both record types, so a full record that changed an inherited
// default would fail as well. The fields that only the full record has are checked afterwards.
TEST(RecordsTest, InitialValues) {
    auto base = BaseMetadata::create();
    ASSERT_TRUE(base);
    ExpectInitialBase(*base);

    auto full = ID3Metadata::create();
    ASSERT_TRUE(full);
    ExpectInitialBase(*full);
    EXPECT_EQ(full->bmp(), 0);
    EXPECT_EQ(full->diskCount(), 0);
    EXPECT_FALSE(full->compilation());
    EXPECT_FALSE(full->isDataCrypt());
    EXPECT_EQ(full->fileSize(), 0);
    EXPECT_FALSE(full->albumArtist());
    EXPECT_FALSE(full->mediaKind());
    EXPECT_FALSE(full->piracyWarning());
    EXPECT_FALSE(full->releasedDate());
    EXPECT_FALSE(full->modifiedTime());
    // People lists are plain Core Foundation pointers rather than optionals, so "no list" is a
    // null pointer.
    EXPECT_EQ(full->actors(), nullptr);
    EXPECT_EQ(full->screenwriters(), nullptr);
}

TEST(RecordsTest, StringsAreCopiedAndPeopleListsKept) {
    ID3Metadata r;
    std::string text = "Title";
    r.setTitle(text);
    // Changing the source string after the call shows that the record holds its own copy.
    text += " changed";
    EXPECT_EQ(r.title(), std::optional<std::string>("Title"));
    // Setting nullopt clears a field to "no value", which is a different state from the empty
    // string a new record starts with.
    r.setComment(std::nullopt);
    EXPECT_FALSE(r.comment());
    r.setTitle(std::nullopt);
    EXPECT_FALSE(r.title());

    const void *names[] = {CFSTR("A"), CFSTR("B")};
    CFRef<CFArrayRef> actors(CFArrayCreate(nullptr, names, 2, &kCFTypeArrayCallBacks));
    // The count is read first and later compared as a difference, so the test depends only on what
    // the setter adds or drops, not on the absolute number.
    const CFIndex before = CFGetRetainCount(actors.get());
    r.setActors(actors.get());
    EXPECT_EQ(r.actors(), actors.get()); // the very array
    EXPECT_EQ(CFGetRetainCount(actors.get()), before + 1);
    // Replacing the list with null must release the old array, which brings the count back to its
    // starting value. Without that release each replaced list would leak.
    r.setActors(nullptr);
    EXPECT_EQ(CFGetRetainCount(actors.get()), before);

    r.setArtworks(std::vector<std::string>{"/a.jpg"});
    ASSERT_TRUE(r.artworks());
    EXPECT_EQ(r.artworks()->front(), "/a.jpg");
    const auto when = std::chrono::system_clock::now();
    r.setReleasedDate(when);
    EXPECT_EQ(r.releasedDate(), when);

    // A record given away outlives the list it was handed.
    r.setDirectors(actors.get());
    // Drops the test's own reference, leaving the record's retain to keep the array alive. If the
    // setter stored the bare pointer, the next line would read freed memory.
    actors.reset();
    EXPECT_EQ(CFArrayGetCount(r.directors()), 2);
}

TEST(RecordsTest, FullRecordHeldAsBasicRecord) {
    std::shared_ptr<BaseMetadata> record = ID3Metadata::create();
    // The downcast is valid because the object was created as an ID3Metadata; only the pointer's
    // static type is the base.
    static_cast<ID3Metadata &>(*record).setStudio("Studio");
    record->setMediaType(BaseMetadataMediaTypeVideo);
    record.reset(); // destroyed through the base
    // Checked at compile time because a shared_ptr may run the deleter it was first built with, so
    // the reset above could work even if the base had no virtual destructor.
    static_assert(std::has_virtual_destructor_v<BaseMetadata>, "records are destroyed through the base");
    EXPECT_FALSE(record);
}

// ---- File-type codes ---------------------------------------------------------------

TEST(TLPublicFunTest, FileTypeByExtension) {
    // The codes are 1 for the audio list, 2 for video, 4 for image and 0 for no match. The rows
    // fit a case-insensitive search for the extension plus ";" within each list, so the tail of an
    // entry matches too: "p3" gives 1 through "mp3;". Order counts: "s;" ends both "mts;" and
    // "dts;" and gives 2, so video comes before audio, and "a;" ends "m4a;" and "tga;" and gives
    // 1, so audio comes before image. An empty extension, as in "x.", must give 0.
    struct Case {
        const char *path;
        uint64_t code;
    };
    const Case cases[] = {
        {"/m/Song.MP3", 1},    {"/m/clip.mp4", 2},     {"/m/a.m4a", 1},     {"/m/P.JPG", 4},
        {"/m/x.jpeg 2000", 4}, {"/m/x.pdd", 4},        {"/m/notes.txt", 0}, {"/m/a.opus", 0},
        {"/m/noextension", 0}, {"/m/x.p3", 1},         {"/m/x.s", 2},       {"/m/x.ogg", 1},
        {"/m/x.ogv", 2},       {"/m/x.oga", 1},        {"/m/x.m", 2},       {"/m/x.d", 2},
        {"/m/x.g", 2},         {"/m/x.f", 2},          {"/m/x.peg", 2},     {"/m/x.a", 1},
        {"/m/x.3", 1},         {"/m/x.mod", 2},        {"/m/x.xm", 4},      {"/m/x.flac", 1},
        {"/m/x.x3f", 4},       {"/m/dir.mp3/file", 0}, {"/m/x.", 0},        {"/m/a.b.wav", 1},
        {"x.mrw", 4},          {"/m/x.mpc", 0},        {"/m/x.wv", 0},      {"/m/x.mkv", 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TLPublicFun::filePathMediaType(c.path), c.code) << c.path;
}

TEST(TLPublicFunTest, ExtensionListsAreExact) {
    // Adjacent literals join into one string. The closing ";" belongs to the value: without it the
    // last entry, "nsv", would not be followed by a separator like the others.
    EXPECT_EQ(vm::CFStringToStdString(DefaultImportVideoExt),
              "mts;m2ts;mov;mp4;m4v;wmv;asf;flv;f4v;dat;m2v;dpg;mpg;mpeg;ps;vob;mod;evo;ts;trp;tod;avi;3gp;"
              "3gpp;3g2;"
              "divx;mkv;dv;dif;dv-avi;rm;rmvb;ogm;ogv;webm;m2t;ifo;bup;tp;mxf;dvr-ms;nsv;");
    EXPECT_EQ(vm::CFStringToStdString(DefaultImportAudioExt),
              "mp3;m4a;wma;m4r;aac;ac3;aiff;caf;wav;ape;flac;alac;mka;ogg;mp2;amr;aif;au;mpa;ra;ram;amr;3ga;"
              "cda;dts;"
              "dtshd;iff;atrac;mpga;oga;nsa;sd;sd2;m4b;m4p;");
    // The spaces before "pdd" and "x3f" and the repeated "mrw" are part of the expected value, so
    // tidying the list would fail this comparison.
    EXPECT_EQ(
        vm::CFStringToStdString(DefaultImportImageExt),
        "bmp;dib;rle;jpeg;jfif;jpg;jpe;jpeg 2000;j2k;jp2;jpc;j2c;png;psd; "
        "pdd;pcd;tiff;tif;fax;g3n;g3f;ico;gif;"
        "wmf;emf;wmz;emz;pcx;dcx;cut;pxm;ppm;pbm;pgm;tga;targa;vda;icb;vst;win;crw;cr2;nef;pef;raf; x3f;raw;"
        "bay;orf;mrw;srf;mrw;");
}

TEST(TLPublicFunTest, PathHelpers) {
    EXPECT_EQ(TLPublicFun::lastPathComponent("/a/b/Song One.mp3"), "Song One.mp3");
    // A trailing slash is ignored, so the folder's own name comes back instead of an empty string.
    EXPECT_EQ(TLPublicFun::lastPathComponent("/a/b/"), "b");
    EXPECT_EQ(TLPublicFun::lastPathComponent("file"), "file");
    // The dot belongs to a parent folder, and only the last component may supply an extension.
    EXPECT_EQ(TLPublicFun::pathExtension("/a/b.c/d"), "");
    EXPECT_EQ(TLPublicFun::pathExtension("/a/x.tar.gz"), "gz");
    // Only the last extension is removed, so "a.b.mp3" keeps its inner dot.
    EXPECT_EQ(TLPublicFun::deletingPathExtension("a.b.mp3"), "a.b");
    EXPECT_EQ(TLPublicFun::deletingPathExtension("Song One.mp3"), "Song One");
    EXPECT_EQ(TLPublicFun::deletingPathExtension("plain"), "plain");
}

TEST(TLPublicFunTest, ReencodingTypeByExtension) {
    for (const char *p : {"/x/a.PNG", "/x/a.png", "b.Png"})
        EXPECT_EQ(TLPublicFun::imageFileTypeWithImagePath(p), NSBitmapImageFileTypePNG) << p;
    // Anything but a png extension falls back to JPEG, including gif, no extension, and a file
    // inside a folder named "x.png".
    for (const char *p : {"/x/a.jpg", "/x/a.gif", "/x/noext", "/x.png/file"})
        EXPECT_EQ(TLPublicFun::imageFileTypeWithImagePath(p), NSBitmapImageFileTypeJPEG) << p;
}

TEST(TLPublicFunTest, PictureBytesAreReencodedByExtension) {
    TempDir dir;
    // The copies carry an extension that disagrees with their content, which shows that the name
    // and not the bytes chooses the output format.
    const auto jpgAsPng = dir.copy(FixturePath("cover.jpg"), "front.png");
    const auto pngAsJpg = dir.copy(FixturePath("cover.png"), "back.jpg");
    const auto noExt = dir.copy(FixturePath("cover.png"), "back");

    struct Case {
        std::string path;
        vm::image::Format format;
        // The two fixtures differ in width, 64 for cover.jpg and 32 for cover.png, so the width
        // tells which picture was decoded even after its format changed.
        int width;
    };
    for (const Case &c : {Case{FixturePath("cover.jpg").string(), vm::image::Format::JPEG, 64},
                          Case{FixturePath("cover.png").string(), vm::image::Format::PNG, 32},
                          Case{jpgAsPng.string(), vm::image::Format::PNG, 64},
                          Case{pngAsJpg.string(), vm::image::Format::JPEG, 32},
                          Case{noExt.string(), vm::image::Format::JPEG, 32}}) {
        SCOPED_TRACE(c.path);
        auto bytes = TLPublicFun::dataWithImagePath(c.path);
        ASSERT_TRUE(bytes);
        auto info = vm::image::ProbeImage(bytes->data(), bytes->size());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->format, c.format);
        EXPECT_EQ(info->width, c.width);
        // Never the file's own bytes.
        EXPECT_NE(*bytes, vmtest::ReadFileBytes(c.path));
    }
    // Undecodable content, a missing file and a folder all give an empty result.
    EXPECT_FALSE(TLPublicFun::dataWithImagePath(FixturePath("not-an-image.bin").string()));
    EXPECT_FALSE(TLPublicFun::dataWithImagePath((dir.path() / "missing.jpg").string()));
    EXPECT_FALSE(TLPublicFun::dataWithImagePath(dir.path().string()));
}

TEST(TLPublicFunTest, SavedImagesAreJPEGFiles) {
    TempDir dir;
    auto image = vm::image::DecodeImageFile(FixturePath("cover.png").string());
    ASSERT_TRUE(image);
    // The name ends in .png, yet the file must hold JPEG data: unlike dataWithImagePath, saving
    // does not go by the extension.
    const std::string path = (dir.path() / "out.png").string();
    EXPECT_TRUE(TLPublicFun::saveImage(*image, path));
    vmtest::ExpectJPEGFiles({path}, {{32, 32}});
    // A missing parent folder makes the save fail and is not created along the way.
    EXPECT_FALSE(TLPublicFun::saveImage(*image, (dir.path() / "no" / "x.jpg").string()));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));
    // An empty bitmap must fail without leaving a file behind.
    EXPECT_FALSE(TLPublicFun::saveImage(vm::image::Bitmap{}, (dir.path() / "empty.jpg").string()));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "empty.jpg"));
}

TEST(TLPublicFunTest, TemporaryPicturePathsLieInAPrivatePerProcessFolder) {
    TempDir tmp;
    vmtest::ScopedEnv env("TMPDIR", tmp.path().string() + "/");
    vmtest::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    const std::string user = "VedIzaVediro-" + std::to_string(::geteuid());
    const std::string folder = TLPublicFun::tempImageDirectory();
    // The double slash is expected here, where TMPDIR ends in a slash, and in the next test, where
    // none is added. The paths are compared as strings, so it matters.
    EXPECT_EQ(folder, tmp.path().string() + "//" + user + "/" + std::to_string(::getpid()));

    auto first = TLPublicFun::getTempImagePath();
    auto second = TLPublicFun::getTempImagePath();
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    for (const std::string &p : {*first, *second}) {
        // rfind with position 0 looks only at the start of the string, which makes it a prefix
        // test.
        EXPECT_EQ(p.rfind(folder + "/", 0), 0u) << p;
        // One slash, a 36-character name and the four characters of ".jpg" make 41 more than the
        // folder's length.
        EXPECT_EQ(p.size(), folder.size() + 1 + 36 + 4) << p;
        EXPECT_EQ(p.substr(p.size() - 4), ".jpg");
        EXPECT_FALSE(std::filesystem::exists(p)); // no file is made
    }
    struct stat st;
    // lstat does not follow links, so a link in place of the folder would show its own mode
    // instead of its target's. Both levels, per user and per process, must be 0700.
    ASSERT_EQ(::lstat((tmp.path() / user).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(TLPublicFunTest, AFolderPlantedByAnotherUserDoesNotStopPictures) {
    vmtest::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    const std::string user = "VedIzaVediro-" + std::to_string(::geteuid());
    // A link where our folder belongs, or a folder anyone may write into.
    TempDir linked, elsewhere, open;
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (linked.path() / user).c_str()), 0);
    // The mode is set by a separate chmod because the process umask can remove write bits when a
    // folder is created.
    std::filesystem::create_directory(open.path() / user);
    ::chmod((open.path() / user).c_str(), 0777);
    for (const TempDir *tmp : {&linked, &open}) {
        vmtest::ScopedEnv env("TMPDIR", tmp->path().string());
        auto path = TLPublicFun::getTempImagePath();
        ASSERT_TRUE(path);
        // a fresh private folder of an unforeseeable name beside it
        const std::string prefix = tmp->path().string() + "//" + user + "-";
        EXPECT_EQ(path->rfind(prefix, 0), 0u) << *path;
        // Asking for the folder again must return the one already chosen, not another new name.
        // The substr from the last slash appends the file name for the comparison.
        EXPECT_EQ(*path, TLPublicFun::tempImageDirectory() + path->substr(path->rfind('/'))) << *path;
        struct stat st;
        // Cuts the path at the first slash after the prefix, leaving the replacement folder:
        // "/t//user-ab/7/x.jpg" with prefix "/t//user-" becomes "/t//user-ab".
        const std::string folder = path->substr(0, path->find('/', prefix.size()));
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // Nothing may have been written through the link or into the folder open to everyone.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
    EXPECT_TRUE(std::filesystem::is_empty(open.path() / user));
}

TEST(TLPublicFunTest, ErrorNumberKeepsTheLastFailure) {
    // The error number outlives a single test, so the old value is saved here and put back once
    // the checks are done.
    const int before = TLPublicFun::getErrno();
    TLPublicFun::setErrno(TLErrnoMP4TagsStoreFailed);
    EXPECT_EQ(TLPublicFun::getErrno(), -5);
    TLPublicFun::setErrno(TLErrnoArtworkSaveFailed);
    // The second failure replaces the first; values are not combined.
    EXPECT_EQ(TLPublicFun::getErrno(), -8);
    TLPublicFun::setErrno(before);
    EXPECT_EQ(int(TLErrnoNone), 0);
    EXPECT_EQ(int(TLErrnoNoMediaRef), -1);
    EXPECT_EQ(int(TLErrnoWriteFailed), -9);
}

// ---- TLFileRef -------------------------------------------------------------------------

TEST(TLFileRefTest, NullAndValidReferences) {
    {
        TLFileRef empty(nullptr);
        EXPECT_TRUE(empty.isNull());
        EXPECT_EQ(empty.fileRef(), nullptr);
    }
    {
        auto *ref = new TagLib::FileRef(FixturePath("sample.flac").c_str());
        // The test does not delete ref, since the wrapper still holds it when the block ends.
        TLFileRef held(ref);
        EXPECT_FALSE(held.isNull());
        EXPECT_EQ(held.fileRef(), ref);
    }
    {
        // The pointer itself is not null here, so isNull must also ask the TagLib reference
        // whether it opened a usable file.
        TLFileRef invalid(new TagLib::FileRef(FixturePath("truncated.flac").c_str()));
        EXPECT_TRUE(invalid.isNull());
    }
    {
        // setFileRef hands the old reference back to the caller.
        auto *first = new TagLib::FileRef(FixturePath("sample.mp3").c_str());
        TLFileRef held(first);
        // Must come before the delete below, so that the wrapper no longer holds the pointer when
        // it is destroyed at the end of the block.
        held.setFileRef(nullptr);
        EXPECT_TRUE(held.isNull());
        delete first;
    }
}

} // namespace
