#include "commands/escpos.h"

#include "base/base64.h"
#include "commands/commands.h"
#include "commands/jobs.h"
#include "commands/outcomes.h"
#include "commands/params.h"
#include "printers/escpos.h"

namespace commands {

hub::Outcome Escpos(config::Store& store, const EscposPrintFn& print, jobs::Journal& journal,
                    const hub::Params& params, const std::string& payload,
                    std::optional<std::int64_t> reprint_of) {
  std::string content = ParamStr(params, "content");
  if (content.empty()) content = payload;
  if (content.empty()) return Missing("missing required parameter: content");
  const auto wait = ParamWait(params);
  if (!wait) return hub::Outcome::Fail(wait.error());
  const auto key = ParamJobKey(params);
  if (!key) return hub::Outcome::Fail(key.error());
  const auto cfg = store.Read();
  const std::string printer = ParamStr(params, "printer");
  const printers::Destination dest = printers::RouteReceipt(cfg ? &*cfg : nullptr, printer);
  const std::string bytes = RecordedBytes(content);
  jobs::NewJob job{"escpos", printer, dest.name, *key, reprint_of};
  job.payload = bytes;
  job.road = RoadOf(dest);
  job.destination = DestinationText(dest);
  const bool answer_job = !key->empty() || wait->count() > 0;
  return PrintAndRecord(journal, job, answer_job, [&](printers::JobTrace& trace) {
    return print(dest, content, *wait, trace);
  });
}

hub::CommandMeta EscposCommand(config::Store& store, EscposPrintFn print) {
  return EscposCommand(store, std::move(print), JournalFor(store));
}

hub::CommandMeta EscposCommand(config::Store& store, EscposPrintFn print, jobs::Journal& journal) {
  hub::CommandMeta meta;
  meta.param_names = std::vector<std::string>{"printer", "content", "wait", "job_key"};
  auto fn = std::make_shared<const EscposPrintFn>(std::move(print));
  meta.run = [&store, &journal, fn](const hub::Params& params, const std::string& payload) {
    return Escpos(store, *fn, journal, params, payload);
  };
  meta.queue = [&store](const hub::Params& params) {
    const std::string printer = ParamStr(params, "printer");
    return hub::JobQueue{EscposQueueKey(store, printer), printer};
  };
  meta.reprint =
      hub::Reprint{[&store](const hub::KeptJob& job) {
                     return hub::JobQueue{EscposQueueKey(store, job.printer), job.printer};
                   },
                   [&store, &journal, fn](const hub::KeptJob& job, const hub::Params& request) {
                     hub::Params params = ReprintParams({}, request);
                     params["printer"] = base::json::Value(job.printer);
                     params["content"] = base::json::Value(base::base64::Encode(job.bytes));
                     return Escpos(store, *fn, journal, params, "", job.id);
                   }};
  return meta;
}

std::string EscposQueueKey(const config::Store& store, const std::string& printer) {
  const auto cfg = store.Read();
  return printers::QueueKey(printers::RouteReceipt(cfg ? &*cfg : nullptr, printer));
}

EscposPrintFn PlatformEscposPrint() {
  return [](const printers::Destination& destination, const std::string& content,
            std::chrono::seconds wait, printers::JobTrace& trace) {
    return printers::PrintEscpos(destination, content, wait, &trace);
  };
}

void RegisterEscpos(hub::Hub& hub, config::Store& store) {
  hub.Register("escpos", EscposCommand(store, PlatformEscposPrint()));
}

}  // namespace commands
