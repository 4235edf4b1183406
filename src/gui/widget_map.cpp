/*
 * Gathers one line of text per control in lines_ while a frame is drawn, then hands the whole
 * frame to the file. Item measures the last ImGui item and goes through Rect; EndFrame puts the
 * header in front and starts the next frame empty.
 */
#include "gui/widget_map.h"

#include <cstdlib>

#include "base/files.h"

namespace gui {

WidgetMap::WidgetMap() {
  if (const char* p = std::getenv("HUB_GUI_WIDGETS"); p && *p) path_ = p;
}

void WidgetMap::Item(std::string_view kind, std::string_view name, std::string_view value) {
  if (On()) Rect(kind, name, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), value);
}

void WidgetMap::Rect(std::string_view kind, std::string_view name, ImVec2 a, ImVec2 b,
                     std::string_view value) {
  if (!On() || ImGui::IsWindowAppearing()) return;
  // The casts drop fractions: from x 10.6 to 50.2 gives x 10, width 39.
  lines_ += std::string(kind) + "\t" + std::string(name) + "\t" + std::to_string(int(a.x)) + " " +
            std::to_string(int(a.y)) + " " + std::to_string(int(b.x - a.x)) + " " +
            std::to_string(int(b.y - a.y)) + "\t" + std::string(value) + "\n";
}

void WidgetMap::EndFrame() {
  if (!On()) return;
  const ImGuiIO& io = ImGui::GetIO();
  // FeedMouse marks an absent pointer with -FLT_MAX, which no int can hold.
  const bool inside = ImGui::IsMousePosValid();
  std::string text = "frame " + std::to_string(++frame_) + " mouse " +
                     (io.MouseDown[0] ? "down " : "up ") +
                     std::to_string(inside ? static_cast<int>(io.MousePos.x) : -1) + " " +
                     std::to_string(inside ? static_cast<int>(io.MousePos.y) : -1) + "\n" + lines_;
  lines_.clear();
  (void)base::files::WriteAtomic(path_, text);
}

}  // namespace gui
