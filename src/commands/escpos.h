// The escpos command: receipt bytes straight to the receipt back-end.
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
#include "printers/destination.h"
#include "printers/job_trace.h"

namespace commands {

// The receipt back-end as the command calls it: where the bytes go, the
// bytes (the content decoded, once, by the command) and the wait for the
// outcome (0: none) in, result text and error out, and what it learnt of
// the job in the trace.
using EscposPrintFn =
    std::function<base::Result<std::string>(const printers::Destination& destination,
                                            const std::string& bytes, std::chrono::seconds wait,
                                            printers::JobTrace& trace)>;

// printers::PrintEscpos on the platform's routes.
EscposPrintFn PlatformEscposPrint();

// One escpos job: content falls back to the payload; a wait that does not
// read (ParamWait) and a job_key that is not one (ParamJobKey) fail before
// anything is printed, and so does content that is not base64 ("invalid
// base64 payload: ...", the job recorded as failed). The printer parameter
// is routed as a receipt printer's name (printers::RouteReceipt) over one
// read of store; an unreadable store routes as if it held no printers. The job is recorded in
// journal (PrintAndRecord: a repeated job_key prints nothing); the back-end's text is the output,
// also next to its error ("" then).
hub::Outcome Escpos(config::Store& store, const EscposPrintFn& print, jobs::Journal& journal,
                    const hub::Params& params, const std::string& payload,
                    std::optional<std::int64_t> reprint_of = std::nullopt);

// The command's registry entry: declared parameters printer, content,
// wait and job_key; Escpos over the journal beside store (JournalFor). Its
// queue step routes the printer and the job carries that route to its turn
// (hub::JobQueue::run). It prints: its reprint hook sends a kept job's
// bytes, as they are, to the printer as first asked.
hub::CommandMeta EscposCommand(config::Store& store, EscposPrintFn print);
hub::CommandMeta EscposCommand(config::Store& store, EscposPrintFn print, jobs::Journal& journal);

// The queue an escpos job for printer waits in (hub::JobQueue): the
// QueueKey of its receipt route over one read of store.
std::string EscposQueueKey(const config::Store& store, const std::string& printer);

}  // namespace commands
