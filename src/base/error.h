// Error values with causes.
//
// An Error carries a message and, optionally, the error that caused it.
// Wrapping puts the new words before a colon and the cause's full text after
// it ("SMB connect failed: connection refused"), and keeps the cause so that
// callers can still inspect it. Errors are cheap to copy (the cause chain is
// shared and immutable) and are returned by value, never thrown.
//
// Where callers must tell one failure from another, the error carries a
// kind, set where it is made; callers ask the kind and never compare texts,
// so the words stay free to change.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace base {

// What kind of failure an error is, where a caller acts on it.
enum class ErrorKind {
  kOther,             // nothing a caller tells apart
  kClosed,            // the thing was shut down on purpose (a stopped server)
  kAddressInUse,      // a listening address is taken by another program
  kUnreachable,       // the peer could not be reached at all (connect failed)
  kTimedOut,          // a deadline passed
  kNotFound,          // what was named does not exist
  kMissingParameter,  // a command's required parameter was not given
  kPending,           // handed over, and still waiting there (a job in a spooler's queue)
  kUnknownPrinter,    // the printer named is not one the hub prints to
  kInvalidParameter,  // a command's parameter was given, with a value it cannot take
  kPayloadInvalid,    // the payload cannot be read (not base64, not what the printer takes)
  kNotSupported,      // the hub offers no such thing (an unknown command, a step a back-end lacks)
  kBusy,              // the thing is in use and cannot take more now
  kInternal,          // a fault of the hub itself
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther)
      : message_(std::move(message)), kind_(kind) {}

  // An error whose text is "words: <cause's text>", keeping cause attached.
  static Error Wrap(std::string_view words, const Error& cause, ErrorKind kind = ErrorKind::kOther);
  // An error with a text of its own making (for formats that place the
  // cause's text elsewhere than after a colon), keeping cause attached.
  static Error WithCause(std::string text, const Error& cause, ErrorKind kind = ErrorKind::kOther);

  // This error's own kind, as made; a cause's kind is not inherited.
  ErrorKind kind() const { return kind_; }
  // True when this error or any of its causes is of kind k.
  bool Has(ErrorKind k) const;

  // The full text: own words plus the cause's text, as built at construction.
  const std::string& text() const { return message_; }
  // The wrapped error, or nullptr when this error has no cause.
  const Error* cause() const { return cause_.get(); }
  // The innermost error of the chain (this one when there is no cause).
  const Error& root() const;

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::kOther;
  std::shared_ptr<const Error> cause_;
};

// The result of an operation that yields a T or fails.
template <typename T>
using Result = std::expected<T, Error>;

// The failing side of a Result, for `return Fail("...")`.
inline std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::kOther) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// Status of an operation with no value: nullopt-like "ok" or an error.
using Status = Result<void>;
inline Status Ok() { return {}; }

}  // namespace base
