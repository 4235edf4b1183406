#include "base/json.h"

#include "base/strings.h"
#include "base/utf8.h"

#include <cmath>
#include <exception>
#include <optional>

#include <nlohmann/json.hpp>

namespace base::json {
namespace {

using nlohmann::json;

// Builds a Value from nlohmann's SAX events. Open containers live on an
// explicit stack, so neither building nor unwinding recurses on input depth.
class Builder final : public nlohmann::json_sax<json> {
 public:
  explicit Builder(std::string_view text) : text_(text) {}

  bool null() override { return Add(nullptr); }
  bool boolean(bool val) override { return Add(val); }
  bool number_integer(number_integer_t val) override {
    // The integer event loses the sign of "-0"; the text still has it.
    if (val == 0) return Add(NextIntegerZeroIsNegative() ? -0.0 : 0.0);
    return Add(static_cast<double>(val));
  }
  bool number_unsigned(number_unsigned_t val) override {
    if (val == 0) return Add(NextIntegerZeroIsNegative() ? -0.0 : 0.0);
    return Add(static_cast<double>(val));
  }
  bool number_float(number_float_t val, const string_t&) override {
    if (!std::isfinite(val)) return Refuse("number out of range");
    return Add(val);
  }
  bool string(string_t& val) override { return Add(std::move(val)); }
  bool binary(binary_t&) override { return Refuse("unexpected binary value"); }
  bool key(string_t& val) override {
    stack_.back().key = std::move(val);
    return true;
  }
  bool start_object(std::size_t) override { return Open(false); }
  bool start_array(std::size_t) override { return Open(true); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return Refuse(e.what());
  }

  const std::optional<std::string>& error() const { return error_; }
  Value TakeRoot() { return std::move(root_); }

 private:
  struct Frame {
    bool is_array;
    Array array;
    Object object;
    std::string key;
  };

  bool Add(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
    } else if (Frame& top = stack_.back(); top.is_array) {
      top.array.push_back(std::move(v));
    } else {
      top.object.insert_or_assign(std::move(top.key), std::move(v));
    }
    return true;
  }
  bool Open(bool is_array) {
    if (stack_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      return Refuse("nesting deeper than " + std::to_string(kMaxDepth));
    }
    stack_.push_back(Frame{is_array, {}, {}, {}});
    return true;
  }
  bool Close() {
    Frame top = std::move(stack_.back());
    stack_.pop_back();
    return top.is_array ? Add(std::move(top.array)) : Add(std::move(top.object));
  }
  bool Refuse(std::string what) {
    error_ = std::move(what);
    return false;
  }

  // Integer events arrive in document order, so the n-th integer zero event
  // is the n-th number token "0" or "-0" outside strings. Scanning resumes
  // where the last call stopped, so the whole text is scanned at most once.
  bool NextIntegerZeroIsNegative() {
    bool in_string = false;
    while (scan_ < text_.size()) {
      const char c = text_[scan_];
      if (in_string) {
        scan_ += c == '\\' ? 2 : 1;
        if (c == '"') in_string = false;
        continue;
      }
      if (c == '"') in_string = true;
      if (c != '-' && (c < '0' || c > '9')) {
        ++scan_;
        continue;
      }
      const std::size_t start = scan_;
      while (scan_ < text_.size() &&
             std::string_view("0123456789+-.eE").find(text_[scan_]) != std::string_view::npos) {
        ++scan_;
      }
      const std::string_view token = text_.substr(start, scan_ - start);
      if (token == "0" || token == "-0") return token == "-0";
    }
    return false;
  }

  std::string_view text_;
  std::size_t scan_ = 0;
  std::vector<Frame> stack_;
  Value root_;
  std::optional<std::string> error_;
};

// Drops nlohmann's "[json.exception.parse_error.101] " tag from its texts.
std::string_view Untagged(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return what;
}

// The hex value of the four digits at s[i], or -1.
int Hex4(std::string_view s, std::size_t i) {
  if (s.size() - i < 4) return -1;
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

bool IsHighSurrogate(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

// text with the faults that common decoders forgive made good, so that one
// bad character does not cost the whole document: every byte that is not
// part of valid UTF-8 becomes U+FFFD, and so does every \u escape of a
// surrogate without its partner. nullopt when there is nothing to mend,
// which is the usual case and makes no copy. Outside strings a mended byte
// is still a syntax error.
std::optional<std::string> Mended(std::string_view text) {
  std::optional<std::string> out;
  std::size_t done = 0;  // text[done, i) is still to be copied unchanged
  const auto replace = [&](std::size_t i, std::size_t len, std::string_view with) {
    if (!out) out.emplace().reserve(text.size() + 16);
    out->append(text, done, i - done);
    out->append(with);
    done = i + len;
  };
  bool in_string = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const Utf8Rune r = DecodeUtf8(text.substr(i));
      if (!r.valid) replace(i, 1, "\xEF\xBF\xBD");
      i += r.size;
    } else if (c == '"') {
      in_string = !in_string;
      ++i;
    } else if (!in_string || c != '\\' || i + 1 == text.size()) {
      ++i;
    } else if (text[i + 1] != 'u') {
      // Any other escape; a byte above ASCII after the backslash is left
      // for the loop to look at (the escape is invalid either way).
      i += static_cast<unsigned char>(text[i + 1]) < 0x80 ? 2 : 1;
    } else {
      const int unit = Hex4(text, i + 2);
      const bool paired = IsHighSurrogate(unit) && text.substr(i + 6, 2) == "\\u" &&
                          IsLowSurrogate(Hex4(text, i + 8));
      if (paired) {
        i += 12;
      } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
        replace(i, 6, "\\ufffd");
        i += 6;
      } else {
        i += 2;  // the digits are plain characters; a bad one fails the parse
      }
    }
  }
  if (out) out->append(text, done, std::string_view::npos);
  return out;
}

// Writes one Value; containers recurse through EncodeTo.
struct Writer {
  std::string& out;
  void operator()(std::nullptr_t) const { out += "null"; }
  void operator()(bool b) const { out += b ? "true" : "false"; }
  void operator()(double d) const { out += FormatNumber(d); }
  void operator()(std::int64_t i) const { out += std::to_string(i); }
  void operator()(const std::string& s) const { EncodeStringTo(out, s); }
  void operator()(const Array& a) const {
    out += '[';
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (k > 0) out += ',';
      EncodeTo(out, a[k]);
    }
    out += ']';
  }
  void operator()(const Object& o) const { Members(o); }
  void operator()(const Record& r) const { Members(r); }
  void Members(const auto& members) const {
    out += '{';
    bool first = true;
    for (const auto& [name, value] : members) {
      if (!first) out += ',';
      first = false;
      EncodeStringTo(out, name);
      out += ':';
      EncodeTo(out, value);
    }
    out += '}';
  }
};

// The common case read directly, a byte range at a time where nlohmann's
// lexer goes a character at a time (a receipt's body is mostly one long
// base64 string). See ParseCommonCase.
class CommonCaseParser {
 public:
  explicit CommonCaseParser(std::string_view text) : s_(text) {}

  std::optional<Value> Document() {
    std::optional<Value> v = ParseValue(0);
    SkipSpace();
    if (!v || i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  // Deeper documents go to the full parser, which does not recurse.
  static constexpr int kDepth = 64;

  void SkipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
      ++i_;
  }

  bool Take(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  // Takes c after any white space.
  bool TakeChar(char c) {
    SkipSpace();
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }

  std::optional<Value> ParseValue(int depth) {
    SkipSpace();
    if (i_ >= s_.size()) return std::nullopt;
    switch (s_[i_]) {
      case '{': return depth < kDepth ? ParseObject(depth + 1) : std::nullopt;
      case '[': return depth < kDepth ? ParseArray(depth + 1) : std::nullopt;
      case '"': {
        std::optional<std::string> str = ParseString();
        if (!str) return std::nullopt;
        return Value(std::move(*str));
      }
      case 't': return Take("true") ? std::optional<Value>(true) : std::nullopt;
      case 'f': return Take("false") ? std::optional<Value>(false) : std::nullopt;
      case 'n': return Take("null") ? std::optional<Value>(nullptr) : std::nullopt;
      default: return ParseInteger();
    }
  }

  std::optional<Value> ParseObject(int depth) {
    ++i_;  // {
    Object o;
    if (TakeChar('}')) return Value(std::move(o));
    do {
      SkipSpace();
      if (i_ >= s_.size() || s_[i_] != '"') return std::nullopt;
      std::optional<std::string> key = ParseString();
      if (!key || !TakeChar(':')) return std::nullopt;
      std::optional<Value> v = ParseValue(depth);
      if (!v) return std::nullopt;
      o.insert_or_assign(std::move(*key), std::move(*v));  // the last of a repeated key
    } while (TakeChar(','));
    if (!TakeChar('}')) return std::nullopt;
    return Value(std::move(o));
  }

  std::optional<Value> ParseArray(int depth) {
    ++i_;  // [
    Array a;
    if (TakeChar(']')) return Value(std::move(a));
    do {
      std::optional<Value> v = ParseValue(depth);
      if (!v) return std::nullopt;
      a.push_back(std::move(*v));
    } while (TakeChar(','));
    if (!TakeChar(']')) return std::nullopt;
    return Value(std::move(a));
  }

  // Valid UTF-8 and the one-letter escapes only: a \u escape, a control
  // character or a byte to mend is left to the full parser.
  std::optional<std::string> ParseString() {
    ++i_;  // "
    std::string out;
    while (true) {
      std::size_t run = i_;
      while (run < s_.size() && static_cast<unsigned char>(s_[run]) >= 0x20 &&
             static_cast<unsigned char>(s_[run]) < 0x80 && s_[run] != '"' && s_[run] != '\\')
        ++run;
      out.append(s_, i_, run - i_);
      i_ = run;
      if (i_ >= s_.size()) return std::nullopt;
      const auto b = static_cast<unsigned char>(s_[i_]);
      if (b == '"') {
        ++i_;
        return out;
      }
      if (b < 0x20) return std::nullopt;
      if (b >= 0x80) {
        const Utf8Rune r = DecodeUtf8(s_.substr(i_));
        if (!r.valid) return std::nullopt;
        out.append(s_, i_, r.size);
        i_ += r.size;
        continue;
      }
      // A backslash.
      if (i_ + 1 >= s_.size()) return std::nullopt;
      static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
      const std::size_t k = kFrom.find(s_[i_ + 1]);
      if (k == std::string_view::npos) return std::nullopt;
      out += kTo[k];
      i_ += 2;
    }
  }

  // -?(0|[1-9][0-9]*) of at most 15 digits, which a double holds exactly;
  // a fraction, an exponent or more digits are left to the full parser.
  std::optional<Value> ParseInteger() {
    std::size_t j = i_;
    const bool negative = s_[j] == '-';
    if (negative) ++j;
    const std::size_t first = j;
    std::int64_t n = 0;
    while (j < s_.size() && s_[j] >= '0' && s_[j] <= '9' && j - first < 16) {
      n = n * 10 + (s_[j] - '0');
      ++j;
    }
    const std::size_t digits = j - first;
    if (digits == 0 || digits > 15 || (digits > 1 && s_[first] == '0')) return std::nullopt;
    if (j < s_.size() &&
        (s_[j] == '.' || s_[j] == 'e' || s_[j] == 'E' || (s_[j] >= '0' && s_[j] <= '9')))
      return std::nullopt;
    i_ = j;
    const double d = static_cast<double>(n);
    return Value(negative ? -d : d);
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<Value> ParseCommonCase(std::string_view text) {
  return CommonCaseParser(text).Document();
}

Result<Value> Parse(std::string_view text) {
  // nlohmann's lexer takes a NUL byte for the end of the input and would
  // accept "{}\0junk"; no valid document holds a raw NUL anywhere.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return Fail("invalid json: nul byte at offset " + std::to_string(nul));
  }
  // nlohmann's lexer skips a leading UTF-8 byte order mark. RFC 8259 lets a
  // reader do either; a sender must not write one, and the reader is strict.
  if (text.starts_with("\xEF\xBB\xBF")) return Fail("invalid json: byte order mark");
  if (std::optional<Value> v = ParseCommonCase(text)) return std::move(*v);
  const std::optional<std::string> mended = Mended(text);
  if (mended) text = *mended;
  Builder builder(text);
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    return Fail("invalid json: " + std::string(Untagged(e.what())));
  }
  if (!ok) {
    return Fail("invalid json: " + std::string(Untagged(builder.error().value_or("parse error"))));
  }
  return builder.TakeRoot();
}

std::string Encode(const Value& v) {
  std::string out;
  EncodeTo(out, v);
  return out;
}

void EncodeTo(std::string& out, const Value& v) { std::visit(Writer{out}, v.storage()); }

void EncodeStringTo(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t done = 0;  // s[done, i) is pending, to be copied unchanged
  std::size_t i = 0;
  const auto flush = [&] { out.append(s, done, i - done); };
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      const Utf8Rune r = DecodeUtf8(s.substr(i));
      const bool separator = r.cp == 0x2028 || r.cp == 0x2029;
      if (r.valid && !separator) {
        i += r.size;
        continue;
      }
      flush();
      if (!r.valid) {
        out += "\\ufffd";
      } else {
        out += r.cp == 0x2029 ? "\\u2029" : "\\u2028";
      }
      i += r.size;
      done = i;
      continue;
    }
    const char c = s[i];
    if (b >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
      ++i;
      continue;
    }
    flush();
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    done = ++i;
  }
  flush();
  out += '"';
}

std::string FormatNumber(double d) {
  if (!std::isfinite(d)) return "null";
  // Plain decimal from 1e-6 up to below 1e21.
  return FormatShortest(
      d, {.min_plain_exponent = -6, .max_plain_exponent = 20, .min_exponent_digits = 1});
}

}  // namespace base::json
