// Standard base64 (RFC 4648 alphabet, '=' padding).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base::base64 {

// The padded encoding of bytes, on one line.
std::string Encode(std::string_view bytes);

// Decodes padded base64. Carriage returns and line feeds anywhere in text are
// skipped; any other byte outside the alphabet, a missing or misplaced '=',
// and anything but line breaks after the padding fail with
// "illegal base64 data at input byte N", N being the zero-based offset in text:
//  - of the offending byte for a foreign byte, for '=' in the first two places
//    of a quantum, and for data after the padding;
//  - of the first '=' when "xx=" is followed by something other than '=';
//  - text's length when "xx=" ends the text;
//  - text's length minus the count of data characters of the final quantum
//    when the text ends inside a quantum without padding (the quantum's start
//    when no line break falls inside it).
// Unused low bits of the final quantum need not be zero. Empty text decodes
// to empty bytes.
Result<std::string> Decode(std::string_view text);

// Decode for a command's payload: its error is "invalid base64 payload: "
// and Decode's words.
Result<std::string> DecodePayload(std::string_view text);

}  // namespace base::base64
