#include "gui/theme.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <string>
#include <vector>

namespace gui {
namespace {

// A base theme that answers one marker colour and records what it was asked.
class RecordingBase : public Theme {
 public:
  NRGBA Color(std::string_view role, Variant variant) const override {
    asked.emplace_back(std::string(role), variant);
    return kMarker;
  }
  // Differs from all nine fixed colours, so getting it back proves that the answer came from the
  // base.
  static constexpr NRGBA kMarker{9, 8, 7, 6};
  // Mutable because Theme::Color is const, yet each call has to be recorded.
  mutable std::vector<std::pair<std::string, Variant>> asked;
};

TEST(HubTheme, NineRolesAreFixedInBothVariantsOthersComeFromTheBase) {
  struct Row {
    const char* role;
    NRGBA want;  // kMarker: passed to the base
  };
  const Row rows[] = {
      {"background", {1, 50, 32, 255}},
      {"foreground", {212, 175, 55, 255}},
      {"primary", {212, 175, 55, 255}},
      {"button", {24, 80, 50, 255}},
      {"inputBackground", {10, 35, 22, 255}},
      {"inputBorder", {212, 175, 55, 100}},
      {"separator", {212, 175, 55, 100}},
      {"disabled", {80, 80, 80, 255}},
      {"headerBackground", {5, 35, 20, 255}},
      // Case matters: these go to the base theme.
      {"Background", RecordingBase::kMarker},
      {"FOREGROUND", RecordingBase::kMarker},
      {"inputbackground", RecordingBase::kMarker},
      {"hover", RecordingBase::kMarker},
      {"", RecordingBase::kMarker},
  };
  for (const Row& row : rows) {
    for (Variant v : {Variant::kLight, Variant::kDark}) {
      SCOPED_TRACE(std::string(row.role) + (v == Variant::kDark ? " dark" : " light"));
      // A fresh base for each role and variant keeps the record to a single lookup, so the size
      // check below can ask for exactly one entry.
      RecordingBase base;
      HubTheme theme = NewHubTheme(base);
      EXPECT_EQ(theme.Color(row.role, v), row.want);
      if (row.want == RecordingBase::kMarker) {
        // ASSERT rather than EXPECT: with nothing recorded, the test must stop here before it
        // reads asked[0].
        ASSERT_EQ(base.asked.size(), 1u);
        EXPECT_EQ(base.asked[0].first, row.role);
        EXPECT_EQ(base.asked[0].second, v);
      } else {
        // A fixed role must be answered without asking the base, even if the base's colour would
        // then be discarded.
        EXPECT_TRUE(base.asked.empty());
      }
    }
  }
}

TEST(HubTheme, BrandColours) {
  EXPECT_EQ(brandDark, (NRGBA{1, 50, 32, 255}));
  EXPECT_EQ(brandGold, (NRGBA{212, 175, 55, 255}));
  EXPECT_EQ(dimGold, (NRGBA{212, 175, 55, 100}));
  EXPECT_EQ(ToImU32(brandDark), IM_COL32(1, 50, 32, 255));
}

TEST(BaseTheme, FollowsImGuisStylesByVariant) {
  BaseTheme base;
  ImGuiStyle dark, light;
  ImGui::StyleColorsDark(&dark);
  ImGui::StyleColorsLight(&light);
  // Rounding a channel to 8 bits moves it by at most half a step, 0.5 / 255 or about 0.002, so the
  // comparison needs a tolerance just above that.
  auto near = [](NRGBA c, ImVec4 v) {
    ImVec4 w = ToImVec4(c);
    return std::abs(w.x - v.x) < 0.003f && std::abs(w.y - v.y) < 0.003f &&
           std::abs(w.z - v.z) < 0.003f && std::abs(w.w - v.w) < 0.003f;
  };
  EXPECT_TRUE(near(base.Color("background", Variant::kDark), dark.Colors[ImGuiCol_WindowBg]));
  EXPECT_TRUE(near(base.Color("background", Variant::kLight), light.Colors[ImGuiCol_WindowBg]));
  // An unknown role gives the default NRGBA, whose zero alpha makes it transparent.
  EXPECT_EQ(base.Color("no such role", Variant::kDark), (NRGBA{}));
}

// The ImGui style: the slots that show the nine roles carry the theme's
// colours whatever the variant of the base; the rest is ImGui's dark style.
TEST(ApplyStyle, PaintsTheRolesSlotsAndKeepsTheDarkStyleElsewhere) {
  BaseTheme base;
  HubTheme theme = NewHubTheme(base);
  ImGuiStyle style;
  ImGui::StyleColorsLight(&style);  // whatever was there before
  ApplyStyle(style, theme);
  ImGuiStyle dark;
  ImGui::StyleColorsDark(&dark);

  // Exact float comparison works here because ApplyStyle converts its bytes with the same
  // ToImVec4, so equal bytes give identical floats.
  auto eq = [](ImVec4 a, NRGBA b) {
    ImVec4 w = ToImVec4(b);
    return a.x == w.x && a.y == w.y && a.z == w.z && a.w == w.w;
  };
  struct Row {
    const char* name;
    ImGuiCol slot;
    NRGBA want;
  };
  // Most rows expect a role's colour unchanged. The pop-up row expects a computed one: 0.7 times
  // 1, 50 and 32 is 0.7, 35 and 22.4, rounded to whole bytes.
  const Row rows[] = {
      {"WindowBg", ImGuiCol_WindowBg, brandDark},
      {"Text", ImGuiCol_Text, brandGold},
      {"CheckMark", ImGuiCol_CheckMark, brandGold},
      {"Button", ImGuiCol_Button, {24, 80, 50, 255}},
      {"FrameBg", ImGuiCol_FrameBg, {10, 35, 22, 255}},
      {"Border", ImGuiCol_Border, dimGold},
      {"Separator", ImGuiCol_Separator, dimGold},
      {"TextDisabled", ImGuiCol_TextDisabled, {80, 80, 80, 255}},
      {"TableHeaderBg", ImGuiCol_TableHeaderBg, {5, 35, 20, 255}},
      // Opaque pop-ups a shade darker than the ground; a dim that darkens.
      {"PopupBg", ImGuiCol_PopupBg, {1, 35, 22, 255}},
      {"ModalWindowDimBg", ImGuiCol_ModalWindowDimBg, {0, 0, 0, 140}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(eq(style.Colors[row.slot], row.want));
  }
  // ApplyStyle paints none of these slots from a role, so they must hold the dark style's values
  // although the style started out light.
  for (ImGuiCol slot : {ImGuiCol_ScrollbarBg, ImGuiCol_ScrollbarGrab, ImGuiCol_TextSelectedBg}) {
    SCOPED_TRACE(ImGui::GetStyleColorName(slot));
    const ImVec4 a = style.Colors[slot], b = dark.Colors[slot];
    EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w);
  }
}

TEST(Contrast, TheWcagFormula) {
  EXPECT_NEAR(Contrast({0, 0, 0, 255}, {255, 255, 255, 255}), 21.0, 1e-9);
  EXPECT_NEAR(Contrast({255, 255, 255, 255}, {255, 255, 255, 255}), 1.0, 1e-9);
  EXPECT_NEAR(Contrast(brandGold, brandDark), 6.76, 0.01);
  // A translucent text is laid over its ground first: dimGold reads
  // at about 2.1:1, too little for text.
  EXPECT_NEAR(Contrast(dimGold, brandDark), 2.16, 0.01);
}

// Every text colour of the window against each ground it is drawn on, at
// least 4.5:1 (WCAG AA), as the style paints them.
TEST(Contrast, TheWindowsTextsReadAtFourAndAHalfToOne) {
  BaseTheme base;
  HubTheme theme = NewHubTheme(base);
  ImGuiStyle style;
  ApplyStyle(style, theme);
  auto slot = [&](ImGuiCol c) {
    const ImVec4 v = style.Colors[c];
    auto b = [](float f) { return static_cast<std::uint8_t>(std::lround(f * 255)); };
    return NRGBA{b(v.x), b(v.y), b(v.z), b(v.w)};
  };
  const NRGBA window = slot(ImGuiCol_WindowBg), field = slot(ImGuiCol_FrameBg),
              popup = slot(ImGuiCol_PopupBg), text = slot(ImGuiCol_Text), tab = slot(ImGuiCol_Tab);
  struct Pair {
    const char* what;
    NRGBA text, ground;
  };
  const Pair pairs[] = {
      {"text on the window", text, window},
      {"text in a field", text, field},
      {"text in a pop-up", text, popup},
      {"a tab's label", text, tab},
      {"the chosen tab's label", kChosenTabText, slot(ImGuiCol_TabActive)},
      {"secondary text on the window", secondaryGold, window},
      {"a placeholder in a field", secondaryGold, field},
      {"secondary text in a pop-up", secondaryGold, popup},
      {"an INFO line in the log view", text, field},
      {"a WARN line", kWarnText, field},
      {"an ERROR line", kErrorText, field},
      {"a DEBUG line", secondaryGold, field},
  };
  for (const Pair& p : pairs) {
    EXPECT_GE(Contrast(p.text, p.ground), 4.5) << p.what;
  }
  // The chosen tab stands apart from a hovered one.
  EXPECT_GE(Contrast(slot(ImGuiCol_TabActive), slot(ImGuiCol_TabHovered)), 3.0);
}

}  // namespace
}  // namespace gui
