#include "base/json.h"

#include "base/strings.h"
#include "base/utf8.h"

#include <cmath>
#include <optional>

#include "base/json_diagnose.h"
#include "base/json_events.h"

namespace base::json {
namespace {

// Builds a Value from the reader's events. Open containers live on an
// explicit stack, so building does not recurse on input depth.
class Builder {
 public:
  Builder() { stack_.reserve(8); }

  bool Null() { return Add(nullptr); }
  bool Bool(bool b) { return Add(b); }
  bool Int(std::int64_t i, std::string_view text) {
    // The value has lost the sign of "-0"; its text has it.
    if (i == 0) return Add(text.front() == '-' ? -0.0 : 0.0);
    return Add(static_cast<double>(i));
  }
  bool Uint(std::uint64_t u, std::string_view) { return Add(static_cast<double>(u)); }
  bool Double(double d, std::string_view) { return Add(d); }
  bool String(std::string_view s) { return Add(std::string(s)); }
  bool Key(std::string_view k) {
    stack_.back().key.assign(k);
    return true;
  }
  bool BeginObject() { return Open(false); }
  bool BeginArray() { return Open(true); }
  bool EndObject() { return Close(); }
  bool EndArray() { return Close(); }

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
    stack_.push_back(Frame{is_array, {}, {}, {}});
    return true;
  }
  bool Close() {
    Frame top = std::move(stack_.back());
    stack_.pop_back();
    return top.is_array ? Add(std::move(top.array)) : Add(std::move(top.object));
  }

  std::vector<Frame> stack_;
  Value root_;
};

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
      const int unit = HexUnit(text, i + 2);
      const bool paired = IsHighSurrogate(unit) && text.substr(i + 6, 2) == "\\u" &&
                          IsLowSurrogate(HexUnit(text, i + 8));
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

}  // namespace

Result<Value> Parse(std::string_view text) {
  // The reader refuses every fault that Mended makes good, and every NUL
  // byte, so the usual text is read once and never copied; only a refused
  // one is looked at again.
  Builder builder;
  std::optional<ReadFault> fault = ReadEvents(text, builder, kMaxDepth);
  if (!fault) return builder.TakeRoot();
  // The fault's own words under "invalid json", so that a caller can name
  // the fault in its own words.
  const auto invalid = [](std::string words) {
    return Fail(Error::Wrap("invalid json", Error(std::move(words))));
  };
  // Named as such wherever it is, rather than as the fault it makes there.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return invalid("nul byte at offset " + std::to_string(nul));
  }
  const std::optional<std::string> mended = Mended(text);
  if (mended) {
    builder = Builder();
    fault = ReadEvents(*mended, builder, kMaxDepth);
    if (!fault) return builder.TakeRoot();
  }
  switch (fault->kind) {
    case ReadFault::Kind::kTooDeep:
      return invalid("nesting deeper than " + std::to_string(kMaxDepth));
    case ReadFault::Kind::kNumberOutOfRange: return invalid("number out of range");
    default: {
      // Read again in the grammar's terms, over the text as sent (offsets
      // in a mended text are not the sender's).
      const SyntaxFault d = DiagnoseSyntax(text, Strings::kMended);
      return invalid(Position(text, d.at) + ": " + d.what);
    }
  }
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
