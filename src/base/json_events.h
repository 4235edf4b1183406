// Reading JSON text as a stream of events, for readers that build their own
// form straight from the text: Parse builds a Value, the settings file its
// records. Boost.JSON's parser does the reading; this adapter hands its
// events on whole (a string or key in one piece, decoded) and reads every
// fractional or exponent number to the nearest double itself, since the
// library's own conversion may be off by one unit in the last place.
#pragma once

#include <boost/json/basic_parser_impl.hpp>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base::json {

// Why ReadEvents stopped before the end of the document.
struct ReadFault {
  enum class Kind {
    kSyntax,            // not JSON (RFC 8259; no byte-order mark either)
    kNumberOutOfRange,  // a number beyond the double range
    kTooDeep,           // nesting deeper than the limit
    kRefused,           // the handler said stop
  };
  Kind kind;
  // The byte where reading stopped: the first byte that does not fit,
  // text.size() when the text ends too early, a number's last byte.
  std::size_t offset;
  // For kSyntax, the library's words for the fault ("syntax error").
  std::string what;
};

// Reads text, one JSON document with nothing but white space after it, and
// tells h its events in document order:
//   bool Null();  bool Bool(bool);  bool String(std::string_view);
//   bool Key(std::string_view);  bool BeginArray();  bool EndArray();
//   bool BeginObject();  bool EndObject();
//   bool Int(std::int64_t, std::string_view text);     -?[0-9]+ in range
//   bool Uint(std::uint64_t, std::string_view text);   [0-9]+ above int64
//   bool Double(double, std::string_view text);        any other number
// Each returns false to stop the reading (kRefused). Strings must be valid
// UTF-8 and \u escapes of surrogates paired. Nesting deeper than max_depth
// stops the reading (kTooDeep). The library's parser recurses once per
// level, so max_depth bounds the stack it takes.
template <class Handler>
std::optional<ReadFault> ReadEvents(std::string_view text, Handler& h, std::size_t max_depth);

// The value of the four hex digits of a \u escape at s[i], or -1 when
// there are not four.
inline int HexUnit(std::string_view s, std::size_t i) {
  if (i > s.size() || s.size() - i < 4) return -1;
  int v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const char c = s[k];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return -1;
    v = v * 16 + d;
  }
  return v;
}

namespace events_detail {

namespace bj = boost::json;

// Boost.JSON's handler, passing events on to H.
template <class H>
class Adapter {
 public:
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

  explicit Adapter(H& h) : h_(h) {}

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_array_begin(bj::error_code& ec) { return Pass(h_.BeginArray(), ec); }
  bool on_array_end(std::size_t, bj::error_code& ec) { return Pass(h_.EndArray(), ec); }
  bool on_object_begin(bj::error_code& ec) { return Pass(h_.BeginObject(), ec); }
  bool on_object_end(std::size_t, bj::error_code& ec) { return Pass(h_.EndObject(), ec); }
  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    part_.append(s.data(), s.size());
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code& ec) {
    return Pass(h_.String(Whole(s)), ec);
  }
  bool on_key_part(bj::string_view s, std::size_t n, bj::error_code& ec) {
    return on_string_part(s, n, ec);
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code& ec) {
    return Pass(h_.Key(Whole(s)), ec);
  }
  bool on_number_part(bj::string_view s, bj::error_code& ec) { return on_string_part(s, 0, ec); }
  bool on_int64(std::int64_t i, bj::string_view s, bj::error_code& ec) {
    return Pass(h_.Int(i, Whole(s)), ec);
  }
  bool on_uint64(std::uint64_t u, bj::string_view s, bj::error_code& ec) {
    return Pass(h_.Uint(u, Whole(s)), ec);
  }
  bool on_double(double, bj::string_view s, bj::error_code& ec) {
    const std::string_view text = Whole(s);
    double d = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (err == std::errc::result_out_of_range) {
      // Below the smallest subnormal reads as zero, as strtod has it.
      if (!TooSmall(text)) {
        number_end_ = s.data() + s.size();
        return Fail(ReadFault::Kind::kNumberOutOfRange, ec);
      }
      d = text.front() == '-' ? -0.0 : 0.0;
    } else if (err != std::errc() || end != text.data() + text.size()) {
      return Fail(ReadFault::Kind::kSyntax, ec);  // the parser took no number
    }
    return Pass(h_.Double(d, text), ec);
  }
  bool on_bool(bool b, bj::error_code& ec) { return Pass(h_.Bool(b), ec); }
  bool on_null(bj::error_code& ec) { return Pass(h_.Null(), ec); }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

  // Set when the reading stopped for a reason of ours.
  std::optional<ReadFault::Kind> stopped;
  // One past the last byte of the number that was out of range.
  const char* number_end_ = nullptr;

 private:
  // The string, key or number whose last piece is s.
  std::string_view Whole(bj::string_view s) {
    if (part_.empty()) return {s.data(), s.size()};
    part_.append(s.data(), s.size());
    whole_.swap(part_);
    part_.clear();
    return whole_;
  }
  bool Pass(bool go_on, bj::error_code& ec) { return go_on || Fail(ReadFault::Kind::kRefused, ec); }
  bool Fail(ReadFault::Kind kind, bj::error_code& ec) {
    stopped = kind;
    ec = bj::error::exception;
    return false;
  }
  // Whether a number that from_chars finds out of range is below the
  // double range rather than above it: its exponent is negative and far
  // beyond its digits.
  static bool TooSmall(std::string_view text) {
    const std::size_t e = text.find_first_of("eE");
    return e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
  }

  H& h_;
  std::string part_;   // the pieces so far of a string, key or number
  std::string whole_;  // the last one put together from pieces
};

}  // namespace events_detail

template <class Handler>
std::optional<ReadFault> ReadEvents(std::string_view text, Handler& h, std::size_t max_depth) {
  namespace bj = boost::json;
  bj::parse_options options;
  options.max_depth = max_depth;
  bj::basic_parser<events_detail::Adapter<Handler>> parser(options, h);
  bj::error_code ec;
  const std::size_t read = parser.write_some(false, text.data(), text.size(), ec);
  events_detail::Adapter<Handler>& a = parser.handler();
  if (a.stopped) {
    std::size_t at = read;
    if (*a.stopped == ReadFault::Kind::kNumberOutOfRange && a.number_end_ != nullptr) {
      at = static_cast<std::size_t>(a.number_end_ - text.data()) - 1;
    }
    return ReadFault{*a.stopped, at, {}};
  }
  if (ec == bj::error::too_deep) return ReadFault{ReadFault::Kind::kTooDeep, read, {}};
  // The parser stops after the document, before anything but white space.
  if (!ec && read != text.size()) ec = bj::error::extra_data;
  if (ec) return ReadFault{ReadFault::Kind::kSyntax, read, ec.message()};
  return std::nullopt;
}

}  // namespace base::json
