// Text cut to a width for one-line labels that must not run into the
// controls beside them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace gui {

// The width of a text as drawn (ImGui::CalcTextSize in the window).
using MeasureText = std::function<float(std::string_view)>;

// text when it fits in width; otherwise the longest prefix of whole UTF-8
// characters, without trailing spaces, followed by "…", that fits; when not
// even "…" fits, "". measure must not shrink as a text grows.
std::string Ellipsize(std::string_view text, float width, const MeasureText& measure);

}  // namespace gui
