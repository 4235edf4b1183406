/*
 * Turns loosely typed JSON parameters into checked job options, and those options into further
 * forms: JSON parameters again, CUPS attributes, or a refusal when a printer does not offer them.
 * Reading checks only what can be judged without a printer, such as keywords, the copies range and
 * the page syntax. Comparing with a printer's capabilities is a separate step, and the CUPS
 * conversion does not repeat it, so a caller has to run that check first. Media names pass through
 * one shared mapping in both the check and the conversion, so that what was compared is also what
 * is sent. The functions keep no state between calls.
 */
#include "printers/a4_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <initializer_list>

#include "base/log.h"

namespace printers {
namespace {

using base::log::Quote;

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, which a plain char above 127 may become.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "a, b or c".
std::string OneOf(std::initializer_list<const char*> values) {
  std::string out;
  std::size_t i = 0;
  for (const char* v : values) {
    // With three values, i = 1 adds a comma and i = 2, the last, adds " or ".
    if (i > 0) out += i + 1 == values.size() ? " or " : ", ";
    out += v;
    ++i;
  }
  return out;
}

// The caller passes shown already quoted or encoded, so it goes into the text unchanged.
base::Error Invalid(const std::string& name, const std::string& shown, const std::string& want) {
  return base::Error("invalid " + name + " " + shown + ": expected " + want,
                     base::ErrorKind::kInvalidParameter);
}

// A text parameter: unset when absent, null or empty.
base::Result<std::optional<std::string>> Text(const base::json::Object& params,
                                              const std::string& name) {
  auto it = params.find(name);
  if (it == params.end() || it->second.is_null()) return std::nullopt;
  // Numbers and booleans are refused, not converted; the message shows the value as JSON.
  if (!it->second.is_string())
    return base::Fail(Invalid(name, base::json::Encode(it->second), "a text"));
  if (it->second.as_string().empty()) return std::nullopt;
  return std::optional<std::string>(it->second.as_string());
}

// A text parameter that must be one of values (any letter case; kept in
// lower case).
base::Result<std::optional<std::string>> Keyword(const base::json::Object& params,
                                                 const std::string& name,
                                                 std::initializer_list<const char*> values) {
  auto t = Text(params, name);
  // Passes on both an error and an unset value; below this line **t is a text that is not empty.
  if (!t || !*t) return t;
  const std::string v = Lower(**t);
  for (const char* ok : values)
    if (v == ok) return std::optional<std::string>(v);
  // The message quotes the caller's own spelling, not the lower-case copy used for the comparison.
  return base::Fail(Invalid(name, Quote(**t), OneOf(values)));
}

// Page numbers and ranges, ascending and not overlapping: "1-3,5".
bool ValidPages(std::string_view s) {
  if (s.size() > 256) return false;  // a job's record stays small
  std::int64_t last = 0;
  while (!s.empty()) {
    const std::size_t comma = s.find(',');
    std::string_view part = s.substr(0, comma);
    std::int64_t from = 0, to = 0;
    const std::size_t dash = part.find('-');
    const std::string_view a = part.substr(0, dash);
    // A single number counts as a range from itself to itself. With a dash, everything after the
    // first one must be a number, so "1-" and "1-2-3" are refused.
    const std::string_view b = dash == std::string_view::npos ? a : part.substr(dash + 1);
    auto number = [](std::string_view t, std::int64_t& n) {
      // At most nine digits, which fits easily in 64 bits. The pointer test refuses trailing
      // characters, and n >= 1 refuses page 0 and the negative number that "1--3" would give.
      if (t.empty() || t.size() > 9) return false;
      auto r = std::from_chars(t.data(), t.data() + t.size(), n);
      return r.ec == std::errc() && r.ptr == t.data() + t.size() && n >= 1;
    };
    if (!number(a, from) || !number(b, to) || from > to || from <= last) return false;
    last = to;
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
    // Refuses a trailing comma: "1," leaves nothing to read, and the loop would otherwise end as a
    // success.
    if (s.empty()) return false;
  }
  return true;
}

bool Contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

std::string Offers(const std::vector<std::string>& list) {
  // An empty list still needs a word, as the refusal text ends with this result.
  if (list.empty()) return "none";
  std::string out;
  for (const auto& v : list) out += (out.empty() ? "" : ", ") + v;
  return out;
}

base::json::Value List(const std::vector<std::string>& list) {
  base::json::Array a;
  for (const auto& v : list) a.emplace_back(v);
  return a;
}

}  // namespace

// Stops at the first bad parameter, in the order copies, keywords, free texts, page syntax. Names
// it does not know are ignored.
base::Result<A4Options> ReadA4Options(const base::json::Object& params) {
  A4Options o;
  if (auto it = params.find("copies"); it != params.end() && !it->second.is_null()) {
    const base::json::Value& v = it->second;
    std::int64_t n = 0;
    bool whole = false;
    if (v.is_int()) {
      n = v.as_int();
      whole = true;
    } else if (v.is_double()) {
      const double d = v.as_double();
      // Accepts 2.0 but not 2.5. The bound keeps the cast to an integer defined, and NaN fails
      // because it does not equal itself.
      whole = std::trunc(d) == d && std::abs(d) < 1e9;
      n = whole ? static_cast<std::int64_t>(d) : 0;
    } else if (v.is_string()) {
      const std::string& s = v.as_string();
      auto r = std::from_chars(s.data(), s.data() + s.size(), n);
      // The whole text must be digits, so "3" passes and "3x" does not. A value of another JSON
      // type leaves whole false and is refused below.
      whole = !s.empty() && s.size() < 10 && r.ec == std::errc() && r.ptr == s.data() + s.size();
    }
    if (!whole || n < 1 || n > 999) {
      return base::Fail(Invalid(
          "copies", v.is_string() ? Quote(v.as_string()) : base::json::Encode(v), "1 to 999"));
    }
    o.copies = n;
  }
  struct Keyed {
    const char* name;
    // A pointer to member, so that one loop can fill a different field for each row of the table.
    std::optional<std::string> A4Options::*field;
    std::initializer_list<const char*> values;
  };
  const Keyed keyed[] = {
      {"sides", &A4Options::sides, {"one-sided", "two-sided-long-edge", "two-sided-short-edge"}},
      {"orientation", &A4Options::orientation, {"portrait", "landscape"}},
      {"fit", &A4Options::fit, {"fit", "none"}},
      {"color", &A4Options::color, {"color", "monochrome"}},
  };
  for (const Keyed& k : keyed) {
    auto v = Keyword(params, k.name, k.values);
    if (!v) return base::Fail(v.error());
    o.*k.field = *v;
  }
  // These are taken as written, without change of letter case. Whether a printer has the media or
  // tray is left to CheckA4Options.
  for (auto [name, field] :
       {std::pair{"pages", &A4Options::pages}, std::pair{"media", &A4Options::media},
        std::pair{"tray", &A4Options::tray}}) {
    auto v = Text(params, name);
    if (!v) return base::Fail(v.error());
    o.*field = *v;
  }
  if (o.pages && !ValidPages(*o.pages)) {
    return base::Fail(Invalid("pages", Quote(*o.pages),
                              "page numbers and ranges in ascending order such as 1-3,5"));
  }
  return o;
}

base::json::Object ToParams(const A4Options& o) {
  base::json::Object p;
  // JSON numbers go out as doubles here; ReadA4Options takes whole doubles, so the recorded count
  // can be read back.
  if (o.copies) p.emplace("copies", static_cast<double>(*o.copies));
  for (auto [name, field] :
       {std::pair{"sides", &A4Options::sides}, std::pair{"pages", &A4Options::pages},
        std::pair{"media", &A4Options::media}, std::pair{"orientation", &A4Options::orientation},
        std::pair{"fit", &A4Options::fit}, std::pair{"color", &A4Options::color},
        std::pair{"tray", &A4Options::tray}}) {
    if (o.*field) p.emplace(name, *(o.*field));
  }
  return p;
}

base::json::Value ToJson(const A4Capabilities& c) {
  return base::json::Object{
      {"color", List(c.color)},
      {"copies", base::json::Object{{"min", 1.0}, {"max", static_cast<double>(c.copies_max)}}},
      {"fit", List(c.fit)},
      {"media", List(c.media)},
      {"media_default", c.media_default},
      {"orientations", List(c.orientations)},
      {"pages", c.page_ranges},
      {"resolutions", List(c.resolutions)},
      {"sides", List(c.sides)},
      {"trays", List(c.trays)},
  };
}

std::string ResolutionName(long x, long y, bool per_cm) {
  const std::string unit = per_cm ? "dpcm" : "dpi";
  return x == y ? std::to_string(x) + unit : std::to_string(x) + "x" + std::to_string(y) + unit;
}

std::string MediaName(const std::string& media) {
  const std::string m = Lower(media);
  if (m == "a4") return "iso_a4_210x297mm";
  if (m == "a5") return "iso_a5_148x210mm";
  if (m == "letter") return "na_letter_8.5x11in";
  if (m == "legal") return "na_legal_8.5x14in";
  // Returned in its original letter case, since the check compares names exactly.
  return media;
}

std::optional<base::Error> CheckA4Options(const A4Options& o, const A4Capabilities& c,
                                          const std::string& printer) {
  const std::string by = " is not supported by " + Quote(printer) + ": it offers ";
  if (o.copies && *o.copies > c.copies_max) {
    return base::Error("copies " + std::to_string(*o.copies) + by + "1 to " +
                       std::to_string(c.copies_max));
  }
  // Shows the caller's value beside the printer's list. An empty list therefore refuses any set
  // value, with "it offers none".
  const auto refuse = [&](const char* name, const std::string& value,
                          const std::vector<std::string>& offered) {
    return base::Error(std::string(name) + " " + Quote(value) + by + Offers(offered));
  };
  if (o.sides && !Contains(c.sides, *o.sides)) return refuse("sides", *o.sides, c.sides);
  if (o.pages && !c.page_ranges) {
    return base::Error("pages " + Quote(*o.pages) + " is not supported by " + Quote(printer) +
                       ": it prints whole documents only");
  }
  // The comparison uses the PWG name, so "A4" matches iso_a4_210x297mm, while a refusal repeats
  // the caller's "A4".
  if (o.media && !Contains(c.media, MediaName(*o.media))) return refuse("media", *o.media, c.media);
  if (o.orientation && !Contains(c.orientations, *o.orientation))
    return refuse("orientation", *o.orientation, c.orientations);
  if (o.fit && !Contains(c.fit, *o.fit)) return refuse("fit", *o.fit, c.fit);
  if (o.color && !Contains(c.color, *o.color)) return refuse("color", *o.color, c.color);
  if (o.tray && !Contains(c.trays, *o.tray)) return refuse("tray", *o.tray, c.trays);
  return std::nullopt;
}

// Passes values on without checking them against a printer; only the media name and the
// orientation are translated.
JobOptions CupsJobOptions(const A4Options& o) {
  JobOptions out;
  if (o.copies) out.push_back({"copies", std::to_string(*o.copies)});
  if (o.sides) out.push_back({"sides", *o.sides});
  if (o.pages) out.push_back({"page-ranges", *o.pages});
  if (o.media) out.push_back({"media", MediaName(*o.media)});
  if (o.orientation)
    out.push_back({"orientation-requested", *o.orientation == "landscape" ? "4" : "3"});
  if (o.fit) out.push_back({"print-scaling", *o.fit});
  if (o.color) out.push_back({"print-color-mode", *o.color});
  if (o.tray) out.push_back({"media-source", *o.tray});
  return out;
}

}  // namespace printers
