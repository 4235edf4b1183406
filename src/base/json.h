// JSON values, parsing, and the system's compact encoding.
//
// Value is a generic JSON value. Objects come in two shapes:
//  - Object: a name-to-value map; encoded with keys in ascending byte order.
//  - Record: a fixed-shape record; encoded with fields in declared order.
// Numbers are doubles, as on the wire; Int holds exact 64-bit integers that
// the system produces itself (counters, ports) and encodes without fraction.
//
// Encoding is compact (no whitespace); inside strings `<`, `>` and `&` become
// \u003c, \u003e, \u0026, U+2028 and U+2029 become \u2028 and \u2029, and any
// byte that is not part of valid UTF-8 becomes \ufffd. Numbers use the
// shortest digits that read back to the same double, in plain decimal when
// 1e-6 <= |x| < 1e21 and in exponent form otherwise (1e-7, 1.5e+21).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace base::json {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value>;
using Record = std::vector<std::pair<std::string, Value>>;

class Value {
 public:
  using Storage =
      std::variant<std::nullptr_t, bool, double, std::int64_t, std::string, Array, Object, Record>;

  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(double d) : v_(d) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(std::int64_t i) : v_(i) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}
  Value(Record r) : v_(std::move(r)) {}

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
  bool is_bool() const { return std::holds_alternative<bool>(v_); }
  bool is_double() const { return std::holds_alternative<double>(v_); }
  bool is_int() const { return std::holds_alternative<std::int64_t>(v_); }
  bool is_number() const { return is_double() || is_int(); }
  bool is_string() const { return std::holds_alternative<std::string>(v_); }
  bool is_array() const { return std::holds_alternative<Array>(v_); }
  bool is_object() const { return std::holds_alternative<Object>(v_); }
  bool is_record() const { return std::holds_alternative<Record>(v_); }

  // Accessors; calling the wrong one is a programming error (std::get throws).
  bool as_bool() const { return std::get<bool>(v_); }
  double as_double() const { return std::get<double>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  const Record& as_record() const { return std::get<Record>(v_); }
  Object& as_object() { return std::get<Object>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }

  const Storage& storage() const { return v_; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Storage v_;
};

// Deepest nesting of arrays and objects that Parse accepts; deeper input is
// refused as invalid rather than risking the stack of whoever walks it.
inline constexpr int kMaxDepth = 1000;

// Parses one JSON document (RFC 8259: surrounding whitespace allowed,
// nothing after it, no byte-order mark before it). Objects become Object (a
// repeated key keeps its last value), every number becomes a double. Inside
// strings, as common decoders do, each byte that is not part of valid UTF-8
// and each \u escape of a surrogate without its partner reads as U+FFFD, so
// one bad character does not cost the rest of the document. Fails on syntax
// errors (a byte that is not valid UTF-8 outside a string among them), a NUL
// byte anywhere, numbers outside the double range, and nesting deeper than
// kMaxDepth.
Result<Value> Parse(std::string_view text);

// The compact encoding described above.
std::string Encode(const Value& v);
void EncodeTo(std::string& out, const Value& v);

// A JSON string literal (with quotes) for s, escaped as described above.
void EncodeStringTo(std::string& out, std::string_view s);

// The shortest round-trip form of a finite double as used on the wire
// (9100, 9100.5, 1e-7, 1.5e+21, "-0" for negative zero). Non-finite values
// have no JSON form: Encode writes them as null, and so does this function.
std::string FormatNumber(double d);

}  // namespace base::json
