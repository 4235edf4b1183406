// The dialogs' drawing (frame.h): the front dialog of Dialogs (dialogs.h)
// as a modal pop-up with its message or form rows and its buttons.
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <optional>
#include <string>

#include "gui/dialogs.h"
#include "gui/frame.h"
#include "gui/theme.h"

namespace gui {

namespace {

// A dialog's message, wrapped, and the space under it.
void MessageText(Widgets& ui, const Dialog& d) {
  ImGui::PushTextWrapPos(ui.U(380));
  ImGui::TextUnformatted(d.message.c_str());
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0, ui.U(8)));
}

// The result is true from the button or from Enter, which works without the button having the
// focus, and is otherwise empty, so that the dialog stays for another frame. It is never false.
std::optional<bool> Message(Widgets& ui, const Dialog& d) {
  MessageText(ui, d);
  float bw = ui.U(90);
  // With the content's edge at 396 and a button 90 wide, the button starts at 306. The max keeps
  // it from starting left of the cursor in a narrower window.
  float x = std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - bw);
  ImGui::SetCursorPosX(x);
  bool ok = ui.TextButton("OK", bw);
  if (ok || ImGui::IsKeyPressed(ImGuiKey_Enter)) return true;
  return std::nullopt;
}

// Dismiss, then confirm in the brand's gold, on the current line.
std::optional<bool> DialogButtons(Widgets& ui, const Dialog& d, float bw) {
  // Empty until a button is pressed, which DialogFrame reads as "keep the dialog open"; false
  // stands for dismiss and true for confirm.
  std::optional<bool> result;
  if (ui.TextButton(d.dismiss, bw)) result = false;
  ImGui::SameLine();
  ImGui::PushStyleColor(ImGuiCol_Text, ToImVec4(brandDark));
  ImGui::PushStyleColor(ImGuiCol_Button, ToImVec4(brandGold));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ToImVec4({226, 194, 90, 255}));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ToImVec4({190, 155, 40, 255}));
  if (ui.TextButton(d.confirm, bw)) result = true;
  ImGui::PopStyleColor(4);
  return result;
}

// The message, then "No" and "Yes" at the trailing edge.
std::optional<bool> Confirm(Widgets& ui, const Dialog& d) {
  MessageText(ui, d);
  float bw = ui.U(90);
  float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Both buttons and the gap between them end at the content's edge: 396 - 2 * 90 - 8 gives 208
  // for a spacing of 8.
  ImGui::SetCursorPosX(
      std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 2 * bw - spacing));
  return DialogButtons(ui, d, bw);
}

// A form's buttons at the bottom: dismiss, then confirm, centred.
std::optional<bool> BottomButtons(Widgets& ui, const Dialog& d) {
  float bw = ui.U(110);
  float spacing = ImGui::GetStyle().ItemSpacing.x;
  // One button's height above the content's lower edge. When the rows already reach further down,
  // the max below puts the buttons after them instead of over them.
  float bottom = ImGui::GetWindowContentRegionMax().y - ImGui::GetFrameHeight();
  ImGui::SetCursorPosY(std::max(ImGui::GetCursorPosY(), bottom));
  // The content's right edge is measured from the window's left side and so includes the left
  // padding; half a padding makes up for that. In a window 480 wide with padding 16 and spacing 8,
  // (464 - 220 - 8) / 2 + 8 is 126, which leaves 126 on the right as well.
  ImGui::SetCursorPosX((ImGui::GetWindowContentRegionMax().x - 2 * bw - spacing) / 2 +
                       ImGui::GetStyle().WindowPadding.x / 2);
  return DialogButtons(ui, d, bw);
}

// A form's note above its rows (what the form asks for, or which entries
// the environment overrides), wrapped.
void FormNote(Widgets& ui, const Dialog& d) {
  if (d.message.empty()) return;
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(d.message.c_str());
  ImGui::PopTextWrapPos();
  ui.Mark("text", d.message);
  ImGui::Spacing();
}

// A form dialog: its note and rows, then the buttons at the bottom.
std::optional<bool> Form(Widgets& ui, Dialog& d) {
  FormNote(ui, d);
  if (Widgets::BeginForm("##form", ui.U(90))) {
    for (std::size_t i = 0; i < d.fields.size(); ++i) {
      FormField& f = d.fields[i];
      std::string id = "##field" + std::to_string(i);
      if (i == 0 && !f.choice && ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
      if (f.choice) {
        Widgets::FormLabel(f.label.c_str());
        if (auto pick = ui.Choice(id.c_str(), f.label, f.text, f.hint.c_str(), f.options, -FLT_MIN,
                                  f.loading)) {
          f.text = *pick;
        }
        continue;
      }
      ui.FormRow(f.label.c_str(), id.c_str(), f.hint.empty() ? nullptr : f.hint.c_str(), &f.text,
                 f.password ? ImGuiInputTextFlags_Password : 0);
    }
    ImGui::EndTable();
  }
  return BottomButtons(ui, d);
}

std::optional<bool> CredentialsForm(Widgets& ui, Dialog& d) {
  FormNote(ui, d);
  if (Widgets::BeginForm("##credentials", ui.U(120))) {
    ui.FormRow("Company Slug", "##slug", d.placeholders ? "Company Slug" : nullptr, &d.slug);
    ui.FormRow("Hub ID", "##hubid", d.placeholders ? "Hub ID" : nullptr, &d.hubID);
    ui.FormRow("Hub Token", "##token", d.placeholders ? "Hub Token" : nullptr, &d.token,
               ImGuiInputTextFlags_Password);
    ImGui::EndTable();
  }
  return BottomButtons(ui, d);
}

}  // namespace

void DialogFrame(Widgets& ui, Dialogs& dialogs) {
  Dialog* d = dialogs.Front();
  if (!d) return;
  std::string id = d->title + "###dialog" + std::to_string(d->serial);
  if (!ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
  ImVec2 center = ImGui::GetMainViewport()->GetCenter();
  ImGui::SetNextWindowPos(center, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                           ImGuiWindowFlags_NoResize;
  if (d->kind == Dialog::Kind::kCredentials) {
    const float note = d->message.empty() ? 0 : 70;  // room for the environment's note
    ImGui::SetNextWindowSize(ImVec2(ui.U(480), ui.U(280 + note)), ImGuiCond_Appearing);
  } else if (d->kind == Dialog::Kind::kForm) {
    ImGui::SetNextWindowSize(ImVec2(ui.U(d->width), ui.U(d->height)), ImGuiCond_Appearing);
  } else {
    flags |= ImGuiWindowFlags_AlwaysAutoResize;
  }
  std::optional<bool> closed;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(ui.U(16), ui.U(14)));
  if (ImGui::BeginPopupModal(id.c_str(), nullptr, flags)) {
    Widgets::GoldHairline();
    ui.Mark("dialog", d->title);
    switch (d->kind) {
      case Dialog::Kind::kCredentials: closed = CredentialsForm(ui, *d); break;
      case Dialog::Kind::kForm: closed = Form(ui, *d); break;
      case Dialog::Kind::kConfirm: closed = Confirm(ui, *d); break;
      default: closed = Message(ui, *d); break;
    }
    if (closed) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  ImGui::PopStyleVar();
  if (closed) dialogs.Close(*closed);
}

}  // namespace gui
