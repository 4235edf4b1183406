// The Logs tab's drawing (frame.h): "Open log folder", "Copy all" and
// "Clear", then the lines of the LogView (loghandler.h), read-only.
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <string_view>
#include <vector>

#include "gui/folder.h"
#include "gui/frame.h"
#include "gui/loghandler.h"
#include "gui/textfit.h"
#include "gui/theme.h"

namespace gui {

namespace {

NRGBA LevelColour(LineLevel l) {
  switch (l) {
    case LineLevel::kError: return kErrorText;
    case LineLevel::kWarn: return kWarnText;
    case LineLevel::kDebug: return secondaryGold;
    case LineLevel::kInfo: break;
  }
  return brandGold;
}

}  // namespace

void LogsPage(Widgets& ui, LogView& logs) {
  // "Open log folder" at the left shows where the log file is kept, for the
  // lines of earlier runs.
  if (!logs.folder.empty()) {
    if (ui.Button(kIconFolder, "Open log folder")) OpenFolder(logs.folder);
    ImGui::SameLine();
  }
  // "Copy all" puts the whole log on the clipboard, for an operator asked
  // to send it; then "Clear" at the right end.
  const char* copy = "Copy all";
  const char* clear = "Clear";
  const float cw = Widgets::ButtonWidth(copy);
  const float bw = Widgets::ButtonWidth(clear);
  ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - bw - ImGui::GetStyle().ItemSpacing.x -
                       cw);
  // The level filter beside them.
  const float fw = ui.U(170);
  ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - bw - cw - fw -
                       3 * ImGui::GetStyle().ItemSpacing.x);
  if (auto f = ui.Choice("##levels", "Log level", logs.filter, "", kLevelFilters, fw)) {
    logs.filter = *f;
    logs.scrollToEnd = true;
  }
  ImGui::SameLine();
  if (ui.Button(kIconCopy, copy, true, cw)) ImGui::SetClipboardText(logs.Text().c_str());
  ImGui::SameLine();
  if (ui.Button(kIconClear, clear, true, bw)) logs.Clear();

  // The read-only view: lines wrapped at spaces, coloured by level, on the
  // input ground, at least eight rows high, following the newest line.
  float min_h = ImGui::GetTextLineHeightWithSpacing() * 8 + ImGui::GetStyle().WindowPadding.y * 2;
  float h = std::max(min_h, ImGui::GetContentRegionAvail().y);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::GetStyleColorVec4(ImGuiCol_FrameBg));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
  ImGui::BeginChild("##logview", ImVec2(0, h), true);
  // ImGui's own wrapping also breaks after a full stop, inside an address;
  // these rows break at spaces only.
  // A line's later rows are indented, so that each line shows where it
  // starts.
  const float indent = ui.U(16);
  const float width = ImGui::GetContentRegionAvail().x - indent;
  ImFont* font = ImGui::GetFont();
  const MeasureText measure = [font](std::string_view s) {
    return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, s.data(), s.data() + s.size()).x;
  };
  for (const std::string& l : logs.Lines()) {
    if (!logs.Shows(l)) continue;
    ImGui::PushStyleColor(ImGuiCol_Text, ToImVec4(LevelColour(LevelOf(l))));
    const std::vector<std::string_view> rows = WrapAtSpaces(l, width, measure);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
      ImGui::TextUnformatted(rows[i].data(), rows[i].data() + rows[i].size());
    }
    ImGui::PopStyleColor();
  }
  if (logs.scrollToEnd) {
    ImGui::SetScrollHereY(1.0f);
    // A view just shown (lines came while another tab was open) knows the
    // height of its content only from its second frame: scrolled on its
    // first, it would stop half way down the last line. The frames after a
    // click (FramePacer::kFramesPerWake) bring the second.
    if (!ImGui::IsWindowAppearing()) logs.scrollToEnd = false;
  }
  // For the widget map: whether the view shows its last line whole.
  const bool at_end = ImGui::GetScrollY() >= ImGui::GetScrollMaxY();
  ImGui::EndChild();
  ui.Mark("logview", "Logs", at_end ? "end" : "above");
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

}  // namespace gui
