/*
 * Draws the pages' controls with ImGui and records each in map_ right after drawing it, because
 * WidgetMap::Item reads the rectangle of the last item; another item drawn in between would be
 * recorded instead. Choice and Tooltip work out their rectangles themselves and pass them to Rect.
 * Colours and fonts pushed here are popped in the same method, while a table opened by BeginForm
 * stays open for the caller.
 */
#include "gui/widgets.h"

#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>

#include "gui/textfit.h"

namespace gui {

bool Widgets::Button(const char* icon, const char* label, bool enabled, float width) {
  std::string text = std::string(icon) + "  " + label;
  if (!enabled) {
    ImGui::BeginDisabled();
    // BeginDisabled only fades the item, so the text colour is changed as well. The two pops below
    // undo this in reverse order.
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  }
  bool pressed = ImGui::Button(text.c_str(), ImVec2(width, 0));
  if (!enabled) {
    ImGui::PopStyleColor();
    ImGui::EndDisabled();
  }
  map_.Item("button", label);
  return pressed && enabled;
}

float Widgets::ButtonWidth(const char* label) {
  // The 2.5 font sizes leave room for the icon and the gap: a label of 60 pixels with font size 16
  // and padding 10 gives 60 + 40 + 20 = 120.
  return ImGui::CalcTextSize(label).x + ImGui::GetFontSize() * 2.5f +
         ImGui::GetStyle().FramePadding.x * 2;
}

bool Widgets::TextButton(const std::string& text, float width) {
  bool pressed = ImGui::Button(text.c_str(), ImVec2(width, 0));
  map_.Item("button", text);
  return pressed;
}

bool Widgets::IconButton(const char* icon, const char* id, std::string_view kind,
                         std::string_view name) {
  // ImGui does not show what follows "##" but hashes it into the item's ID, so buttons with the
  // same icon stay distinct as long as their ids differ.
  std::string text = std::string(icon) + "##" + id;
  float side = ImGui::GetFrameHeight();
  bool pressed = ImGui::Button(text.c_str(), ImVec2(side, side));
  map_.Item(kind, name);
  return pressed;
}

bool Widgets::Tick(const char* id, std::string_view name, bool* checked) {
  bool changed = ImGui::Checkbox(id, checked);
  // Read after Checkbox, so the frame of a click already records the new state.
  map_.Item("tick", name, *checked ? "1" : "0");
  return changed;
}

bool Widgets::Entry(const char* id, std::string_view name, const char* hint, std::string* text,
                    ImGuiInputTextFlags flags) {
  // ImGui draws the hint in the disabled colour; a hint is secondary text.
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, ToImVec4(secondaryGold));
  bool changed = hint ? ImGui::InputTextWithHint(id, hint, text, flags)
                      : ImGui::InputText(id, text, flags);
  ImGui::PopStyleColor();
  map_.Item("entry", name, flags & ImGuiInputTextFlags_Password ? "" : *text);
  return changed;
}

std::optional<std::string> Widgets::Choice(const char* id, std::string_view name,
                                           const std::string& current, const char* placeholder,
                                           const std::vector<std::string>& options, float width,
                                           bool loading) {
  ImGui::SetNextItemWidth(width);
  // The frame's place, taken before an open popup becomes the current window.
  ImDrawList* frame_list = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // CalcItemWidth still sees the width set above; BeginCombo uses it up.
  const ImVec2 end(at.x + ImGui::CalcItemWidth(), at.y + ImGui::GetFrameHeight());
  bool open = ImGui::BeginCombo(id, current.c_str());
  if (current.empty()) {
    // The placeholder in the disabled colour; the arrow keeps its own.
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    // The arrow is a square as wide as the frame is high: with width 200 and height 28, the
    // placeholder is clipped 172 pixels from the left.
    frame_list->PushClipRect(at, ImVec2(end.x - ImGui::GetFrameHeight(), end.y), true);
    frame_list->AddText(ImVec2(at.x + pad.x, at.y + pad.y), ToImU32(secondaryGold), placeholder);
    frame_list->PopClipRect();
  }
  map_.Rect("choice", name, at, end, current);
  std::optional<std::string> picked;
  // EndCombo may be called only after BeginCombo returned true, so a closed list leaves here.
  if (!open) return picked;
  if (loading) ImGui::TextColored(ToImVec4(secondaryGold), "Looking for printers\u2026");
  if (options.empty() && !loading) {
    ImGui::TextColored(ToImVec4(secondaryGold), "(no printers known)");
  }
  for (const std::string& o : options) {
    bool selected = o == current;
    // A click on the option already selected is returned too; the caller sees a value equal to
    // current.
    if (ImGui::Selectable(o.c_str(), selected)) picked = o;
    map_.Item("option", o);
    if (selected) ImGui::SetItemDefaultFocus();
  }
  // Must come before EndCombo, while the list is still the current window; afterwards the hairline
  // would go around the page's window.
  GoldHairline();
  ImGui::EndCombo();
  return picked;
}

void Widgets::Text(ImFont* font, std::optional<NRGBA> colour, const std::string& text,
                   std::string_view kind, std::string_view name, std::string_view value, bool cut,
                   const std::string& whole) {
  if (font) ImGui::PushFont(font);
  if (colour) {
    // The "%s" keeps a percent sign in the text from being read as a format.
    ImGui::TextColored(ToImVec4(*colour), "%s", text.c_str());
  } else {
    ImGui::TextUnformatted(text.c_str());
  }
  if (font) ImGui::PopFont();
  map_.Item(kind, name, value);
  TooltipIfCut(cut, name, whole);
}

std::string Widgets::Fit(const std::string& text, ImFont* font, float width) {
  // The lambda measures a piece by its start and end, since a string_view need not end in a zero.
  // font is dereferenced here, so unlike in Text it must not be null.
  return Ellipsize(text, width, [font](std::string_view s) {
    return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, s.data(), s.data() + s.size()).x;
  });
}

float Widgets::TextWidth(const std::string& text, ImFont* font) {
  return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, text.c_str()).x;
}

void Widgets::TooltipIfCut(bool cut, std::string_view name, const std::string& whole) {
  if (cut && ImGui::IsItemHovered()) Tooltip(name, whole);
}

void Widgets::Tooltip(std::string_view name, const std::string& whole) {
  ImGui::BeginTooltip();
  // Long lines wrap at 40 font sizes, 640 pixels for a font size of 16.
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 40);
  ImGui::TextUnformatted(whole.c_str());
  ImGui::PopTextWrapPos();
  std::string one_line = whole;  // the map has one line per control
  std::replace(one_line.begin(), one_line.end(), '\n', ' ');
  map_.Rect("tooltip", name, ImGui::GetWindowPos(),
            ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowWidth(),
                   ImGui::GetWindowPos().y + ImGui::GetWindowHeight()),
            one_line);
  ImGui::EndTooltip();
}

void Widgets::GoldHairline() {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 a = ImGui::GetWindowPos();
  const ImVec2 b(a.x + ImGui::GetWindowWidth(), a.y + ImGui::GetWindowHeight());
  // The rectangle runs along the window's very edge, where the window's own clip rectangle would
  // cut it.
  dl->PushClipRectFullScreen();
  dl->AddRect(a, b, ToImU32(brandGold), ImGui::GetStyle().PopupRounding, 0, 1.0f);
  dl->PopClipRect();
}

void Widgets::CentredHint(const char* text) {
  ImGui::PushFont(fonts_.hint);
  float w = ImGui::CalcTextSize(text).x;
  ImGui::SetCursorPosX(
      std::max(ImGui::GetCursorPosX(), (ImGui::GetWindowContentRegionMax().x - w) / 2));
  ImGui::TextColored(ToImVec4(secondaryGold), "%s", text);
  ImGui::PopFont();
}

void Widgets::RowSeparator() {
  ImGui::PushStyleColor(ImGuiCol_Separator, ToImVec4(dimGold));
  ImGui::Separator();
  ImGui::PopStyleColor();
}

void Widgets::SectionHeader(const char* text) {
  ImGui::Dummy(ImVec2(0, U(4)));
  ImGui::PushFont(fonts_.section);
  ImGui::TextColored(ToImVec4(brandGold), "%s", text);
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0, U(4)));
}

bool Widgets::BeginForm(const char* id, float label_width) {
  // On false no table is open, and the caller must skip both the rows and ImGui::EndTable.
  if (!ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingStretchProp)) return false;
  ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, label_width);
  ImGui::TableSetupColumn("entry", ImGuiTableColumnFlags_WidthStretch);
  return true;
}

void Widgets::FormLabel(const char* label) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label);
  ImGui::TableNextColumn();
  // A negative width is measured from the right edge, so -FLT_MIN reaches that edge; 0 would mean
  // ImGui's default width.
  ImGui::SetNextItemWidth(-FLT_MIN);
}

void Widgets::FormRow(const char* label, const char* id, const char* hint, std::string* text,
                      ImGuiInputTextFlags flags) {
  FormLabel(label);
  Entry(id, label, hint, text, flags);
}

}  // namespace gui
