/*
 * Builds cause chains by copying each cause to the heap, and searches them from the outermost
 * error inwards.
 */
#include "base/error.h"

namespace base {

Error Error::Wrap(std::string_view words, const Error& cause, ErrorKind kind) {
  Error e;
  e.kind_ = kind;
  e.message_.reserve(words.size() + 2 + cause.text().size());
  e.message_.append(words).append(": ").append(cause.text());
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

Error Error::WithCause(std::string text, const Error& cause, ErrorKind kind) {
  Error e(std::move(text), kind);
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

bool Error::Has(ErrorKind k) const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get())
    if (e->kind_ == k) return true;
  return false;
}

// The result is this error or one its chain keeps alive, so use it only while this error lives.
const Error& Error::root() const {
  const Error* e = this;
  while (e->cause_) e = e->cause_.get();
  return *e;
}

}  // namespace base
