// The window's drawing: the frame with its header (the title and the status
// row) and its tabs. Each page is drawn beside its model (printers_view.cpp,
// aliases_view.cpp, logs_view.cpp, settings_view.cpp, jobs_view.cpp,
// dialogs_view.cpp) from the Controller's state with the shared widgets
// (widgets.h), and calls its actions.
//
// UI thread only, inside an ImGui frame of a context made by the window.
#pragma once

#include <imgui.h>

#include <optional>
#include <string>

#include "gui/widgets.h"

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

// The status row's identity: "Hub <id> · <company slug> · v<version>",
// leaving out what is not known yet.
std::string IdentityText(const std::string& hubID, const std::string& slug);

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
  std::string chosen_;  // the tab open in the last frame
  bool printers_shown_ = false;
  bool aliases_shown_ = false;
  bool jobs_shown_ = false;
};

}  // namespace gui
