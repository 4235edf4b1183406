/*
 * Finds the first syntax fault in a text and words it by what the grammar would have accepted
 * there. DiagnoseSyntax makes a Diagnoser, whose Run is a small state machine: Lex hands it one
 * token or fault at a time, and the state says which tokens may come next. The lexing helpers
 * share the cursor i_, which only moves forward and on a fault marks the offset to report, so
 * where it stops is part of their result. Position turns such an offset into a line and column.
 */
#include "base/json_diagnose.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "base/json_events.h"

namespace base::json {
namespace {

// Reads a text that is not JSON token by token, in the grammar's terms, up
// to its first fault. Runs only once the reader has refused the text.
class Diagnoser {
 public:
  Diagnoser(std::string_view text, Strings strings)
      : s_(text), mended_(strings == Strings::kMended) {}

  // Does not recurse on nesting: open holds one bracket for each container not yet closed. For
  // "[1,]" the state goes to kValueOrClose, kAfter, then kValue, where the bracket gives
  // "unexpected ']'; expected '[', '{', or a literal" at offset 3.
  SyntaxFault Run() {
    enum class Next { kValue, kValueOrClose, kKey, kKeyOrClose, kColon, kAfter };
    Next next = Next::kValue;
    std::vector<char> open;
    while (true) {
      const Token t = Lex();
      // Where a value is due, a lexing fault stands by itself; in the other states the end of the
      // loop adds what was expected.
      if (!t.fault.empty() && (next == Next::kValue || next == Next::kValueOrClose)) {
        return {t.at, t.fault};
      }
      // An empty array or object.
      if ((next == Next::kValueOrClose && t.what == "']'") ||
          (next == Next::kKeyOrClose && t.what == "'}'")) {
        // open cannot be empty here: the two OrClose states are entered only right after a push.
        open.pop_back();
        next = Next::kAfter;
        continue;
      }
      std::string expected;
      switch (next) {
        case Next::kValueOrClose:
        case Next::kValue:
          if (t.what == "'['" || t.what == "'{'") {
            open.push_back(t.what[1]);
            next = t.what == "'['" ? Next::kValueOrClose : Next::kKeyOrClose;
            continue;
          }
          if (t.what.ends_with(" literal")) {
            next = Next::kAfter;
            continue;
          }
          expected = "'[', '{', or a literal";
          break;
        case Next::kKeyOrClose:
        case Next::kKey:
          if (t.what == "string literal") {
            next = Next::kColon;
            continue;
          }
          expected = "string literal";
          break;
        case Next::kColon:
          if (t.what == "':'") {
            next = Next::kValue;
            continue;
          }
          expected = "':'";
          break;
        case Next::kAfter: {
          const std::string close = open.empty() ? "" : open.back() == '[' ? "']'" : "'}'";
          if (!close.empty() && t.what == "','") {
            // A comma leads to the states without OrClose, which is what makes a trailing comma a
            // fault.
            next = close == "']'" ? Next::kValue : Next::kKey;
            continue;
          }
          if (!close.empty() && t.what == close) {
            open.pop_back();
            continue;
          }
          // Both readers agree on what JSON is; should they not, say so.
          if (close.empty() && t.what == "end of input") return {t.at, "parse error"};
          expected = close.empty() ? "end of input" : close;
          break;
        }
      }
      return {t.at,
              (t.fault.empty() ? "unexpected " + t.what : t.fault) + "; expected " + expected};
    }
  }

 private:
  // A token ("string literal", "'['") whose last byte is at `at`, or what
  // is wrong at `at` where no token could be read.
  struct Token {
    // Empty when fault is set, so that no comparison in Run takes a faulty token for a real one.
    std::string what;
    std::string fault;
    std::size_t at;
  };

  bool At(std::size_t i, char c) const { return i < s_.size() && s_[i] == c; }
  bool Digit(std::size_t i) const { return i < s_.size() && s_[i] >= '0' && s_[i] <= '9'; }
  Token Fault(std::string fault) const { return {{}, std::move(fault), std::min(i_, s_.size())}; }

  Token Lex() {
    while (i_ < s_.size() && std::string_view(" \t\r\n").find(s_[i_]) != std::string_view::npos) {
      ++i_;
    }
    if (i_ >= s_.size()) return {"end of input", {}, s_.size()};
    const char c = s_[i_];
    if (std::string_view("[]{}:,").find(c) != std::string_view::npos) {
      return {std::string{'\'', c, '\''}, {}, i_++};
    }
    if (c == '"') return String();
    if (c == '-' || Digit(i_)) return Number();
    for (const std::string_view word : {"true", "false", "null"}) {
      if (c != word[0]) continue;
      // i_ advances along with k, so a near miss is reported at its first wrong letter: offset 3
      // for "truth".
      for (std::size_t k = 0; k < word.size(); ++k, ++i_) {
        if (!At(i_, word[k])) return Fault("invalid literal");
      }
      return {std::string(word) + " literal", {}, i_ - 1};
    }
    return Fault("invalid literal");
  }

  Token Number() {
    if (At(i_, '-') && !Digit(++i_)) return Fault("invalid number; expected digit after '-'");
    // A leading zero ends the integer part, so "01" lexes as two number literals and Run reports
    // the second one, at offset 1, as unexpected.
    if (At(i_, '0')) {
      ++i_;
    } else {
      while (Digit(i_)) ++i_;
    }
    if (At(i_, '.')) {
      if (!Digit(++i_)) return Fault("invalid number; expected digit after '.'");
      while (Digit(i_)) ++i_;
    }
    if (At(i_, 'e') || At(i_, 'E')) {
      ++i_;
      if (At(i_, '+') || At(i_, '-')) {
        if (!Digit(++i_)) return Fault("invalid number; expected digit after exponent sign");
      } else if (!Digit(i_)) {
        return Fault("invalid number; expected '+', '-', or digit after exponent");
      }
      while (Digit(i_)) ++i_;
    }
    return {"number literal", {}, i_ - 1};
  }

  Token String() {
    static constexpr const char* kControl[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK",
                                                 "BEL", "BS",  "HT",  "LF",  "VT",  "FF",  "CR",
                                                 "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4",
                                                 "NAK", "SYN", "ETB", "CAN", "EM",  "SUB", "ESC",
                                                 "FS",  "GS",  "RS",  "US"};
    static constexpr std::string_view kShort = "\b\t\n\f\r";
    for (++i_; i_ < s_.size(); ++i_) {
      const auto b = static_cast<unsigned char>(s_[i_]);
      if (b == '"') return {"string literal", {}, i_++};
      if (b < 0x20) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "%04X", b);
        std::string fault = std::string("invalid string: control character U+") + hex + " (" +
                            kControl[b] + ") must be escaped to \\u" + hex;
        if (const std::size_t k = kShort.find(static_cast<char>(b)); k != std::string_view::npos) {
          fault += std::string(" or \\") + "btnfr"[k];
        }
        return Fault(std::move(fault));
      }
      // With mended_ set, Utf8 is not called and the bytes pass one by one. Otherwise it leaves i_
      // on the sequence's last byte, and the loop's own increment steps past it.
      if (b >= 0x80 && !mended_ && !Utf8()) return Fault("invalid string: ill-formed UTF-8 byte");
      if (b == '\\' && !Escape()) return Fault(std::move(fault_));
    }
    return Fault("invalid string: missing closing quote");
  }

  // Steps over one UTF-8 sequence, leaving i_ on its last byte; false with
  // i_ on the first byte that does not fit.
  bool Utf8() {
    const auto b = static_cast<unsigned char>(s_[i_]);
    int more = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the first continuation byte's range
    // 0xC0 and 0xC1 could start only overlong forms, and bytes above 0xF4 only code points past
    // U+10FFFF, so neither is accepted as a lead byte.
    if (b >= 0xC2 && b <= 0xDF) {
      more = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      more = 2;
      // After 0xE0 the raised lower bound shuts out overlong forms; after 0xED the lowered upper
      // bound shuts out the surrogates U+D800..U+DFFF.
      lo = b == 0xE0 ? 0xA0 : 0x80;
      hi = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
      more = 3;
      lo = b == 0xF0 ? 0x90 : 0x80;
      hi = b == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    for (int k = 0; k < more; ++k, lo = 0x80, hi = 0xBF) {
      if (++i_ >= s_.size()) return false;
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c < lo || c > hi) return false;
    }
    return true;
  }

  // Steps over one escape, leaving i_ on its last byte; false with i_ on
  // the fault and fault_ saying what it is.
  bool Escape() {
    ++i_;
    if (i_ < s_.size() && std::string_view("\"\\/bfnrt").find(s_[i_]) != std::string_view::npos) {
      return true;
    }
    if (!At(i_, 'u')) return Refuse("invalid string: forbidden character after backslash");
    const int unit = Unit();
    if (unit < 0) return false;
    // A lone surrogate is acceptable in mended strings, so any four hex digits pass, and a partner
    // is simply read as the next escape.
    if (mended_) return true;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return Refuse("invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
    }
    if (unit < 0xD800 || unit > 0xDBFF) return true;
    constexpr const char* kUnpaired =
        "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
    if (!At(++i_, '\\') || !At(++i_, 'u')) return Refuse(kUnpaired);
    const int low = Unit();
    if (low < 0) return false;
    return (low >= 0xDC00 && low <= 0xDFFF) || Refuse(kUnpaired);
  }

  // The four hex digits after the 'u' at i_, leaving i_ on the last; -1
  // with i_ on the first that is not one.
  int Unit() {
    const int unit = HexUnit(s_, i_ + 1);
    if (unit >= 0) {
      i_ += 4;
      return unit;
    }
    for (++i_; i_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[i_]));) ++i_;
    Refuse("invalid string: '\\u' must be followed by 4 hex digits");
    return -1;
  }

  bool Refuse(std::string fault) {
    fault_ = std::move(fault);
    return false;
  }

  std::string_view s_;
  bool mended_;  // strings as Parse reads them: any byte, any \u escape
  std::size_t i_ = 0;
  std::string fault_;
};

}  // namespace

std::string Position(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const std::size_t line = 1 + std::count(before.begin(), before.end(), '\n');
  const std::size_t nl = before.rfind('\n');
  const std::size_t column = before.size() - (nl == std::string_view::npos ? 0 : nl + 1) + 1;
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

SyntaxFault DiagnoseSyntax(std::string_view text, Strings strings) {
  return Diagnoser(text, strings).Run();
}

}  // namespace base::json
