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

ImVec4 ToImVec4(NRGBA c);
// 0xAABBGGRR, as ImGui's draw lists take colours.
std::uint32_t ToImU32(NRGBA c);

// The ground of pop-ups: background darkened, opaque.
NRGBA PopupGround(NRGBA background);
// Laid over the window behind a dialog: black, a little over half opaque.
inline constexpr NRGBA kModalDim{0, 0, 0, 140};

// Fills style with ImGui's dark style, then paints the slots that show the
// theme's roles (window ground, text, buttons, fields, borders, separators,
// disabled text, header grounds, the accent marks, pop-up grounds and the
// dim behind dialogs), with the hovered and
// pressed states of buttons, fields and tabs derived from their role's
// colour so that the scheme stays whole.
void ApplyStyle(ImGuiStyle& style, const Theme& theme);

}  // namespace gui
