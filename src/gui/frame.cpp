/*
 * Draws the whole window once per frame from the Controller's state. Draw fills the viewport with
 * one undecorated window, puts the header and the tab bar in it, and draws the dialog after that
 * window has ended. The open tab's page sets its shown flag on the way, and Draw hands two of
 * these flags back to the Controller at the end.
 */
#include "gui/frame.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "gui/controller.h"
#include "gui/jobs.h"
#include "hub/version.h"

namespace gui {

std::string IdentityText(const std::string& hubID, const std::string& slug) {
  std::string text;
  // Each known part brings its own separator, so with a hub ID of 7 and no slug the text is "Hub 7
  // · v" and the version.
  if (!hubID.empty()) text += "Hub " + hubID + " \u00b7 ";
  if (!slug.empty()) text += slug + " \u00b7 ";
  return text + "v" + std::string(hub::Version());
}

void Frame::Draw() {
  c_.FrameBegins();
  // Cleared every frame and set again only by the page that is drawn, so a flag never outlives a
  // change of tab.
  printers_shown_ = false;
  aliases_shown_ = false;
  jobs_shown_ = false;
  // Measured inside a frame, since it needs the current font and style, and then kept for the life
  // of the Frame.
  if (!min_size_) min_size_ = MeasureMinSize();
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->WorkPos);
  ImGui::SetNextWindowSize(vp->WorkSize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin("##hub", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
  // Begin has already read both values; popping them here keeps the pages and dialogs on the
  // normal style.
  ImGui::PopStyleVar(2);
  Header();
  Tabs();
  ImGui::End();
  DialogFrame(ui_, c_.dialogs);
  c_.Shown(printers_shown_, aliases_shown_);
}

ImVec2 Frame::MeasureMinSize() const {
  const ImGuiStyle& st = ImGui::GetStyle();
  // Room for the body's scroll bar, which shows when the window is low.
  const float width = PrintersToolbarWidth() + 2 * st.WindowPadding.x + st.ScrollbarSize +
                      ui_.U(24);
  return ImVec2(std::ceil(width), std::ceil(ui_.U(kMinHeight)));
}

void Frame::Header() {
  const FontSet& fonts = ui_.Fonts();
  ImGui::PushFont(fonts.title);
  ImGui::TextColored(ToImVec4(brandGold), "VAREND HUB");
  ImGui::PopFont();

  // Comes before the dot and the text read the server's status, so that a change it makes shows in
  // this same frame.
  c_.server.PollListenFailure();
  ImGui::PushFont(fonts.status);
  const float line = ImGui::GetTextLineHeight();
  const float dot = ui_.U(12);
  ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddCircleFilled(
      ImVec2(p.x + dot / 2, p.y + line / 2), dot / 2,
      ToImU32(c_.server.statusRunning ? kRunningColor : kStoppedColor), 24);
  // Drawing into the draw list does not move the cursor; this item reserves the dot's space so
  // that the text starts after it.
  ImGui::Dummy(ImVec2(dot, line));
  ImGui::SameLine();
  ImGui::TextColored(ToImVec4(brandGold), "%s", c_.server.statusText.c_str());
  ImGui::SameLine(0, ui_.U(16));
  ImGui::TextColored(ToImVec4(c_.fleet.connected ? brandGold : secondaryGold), "%s",
                     c_.fleet.statusText.c_str());
  // IsItemHovered asks about the item drawn last, so this has to follow the status text directly.
  if (!c_.fleet.lastError.empty() && ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s", c_.fleet.lastError.c_str());
  }
  if (!c_.journalError.empty()) {
    // Keyed prints are refused until the journal takes records again.
    ImGui::SameLine(0, ui_.U(16));
    ImGui::TextColored(ToImVec4(kStoppedColor), "Jobs not recorded");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", c_.journalError.c_str());
  }
  ImGui::PopFont();

  ImGui::SameLine();
  ImGui::PushFont(fonts.count);
  float w = ImGui::CalcTextSize(c_.statsText.c_str()).x;
  float right = ImGui::GetWindowContentRegionMax().x;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Lowers the smaller count font towards the status text's baseline: with line heights of 15 and
  // 13 it starts 1.4 pixels further down. The count font must already be pushed, and the cursor be
  // back on the row.
  const float y = ImGui::GetCursorPosY() + (line - ImGui::GetTextLineHeight()) * 0.7f;
  // Which hub this is, before the count: cut to the room left, whole on
  // hover.
  const std::string identity = IdentityText(c_.h.HubID(), c_.h.CompanySlug());
  // With the right edge at 800, a count 100 wide, a gap of 16 and the cursor at 400, the identity
  // has 284 pixels and, set flush right below, ends at 684.
  const float room = right - w - ui_.U(16) - ImGui::GetCursorPosX();
  const std::string shown = Widgets::Fit(identity, fonts.count, room);
  if (!shown.empty()) {
    ImGui::SetCursorPosX(right - w - ui_.U(16) - Widgets::TextWidth(shown, fonts.count));
    ImGui::SetCursorPosY(y);
    ui_.Text(nullptr, secondaryGold, shown, "identity", "hub", identity, shown != identity,
             identity);
    ImGui::SameLine(0, spacing);
  }
  // On a narrow row the count starts at the cursor instead of moving left over text already drawn,
  // and runs past the right edge if it must.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - w));
  ImGui::SetCursorPosY(y);
  ImGui::TextColored(ToImVec4(secondaryGold), "%s", c_.statsText.c_str());
  ImGui::PopFont();
  ImGui::Separator();
}

template <typename F>
void Frame::Tab(const char* icon, const char* label, F page) {
  // ImGui takes the tab's ID from "###" onwards, so it rests on the label alone and not on the
  // icon.
  std::string text = std::string(icon) + "  " + label + "###" + label;
  // The chosen tab's label in the dark on its accent fill. Which tab is
  // chosen is known once BeginTabItem has answered: the label follows a
  // new choice one frame later.
  const bool chosen = chosen_ == label;
  // Hovering it keeps its fill: ImGui would paint a hovered chosen tab like
  // any hovered one.
  if (chosen) {
    ImGui::PushStyleColor(ImGuiCol_Text, ToImVec4(kChosenTabText));
    ImGui::PushStyleColor(ImGuiCol_TabHovered, ImGui::GetStyleColorVec4(ImGuiCol_TabActive));
  }
  bool open = ImGui::BeginTabItem(text.c_str());
  // Popped before the page is drawn, or its text would take the tab's dark colour too. The saved
  // flag keeps pushes and pops matched.
  if (chosen) ImGui::PopStyleColor(2);
  if (open) chosen_ = label;
  ui_.Mark("tab", label, open ? "open" : "");
  if (open) {
    ImGui::Dummy(ImVec2(0, ui_.U(4)));
    // The body scrolls when the window is lower than its content.
    ImGui::BeginChild("##body", ImVec2(0, 0), false);
    page();
    // ImGui wants EndChild after every BeginChild, whatever that returned, but EndTabItem only for
    // a tab that is open.
    ImGui::EndChild();
    ImGui::EndTabItem();
  }
}

void Frame::Tabs() {
  // Without a tab bar no page runs, the shown flags stay false, and EndTabBar must not be called.
  if (!ImGui::BeginTabBar("##tabs")) return;
  Tab(kIconComputer, "Printers", [this] {
    printers_shown_ = true;
    PrintersPage(ui_, c_.printers, c_.statusDots);
  });
  Tab(kIconRedo, "Aliases", [this] {
    aliases_shown_ = true;
    AliasesPage(ui_, c_.aliases);
  });
  Tab(kIconList, "Logs", [this] { LogsPage(ui_, c_.logs); });
  Tab(kIconSettings, "Settings", [this] { SettingsPage(ui_, c_.settings, c_.fleet); });
  Tab(kIconHistory, "Jobs", [this] {
    jobs_shown_ = true;
    JobsPage(ui_, c_.jobs);
  });
  ImGui::EndTabBar();
}

}  // namespace gui
