// The Printers tab's drawing (frame.h): the toolbar, then one row per
// printer with its tick box, status dot, name and tag, type choice and,
// for the file's own printers, a delete button.
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "gui/frame.h"
#include "gui/printers.h"
#include "gui/statusdots.h"
#include "gui/theme.h"

namespace gui {

namespace {

constexpr const char* kSave = "Save Printer Config";

// A printer row's name (bold when active) and its tag on the name's
// baseline, both cut with "…" before end (a window x position); the whole
// name and tag as a tooltip when cut.
void NameAndTag(Widgets& ui, const PrinterRow& r, float top, float end) {
  const FontSet& fonts = ui.Fonts();
  ImFont* name_font = r.active ? fonts.section : fonts.body;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float avail = std::max(0.0f, end - ImGui::GetCursorPosX());
  const std::string name = Widgets::Fit(r.name, name_font, avail);
  const float tag_room = avail - Widgets::TextWidth(name, name_font) - spacing;
  const std::string tag = name == r.name ? Widgets::Fit(r.tag, fonts.tag, tag_room) : std::string();
  const bool cut = name != r.name || tag != r.tag;
  const std::string whole = r.name + "\n" + r.tag;

  ImGui::AlignTextToFramePadding();
  ui.Text(name_font, std::nullopt, name, "name", r.name, r.active ? "bold" : "", cut, whole);
  if (tag.empty()) return;
  ImGui::SameLine();
  // The line's text offset (the frame padding) applies to the tag as to
  // the name, so only the fonts' ascents differ.
  ImGui::SetCursorPosY(top + name_font->Ascent - fonts.tag->Ascent);
  ui.Text(fonts.tag, secondaryGold, tag, "tag", r.name, r.tag, cut, whole);
}

// The status dot of an active printer, with its reasons as tooltip; an
// inactive printer keeps the room empty, so the names line up.
void StatusDot(Widgets& ui, const StatusDots& dots, const PrinterRow& r) {
  const float d = ui.U(10);
  ImGui::Dummy(ImVec2(d, ImGui::GetFrameHeight()));  // centred on the row's line
  if (!r.active) return;
  const printers::PrinterStatus* s = dots.Find(r.name);
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  const DotColour colour = s ? ColourOf(*s) : DotColour::kGrey;
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2), d / 2,
                                              ToImU32(RgbaOf(colour)));
  ui.Mark("dot", r.name, s ? s->state : "");
  if (ImGui::IsItemHovered()) {
    ui.Tooltip(r.name, s ? StatusWords(*s, r.where) : "Status not known yet");
  }
}

// A receipt row's second line, under its name from x: the paper choice,
// the width in dots (an entry when the paper is "Other") and the language
// choice. Their names in the widget map are the printer's name followed by
// " paper", " dots" and " language".
void ProfileLine(Widgets& ui, PrintersTab& p, std::size_t i, float x) {
  const PrinterRow& r = p.rows[i];
  ImGui::SetCursorPosX(x);
  ImGui::AlignTextToFramePadding();
  ui.Text(nullptr, secondaryGold, "Paper", "label", r.name + " paper", "", false, "");
  ImGui::SameLine();
  if (auto paper = ui.Choice("##paper", r.name + " paper", r.paper, "", kPaperChoices, ui.U(90))) {
    p.SetPaper(i, *paper);
  }
  ImGui::SameLine();
  // The dots take the entry's width whether typed or shown, so the
  // language choice keeps its place.
  const float dots_w = ui.U(60);
  const float dots_end = ImGui::GetCursorPosX() + dots_w + ImGui::GetStyle().ItemSpacing.x;
  if (r.paper == kPaperChoices[2]) {
    std::string dots = r.dots;
    ImGui::SetNextItemWidth(dots_w);
    if (ui.Entry("##dots", r.name + " dots", "dots", &dots, ImGuiInputTextFlags_CharsDecimal)) {
      p.SetDots(i, dots);
    }
  } else {
    // What the paper prints at the printer's resolution.
    ui.Text(nullptr, std::nullopt, r.dots, "dots", r.name + " dots", r.dots, false, "");
  }
  ImGui::SameLine(dots_end);
  ui.Text(nullptr, secondaryGold, "dots", "label", r.name + " dots", "", false, "");
  ImGui::SameLine(0, ui.U(16));
  ui.Text(nullptr, secondaryGold, "Language", "label", r.name + " language", "", false, "");
  ImGui::SameLine();
  if (auto l = ui.Choice("##language", r.name + " language", r.language, "", kLanguageChoices,
                         ui.U(110))) {
    p.SetLanguage(i, *l);
  }
}

}  // namespace

float PrintersToolbarWidth() {
  float width = 0;
  for (const char* label : {"Refresh", "Add Socket", "Add SMB", kSave}) {
    width += Widgets::ButtonWidth(label) + ImGui::GetStyle().ItemSpacing.x;
  }
  return width;
}

void PrintersPage(Widgets& ui, PrintersTab& p, StatusDots& dots) {
  std::vector<std::string> active;
  for (const PrinterRow& r : p.rows) {
    if (r.active) active.push_back(r.name);
  }
  dots.Shown(active, std::chrono::steady_clock::now());
  const bool busy = p.Querying();
  if (ui.Button(kIconRefresh, "Refresh", !busy)) p.RefreshPrinters();
  ImGui::SameLine();
  if (ui.Button(kIconAdd, "Add Socket")) p.ShowAddSocketDialog();
  ImGui::SameLine();
  if (ui.Button(kIconAdd, "Add SMB")) p.ShowAddSMBDialog();
  const float sw = Widgets::ButtonWidth(kSave);
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - sw);
  if (ui.Button(kIconSave, kSave, !busy, sw)) p.Save();

  if (!p.queryNote.empty()) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(ToImVec4(brandGold), "%s", p.queryNote.c_str());
    ImGui::PopTextWrapPos();
  }

  ImGui::BeginChild("##printerScroll",
                    ImVec2(0, std::max(ui.U(300), ImGui::GetContentRegionAvail().y)), false);
  if (busy) {
    ImGui::Dummy(ImVec2(0, ui.U(4)));
    ui.CentredHint("Looking for printers\u2026");
    ImGui::Dummy(ImVec2(0, ui.U(4)));
  } else if (p.rows.empty()) {
    ImGui::Dummy(ImVec2(0, ui.U(24)));
    ui.CentredHint("No printers found. Add a socket or SMB printer above.");
  }
  std::optional<std::size_t> to_delete;
  const ImGuiStyle& st = ImGui::GetStyle();
  const float type_w = ui.U(120);
  const float del_w = ImGui::GetFrameHeight();
  // Test print and Check status on an active row, left of the type choice.
  const float act_w = 2 * del_w + 2 * st.ItemSpacing.x;
  // While the query runs the rows are about to be replaced: shown, not changed.
  if (busy) ImGui::BeginDisabled();
  for (std::size_t i = 0; i < p.rows.size(); ++i) {
    PrinterRow& r = p.rows[i];
    ImGui::PushID(static_cast<int>(i));
    const float top = ImGui::GetCursorPosY();
    bool checked = r.checked;
    if (ui.Tick("##tick", r.name, &checked)) p.SetChecked(i, checked);
    ImGui::SameLine();
    StatusDot(ui, dots, r);
    ImGui::SameLine();
    const float name_x = ImGui::GetCursorPosX();
    // The type choices line up in one column, with room for the actions
    // and the delete button whether the row has them or not.
    const float right = ImGui::GetWindowContentRegionMax().x;
    const float choice_x = right - del_w - st.ItemSpacing.x - type_w;
    const float unsaved_w = r.Edited() ? Widgets::TextWidth("unsaved", ui.Fonts().tag) : 0;
    NameAndTag(ui, r, top,
               choice_x - act_w - st.ItemSpacing.x -
                   (unsaved_w ? unsaved_w + st.ItemSpacing.x : 0));
    if (r.Edited()) {
      // A tick or type not yet saved: kept when the store changes meanwhile.
      ImGui::SameLine(choice_x - act_w - st.ItemSpacing.x - unsaved_w);
      ImGui::SetCursorPosY(top + ImGui::GetStyle().FramePadding.y);
      ui.Text(ui.Fonts().tag, brandGold, "unsaved", "unsaved", r.name, "1", false, "");
    }
    if (r.active) {
      ImGui::SameLine(choice_x - act_w);
      ImGui::SetCursorPosY(top);
      if (ui.IconButton(kIconPrint, "test", "button", "Test print " + r.name) && !p.Busy()) {
        p.TestPrint(i);
      }
      if (ImGui::IsItemHovered()) ui.Tooltip("Test print " + r.name, "Test print");
      ImGui::SameLine();
      if (ui.IconButton(kIconRefresh, "check", "button", "Check status " + r.name) && !p.Busy()) {
        p.CheckStatus(i);
      }
      if (ImGui::IsItemHovered()) ui.Tooltip("Check status " + r.name, "Check status");
    }
    ImGui::SameLine(choice_x);
    ImGui::SetCursorPosY(top);
    if (auto t = ui.Choice("##type", r.name, r.ptype, "(Select one)", r.Options(), type_w)) {
      p.SetType(i, *t);
    }
    if (r.source == PrinterRow::Source::kSocket || r.source == PrinterRow::Source::kSMB) {
      ImGui::SameLine(right - del_w);
      if (ui.IconButton(kIconDelete, "delete", "delete", r.name)) to_delete = i;
    }
    if (r.Receipt()) ProfileLine(ui, p, i, name_x);
    Widgets::RowSeparator();
    ImGui::PopID();
  }
  if (busy) ImGui::EndDisabled();
  ImGui::EndChild();
  if (to_delete) p.DeleteRow(*to_delete);
}

}  // namespace gui
