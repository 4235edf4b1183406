// Where the window's controls were drawn, written frame by frame for a
// program that drives the window from outside.
//
// UI thread only, inside an ImGui frame.
#pragma once

#include <imgui.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace gui {

// With HUB_GUI_WIDGETS naming a file, each frame writes into it where the
// controls were drawn, so that a program driving the window from outside
// (the end-to-end test, with xdotool) finds them without knowing the
// layout. The first line is "frame N mouse up|down X Y" (N counts frames,
// the mouse state is the left button as that frame saw it, X Y where it saw
// the pointer, -1 -1 when outside the window); then one line per
// control: kind, name, "x y w h" in window pixels, and its value, separated
// by tabs. The file is replaced in one step. Off when the variable is unset.
class WidgetMap {
 public:
  WidgetMap();
  bool On() const { return !path_.empty(); }

  // The item drawn last.
  void Item(std::string_view kind, std::string_view name, std::string_view value = {});
  // Controls of a window in its first frame are left out: ImGui lays out a
  // pop-up that frame without showing it, and places it only afterwards.
  void Rect(std::string_view kind, std::string_view name, ImVec2 a, ImVec2 b,
            std::string_view value = {});
  // Writes the frame's lines; called once the frame has been rendered.
  void EndFrame();

 private:
  std::filesystem::path path_;
  std::string lines_;
  long frame_ = 0;
};

}  // namespace gui
