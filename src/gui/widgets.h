// The controls the pages share, in the window's fonts and colours, each
// entered in the widget map so that it can be found and clicked from
// outside.
//
// UI thread only, inside an ImGui frame of a context made by the window.
#pragma once

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/fonts.h"
#include "gui/theme.h"
#include "gui/widget_map.h"

namespace gui {

// The controls the pages share, in the window's fonts and colours. Each
// control that can be found or clicked is entered in the widget map under
// its kind and name.
class Widgets {
 public:
  Widgets(const FontSet& fonts, float scale) : fonts_(fonts), scale_(scale) {}

  const FontSet& Fonts() const { return fonts_; }
  // Layout units in pixels.
  float U(float units) const { return units * scale_; }
  // Enters the item drawn last in the widget map.
  void Mark(std::string_view kind, std::string_view name, std::string_view value = {}) {
    map_.Item(kind, name, value);
  }
  void EndFrame() { map_.EndFrame(); }

  // A button with an icon, entered as "button" under its label; a disabled
  // one shows the theme's disabled colour and is never pressed.
  bool Button(const char* icon, const char* label, bool enabled = true, float width = 0);
  // The width of a Button with that label.
  static float ButtonWidth(const char* label);
  // A button with a text only, entered as "button" under its text.
  bool TextButton(const std::string& text, float width);
  // A square button showing only an icon, as high as a frame, entered under
  // kind and name.
  bool IconButton(const char* icon, const char* id, std::string_view kind, std::string_view name);
  // A check box entered as "tick" under name, its value "1" or "0".
  bool Tick(const char* id, std::string_view name, bool* checked);
  // A one-line entry (with a hint when hint is given), entered as "entry"
  // under name; a password entry's value stays out of the map.
  bool Entry(const char* id, std::string_view name, const char* hint, std::string* text,
             ImGuiInputTextFlags flags = 0);
  // A choice among options showing current (or, when empty, placeholder in
  // the disabled colour), entered as "choice" under name and its options as
  // "option"; returns the option picked in this frame. While loading, the
  // list says that more printers are being looked for.
  std::optional<std::string> Choice(const char* id, std::string_view name,
                                    const std::string& current, const char* placeholder,
                                    const std::vector<std::string>& options, float width,
                                    bool loading = false);

  // A text in font (null: the current one) and colour (none: the text
  // colour), entered under kind and name with value; when cut is set,
  // hovering it shows whole as a tooltip, entered as "tooltip".
  void Text(ImFont* font, std::optional<NRGBA> colour, const std::string& text,
            std::string_view kind, std::string_view name, std::string_view value, bool cut,
            const std::string& whole);
  // whole as the tooltip of an item found hovered, entered as "tooltip"
  // under name.
  void Tooltip(std::string_view name, const std::string& whole);
  // text cut with "…" to width in font; nothing is drawn.
  static std::string Fit(const std::string& text, ImFont* font, float width);
  static float TextWidth(const std::string& text, ImFont* font);

  // A gold hairline around the current pop-up window (a dialog or an open
  // drop-down list), over the border the style draws.
  static void GoldHairline();
  // A hint in the hint font and secondaryGold, centred on its own line.
  void CentredHint(const char* text);
  // The line under a printer row or an alias line: 1 unit, dimGold.
  static void RowSeparator();
  // A bold gold title with a little room above and below.
  void SectionHeader(const char* text);

  // A two-column form of labels and entries; when true, end it with
  // ImGui::EndTable.
  static bool BeginForm(const char* id, float label_width);
  // A form row's label; the control that follows fills the rest of the line.
  static void FormLabel(const char* label);
  // A form row: the label, then an Entry under the label's name.
  void FormRow(const char* label, const char* id, const char* hint, std::string* text,
               ImGuiInputTextFlags flags = 0);

 private:
  // While the item drawn last is hovered, whole shows as a tooltip.
  void TooltipIfCut(bool cut, std::string_view name, const std::string& whole);

  const FontSet& fonts_;
  float scale_;
  WidgetMap map_;
};

}  // namespace gui
