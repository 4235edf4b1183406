#include "broker/deadline.h"

#include <charconv>
#include <cstdio>

namespace broker {
namespace {
using namespace std::chrono;

// Reads exactly n digits at text[at..]; nullopt when they are not digits.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t n) {
  if (at + n > text.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// The system clock's time point for Unix time ms, the latest (earliest)
// it can hold when ms is beyond (before 1678 or after 2262 on a clock
// counting nanoseconds).
WallClock::time_point FromMillis(long long ms) {
  const auto latest = duration_cast<milliseconds>(WallClock::time_point::max().time_since_epoch());
  if (ms >= latest.count()) return WallClock::time_point::max();
  if (ms <= -latest.count()) return WallClock::time_point::min();
  return WallClock::time_point(duration_cast<WallClock::duration>(milliseconds(ms)));
}

bool Is(std::string_view text, std::size_t at, char c) {
  return at < text.size() && (text[at] == c || (c >= 'A' && c <= 'Z' && text[at] == c - 'A' + 'a'));
}

}  // namespace

base::Result<WallClock::time_point> ParseRFC3339(std::string_view text) {
  const auto bad = [&] {
    return base::Fail("not an RFC 3339 time (2027-01-04T12:00:00Z): \"" +
                      std::string(text.substr(0, 64)) + "\"");
  };
  // YYYY-MM-DDTHH:MM:SS
  auto y = Digits(text, 0, 4), mo = Digits(text, 5, 2), d = Digits(text, 8, 2),
       h = Digits(text, 11, 2), mi = Digits(text, 14, 2), s = Digits(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s || !Is(text, 4, '-') || !Is(text, 7, '-') ||
      !(Is(text, 10, 'T') || Is(text, 10, ' ')) || !Is(text, 13, ':') || !Is(text, 16, ':'))
    return bad();
  const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)),
                            day(static_cast<unsigned>(*d))};
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 59) return bad();
  std::size_t at = 19;
  nanoseconds fraction{0};
  if (Is(text, at, '.')) {
    ++at;
    const std::size_t start = at;
    long long scale = 100'000'000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      fraction += nanoseconds((text[at] - '0') * scale);
      scale /= 10;
      ++at;
    }
    if (at == start) return bad();
  }
  minutes offset{0};
  if (Is(text, at, 'Z')) {
    ++at;
  } else if (Is(text, at, '+') || Is(text, at, '-')) {
    auto oh = Digits(text, at + 1, 2), om = Digits(text, at + 4, 2);
    if (!oh || !om || !Is(text, at + 3, ':') || *oh > 23 || *om > 59) return bad();
    offset = hours(*oh) + minutes(*om);
    if (text[at] == '-') offset = -offset;
    at += 6;
  } else {
    return bad();
  }
  if (at != text.size()) return bad();
  // In milliseconds: nanoseconds since 1970 end in 2262.
  const sys_time<milliseconds> utc = sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s) +
                                     floor<milliseconds>(fraction) - offset;
  return FromMillis(utc.time_since_epoch().count());
}

std::string FormatUTC(WallClock::time_point t) {
  const auto ms = floor<milliseconds>(t);
  const auto dp = floor<days>(ms);
  const year_month_day date{dp};
  const hh_mm_ss time{ms - dp};
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                int(time.minutes().count()), int(time.seconds().count()),
                int(time.subseconds().count()));
  return out;
}

base::Result<std::optional<WallClock::time_point>> ReadDeadline(
    const std::optional<std::string>& expires_at, const std::optional<std::string>& deadline_ms) {
  std::optional<WallClock::time_point> deadline;
  if (expires_at) {
    auto t = ParseRFC3339(*expires_at);
    if (!t) return base::Fail(base::Error::Wrap("user property expires_at", t.error()));
    deadline = *t;
  }
  if (deadline_ms) {
    long long v = 0;
    const char* end = deadline_ms->data() + deadline_ms->size();
    auto [p, ec] = std::from_chars(deadline_ms->data(), end, v);
    // Up to the end of year 9999, as RFC 3339 times go.
    if (deadline_ms->empty() || ec != std::errc() || p != end || v < 0 || v > 253402300799999) {
      return base::Fail(
          "user property deadline_ms must be a Unix time in milliseconds (a whole number): \"" +
          deadline_ms->substr(0, 64) + "\"");
    }
    const WallClock::time_point t = FromMillis(v);
    if (!deadline || t < *deadline) deadline = t;
  }
  return deadline;
}

}  // namespace broker
