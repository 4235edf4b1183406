// The Jobs tab's drawing (frame.h): the printer filter with Reprint and
// Cancel Job, the last action's outcome, then the recent jobs as a table
// (time, printer, state as a dot, size); a row's tooltip says its state and
// reason.
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "gui/frame.h"
#include "gui/jobs.h"
#include "gui/theme.h"

namespace gui {

namespace {

// Both labels are used twice in JobsPage, to measure a button's width and to draw it, so the two
// cannot drift apart.
constexpr const char* kReprint = "Reprint";
constexpr const char* kCancelJob = "Cancel Job";

// The state cell: the dot, centred on the line, and the state's name.
void StateCell(Widgets& ui, const jobs::Job& j) {
  const float d = ui.U(10);
  const float line = ImGui::GetTextLineHeight();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // AddCircleFilled takes a centre and a radius, while d is a diameter, hence the halves.
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + d / 2, p.y + line / 2), d / 2,
                                              ToImU32(RgbaOf(ColourOf(j.state))));
  // Drawing on the draw list takes up no room in the layout. This item reserves the dot's box, so
  // that SameLine puts the name beside the dot and not on top of it.
  ImGui::Dummy(ImVec2(d, line));
  ui.Mark("dot", std::to_string(j.id), jobs::StateName(j.state));
  ImGui::SameLine();
  ImGui::TextUnformatted(std::string(jobs::StateName(j.state)).c_str());
}

void JobRow(Widgets& ui, JobsTab& t, const jobs::Job& j,
            std::chrono::system_clock::time_point now) {
  const std::string id = std::to_string(j.id);
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  // ImGui shows only what stands before "##" but derives the item's ID from the whole label, so
  // two jobs with the same time text remain separate rows.
  const std::string label = TimeText(j.accepted, now) + "##job" + id;
  // Compared by address, not by id: the row is highlighted only if Selected() points to the very
  // Job passed in as j.
  const bool selected = t.Selected() == &j;
  if (ImGui::Selectable(label.c_str(), selected,
                        ImGuiSelectableFlags_SpanAllColumns |
                            ImGuiSelectableFlags_AllowItemOverlap)) {
    t.Select(j.id);
  }
  ui.Mark("job", id, jobs::StateName(j.state));
  if (selected) ui.Mark("selected", "jobs", id);
  // Must be asked before the next cell adds an item, as it refers to the last one. The Selectable
  // spans all columns, so hovering over any cell counts.
  const bool hovered = ImGui::IsItemHovered();

  ImGui::TableNextColumn();
  const std::string printer = PrinterText(j);
  const std::string shown =
      Widgets::Fit(printer, ImGui::GetFont(), ImGui::GetContentRegionAvail().x);
  ImGui::TextUnformatted(shown.c_str());
  ui.Mark("printer", id, printer);
  ImGui::TableNextColumn();
  StateCell(ui, j);
  ImGui::TableNextColumn();
  ImGui::TextUnformatted(SizeText(j.size).c_str());

  // The reason, and the whole printer first when its cell cut it; the
  // state alone is on the line already.
  if (hovered && (shown != printer || !j.reason.empty())) {
    ui.Tooltip(id, (shown != printer ? printer + "\n" : "") + TooltipOf(j));
  }
}

}  // namespace

void JobsPage(Widgets& ui, JobsTab& t) {
  t.Shown(std::chrono::steady_clock::now());
  const ImGuiStyle& st = ImGui::GetStyle();

  if (auto picked = ui.Choice("##jobFilter", "Job printer", t.Filter(), kAllPrinters,
                              t.FilterOptions(), ui.U(220))) {
    t.SetFilter(*picked);
  }
  const float rw = Widgets::ButtonWidth(kReprint), cw = Widgets::ButtonWidth(kCancelJob);
  // Right-aligns the pair: with a right edge of 800, widths of 90 and 110 and a gap of 8, Reprint
  // starts at 592 and Cancel Job at 690, ending at 800.
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - rw - st.ItemSpacing.x - cw);
  if (ui.Button(kIconPrint, kReprint, t.CanReprint(), rw)) t.Reprint();
  ImGui::SameLine();
  if (ui.Button(kIconClear, kCancelJob, t.CanCancel(), cw)) t.Cancel();

  ImGui::PushTextWrapPos(0.0f);
  if (!t.Outcome().empty()) {
    // The "%s" keeps a percent sign in the outcome from being read as a format.
    ImGui::TextColored(ToImVec4(t.OutcomeFailed() ? kErrorText : brandGold), "%s",
                       t.Outcome().c_str());
    ui.Mark("outcome", "jobs", t.Outcome());
  }
  if (!t.ListError().empty()) {
    const std::string note = "Jobs cannot be listed: " + t.ListError();
    ImGui::TextColored(ToImVec4(brandGold), "%s", note.c_str());
    ui.Mark("note", "jobs", note);
  }
  ImGui::PopTextWrapPos();

  // A failed listing gets no hint here, because the note above already gives the error.
  if (t.Jobs().empty()) {
    ImGui::Dummy(ImVec2(0, ui.U(24)));
    if (!t.Listed()) {
      ui.CentredHint("Looking for jobs\u2026");
    } else if (t.ListError().empty()) {
      ui.CentredHint(t.Filter() == kAllPrinters ? "No print jobs yet."
                                                : "No jobs for this printer.");
    }
    return;
  }

  const ImGuiTableFlags flags = ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg |
                                ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingFixedFit;
  // Takes the height that is left, but never less than U(300), so a low window still gets a usable
  // table.
  const float height = std::max(ui.U(300), ImGui::GetContentRegionAvail().y);
  // EndTable may be called only when BeginTable returned true, hence the early return.
  if (!ImGui::BeginTable("##jobs", 4, flags, ImVec2(0, height))) return;
  const float pad = 2 * st.CellPadding.x;
  ImGui::TableSetupScrollFreeze(0, 1);
  // Sample text fixes the width, so it does not depend on which rows are being drawn.
  ImGui::TableSetupColumn("Time", ImGuiTableColumnFlags_WidthFixed,
                          ImGui::CalcTextSize("0000-00-00 00:00").x + pad);
  ImGui::TableSetupColumn("Printer", ImGuiTableColumnFlags_WidthStretch);
  float state_w = 0;
  for (std::string_view name : {"queued", "sending", "sent", "printed", "failed", "unknown"}) {
    state_w = std::max(state_w, Widgets::TextWidth(std::string(name), ImGui::GetFont()));
  }
  // U(10) and ItemSpacing.x repeat the dot and the gap laid out in StateCell; change them
  // together.
  ImGui::TableSetupColumn("State", ImGuiTableColumnFlags_WidthFixed,
                          ui.U(10) + st.ItemSpacing.x + state_w + pad);
  ImGui::TableSetupColumn("Size", ImGuiTableColumnFlags_WidthFixed,
                          ImGui::CalcTextSize("000.0 KB").x + pad);
  ImGui::TableHeadersRow();
  const auto now = std::chrono::system_clock::now();
  // Only the rows in view are drawn (and entered in the widget map).
  ImGuiListClipper clipper;
  // The clipper works out the visible range from one row height, so all rows must be equally high.
  // JobRow keeps to this by putting a single line in each cell.
  clipper.Begin(static_cast<int>(t.Jobs().size()));
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      JobRow(ui, t, t.Jobs()[static_cast<std::size_t>(i)], now);
    }
  }
  ImGui::EndTable();
}

}  // namespace gui
