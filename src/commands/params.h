// Typed access to a command's parameter map. A value of the wrong JSON type
// counts as absent, and absent and empty are the same.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "hub/hub.h"

namespace commands {

// The value under key when it is a string, else "".
std::string ParamStr(const hub::Params& params, const std::string& key);

// An integer: a number truncated toward zero, or a string of base-10 digits
// with an optional sign and nothing else, within 64 bits. nullopt for
// anything else (absent, null, boolean, object, array, a malformed string,
// a number outside the 64-bit range).
std::optional<std::int64_t> ParamInt(const hub::Params& params, const std::string& key);

// The check of every command's parameters (hub::InputCheck): a declared
// parameter that only a text can be (a name, an address, a model, ...)
// given as another JSON value other than null fails with "invalid parameter
// KEY: expected a string" (kInvalidParameter), rather than reading as
// absent and being answered "missing".
std::optional<base::Error> CheckTextParams(const std::optional<std::vector<std::string>>& declared,
                                           const hub::Params& params);

// A boolean, or a string equal to "true" in any letter case; false for
// anything else.
bool ParamBool(const hub::Params& params, const std::string& key);

// The optional wait parameter of the print commands, in seconds: 0 when
// absent or null; a whole number from 1 to 120 otherwise; anything else
// fails with "invalid wait: want whole seconds from 1 to 120".
base::Result<std::chrono::seconds> ParamWait(const hub::Params& params);

}  // namespace commands
