// The window's colour scheme: gold text on a dark green ground.
//
// A Theme answers colours by role name and variant, as the window asks for
// them. HubTheme wraps a base theme and replaces nine roles with fixed
// colours in both variants; every other role comes from the base. ApplyStyle
// maps the roles onto Dear ImGui's colour slots.
#pragma once

#include <cstdint>
#include <string_view>

struct ImGuiStyle;
struct ImVec4;

namespace gui {

// 8-bit red, green, blue and alpha, alpha not premultiplied.
struct NRGBA {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const NRGBA&, const NRGBA&) = default;
};

inline constexpr NRGBA brandDark{1, 50, 32, 255};
inline constexpr NRGBA brandGold{212, 175, 55, 255};
inline constexpr NRGBA dimGold{212, 175, 55, 100};

// Secondary text (the command count, tags, hints, placeholders): a quieter
// gold that still reads at 4.5:1 on the grounds it is drawn on. dimGold,
// at 39 % opacity, is for lines only.
inline constexpr NRGBA secondaryGold{176, 150, 52, 255};
// Log lines by level: WARN amber, ERROR a light red, both readable on the
// log view's ground; INFO in the text colour, DEBUG in secondaryGold.
inline constexpr NRGBA kWarnText{240, 170, 30, 255};
inline constexpr NRGBA kErrorText{255, 120, 110, 255};

// The status dot.
inline constexpr NRGBA kStoppedColor{180, 40, 40, 255};
inline constexpr NRGBA kRunningColor{40, 200, 80, 255};

enum class Variant { kLight, kDark };

class Theme {
 public:
  virtual ~Theme() = default;
  virtual NRGBA Color(std::string_view role, Variant variant) const = 0;
};

// The toolkit's own colours: Dear ImGui's dark or light style. Knows the
// roles background, foreground, primary, button, inputBackground,
// inputBorder, separator, disabled, headerBackground, hover, pressed,
// overlayBackground, selection, scrollBar and shadow; any other role is
// transparent.
class BaseTheme : public Theme {
 public:
  NRGBA Color(std::string_view role, Variant variant) const override;
};

class HubTheme : public Theme {
 public:
  // base must outlive the theme.
  explicit HubTheme(const Theme& base) : base_(base) {}
  // The nine roles by exact (case-sensitive) name, whatever the variant;
  // any other role as the base theme answers it.
  NRGBA Color(std::string_view role, Variant variant) const override;

 private:
  const Theme& base_;
};

HubTheme NewHubTheme(const Theme& base);

// WCAG 2 contrast ratio (1 to 21) of text over ground, with the text's
// alpha laid over the ground first (the ground is taken as opaque).
double Contrast(NRGBA text, NRGBA ground);

ImVec4 ToImVec4(NRGBA c);
// 0xAABBGGRR, as ImGui's draw lists take colours.
std::uint32_t ToImU32(NRGBA c);

// The ground of pop-ups: background darkened, opaque.
NRGBA PopupGround(NRGBA background);
// Laid over the window behind a dialog: black, a little over half opaque.
inline constexpr NRGBA kModalDim{0, 0, 0, 140};
// The chosen tab's label, on the accent fill.
inline constexpr NRGBA kChosenTabText = brandDark;

// Fills style with ImGui's dark style, then paints the slots that show the
// theme's roles (window ground, text, buttons, fields, borders, separators,
// disabled text, header grounds, the accent marks, pop-up grounds and the
// dim behind dialogs), with the hovered and
// pressed states of buttons, fields and tabs derived from their role's
// colour so that the scheme stays whole. The chosen tab is filled with the
// accent colour (its label then in kChosenTabText), far from a hovered
// one's fill.
void ApplyStyle(ImGuiStyle& style, const Theme& theme);

}  // namespace gui
