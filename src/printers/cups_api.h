// CUPS's client library, loaded on first use rather than at start: it
// brings TLS, Kerberos and DNS-SD libraries with it that a hub which never
// prints through CUPS should not load and keep in memory.
//
// Every platform body calls CUPS through Cups(). When the library cannot
// be loaded, each call fails as if the print server were unreachable
// (null, zero, IPP_STATUS_ERROR_SERVICE_UNAVAILABLE), and
// cupsLastErrorString() says why.
#pragma once

#include <cups/cups.h>

#include <optional>
#include <string>
#include <type_traits>

namespace printers {

#define HUB_CUPS_FUNCTIONS(X) \
  X(cupsAddOption)            \
  X(cupsCancelJob2)           \
  X(cupsCopyDestInfo)         \
  X(cupsCreateJob)            \
  X(cupsFindDestDefault)      \
  X(cupsFindDestSupported)    \
  X(cupsFreeDestInfo)         \
  X(cupsFreeOptions)          \
  X(cupsDoRequest)            \
  X(cupsEncryption)           \
  X(cupsFinishDocument)       \
  X(cupsFreeDests)            \
  X(cupsGetNamedDest)         \
  X(cupsLastError)            \
  X(cupsLastErrorString)      \
  X(cupsPrintFile)            \
  X(cupsPrintFile2)           \
  X(cupsServer)               \
  X(cupsStartDocument)        \
  X(cupsUser)                 \
  X(cupsWriteRequestData)     \
  X(httpClose)                \
  X(httpConnect2)             \
  X(httpSetTimeout)           \
  X(ippAddInteger)            \
  X(ippAddString)             \
  X(ippAddStrings)            \
  X(ippDelete)                \
  X(ippFindAttribute)         \
  X(ippFindNextAttribute)     \
  X(ippGetBoolean)            \
  X(ippGetCount)              \
  X(ippGetInteger)            \
  X(ippGetRange)              \
  X(ippGetResolution)         \
  X(ippGetStatusCode)         \
  X(ippGetString)             \
  X(ippNewRequest)            \
  X(ippPort)

namespace detail {
// A stand-in that answers the zero value of its return type.
template <typename F>
struct ZeroFn;
template <typename R, typename... A>
struct ZeroFn<R (*)(A...)> {
  static R Call(A...) {
    if constexpr (!std::is_void_v<R>) return R{};
  }
};
}  // namespace detail

struct CupsApi {
#define HUB_CUPS_MEMBER(name) decltype(&::name) name = &detail::ZeroFn<decltype(&::name)>::Call;
  HUB_CUPS_FUNCTIONS(HUB_CUPS_MEMBER)
#undef HUB_CUPS_MEMBER
};

// The library's functions; loaded once, on the first call, thread-safely.
const CupsApi& Cups();

// Why the print server cannot be reached, asked on a fresh connection:
// "cannot reach the print system: WHERE: WHY", WHERE being the server's
// socket path or host and port. WHY comes from a connection attempt of its
// own, since the text CUPS leaves is then often another call's leftover
// ("Bad file descriptor"); or it is why libcups could not be loaded.
// nullopt when the server answers.
std::optional<std::string> PrintSystemUnreachable();

// Why a CUPS call about queue failed, for an error text: the words of
// PrintSystemUnreachable when the server does not answer; "no such printer
// queue" when it answers and has no queue of that name; else CUPS's own
// words for this thread's last error, or fallback when it has none. CUPS
// reports a missing queue and an unreachable server alike, so the server
// is asked again. before_any_job, when given, is set when the call cannot
// have begun a job: libcups did not load, the server does not answer, or
// the queue does not exist (a job the server took is never on it).
std::string CupsFailure(const std::string& queue, const char* fallback,
                        bool* before_any_job = nullptr);

}  // namespace printers
