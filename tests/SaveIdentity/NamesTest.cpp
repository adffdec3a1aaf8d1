// Files whose name or path is as long as the system allows, and files in a
// folder the user may write but not list, save like any other.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "SaveIdentitySupport.h"

namespace {

namespace fs = std::filesystem;
using si::SavePath;

struct Place {
    const char *name;
    // Where the file of the extension goes under the folder.
    std::function<fs::path(const fs::path &dir, const std::string &extension)> make;
    // Done as another user (the folder's rights do not bind root).
    bool asNobody = false;
    // Set on the folder of the file after the copy.
    mode_t folderMode = 0;
};

const std::vector<Place> &Places() {
    static const std::vector<Place> places = {
        {"name of 250 bytes",
         [](const fs::path &dir, const std::string &extension) {
             return dir / (std::string(250 - extension.size(), 'n') + extension);
         }},
        {"path of 4095 bytes",
         [](const fs::path &dir, const std::string &extension) {
             fs::path folder = dir;
             // Folders of 200 bytes, then one to fill, then a short name.
             const size_t nameLength = 20;
             while (folder.string().size() + 1 + 200 + 1 + nameLength < PATH_MAX - 1)
                 folder /= std::string(200, 'd');
             const size_t rest = PATH_MAX - 1 - folder.string().size() - 1 - 1 - nameLength;
             folder /= std::string(rest, 'e');
             fs::create_directories(folder);
             const fs::path file = folder / (std::string(nameLength - extension.size(), 'f') + extension);
             EXPECT_EQ(file.string().size(), size_t(PATH_MAX - 1));
             return file;
         }},
        {"folder that cannot be listed",
         [](const fs::path &dir, const std::string &extension) {
             fs::create_directory(dir / "hidden");
             return dir / "hidden" / ("file" + extension);
         },
         true, 0333},
    };
    return places;
}

struct NameCase {
    const char *fixture;
    SavePath path;
};

class SaveByName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SaveByName, LongNamesLongPathsAndUnlistedFoldersSave) {
    const NameCase &c = GetParam();
    const bool root = ::geteuid() == 0;
    for (const Place &place : Places()) {
        SCOPED_TRACE(place.name);
        if (place.asNobody && !root) continue;
        vmtest::TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
        const std::string extension = fs::path(c.fixture).extension().string();
        const fs::path file = place.make(dir.path(), extension);
        fs::copy_file(vmtest::FixturePath(c.fixture), file);
        if (place.asNobody) {
            ASSERT_EQ(::chown(file.c_str(), si::kNobody, si::kNoGroup), 0);
        }
        if (place.folderMode) {
            ASSERT_EQ(::chmod(file.parent_path().c_str(), place.folderMode), 0);
        }
        const std::string title(5000, 't');
        const int answer =
            si::RunAsUser(place.asNobody, [&] { return si::Save(c.path, file, title) ? 0 : 1; });
        ::chmod(file.parent_path().c_str(), 0755);
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(si::TitleOf(file), title);
        EXPECT_EQ(si::EntriesIn(file.parent_path()), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SaveByName,
    ::testing::Values(NameCase{"sample.mp3", SavePath::Quick}, NameCase{"sample.flac", SavePath::Quick},
                      NameCase{"sample.m4a", SavePath::Quick}, NameCase{"sample.mp3", SavePath::Full},
                      NameCase{"sample.flac", SavePath::Full}, NameCase{"sample.m4a", SavePath::Full}),
    [](const ::testing::TestParamInfo<NameCase> &info) {
        return vmtest::TestName(std::string(si::NameOf(info.param.path)) + "_" + info.param.fixture);
    });

} // namespace
