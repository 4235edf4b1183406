// Showing a folder in the desktop's file manager, for the Logs tab's "Open
// log folder".
#pragma once

#include <filesystem>
#include <functional>

namespace gui {

// The program that shows a folder given as its one argument: "explorer" on
// Windows, "xdg-open" elsewhere.
const char* FolderOpener();

// Shows dir (created first when missing) with FolderOpener, on a thread of
// its own, since the opener may wait for the file manager: the caller never
// waits. An opener that cannot be started is logged (ERROR "Cannot open the
// log folder" with the folder and the error); its exit status is not looked
// at (explorer answers 1 on success). done, when given, runs on that thread
// once the opener has ended (for tests).
void OpenFolder(const std::filesystem::path& dir, std::function<void()> done = {});

}  // namespace gui
