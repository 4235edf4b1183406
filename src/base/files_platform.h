// The platform half of files.cpp: the file calls whose bodies differ
// between POSIX systems (files_posix.cpp) and Windows (files_windows.cpp),
// and the shared pieces those bodies use. HomeDir, PathToUtf8,
// PathFromUtf8, ReadIfChanged and NamesDevice (files.h) are platform bodies
// too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/error.h"
#include "base/files.h"

namespace base::files::detail {

// "OP PATH: TEXT", TEXT the C library's text for err.
Error OpError(std::string_view op, const std::filesystem::path& p, int err);

// "read PATH: file larger than N bytes".
Error TooLarge(const std::filesystem::path& p, std::uint64_t max_size);

// Whether the stamp's times lay far enough in the past when it was taken
// that any later write gives the file another stamp (FileContent::settled).
bool Settled(const FileStamp& s);

// Creates the file p for writing, only if no file has the name, so no one
// else's file is ever reused. nullptr when the name is taken (the caller
// tries another); errors name shown. On POSIX systems the file holds an
// exclusive flock(2) lock until it is closed (TempFile).
Result<std::FILE*> CreateNew(const std::filesystem::path& p, const std::filesystem::path& shown);

// Removes p when no live process holds it: on POSIX systems when its
// writer's lock can be taken (the lock dies with its process); on Windows a
// writer's open file cannot be deleted, so the removal is simply tried.
void RemoveIfAbandoned(const std::filesystem::path& p);

// Flushes what was written to f to disk: 0, or -1 with errno set.
int SyncFile(std::FILE* f);

// Puts WriteAtomic's temporary file, its data written, on disk, ready to be
// renamed over the target.
Status ReadyForRename(TempFile& tmp);

// Renames from over to. On Windows the rename fails while another program
// has the old file open without sharing it for deletion (a virus scanner,
// an editor, a backup tool); such holds are brief, so the rename is tried
// again for up to about two seconds before its error is returned.
void RenameOver(const std::filesystem::path& from, const std::filesystem::path& to,
                std::error_code& ec);

}  // namespace base::files::detail
