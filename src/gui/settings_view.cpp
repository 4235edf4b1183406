// The Settings tab's drawing (frame.h): the server's binding with the
// start, stop and restart buttons, and the credentials button.
#include <imgui.h>

#include <cfloat>

#include "gui/fleet.h"
#include "gui/frame.h"
#include "gui/settings.h"

namespace gui {

// Draws the whole page once per frame and runs a pressed button's action on the spot. The form
// rows get pointers to the entry strings, so typing changes the tab's and the fleet panel's state
// directly.
void SettingsPage(Widgets& ui, SettingsTab& s, FleetPanel& fleet) {
  ui.SectionHeader("Server Binding");
  // EndTable belongs inside the branch: ImGui allows it only when the table was really begun.
  if (Widgets::BeginForm("##binding", ui.U(90))) {
    ui.FormRow("Bind IP", "##host", "0.0.0.0", &s.hostEntry);
    ui.FormRow("Port", "##port", "5000", &s.portEntry);
    ImGui::EndTable();
  }
  ImGui::Dummy(ImVec2(0, ui.U(4)));
  float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Three buttons share the row with two gaps between them: 316 wide with a spacing of 8 gives
  // (316 - 16) / 3 = 100 each.
  float w = (ImGui::GetContentRegionAvail().x - 2 * spacing) / 3;
  if (ui.Button(kIconPlay, "Start Server", s.startEnabled, w)) s.OnStart();
  ImGui::SameLine();
  if (ui.Button(kIconStop, "Stop Server", s.stopEnabled, w)) s.OnStop();
  ImGui::SameLine();
  if (ui.Button(kIconRefresh, "Apply & Restart", true, w)) s.ApplyAndRestart();
  ImGui::Dummy(ImVec2(0, ui.U(6)));
  ImGui::Separator();
  ui.SectionHeader("Credentials");
  // A width of -FLT_MIN makes ImGui stretch the item to the right edge.
  if (ui.Button(kIconAccount, "Update Credentials", true, -FLT_MIN)) s.OnUpdateCredentials();
  ImGui::Dummy(ImVec2(0, ui.U(6)));
  ImGui::Separator();
  ui.SectionHeader("Browser Origins");
  if (Widgets::BeginForm("##origins", ui.U(90))) {
    ui.FormRow("Allowed", "##origins", "https://shop.example", &s.originsEntry);
    ImGui::EndTable();
  }
  // Goes through "%s" because the note contains origins, and a percent sign in them must not be
  // read as a format. It is drawn before the button, so a save shows from the next frame.
  ImGui::TextWrapped("%s", s.originsNote.c_str());
  if (ui.Button(kIconRefresh, "Save Origins", true, -FLT_MIN)) s.SaveOrigins();
  ImGui::Dummy(ImVec2(0, ui.U(6)));
  ImGui::Separator();
  ui.SectionHeader("Fleet Broker");
  if (Widgets::BeginForm("##broker", ui.U(90))) {
    ui.FormRow("Broker URL", "##broker_url", "mqtts://broker:8883", &fleet.urlEntry);
    ui.FormRow("User", "##broker_user", "company/hub", &fleet.userEntry);
    ui.FormRow("Password", "##broker_password", "(unchanged)", &fleet.passwordEntry,
               ImGuiInputTextFlags_Password);
    ImGui::EndTable();
  }
  ImGui::TextUnformatted(fleet.statusText.c_str());
  if (!fleet.lastError.empty()) ImGui::TextWrapped("Last error: %s", fleet.lastError.c_str());
  if (ui.Button(kIconRefresh, "Apply & Reconnect", true, -FLT_MIN)) fleet.Apply();
}

}  // namespace gui
