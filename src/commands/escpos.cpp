/*
 * Turns an escpos request into bytes for a receipt printer and records the job in the journal. A
 * direct run, a queued job and a reprint all end in EscposTo, which checks the parameters, settles
 * the bytes and prints through PrintAndRecord. They differ in when the route is worked out: a
 * queued job brings the one found on queueing, the other two read the store when they run. The
 * command entry holds store and journal by reference, so both must outlive it.
 */
#include "commands/escpos.h"

#include "commands/commands.h"
#include "commands/jobs.h"
#include "commands/outcomes.h"
#include "commands/params.h"
#include "printers/escpos.h"

namespace commands {

namespace {

// Reads the store on each call, so a changed configuration applies from the next route on. If the
// read fails, routing gets a null configuration.
printers::Destination RouteOf(const config::Store& store, const std::string& printer) {
  const auto cfg = store.Read();
  return printers::RouteReceipt(cfg ? &*cfg : nullptr, printer);
}

// One escpos job on its route: kept, for a reprint, the bytes to print in
// place of the content.
hub::Outcome EscposTo(const printers::Destination& dest, const EscposPrintFn& print,
                      jobs::Journal& journal, const hub::Params& params, const std::string& payload,
                      std::optional<std::string> kept, std::optional<std::int64_t> reprint_of) {
  std::string content;
  if (!kept) {
    content = ParamStr(params, "content");
    if (content.empty()) content = payload;
    if (content.empty()) return Missing("missing required parameter: content");
  }
  // Wait and key are checked before the journal comes into play, so a request refused here leaves
  // no job behind.
  const auto wait = ParamWait(params);
  if (!wait) return hub::Outcome::Fail(wait.error());
  const auto key = ParamJobKey(params);
  if (!key) return hub::Outcome::Fail(key.error());
  // Kept bytes were decoded when the job first ran; decoding them a second time would spoil them.
  const JobPayload data = kept ? JobPayload{std::move(*kept), std::nullopt}
                               : DecodeJobPayload(content);
  // Stores the printer name as the caller gave it beside the name of the destination it led to.
  jobs::NewJob job{"escpos", ParamStr(params, "printer"), dest.name, *key, reprint_of};
  job.payload = data.bytes;
  job.road = RoadOf(dest);
  job.destination = DestinationText(dest);
  // True for a request with a job_key or with a wait above 0; one with neither gets false.
  const bool answer_job = !key->empty() || wait->count() > 0;
  return PrintAndRecord(journal, job, answer_job,
                        [&](printers::JobTrace& trace) -> base::Result<std::string> {
                          // The decoding fault is reported inside the recorded step, so the job is
                          // entered as failed while the back-end is not called. The lambda borrows
                          // locals of this function and must not outlive it.
                          if (data.fault) return NothingSent(trace, *data.fault);
                          return print(dest, data.bytes, *wait, trace);
                        });
}

}  // namespace

hub::Outcome Escpos(config::Store& store, const EscposPrintFn& print, jobs::Journal& journal,
                    const hub::Params& params, const std::string& payload,
                    std::optional<std::int64_t> reprint_of) {
  return EscposTo(RouteOf(store, ParamStr(params, "printer")), print, journal, params, payload,
                  std::nullopt, reprint_of);
}

hub::CommandMeta EscposCommand(config::Store& store, EscposPrintFn print) {
  return EscposCommand(store, std::move(print), JournalFor(store));
}

hub::CommandMeta EscposCommand(config::Store& store, EscposPrintFn print, jobs::Journal& journal) {
  hub::CommandMeta meta;
  meta.param_names = std::vector<std::string>{"printer", "content", "wait", "job_key"};
  // The run, queue and reprint hooks share this one function, and copies of the hooks share it
  // too.
  auto fn = std::make_shared<const EscposPrintFn>(std::move(print));
  meta.run = [&store, &journal, fn](const hub::Params& params, const std::string& payload) {
    return Escpos(store, *fn, journal, params, payload);
  };
  // The route is worked out here, once, and the job carries it to its turn.
  meta.queue = [&store, &journal, fn](const hub::Params& params) {
    std::string printer = ParamStr(params, "printer");
    printers::Destination dest = RouteOf(store, printer);
    // The key is taken before dest moves into the job. Queue and printer thus come from the same
    // route, even if the configuration changes while the job waits.
    std::string key = printers::QueueKey(dest);
    return hub::JobQueue{
        std::move(key), std::move(printer),
        [dest = std::move(dest), &journal, fn](const hub::Params& p, const std::string& payload) {
          return EscposTo(dest, *fn, journal, p, payload, std::nullopt, std::nullopt);
        }};
  };
  // A reprint hands the kept bytes straight to the back-end.
  meta.reprint = hub::Reprint{
      [&store](const hub::KeptJob& job) {
        // The run step stays empty: a reprint carries no route, and the hook below works it out
        // from the store when it prints.
        return hub::JobQueue{EscposQueueKey(store, job.printer), job.printer, {}};
      },
      [&store, &journal, fn](const hub::KeptJob& job, const hub::Params& request) {
        hub::Params params = ReprintParams({}, request);
        // Set after ReprintParams, so the kept job's printer wins over one named in the request.
        params["printer"] = base::json::Value(job.printer);
        // The payload is empty because the kept bytes take its place, and job.id links the new
        // record to the job it repeats.
        return EscposTo(RouteOf(store, job.printer), *fn, journal, params, "", job.bytes, job.id);
      }};
  return meta;
}

std::string EscposQueueKey(const config::Store& store, const std::string& printer) {
  return printers::QueueKey(RouteOf(store, printer));
}

EscposPrintFn PlatformEscposPrint() {
  return [](const printers::Destination& destination, const std::string& bytes,
            std::chrono::seconds wait, printers::JobTrace& trace) {
    // The back-end takes the trace as a pointer, the command as a reference; this lambda bridges
    // the two.
    return printers::PrintEscpos(destination, bytes, wait, &trace);
  };
}

void RegisterEscpos(hub::Hub& hub, config::Store& store) {
  hub.Register("escpos", EscposCommand(store, PlatformEscposPrint()));
}

}  // namespace commands
