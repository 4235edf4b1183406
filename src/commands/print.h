// The print command: prints on an active printer, chosen by name or alias,
// the way its stored type calls for.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "hub/hub.h"
#include "jobs/journal.h"
#include "printers/a4_options.h"
#include "printers/destination.h"
#include "printers/job_trace.h"

namespace commands {

// The printing back-ends as the print command calls them; each answers a
// result text and an error.
struct PrintBackends {
  // Each learns what it can of the job it makes in the trace (the
  // spooler's job id, a confirmation, a label's fallback).
  // A4 document (destination, base64 PDF, the job's options, checked
  // against a4_capabilities, the wait for the outcome or 0).
  std::function<base::Result<std::string>(const std::string&, const std::string&,
                                          const printers::A4Options&, std::chrono::seconds,
                                          printers::JobTrace&)>
      a4;
  // What an A4 printer (its queue) supports, asked only for a job with
  // options (QueryA4Capabilities).
  std::function<base::Result<printers::A4Capabilities>(const std::string&)> a4_capabilities;
  // Receipt (where the bytes go, the ESC/POS bytes as the command decoded
  // them from the payload, the wait for the outcome or 0).
  std::function<base::Result<std::string>(const printers::Destination&, const std::string&,
                                          std::chrono::seconds, printers::JobTrace&)>
      receipt;
  // Label image (model, base64 PNG).
  std::function<base::Result<std::string>(const std::string&, const std::string&,
                                          printers::JobTrace&)>
      label;
  // Text label (model, text, align, font).
  std::function<base::Result<std::string>(const std::string&, const std::string&,
                                          const std::string&, const std::string&,
                                          printers::JobTrace&)>
      label_text;
  // Whether a text label's font (a name other than "" and "(default)") is
  // in the font store; unset: every name is taken.
  std::function<bool(const std::string&)> font_installed;
  // Whether an A4 document's job can be followed (a wait kept): true where
  // documents go through the spooler, false where the shell takes them.
  bool a4_followed = false;
  // Whether an A4 document's options reach its job: false where the road
  // takes none (the Windows shell), so that a job with options is refused
  // after their check against the printer and before anything is printed.
  bool a4_options_printed = true;

  static PrintBackends Default();
};

// One print job (the command's Fn, and a reprint with reprint_of set):
// checks run in this order, the first failure ending the command: name,
// payload, wait (ParamWait), job_key (ParamJobKey), the active printer
// (ResolvePrinter over one read of store), then by type. "a4" refuses a
// wait it could not keep (a4_followed false) before anything is printed,
// and so its options (printers::ReadA4Options: copies, sides, pages,
// media, orientation, fit, color, tray) when their form is wrong or the
// printer does not offer them (CheckA4Options over a4_capabilities), then
// any options where the road takes none (a4_options_printed false);
// "a4" and "receipt" print on the record's Device or else the printer's
// name, a receipt routed over that same read; "label" needs a
// "Class|Model" model and prints an image, or the payload as text when the
// text parameter is true, whose align must be left, center or right (any
// letter case; center when empty) and whose font must be installed
// (font_installed; "" and "(default)" are the built-in font), each refused
// with an error naming the value; any other type is "unsupported printer
// type: %s". On a receipt printer, format "image" (base64 PNG or JPEG),
// "text" (the payload itself) or "pdf" (base64 PDF; its pages, or those
// the pages parameter selects, one below the other) is rendered for the
// printer's profile (ProfileOf, raster/) before the job is recorded, and
// the record keeps the printer's bytes. On a label printer format "pdf"
// prints each selected page as a label image at the label's width, the
// record keeping the document and its pages. A bad format, dither, align
// or size, or a rendering format on another type, fails before any job; a
// payload that does not render (not a PDF, encrypted, damaged, pages
// outside the document) as a failed job with its cause, nothing printed. The job is recorded in
// journal (PrintAndRecord: a repeated job_key prints nothing); a back-end's text is the output,
// also next to its error.
hub::Outcome Print(config::Store& store, const PrintBackends& backends, jobs::Journal& journal,
                   const hub::Params& params, const std::string& payload,
                   std::optional<std::int64_t> reprint_of = std::nullopt);

// The registry entry of print: declared parameters name, payload, text,
// align, font, wait, job_key, format, size, dither, upscale; Print over the journal beside store
// (JournalFor). Its queue step resolves the printer (PrinterQueueKey) and
// the job carries that to its turn (hub::JobQueue::run). It prints: its
// reprint hook prints a kept job's bytes again on the printer as first
// asked, with a text label's options.
hub::CommandMeta PrintCommand(config::Store& store, PrintBackends backends);
hub::CommandMeta PrintCommand(config::Store& store, PrintBackends backends, jobs::Journal& journal);

// The queue a print job for name waits in: PrinterQueueKey over one read
// of store ("printer NAME" when it cannot be read).
std::string PrintQueueKey(const config::Store& store, const std::string& name);

// The registry entry of printer_capabilities (name): what an a4 printer,
// found by name or alias as print finds it, supports, from capabilities
// (the print system: QueryA4Capabilities), answered as
// printers::ToJson(A4Capabilities) with "name" and "queue" beside.
hub::CommandMeta PrinterCapabilitiesCommand(
    config::Store& store,
    std::function<base::Result<printers::A4Capabilities>(const std::string&)> capabilities);

}  // namespace commands
