// How the commands turn a back-end's or the store's result into an answer.
#pragma once

#include <string>

#include "base/error.h"
#include "hub/hub.h"

namespace commands {

// A required parameter not given: text is the command's own words,
// beginning "missing required ". The kind lets the hub add why the request
// may have lacked it.
inline hub::Outcome Missing(std::string text) {
  return hub::Outcome::Fail(base::Error(std::move(text), base::ErrorKind::kMissingParameter));
}

// A parameter given with a value the command cannot take: text says
// which and what it wants ("invalid wait: ...").
inline hub::Outcome Invalid(std::string text) {
  return hub::Outcome::Fail(base::Error(std::move(text), base::ErrorKind::kInvalidParameter));
}

// A change answers true, with the store's error when it failed.
inline hub::Outcome Changed(const base::Status& s) {
  if (s) return hub::Outcome::Ok(true);
  return hub::Outcome{base::json::Value(true), s.error()};
}

// A back-end's answer: its text as the output, also next to its error.
inline hub::Outcome Printed(const base::Result<std::string>& r) {
  if (r) return hub::Outcome::Ok(base::json::Value(*r));
  return {base::json::Value(std::string()), r.error()};
}

}  // namespace commands
