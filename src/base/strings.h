// Small text helpers shared by the modules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base {

// Leading and trailing ASCII white space removed.
inline std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  const std::size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

// Every byte but the URL's unreserved characters (letters, digits, '-',
// '.', '_', '~') written as %XX, so that no value from the settings can
// change what a URL names.
inline std::string PercentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Whether SplitLines keeps the empty piece after a final line feed.
enum class LastLine {
  kDropEmpty,  // "a\nb\n" -> {"a", "b"}; "" -> {}
  kKeepEmpty,  // "a\nb\n" -> {"a", "b", ""}; "" -> {""}
};

// The lines of s, as views into it: the pieces between line feeds, empty
// ones included. Only '\n' ends a line: a "\r\n" ending leaves the '\r' at
// the end of its line, for callers that trim white space to drop. With
// kKeepEmpty there is always one line more than there are line feeds.
std::vector<std::string_view> SplitLines(std::string_view s, LastLine last = LastLine::kDropEmpty);

// s with each %XX escape replaced by its byte; nullopt when a '%' is not
// followed by two hex digits.
std::optional<std::string> PercentDecode(std::string_view s);

// a and b equal but for the letter case of ASCII letters.
bool EqualFold(std::string_view a, std::string_view b);

// "A, B and C": names joined as a sentence lists them ("A", "A and B").
std::string JoinAsSentence(const std::vector<std::string>& names);

// A network address taken apart.
struct HostPort {
  std::string host;  // without brackets; empty for every interface
  std::uint16_t port = 0;
};

// Splits "host:port" or "[host]:port". The port is the text after the last
// colon, decimal digits only, at most 65535; a host that holds a colon (an
// IPv6 address) must stand in brackets, and brackets stand nowhere else.
// The errors read "address ADDRESS: " and then "missing port in address",
// "missing ']' in address", "too many colons in address", "unexpected
// bracket in address", "invalid port" or "invalid host" (a NUL byte).
Result<HostPort> SplitHostPort(std::string_view address);

// "host:port", or "[host]:port" for a host that holds a colon (an IPv6
// address): what SplitHostPort takes apart.
std::string JoinHostPort(std::string_view host, unsigned port);

// How FormatShortest lays out a number: plain decimal while the decimal
// exponent of the first significant digit is within [min_plain_exponent,
// max_plain_exponent], exponent form ("1.5e+21", "1e-07") outside, with a
// sign and at least min_exponent_digits digits (zero-padded) after the 'e'.
struct ShortestForm {
  int min_plain_exponent;
  int max_plain_exponent;
  int min_exponent_digits;
};

// A finite d in the fewest significant digits that read back as the same
// double: "9100", "9100.5", "0.0001", "123456789012345680000", "-0" for
// negative zero; the exponent form as `form` says. Non-finite values have
// no such form: callers write them their own way.
std::string FormatShortest(double d, ShortestForm form);

}  // namespace base
