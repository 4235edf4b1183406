// The window's faces: the body font with Font Awesome's icons merged in,
// and the sizes of the status row, the titles, tags and hints, all built
// into the program and added to the ImGui context's atlas at the window's
// content scale.
//
// UI thread only, before the first frame.
#pragma once

#include <imgui.h>

namespace gui {

// Icons of Font Awesome 4.7, merged into the body font (LoadFonts).
inline constexpr const char* kIconComputer = "\uf108";
inline constexpr const char* kIconRedo = "\uf01e";
inline constexpr const char* kIconList = "\uf03a";
inline constexpr const char* kIconSettings = "\uf013";
inline constexpr const char* kIconPlay = "\uf04b";
inline constexpr const char* kIconStop = "\uf04d";
inline constexpr const char* kIconRefresh = "\uf021";
inline constexpr const char* kIconAccount = "\uf2bd";
inline constexpr const char* kIconClear = "\uf00d";
inline constexpr const char* kIconAdd = "\uf067";
inline constexpr const char* kIconSave = "\uf0c7";
inline constexpr const char* kIconDelete = "\uf1f8";
inline constexpr const char* kIconEdit = "\uf040";
inline constexpr const char* kIconCopy = "\uf0c5";
inline constexpr const char* kIconHistory = "\uf1da";
inline constexpr const char* kIconPrint = "\uf02f";
inline constexpr const char* kIconFolder = "\uf07c";

struct FontSet {
  ImFont* body = nullptr;     // with the icons merged
  ImFont* status = nullptr;   // status text
  ImFont* count = nullptr;    // command count
  ImFont* title = nullptr;    // header title, bold
  ImFont* section = nullptr;  // section titles and active printers' names, bold
  ImFont* tag = nullptr;      // printer rows' tags
  ImFont* hint = nullptr;     // the empty lists' hints
};

// Adds the window's faces at a content scale to the ImGui context's atlas.
FontSet LoadFonts(float scale);

}  // namespace gui
