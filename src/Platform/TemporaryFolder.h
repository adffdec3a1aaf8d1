#pragma once

// The user's temporary folder and private folders inside it.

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

} // namespace vm
