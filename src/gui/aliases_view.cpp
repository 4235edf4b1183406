// The Aliases tab's drawing (frame.h): the list of "alias -> printer" lines
// with their edit and delete buttons, and the add row under it.
#include <imgui.h>

#include <algorithm>
#include <optional>
#include <string>

#include "gui/aliases.h"
#include "gui/frame.h"
#include "gui/theme.h"

namespace gui {

namespace {

// An alias line's "alias -> printer", cut with "…" before end (a window x
// position): the printer first, the alias down to half the room; the
// whole line as a tooltip when cut.
void AliasText(Widgets& ui, const AliasLine& l, float end) {
  const FontSet& fonts = ui.Fonts();
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float avail = std::max(0.0f, end - ImGui::GetCursorPosX());
  const float arrow_w = Widgets::TextWidth("->", fonts.body) + 2 * spacing;
  const float alias_room =
      std::max(avail / 2, avail - arrow_w - Widgets::TextWidth(l.printer, fonts.body));
  const std::string alias = Widgets::Fit(l.alias, fonts.section, alias_room);
  const std::string printer = Widgets::Fit(
      l.printer, fonts.body, avail - arrow_w - Widgets::TextWidth(alias, fonts.section));
  const bool cut = alias != l.alias || printer != l.printer;
  const std::string whole = l.alias + " -> " + l.printer;

  ImGui::AlignTextToFramePadding();
  ui.Text(fonts.section, std::nullopt, alias, "alias", l.alias, l.printer, cut, whole);
  ImGui::SameLine();
  ImGui::TextColored(ToImVec4(brandGold), "->");
  ImGui::SameLine();
  ui.Text(nullptr, std::nullopt, printer, "target", l.alias, l.printer, cut, whole);
}

}  // namespace

void AliasesPage(Widgets& ui, AliasesTab& a) {
  const ImGuiStyle& st = ImGui::GetStyle();
  // The add row at the bottom; the list fills the rest, at least 300 high.
  float add_h = ImGui::GetFrameHeight() + st.ItemSpacing.y;
  ImGui::BeginChild("##aliasScroll",
                    ImVec2(0, std::max(ui.U(300), ImGui::GetContentRegionAvail().y - add_h)),
                    false);
  if (a.lines.empty()) {
    ImGui::Dummy(ImVec2(0, ui.U(24)));
    ui.CentredHint("No aliases configured. Add one below.");
  }
  std::optional<AliasLine> to_edit, to_delete;
  const float side = ImGui::GetFrameHeight();
  for (std::size_t i = 0; i < a.lines.size(); ++i) {
    const AliasLine& l = a.lines[i];
    ImGui::PushID(static_cast<int>(i));
    const float right = ImGui::GetWindowContentRegionMax().x;
    AliasText(ui, l, right - 2 * side - 2 * st.ItemSpacing.x);
    ImGui::SameLine(right - 2 * side - st.ItemSpacing.x);
    if (ui.IconButton(kIconEdit, "edit", "edit", l.alias)) to_edit = l;
    ImGui::SameLine(right - side);
    if (ui.IconButton(kIconDelete, "delete", "delete", l.alias)) to_delete = l;
    Widgets::RowSeparator();
    ImGui::PopID();
  }
  ImGui::EndChild();
  if (to_edit) a.ShowEditAliasDialog(to_edit->alias, to_edit->printer);
  if (to_delete) a.Delete(to_delete->alias);

  // Three equal columns: the name, the printer, the button.
  float w = (ImGui::GetContentRegionAvail().x - 2 * st.ItemSpacing.x) / 3;
  ImGui::SetNextItemWidth(w);
  ui.Entry("##aliasName", "Alias name", "Alias name (e.g. POS)", &a.aliasNameEntry);
  ImGui::SameLine();
  if (auto pick = ui.Choice("##aliasPrinter", "Alias printer", a.aliasPrinterChoice,
                            "Select printer...", a.printerOptions, w)) {
    a.aliasPrinterChoice = *pick;
  }
  ImGui::SameLine();
  if (ui.Button(kIconAdd, "Add Alias", true, w)) a.Add();
}

}  // namespace gui
