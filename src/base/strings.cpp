/*
 * Takes text apart and puts it together in free functions that share no state. Malformed input
 * comes back as a value: nullopt from PercentDecode, an error from SplitHostPort that quotes the
 * whole address. JoinHostPort and SplitHostPort follow the same bracket rule, so a host with
 * colons survives the round trip. The pieces from SplitLines point into the caller's text, which
 * must outlive them.
 */
#include "base/strings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

namespace base {

std::vector<std::string_view> SplitLines(std::string_view s, LastLine last) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t nl = s.find('\n'); nl != std::string_view::npos; nl = s.find('\n', start)) {
    lines.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  // After a final feed, start equals s.size(), so substr gives an empty piece rather than
  // throwing; only kKeepEmpty adds it.
  if (start < s.size() || last == LastLine::kKeepEmpty) lines.push_back(s.substr(start));
  return lines;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must lie inside s: "%41" passes with 2 < 3, "%4" fails with 2 >= 2.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    // Skips the two digits; the loop's own increment steps past the '%'.
    i += 2;
  }
  return out;
}

std::string JoinHostPort(std::string_view host, unsigned port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  return out.append(":").append(std::to_string(port));
}

bool EqualFold(std::string_view a, std::string_view b) {
  // Passing both ends makes different lengths unequal. The casts matter because tolower is
  // undefined for negative char values other than EOF.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string JoinAsSentence(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

Result<HostPort> SplitHostPort(std::string_view address) {
  const auto fail = [&](std::string_view why) {
    return Fail("address " + std::string(address) + ": " + std::string(why));
  };
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  std::string_view host = address.substr(0, colon);
  const std::string_view port = address.substr(colon + 1);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return fail("missing ']' in address");
    // Starting with '[' and ending with ']' takes at least two characters, so size() - 2 cannot
    // wrap; "[]" leaves an empty host.
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return fail("too many colons in address");
  }
  if (host.find_first_of("[]") != std::string_view::npos) {
    return fail("unexpected bracket in address");
  }
  unsigned value = 0;
  bool valid = !port.empty();
  for (char c : port) {
    if (c < '0' || c > '9') {
      valid = false;
      break;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so value is at most 65535 * 10 + 9 before it is rejected and a
    // long digit string cannot overflow it.
    if (value > 65535) {
      valid = false;
      break;
    }
  }
  if (!valid) return fail("invalid port");
  if (host.find('\0') != std::string_view::npos) return fail("invalid host");
  return HostPort{std::string(host), static_cast<std::uint16_t>(value)};
}

std::string FormatShortest(double d, ShortestForm form) {
  // The shortest scientific form, "-d.ddde+XX": split into sign,
  // significant digits and the decimal exponent of the first digit.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.starts_with('-')) {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits(sci.substr(0, e));
  // 9100.5 arrives as "9.1005e+03" and leaves digits "91005" with exp 3.
  if (digits.size() > 1) digits.erase(1, 1);  // the '.'
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars accepts a leading minus but no plus.
  if (exp_text.starts_with('+')) exp_text.remove_prefix(1);
  int exp = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);

  if (exp < form.min_plain_exponent || exp > form.max_plain_exponent) {
    out += digits[0];
    if (digits.size() > 1) out.append(".").append(digits, 1);
    out += exp < 0 ? "e-" : "e+";
    const std::string mag = std::to_string(exp < 0 ? -exp : exp);
    if (std::cmp_less(mag.size(), form.min_exponent_digits)) {
      out.append(static_cast<std::size_t>(form.min_exponent_digits) - mag.size(), '0');
    }
    out += mag;
  } else if (exp < 0) {
    // 1.5e-5 has digits "15" and exp -5: four zeros after the point give "0.000015".
    out.append("0.").append(static_cast<std::size_t>(-exp - 1), '0').append(digits);
  } else if (static_cast<std::size_t>(exp) + 1 >= digits.size()) {
    // The integer part needs exp + 1 digits: 9100 has digits "91" and exp 3, so two zeros are
    // added.
    out.append(digits).append(static_cast<std::size_t>(exp) + 1 - digits.size(), '0');
  } else {
    // The point falls inside the digits: "91005" with exp 3 splits after four, giving "9100.5".
    const auto int_len = static_cast<std::size_t>(exp) + 1;
    out.append(digits, 0, int_len).append(".").append(digits, int_len);
  }
  return out;
}

}  // namespace base
