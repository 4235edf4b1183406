// The print group: the print command and the font commands.
#include "base/base64.h"
#include "commands/commands.h"
#include "commands/params.h"
#include "fonts/fonts.h"

namespace commands {
namespace {

using base::json::Array;
using base::json::Value;
using hub::Outcome;
using hub::Params;

Outcome listFonts(const Params&, const std::string&) {
  Array names;
  for (std::string& n : fonts::List()) names.emplace_back(std::move(n));
  return Outcome::Ok(Value(std::move(names)));
}

// Answers true also when the store refuses, so the envelope carries true
// together with the store's error.
Outcome installFont(const Params& params, const std::string& payload) {
  const std::string name = paramStr(params, "name");
  if (name.empty()) return Outcome::Fail("missing required parameter: name");
  if (payload.empty())
    return Outcome::Fail("missing required parameter: payload (base64 font data)");
  auto data = base::base64::Decode(payload);
  if (!data) return Outcome::Fail(base::Error::Wrap("invalid base64 font data", data.error()));
  auto stored = fonts::Install(name, *data);
  return {Value(true), stored ? std::nullopt : std::optional<base::Error>(stored.error())};
}

Outcome removeFont(const Params& params, const std::string&) {
  const std::string name = paramStr(params, "name");
  if (name.empty()) return Outcome::Fail("missing required parameter: name");
  auto removed = fonts::Remove(name);
  return {Value(true), removed ? std::nullopt : std::optional<base::Error>(removed.error())};
}

}  // namespace

void registerPrint(hub::Hub& hub) {
  // "print" (name, payload, text, align, font) is registered first, here,
  // once the print command joins the group; the table order is print,
  // list_fonts, install_font, remove_font.
  hub.Register("list_fonts", {std::nullopt, listFonts});
  hub.Register("install_font", {std::vector<std::string>{"name", "payload"}, installFont});
  hub.Register("remove_font", {std::vector<std::string>{"name"}, removeFont});
}

}  // namespace commands
