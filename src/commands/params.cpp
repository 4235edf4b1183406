/*
 * Looks up command parameters by key and turns them into C++ values according to their JSON type.
 * ParamStr, ParamInt and ParamBool report no error; a value they cannot use becomes "", nullopt or
 * false. CheckTextParams and ParamWait return an error with a message for the caller instead. No
 * state is kept between calls.
 */
#include "commands/params.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <string_view>

namespace commands {

std::string ParamStr(const hub::Params& params, const std::string& key) {
  auto it = params.find(key);
  if (it == params.end() || !it->second.is_string()) return {};
  return it->second.as_string();
}

std::optional<std::int64_t> ParamInt(const hub::Params& params, const std::string& key) {
  auto it = params.find(key);
  if (it == params.end()) return std::nullopt;
  const auto& v = it->second;
  if (v.is_int()) return v.as_int();
  if (v.is_double()) {
    // Truncation turns -2.7 into -2. The upper bound is exclusive because 2^63 does not fit in 64
    // signed bits, and casting an out-of-range double is undefined.
    double d = std::trunc(v.as_double());
    // Beyond 64 bits (or NaN) there is no integer to give.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  if (v.is_string()) {
    std::string_view s = v.as_string();
    // from_chars takes a leading minus but no plus, so the plus is removed here; without the
    // second test "+-5" would read as -5.
    if (s.starts_with('+')) {
      s.remove_prefix(1);
      if (s.starts_with('-')) return std::nullopt;
    }
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n, 10);
    // Parsing stops quietly at the first non-digit, so "12a" is caught only by comparing end;
    // overflow shows up in ec.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

std::optional<base::Error> CheckTextParams(const std::optional<std::vector<std::string>>& declared,
                                           const hub::Params& params) {
  // Numbers (port, wait, id, limit), flags (text) and job_key, whose own
  // check says what it wants, are not among them.
  static constexpr std::string_view kText[] = {"name",  "ip",       "dev",     "server", "share",
                                               "user",  "password", "ptype",   "model",  "device",
                                               "alias", "printer",  "content", "align",  "font",
                                               "state", "since",    "fmt"};
  if (!declared) return std::nullopt;
  // The first offender in declared order is reported; undeclared keys are not looked at.
  for (const std::string& key : *declared) {
    if (std::find(std::begin(kText), std::end(kText), key) == std::end(kText)) continue;
    auto it = params.find(key);
    if (it == params.end() || it->second.is_null() || it->second.is_string()) continue;
    return base::Error("invalid parameter " + key + ": expected a string",
                       base::ErrorKind::kInvalidParameter);
  }
  return std::nullopt;
}

bool ParamBool(const hub::Params& params, const std::string& key) {
  auto it = params.find(key);
  if (it == params.end()) return false;
  if (it->second.is_bool()) return it->second.as_bool();
  if (it->second.is_string()) {
    const std::string& s = it->second.as_string();
    // Setting bit 0x20 lowers ASCII letters ('T' 0x54 becomes 't' 0x74); the size test must
    // precede the indexing.
    return s.size() == 4 && (s[0] | 0x20) == 't' && (s[1] | 0x20) == 'r' && (s[2] | 0x20) == 'u' &&
           (s[3] | 0x20) == 'e';
  }
  return false;
}

base::Result<std::chrono::seconds> ParamWait(const hub::Params& params) {
  auto it = params.find("wait");
  if (it == params.end() || it->second.is_null()) return std::chrono::seconds(0);
  // 120.5 comes back as 120, inside the range, hence the comparison with the original double; 5.0
  // and "5" both pass.
  const auto n = ParamInt(params, "wait");
  // A number must be whole: 2.5 s is refused rather than cut to 2.
  const bool whole = !n || !it->second.is_double() ||
                     it->second.as_double() == static_cast<double>(*n);
  // An empty n leaves whole true, so !n has to be tested before *n is read.
  if (!n || !whole || *n < 1 || *n > 120) {
    return base::Fail("invalid wait: want whole seconds from 1 to 120",
                      base::ErrorKind::kInvalidParameter);
  }
  return std::chrono::seconds(*n);
}

}  // namespace commands
