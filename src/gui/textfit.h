// Text cut to a width for one-line labels that must not run into the
// controls beside them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace gui {

// The width of a text as drawn (ImGui::CalcTextSize in the window).
using MeasureText = std::function<float(std::string_view)>;

// text when it fits in width; otherwise the longest prefix of whole UTF-8
// characters, without trailing spaces, followed by "…", that fits; when not
// even "…" fits, "". measure must not shrink as a text grows.
std::string Ellipsize(std::string_view text, float width, const MeasureText& measure);

// text broken into rows no wider than width, at spaces only (an address
// such as "127.0.0.1:38310" stays whole), the spaces at a break dropped. A
// word wider than width alone is broken between characters. At least one
// row, also for an empty text; every row holds at least one character.
std::vector<std::string_view> WrapAtSpaces(std::string_view text, float width,
                                           const MeasureText& measure);

}  // namespace gui
