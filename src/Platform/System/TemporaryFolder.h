#pragma once

// The user's temporary folder and private folders inside it.

#include <optional>
#include <string>

#include "Platform/Export.h"

namespace vm {

// $TMPDIR when it is set to an absolute path, else "/tmp/"; always ends in "/".
VM_EXPORT std::string TemporaryDirectory();

// Makes sure the folder base/relative exists and is ours alone: every missing
// folder of relative is created 0700; every folder of relative, new or found,
// must be a real folder (not a symbolic link) owned by this user and writable
// by no one else. base itself must exist. False when that cannot be had.
VM_EXPORT bool CreatePrivateFolder(const std::string &base, const std::string &relative);

// A folder of this user's own, found as base + relative (base ends in "/").
struct UserFolder {
    std::string base;
    std::string relative;
    std::string path() const { return base + relative; }
};

// Makes sure this user has a private folder for name and answers it: name in
// $XDG_RUNTIME_DIR when that is an absolute path to a private folder of ours;
// else "name-<uid>" in the temporary folder. When another user holds that
// name (or a link was planted there), a fresh folder "name-<uid>-XXXXXX" of a
// name no one can foresee is made instead and kept for the process. Every
// folder is 0700, owned by us, and reached without following links.
VM_EXPORT std::optional<UserFolder> UserPrivateFolder(const std::string &name);

} // namespace vm
