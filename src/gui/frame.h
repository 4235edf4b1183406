// The window's drawing: the frame with its header (the title and the status
// row) and its tabs, and the widgets the pages share. Each page is drawn
// beside its model (printers_view.cpp, aliases_view.cpp, logs_view.cpp,
// settings_view.cpp, jobs_view.cpp, dialogs_view.cpp) from the Controller's
// state, and
// calls its actions. The shared widgets record where they were drawn in the
// widget map, for a program that drives the window from outside.
//
// UI thread only, inside an ImGui frame of a context made by the window.
#pragma once

#include <imgui.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/theme.h"

namespace gui {

class AliasesTab;
class Controller;
class Dialogs;
class FleetPanel;
class JobsTab;
class LogView;
class PrintersTab;
class SettingsTab;
class StatusDots;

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
  // A hint in the hint font and dimGold, centred on its own line.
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

// The pages, each drawn beside its model.
void PrintersPage(Widgets& ui, PrintersTab& p, StatusDots& dots);
// The width of the Printers toolbar's buttons side by side, with spacing.
float PrintersToolbarWidth();
void AliasesPage(Widgets& ui, AliasesTab& a);
void LogsPage(Widgets& ui, LogView& logs);
void SettingsPage(Widgets& ui, SettingsTab& s, FleetPanel& fleet);
void JobsPage(Widgets& ui, JobsTab& j);
// The front dialog as a modal pop-up over the frame. Its outcome runs after
// the pop-up has ended, so that it may open the next dialog.
void DialogFrame(Widgets& ui, Dialogs& dialogs);

// The whole window's content, one frame at a time, from c's state.
class Frame {
 public:
  Frame(Controller& c, const FontSet& fonts, float scale) : c_(c), ui_(fonts, scale) {}

  void Draw();
  // Called once the frame has been rendered.
  void EndFrame() { ui_.EndFrame(); }

  // The smallest window that holds the layout: the Printers toolbar side by
  // side, and the Aliases list at its least height with the add row under
  // it. Known once a frame has been drawn (it measures text).
  std::optional<ImVec2> MinSize() const { return min_size_; }

  // The Printers tab was drawn in the last frame (its dots then want a
  // frame at least every status period).
  bool PrintersShown() const { return printers_shown_; }
  // The Jobs tab was drawn in the last frame (it then wants a frame at
  // least every kJobsPeriod, to list the jobs again).
  bool JobsShown() const { return jobs_shown_; }

 private:
  ImVec2 MeasureMinSize() const;
  // The title, then the status row: the dot centred on the status text's
  // line, the text, and the count at the trailing edge.
  void Header();
  void Tabs();
  template <typename F>
  void Tab(const char* icon, const char* label, F page);

  // In layout units: the header, the tab bar and the Aliases tab's list at
  // its least height with the add row under it.
  static constexpr float kMinHeight = 520;

  Controller& c_;
  Widgets ui_;
  std::optional<ImVec2> min_size_;
  bool printers_shown_ = false;
  bool jobs_shown_ = false;
};

}  // namespace gui
