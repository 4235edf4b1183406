#include "gui/theme.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace gui {

namespace {

struct RoleSlot {
  std::string_view role;
  ImGuiCol slot;
};

// Where each known role shows in ImGui's own styles.
constexpr RoleSlot kBaseRoles[] = {
    {"background", ImGuiCol_WindowBg},
    {"foreground", ImGuiCol_Text},
    {"primary", ImGuiCol_CheckMark},
    {"button", ImGuiCol_Button},
    {"inputBackground", ImGuiCol_FrameBg},
    {"inputBorder", ImGuiCol_Border},
    {"separator", ImGuiCol_Separator},
    {"disabled", ImGuiCol_TextDisabled},
    {"headerBackground", ImGuiCol_TableHeaderBg},
    {"hover", ImGuiCol_ButtonHovered},
    {"pressed", ImGuiCol_ButtonActive},
    {"overlayBackground", ImGuiCol_PopupBg},
    {"selection", ImGuiCol_TextSelectedBg},
    {"scrollBar", ImGuiCol_ScrollbarGrab},
    {"shadow", ImGuiCol_ModalWindowDimBg},
};

struct Fixed {
  std::string_view role;
  NRGBA color;
};

constexpr Fixed kHubRoles[] = {
    {"background", brandDark},
    {"foreground", brandGold},
    {"primary", brandGold},
    {"button", {24, 80, 50, 255}},
    {"inputBackground", {10, 35, 22, 255}},
    {"inputBorder", dimGold},
    {"separator", dimGold},
    {"disabled", {80, 80, 80, 255}},
    {"headerBackground", {5, 35, 20, 255}},
};

std::uint8_t ToByte(float f) {
  // Clamping first keeps the rounded value within 0..255, so the cast cannot wrap; 0.5 gives
  // 127.5, which rounds to 128.
  return static_cast<std::uint8_t>(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f));
}

NRGBA FromImVec4(const ImVec4& v) { return {ToByte(v.x), ToByte(v.y), ToByte(v.z), ToByte(v.w)}; }

// c moved towards `to` by t (0..1), alpha kept.
NRGBA Mix(NRGBA c, NRGBA to, float t) {
  auto m = [t](std::uint8_t a, std::uint8_t b) {
    // b - a is computed as int, so it may be negative when the target channel is darker; with t in
    // 0..1 the result stays between a and b.
    return static_cast<std::uint8_t>(std::lround(a + (b - a) * t));
  };
  return {m(c.r, to.r), m(c.g, to.g), m(c.b, to.b), c.a};
}

}  // namespace

// Moving 30% towards black leaves 70% of each channel: {1, 50, 32} becomes {1, 35, 22}. Mix keeps
// the alpha it was given, so opacity has to be set afterwards.
NRGBA PopupGround(NRGBA background) {
  NRGBA c = Mix(background, {0, 0, 0, 255}, 0.3f);
  c.a = 255;
  return c;
}

NRGBA BaseTheme::Color(std::string_view role, Variant variant) const {
  for (const auto& [name, slot] : kBaseRoles) {
    if (name != role) continue;
    // A local style is filled on each call, so the lookup neither reads nor changes the style the
    // window is using.
    ImGuiStyle style;
    if (variant == Variant::kDark) {
      ImGui::StyleColorsDark(&style);
    } else {
      ImGui::StyleColorsLight(&style);
    }
    return FromImVec4(style.Colors[slot]);
  }
  return {};
}

NRGBA HubTheme::Color(std::string_view role, Variant variant) const {
  for (const auto& [name, color] : kHubRoles) {
    if (name == role) return color;
  }
  // The variant matters only on this path; the fixed roles above ignore it.
  return base_.Color(role, variant);
}

HubTheme NewHubTheme(const Theme& base) { return HubTheme(base); }

namespace {

// The relative luminance of an opaque colour (WCAG 2).
double Luminance(double r, double g, double b) {
  auto lin = [](double c) {
    c /= 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

}  // namespace

double Contrast(NRGBA text, NRGBA ground) {
  const double a = text.a / 255.0;
  auto over = [a](std::uint8_t t, std::uint8_t g) { return t * a + g * (1 - a); };
  const double lt =
      Luminance(over(text.r, ground.r), over(text.g, ground.g), over(text.b, ground.b));
  const double lg = Luminance(ground.r, ground.g, ground.b);
  return (std::max(lt, lg) + 0.05) / (std::min(lt, lg) + 0.05);
}

ImVec4 ToImVec4(NRGBA c) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f); }

// Red lands in the lowest byte: {1, 50, 32, 255} becomes 0xFF203201.
std::uint32_t ToImU32(NRGBA c) { return IM_COL32(c.r, c.g, c.b, c.a); }

void ApplyStyle(ImGuiStyle& style, const Theme& theme) {
  ImGui::StyleColorsDark(&style);
  auto role = [&](std::string_view name) { return theme.Color(name, Variant::kDark); };
  auto set = [&](ImGuiCol slot, NRGBA c) { style.Colors[slot] = ToImVec4(c); };

  const NRGBA background = role("background");
  const NRGBA foreground = role("foreground");
  const NRGBA primary = role("primary");
  const NRGBA button = role("button");
  const NRGBA input = role("inputBackground");
  const NRGBA header = role("headerBackground");
  // Hovered and pressed fills lean towards the accent colour.
  const NRGBA button_hovered = Mix(button, primary, 0.18f);
  const NRGBA button_pressed = Mix(button, primary, 0.32f);

  set(ImGuiCol_WindowBg, background);
  set(ImGuiCol_Text, foreground);
  for (ImGuiCol slot : {ImGuiCol_CheckMark, ImGuiCol_SliderGrab, ImGuiCol_SliderGrabActive,
                        ImGuiCol_NavHighlight, ImGuiCol_DragDropTarget}) {
    set(slot, primary);
  }
  set(ImGuiCol_Button, button);
  set(ImGuiCol_ButtonHovered, button_hovered);
  set(ImGuiCol_ButtonActive, button_pressed);
  set(ImGuiCol_Header, button);
  set(ImGuiCol_HeaderHovered, button_hovered);
  set(ImGuiCol_HeaderActive, button_pressed);
  set(ImGuiCol_FrameBg, input);
  set(ImGuiCol_FrameBgHovered, Mix(input, primary, 0.08f));
  set(ImGuiCol_FrameBgActive, Mix(input, primary, 0.14f));
  set(ImGuiCol_Border, role("inputBorder"));
  set(ImGuiCol_Separator, role("separator"));
  set(ImGuiCol_TextDisabled, role("disabled"));
  for (ImGuiCol slot : {ImGuiCol_TableHeaderBg, ImGuiCol_TitleBg, ImGuiCol_TitleBgActive,
                        ImGuiCol_TitleBgCollapsed, ImGuiCol_MenuBarBg}) {
    set(slot, header);
  }
  // Pop-ups (drop-down lists, dialogs, tooltips) on an opaque ground darker
  // than the window's, so nothing behind shows through; the dim behind a
  // dialog darkens the window rather than washing it out.
  set(ImGuiCol_PopupBg, PopupGround(background));
  set(ImGuiCol_ModalWindowDimBg, kModalDim);
  // Tabs: the chosen one in the accent fill, a hovered one in the button's
  // hover fill, the others on the header ground.
  set(ImGuiCol_Tab, header);
  set(ImGuiCol_TabUnfocused, header);
  set(ImGuiCol_TabHovered, button_hovered);
  set(ImGuiCol_TabActive, primary);
  set(ImGuiCol_TabUnfocusedActive, primary);
}

}  // namespace gui
