#include "gui/folder.h"

namespace gui {

const char* FolderOpener() { return "xdg-open"; }

}  // namespace gui
