// The journal's few file operations that differ between POSIX and Windows
// live in base/files (files.h, with the platform bodies); the journal names
// them as its own.
#pragma once

#include "base/files.h"

namespace jobs::file {

using base::files::AppendFile;
using base::files::Lock;
using base::files::MakePrivateDir;
using base::files::RenameOver;
using base::files::WritePrivateFile;

}  // namespace jobs::file
