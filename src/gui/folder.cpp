/*
 * Makes the folder and runs the desktop's opener on it from a detached thread.
 */
#include "gui/folder.h"

#include <system_error>
#include <thread>

#include "base/files.h"
#include "base/log.h"
#include "base/process.h"

namespace gui {

void OpenFolder(const std::filesystem::path& dir, std::function<void()> done) {
  // Both arguments are held by value, because the thread can outlive the call and whatever the
  // caller passed.
  std::thread([dir, done = std::move(done)] {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string where = base::files::PathToUtf8(dir);
    auto r = base::process::Run(FolderOpener(), {where}, base::process::Capture::kCombined);
    if (!r) base::log::Error("Cannot open the log folder", {{"dir", where}, {"error", r.error()}});
    if (done) done();
  }).detach();
}

}  // namespace gui
