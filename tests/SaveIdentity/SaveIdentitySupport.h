#pragma once

// Helpers of the save identity tests: saves through each of the three save
// paths, children run as another user, what a file is besides its bytes.

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include "EasyTagHandle.h"
#include "FullTagHandle.h"
#include "ID3Metadata.h"
#include "TestSupport.h"

namespace si {

namespace fs = std::filesystem;

enum class SavePath { Quick, Full };

inline const char *NameOf(SavePath path) {
    return path == SavePath::Quick ? "quick" : "full";
}

// Sets the title and the artist (either may be empty: left as it is) and
// saves through the path; answers the save's answer.
inline bool Save(SavePath path, const fs::path &file, const std::string &title,
                 const std::string &artist = {}) {
    if (path == SavePath::Quick) {
        auto handle = EasyTagHandle::create(file.string());
        auto record = handle ? handle->audioMetadata() : nullptr;
        if (!record) return false;
        if (!title.empty()) record->setTitle(title);
        if (!artist.empty()) record->setArtist(artist);
        return handle->saveID3();
    }
    auto handle = FullTagHandle::create(file.string());
    auto record = handle ? handle->audioMetadata() : nullptr;
    if (!record) return false;
    if (!title.empty()) record->setTitle(title);
    if (!artist.empty()) record->setArtist(artist);
    return handle->saveID3();
}

// What a plain TagLib open of the file reads.
inline std::string TitleOf(const fs::path &file) {
    TagLib::FileRef ref(file.c_str());
    return ref.tag() ? ref.tag()->title().to8Bit(true) : "<none>";
}
inline std::string ArtistOf(const fs::path &file) {
    TagLib::FileRef ref(file.c_str());
    return ref.tag() ? ref.tag()->artist().to8Bit(true) : "<none>";
}

// Every extended attribute of the file (ACLs among them), name to value.
inline std::map<std::string, std::string> Attributes(const fs::path &file) {
    std::map<std::string, std::string> out;
    char names[4096];
    const ssize_t size = ::listxattr(file.c_str(), names, sizeof names);
    for (ssize_t i = 0; i < size;) {
        const std::string name(names + i);
        i += static_cast<ssize_t>(name.size()) + 1;
        char value[4096];
        const ssize_t length = ::getxattr(file.c_str(), name.c_str(), value, sizeof value);
        out[name] = length >= 0 ? std::string(value, static_cast<size_t>(length)) : "<unreadable>";
    }
    return out;
}

// What a save must keep of a file besides its bytes.
struct Identity {
    ino_t inode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    nlink_t links = 0;
    std::map<std::string, std::string> attributes;
    bool operator==(const Identity &) const = default;
};

inline Identity IdentityOf(const fs::path &file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return {st.st_ino, st.st_uid, st.st_gid, st.st_mode, st.st_nlink, Attributes(file)};
}

inline size_t EntriesIn(const fs::path &dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// Runs check in a child as the user nobody (group nogroup) when this runs
// as root, else as this user; answers check's answer, or -1 when the child
// could not be set up.
inline int RunAsUser(bool asNobody, const std::function<int()> &check) {
    // The run's private temporary folder holds the test folders: the other
    // user must be able to pass through it.
    if (const char *tmp = std::getenv("TMPDIR"); asNobody && tmp) ::chmod(tmp, 0711);
    const pid_t child = ::fork();
    if (child == 0) {
        if (asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0))
            _exit(255);
        _exit(check());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -2;
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

} // namespace si
