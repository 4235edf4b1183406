#include "gui/folder.h"

namespace gui {

const char* FolderOpener() { return "explorer"; }

}  // namespace gui
