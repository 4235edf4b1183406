// Where and why a text is not JSON, in words a person can act on: what is
// wrong with the token at the fault ("invalid literal", "invalid string:
// missing closing quote") or which token came unexpected, then what was
// expected there ("unexpected '}'; expected string literal"), and the line
// and column it lies at. Never any of the text itself: the texts read
// (settings files, request bodies) may hold secrets, and these words reach
// logs and answers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base::json {

// A fault: the byte it lies at (text.size(): the text ended too early) and
// what it is.
struct SyntaxFault {
  std::size_t at;
  std::string what;
};

// How strings are read: as RFC 8259 has them (valid UTF-8, surrogate
// escapes in pairs), or as Parse forgives them (any byte, any \u escape).
enum class Strings { kStrict, kMended };

// Reads a text that a JSON reader refused token by token, in the grammar's
// terms, up to its first fault. On a text that is JSON it answers "parse
// error" at the end.
SyntaxFault DiagnoseSyntax(std::string_view text, Strings strings = Strings::kStrict);

// "line L, column C" of the byte at offset (text.size(): just past the
// end); lines and columns count from 1, columns in bytes.
std::string Position(std::string_view text, std::size_t offset);

}  // namespace base::json
