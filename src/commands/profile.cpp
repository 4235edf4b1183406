/*
 * Changes and shows the raster profile kept in a receipt printer's record. The set_printer_profile
 * handler parses all parameters into a ProfileChange before it touches the store, then applies it
 * inside ChangeIf. ApplyProfile reads the record into a raster::Profile, changes that copy, has it
 * checked and only then writes it back, so a refused change leaves the record alone.
 */
#include "commands/profile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include "base/log.h"

#include "commands/outcomes.h"
#include "commands/params.h"

namespace commands {
namespace {

using base::json::Record;
using base::json::Value;
using hub::Outcome;
using hub::Params;

// An integer parameter that is present must be one: "invalid NAME: want a
// whole number".
base::Result<std::optional<std::int64_t>> OptionalInt(const Params& p, const std::string& key) {
  // The result has two layers: a failure means a value that is not whole, an empty optional means
  // absent or null, which keeps the stored value.
  auto it = p.find(key);
  if (it == p.end() || it->second.is_null()) return std::optional<std::int64_t>();
  auto v = ParamInt(p, key);
  if (!v) return base::Fail(NotWholeNumber(key));
  return v;
}

// Narrows to int without overflow. The bounds lie far beyond any usable setting, so an absurd
// number stays absurd for CheckProfile: 5000000000 dots become 1000000, still over the 4096
// allowed.
int Clamp(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, -1'000'000, 1'000'000));
}

Outcome SetProfile(config::Store& store, const Params& p) {
  const std::string name = ParamStr(p, "name");
  if (name.empty()) return Missing("missing required parameter: name");
  auto width_mm = OptionalInt(p, "width_mm");
  auto width_dots = OptionalInt(p, "width_dots");
  auto dpi = OptionalInt(p, "dpi");
  auto band = OptionalInt(p, "band_lines");
  auto feed = OptionalInt(p, "feed_lines");
  for (const auto* r : {&width_mm, &width_dots, &dpi, &band, &feed})
    if (!*r) return Outcome::Fail(r->error());
  ProfileChange change{.width_mm = *width_mm,
                       .width_dots = *width_dots,
                       .dpi = *dpi,
                       .band_lines = *band,
                       .feed_lines = *feed};
  // A language that is present is parsed even when its text is empty, whereas a null number or cut
  // counts as not given.
  if (const std::string l = ParamStr(p, "language"); !l.empty() || p.contains("language")) {
    auto parsed = raster::ParseLanguage(l);
    if (!parsed) return Outcome::Fail(parsed.error());
    change.language = *parsed;
  }
  if (auto it = p.find("cut"); it != p.end() && !it->second.is_null())
    change.cut = ParamBool(p, "cut");
  // A refusal wrote nothing and answers no change; a store that fails to
  // write answers the change with its error.
  std::optional<base::Error> refused;
  base::Status st = store.ChangeIf([&](config::ConfigData& c) {
    base::Status ok = ApplyProfile(c, name, change);
    // Kept outside the lambda because the status of ChangeIf alone does not tell a refusal from a
    // failed write.
    if (!ok) refused = ok.error();
    return ok;
  });
  if (refused) return Outcome::Fail(std::move(*refused));
  return Changed(st);
}

}  // namespace

base::Error NotWholeNumber(const std::string& key) {
  return base::Error("invalid " + key + ": want a whole number");
}

base::Status ApplyProfile(config::ConfigData& c, const std::string& name,
                          const ProfileChange& change) {
  if (change.width_mm && change.width_dots)
    return base::Fail("invalid width: give width_mm or width_dots, not both");
  // Uses find, as operator[] would add a record for an unknown name.
  auto it = c.ActivePrinters.find(name);
  if (it == c.ActivePrinters.end() || !IsReceipt(it->second)) {
    return base::Fail(base::Error("printer " + base::log::Quote(name) +
                                      " is not an active receipt printer: profiles are for "
                                      "receipt printers (set_printer_type ptype receipt)",
                                  base::ErrorKind::kNotFound));
  }
  raster::Profile prof = ProfileOf(it->second);
  // The resolution goes first because a width in millimetres is converted with it: 72 mm give 576
  // dots at 203 dpi but 864 at 300. A change of dpi alone keeps the dots, so 576 dots then show as
  // 48 mm.
  if (change.dpi) prof.dpi = Clamp(*change.dpi);
  if (change.width_dots) prof.width_dots = Clamp(*change.width_dots);
  if (change.width_mm) prof.width_dots = Clamp(*change.width_mm * DotsPerMm(prof.dpi));
  if (change.language) prof.language = *change.language;
  if (change.cut) prof.cut = *change.cut;
  if (change.band_lines) prof.band_lines = Clamp(*change.band_lines);
  if (change.feed_lines) prof.feed_lines = Clamp(*change.feed_lines);
  if (auto ok = raster::CheckProfile(prof); !ok) return ok;
  config::PrinterInfo& info = it->second;
  // Writes the whole profile, so defaults that stood in for unset fields are stored from now on.
  info.WidthDots = prof.width_dots;
  info.Dpi = prof.dpi;
  info.Language = std::string(raster::LanguageName(prof.language));
  info.Cut = prof.cut;
  info.BandLines = prof.band_lines;
  info.FeedLines = prof.feed_lines;
  return base::Ok();
}

bool IsReceipt(const config::PrinterInfo& info) {
  std::string t = info.Type;
  // The cast matters: tolower is undefined for negative values, which a plain char above 127 may
  // be.
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t == "receipt";
}

// Rounds, since 203 / 25.4 is just under 8 and would truncate to 7. The minimum of 1 keeps
// ProfileJson from dividing by zero.
int DotsPerMm(int dpi) { return std::max(1, static_cast<int>(std::lround(dpi / 25.4))); }

raster::Profile ProfileOf(const config::PrinterInfo& info) {
  raster::Profile p;
  if (info.WidthDots > 0) p.width_dots = Clamp(info.WidthDots);
  if (info.Dpi > 0) p.dpi = Clamp(info.Dpi);
  if (auto l = raster::ParseLanguage(info.Language)) p.language = *l;
  p.cut = info.Cut;
  if (info.BandLines > 0) p.band_lines = Clamp(info.BandLines);
  // Zero is a real feed, so only a negative value means unset; for width, dpi and band lines zero
  // does too.
  if (info.FeedLines >= 0) p.feed_lines = Clamp(info.FeedLines);
  return p;
}

Value ProfileJson(const raster::Profile& p) {
  Record r;
  r.emplace_back("width_dots", static_cast<std::int64_t>(p.width_dots));
  // Whole division drops the rest: 580 dots at 8 per millimetre show as 72.
  r.emplace_back("width_mm", static_cast<std::int64_t>(p.width_dots / DotsPerMm(p.dpi)));
  r.emplace_back("dpi", static_cast<std::int64_t>(p.dpi));
  r.emplace_back("language", std::string(raster::LanguageName(p.language)));
  r.emplace_back("cut", p.cut);
  r.emplace_back("band_lines", static_cast<std::int64_t>(p.band_lines));
  r.emplace_back("feed_lines", static_cast<std::int64_t>(p.feed_lines));
  return r;
}

// The handler holds the store by reference, so the store must outlive the hub's use of it.
void RegisterProfile(hub::Hub& hub, config::Store& store) {
  hub.Register("set_printer_profile",
               {std::vector<std::string>{"name", "width_mm", "width_dots", "dpi", "language", "cut",
                                         "band_lines", "feed_lines"},
                [&store](const Params& p, const std::string&) { return SetProfile(store, p); },
                {},
                hub::Lane::kQuick});
}

}  // namespace commands
