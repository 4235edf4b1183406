// The spooler on Windows: winspool.drv, loaded on first use.
//
// The library and its nine procedures are bound once for the whole
// process, by whichever call comes first, under a lock; the bindings are
// never released. Failures carry the system's message for the last error
// the procedure left behind.
#include <windows.h>

#include <mutex>
#include <string>

#include "base/library_windows.h"
#include "base/system_message.h"
#include "printers/spooler.h"
#include "printers/winspool_windows.h"

namespace printers {

namespace {

// DOC_INFO_1W, as StartDocPrinterW takes it at level 1.
struct DocInfo1W {
  LPWSTR pDocName;
  LPWSTR pOutputFile;
  LPWSTR pDatatype;
};

using StartDocPrinterFn = DWORD(WINAPI*)(HANDLE, DWORD, BYTE*);
using EndDocPrinterFn = BOOL(WINAPI*)(HANDLE);
using StartPagePrinterFn = BOOL(WINAPI*)(HANDLE);
using EndPagePrinterFn = BOOL(WINAPI*)(HANDLE);
using WritePrinterFn = BOOL(WINAPI*)(HANDLE, void*, DWORD, DWORD*);
using GetDefaultPrinterFn = BOOL(WINAPI*)(LPWSTR, DWORD*);
using SetJobFn = BOOL(WINAPI*)(HANDLE, DWORD, DWORD, BYTE*, DWORD);

// Reads the thread's last error code, so it must run right after the failed call: another system
// call in between could replace the code. Methods with work left to do after the call save the
// code themselves.
Status LastError() { return base::Fail(base::SystemMessage(GetLastError())); }

struct Bindings {
  HMODULE winspool = nullptr;
  OpenPrinterFn pOpenPrinter = nullptr;
  ClosePrinterFn pClosePrinter = nullptr;
  StartDocPrinterFn pStartDocPrinter = nullptr;
  EndDocPrinterFn pEndDocPrinter = nullptr;
  StartPagePrinterFn pStartPagePrinter = nullptr;
  EndPagePrinterFn pEndPagePrinter = nullptr;
  WritePrinterFn pWritePrinter = nullptr;
  GetDefaultPrinterFn pGetDefaultPrinter = nullptr;
  SetJobFn pSetJob = nullptr;
  std::string load_error;  // why winspool.drv could not be loaded
};

// The first caller fills b inside call_once while others wait, so the reference handed out is to
// finished bindings that nothing writes again.
const Bindings& Winspool() {
  static std::once_flag once;
  static Bindings b;
  std::call_once(once, [] {
    b.winspool = LoadedWinspool().module;
    if (b.winspool == nullptr) {
      b.load_error = LoadedWinspool().error;
      // The procedure pointers stay null on this path. Proc() tests the module first, so callers
      // get load_error and not the message about a missing procedure.
      return;
    }
    base::BindProc(b.winspool, "OpenPrinterW", b.pOpenPrinter);
    base::BindProc(b.winspool, "ClosePrinter", b.pClosePrinter);
    base::BindProc(b.winspool, "StartDocPrinterW", b.pStartDocPrinter);
    base::BindProc(b.winspool, "EndDocPrinter", b.pEndDocPrinter);
    base::BindProc(b.winspool, "StartPagePrinter", b.pStartPagePrinter);
    base::BindProc(b.winspool, "EndPagePrinter", b.pEndPagePrinter);
    base::BindProc(b.winspool, "WritePrinter", b.pWritePrinter);
    base::BindProc(b.winspool, "GetDefaultPrinterW", b.pGetDefaultPrinter);
    base::BindProc(b.winspool, "SetJobW", b.pSetJob);
  });
  return b;
}

// The procedure, or the reason it cannot be called.
template <typename Fn>
Result<Fn> Proc(Fn Bindings::*member, const char* name) {
  const Bindings& b = Winspool();
  if (b.winspool == nullptr) return base::Fail(b.load_error);
  // Tested per procedure, so an absent one fails just the calls that need it: without SetJobW,
  // SetJob() fails while documents can still be printed.
  if (b.*member == nullptr) return base::Fail(std::string("winspool.drv has no procedure ") + name);
  return b.*member;
}

// Holds no state of its own: the caller owns the handle from OpenPrinter and must pass it to
// ClosePrinter. The caller also keeps the order winspool expects: StartDocPrinter, then
// StartPagePrinter, WritePrinter and EndPagePrinter for a page, then EndDocPrinter.
class WinSpooler final : public Spooler {
 public:
  // size goes in as the buffer's capacity in characters and comes back as the count winspool
  // reports, on failure too. A caller whose buffer was too small can thus allocate *size
  // characters and call again.
  Status GetDefaultPrinter(char16_t* buffer, std::uint32_t* size) override {
    auto fn = Proc(&Bindings::pGetDefaultPrinter, "GetDefaultPrinterW");
    if (!fn) return base::Fail(fn.error());
    DWORD n = *size;
    const BOOL ok = (*fn)(reinterpret_cast<LPWSTR>(buffer), &n);
    // Saved before anything else runs, so that the message built below belongs to this call.
    const DWORD err = GetLastError();
    *size = n;
    if (!ok) return base::Fail(base::SystemMessage(err));
    return base::Ok();
  }

  Status OpenPrinter(const char16_t* name, Handle* handle) override {
    auto fn = Proc(&Bindings::pOpenPrinter, "OpenPrinterW");
    if (!fn) return base::Fail(fn.error());
    HANDLE h = nullptr;
    // The API takes a non-const LPWSTR, hence the casts; char16_t and wchar_t are both 16 bits
    // wide on Windows. *handle is written only on success.
    if (!(*fn)(reinterpret_cast<LPWSTR>(const_cast<char16_t*>(name)), &h, nullptr)) {
      return LastError();
    }
    *handle = h;
    return base::Ok();
  }

  Status StartDocPrinter(Handle handle, const DocInfo1& doc, std::uint32_t* job) override {
    auto fn = Proc(&Bindings::pStartDocPrinter, "StartDocPrinterW");
    if (!fn) return base::Fail(fn.error());
    // Borrows the caller's strings without copying them; info itself lives on the stack until the
    // call below returns.
    DocInfo1W info{reinterpret_cast<LPWSTR>(const_cast<char16_t*>(doc.docName)),
                   reinterpret_cast<LPWSTR>(const_cast<char16_t*>(doc.outputFile)),
                   reinterpret_cast<LPWSTR>(const_cast<char16_t*>(doc.datatype))};
    const DWORD id = (*fn)(handle, 1, reinterpret_cast<BYTE*>(&info));
    // StartDocPrinterW returns the job's id, which is above zero, so 0 can only mean failure; *job
    // is then left as it was.
    if (id == 0) return LastError();
    *job = id;
    return base::Ok();
  }

  Status StartPagePrinter(Handle handle) override {
    return Simple(&Bindings::pStartPagePrinter, "StartPagePrinter", handle);
  }

  // Success does not by itself promise that all len bytes were taken: the caller should compare
  // *written with len. When the call fails, *written still holds the count it reported, or 0.
  Status WritePrinter(Handle handle, const void* data, std::uint32_t len,
                      std::uint32_t* written) override {
    auto fn = Proc(&Bindings::pWritePrinter, "WritePrinter");
    if (!fn) return base::Fail(fn.error());
    DWORD n = 0;
    const BOOL ok = (*fn)(handle, const_cast<void*>(data), len, &n);
    const DWORD err = GetLastError();
    *written = n;
    if (!ok) return base::Fail(base::SystemMessage(err));
    return base::Ok();
  }

  Status EndPagePrinter(Handle handle) override {
    return Simple(&Bindings::pEndPagePrinter, "EndPagePrinter", handle);
  }
  Status EndDocPrinter(Handle handle) override {
    return Simple(&Bindings::pEndDocPrinter, "EndDocPrinter", handle);
  }
  Status ClosePrinter(Handle handle) override {
    return Simple(&Bindings::pClosePrinter, "ClosePrinter", handle);
  }
  Status SetJob(Handle handle, std::uint32_t job, JobControl command) override {
    auto fn = Proc(&Bindings::pSetJob, "SetJobW");
    if (!fn) return base::Fail(fn.error());
    // Level 0 with a null buffer applies just the command and leaves the job's other settings
    // alone. The enumerators of JobControl are passed on as they are, so their values must equal
    // the JOB_CONTROL_* codes.
    if (!(*fn)(handle, job, 0, nullptr, static_cast<DWORD>(command))) return LastError();
    return base::Ok();
  }

 private:
  // Shared by the procedures that take a handle and nothing else and return a BOOL.
  template <typename Fn>
  static Status Simple(Fn Bindings::*member, const char* name, Handle handle) {
    auto fn = Proc(member, name);
    if (!fn) return base::Fail(fn.error());
    if (!(*fn)(handle)) return LastError();
    return base::Ok();
  }
};

}  // namespace

Spooler& PlatformSpooler() {
  static WinSpooler* spooler = new WinSpooler();  // never destroyed: used until exit
  return *spooler;
}

}  // namespace printers
