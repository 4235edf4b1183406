/*
 * Turns text pieces and scanimage output into name lists, copying each name so that the result
 * does not depend on the input's lifetime.
 */
#include "commands/devices.h"

#include "base/strings.h"

#include <string_view>

namespace commands {

NameList CleanNames(const std::vector<std::string_view>& pieces) {
  std::vector<std::string> names;
  for (std::string_view piece : pieces) {
    size_t b = piece.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) continue;
    // For "\tBar \r" b is 1 and the last kept index 3, so the length is 3.
    piece = piece.substr(b, piece.find_last_not_of(" \t\r") - b + 1);
    if (piece != "Name") names.emplace_back(piece);
  }
  if (names.empty()) return std::nullopt;
  return names;
}

NameList ParseScanimageList(const std::string& output) {
  std::vector<std::string> names;
  constexpr std::string_view kOpen = "device `";
  for (std::string_view line : base::SplitLines(output)) {
    if (!line.starts_with(kOpen)) continue;
    line.remove_prefix(kOpen.size());
    // The longer mark lets a name contain a quote.
    size_t close = line.find("' is ");
    if (close == std::string_view::npos || close == 0) continue;
    names.emplace_back(line.substr(0, close));
  }
  if (names.empty()) return std::nullopt;
  return names;
}

}  // namespace commands
