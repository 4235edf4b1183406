// The print group: the print command and the font commands.
#include "commands/print.h"

#include "base/base64.h"
#include "base/log.h"
#include "commands/commands.h"
#include "commands/jobs.h"
#include "commands/outcomes.h"
#include "commands/params.h"
#include "commands/resolve_printer.h"
#include "fonts/fonts.h"
#include "printers/a4.h"
#include "printers/brotherql.h"
#include "printers/brotherql_text.h"
#include "printers/escpos.h"

namespace commands {
namespace {

using base::json::Array;
using base::json::Value;
using hub::Outcome;
using hub::Params;

Outcome ListFonts(const Params&, const std::string&) {
  Array names;
  for (std::string& n : fonts::List()) names.emplace_back(std::move(n));
  return Outcome::Ok(Value(std::move(names)));
}

// Answers true also when the store refuses, so the envelope carries true
// together with the store's error.
Outcome InstallFont(const Params& params, const std::string& payload) {
  const std::string name = ParamStr(params, "name");
  if (name.empty()) return Missing("missing required parameter: name");
  if (payload.empty()) return Missing("missing required parameter: payload (base64 font data)");
  auto data = base::base64::Decode(payload);
  if (!data)
    return Outcome::Fail(base::Error::Wrap("invalid base64 font data", data.error(),
                                           base::ErrorKind::kPayloadInvalid));
  return Changed(fonts::Install(name, *data));
}

Outcome RemoveFont(const Params& params, const std::string&) {
  const std::string name = ParamStr(params, "name");
  if (name.empty()) return Missing("missing required parameter: name");
  return Changed(fonts::Remove(name));
}

}  // namespace

PrintBackends PrintBackends::Default() {
  PrintBackends b;
  b.a4 = [](const std::string& dest, const std::string& payload, std::chrono::seconds wait,
            printers::JobTrace& trace) { return printers::PrintA4(dest, payload, wait, &trace); };
  b.a4_followed = printers::kA4JobsFollowed;
  b.receipt = [](const printers::Destination& dest, const std::string& payload,
                 std::chrono::seconds wait, printers::JobTrace& trace) {
    return printers::PrintEscpos(dest, payload, wait, &trace);
  };
  b.label = [](const std::string& model, const std::string& payload, printers::JobTrace& trace) {
    return printers::PrintBrotherQL(model, payload, printers::SystemLabelSystem(), &trace);
  };
  b.label_text = [](const std::string& model, const std::string& text, const std::string& align,
                    const std::string& font, printers::JobTrace& trace) {
    return printers::PrintBrotherQLText(model, text, align, font, printers::SystemLabelSystem(),
                                        &trace);
  };
  return b;
}

Outcome Print(config::Store& store, const PrintBackends& b, jobs::Journal& journal,
              const Params& params, const std::string& payload,
              std::optional<std::int64_t> reprint_of) {
  const std::string name = ParamStr(params, "name");
  if (name.empty()) return Missing("missing required parameter: name");
  if (payload.empty()) return Missing("missing required parameter: payload");
  const auto wait = ParamWait(params);
  if (!wait) return Outcome::Fail(wait.error());
  const auto key = ParamJobKey(params);
  if (!key) return Outcome::Fail(key.error());
  // One read of the settings serves the alias, the printer and its route.
  const auto cfg = store.Read();
  if (!cfg) {
    return Outcome::Fail(base::Error::Wrap("unknown printer " + base::log::Quote(name) +
                                               ": the settings cannot be read",
                                           cfg.error(), base::ErrorKind::kUnknownPrinter));
  }
  auto printer = ResolvePrinter(*cfg, name);
  if (!printer) return Outcome::Fail(printer.error());
  const config::PrinterInfo& info = printer->info;
  const std::string& type = printer->type;
  jobs::NewJob job{"print", name, printer->name, *key, reprint_of};
  const bool answer_job = !key->empty() || wait->count() > 0;
  std::string bytes;
  if (type == "a4") {
    // Where the shell takes the document, the print system says nothing
    // of the job afterwards: a wait would be ignored, so it is refused.
    if (wait->count() > 0 && !b.a4_followed) {
      return Invalid(
          "invalid wait: an a4 printer's job cannot be followed (wait is for receipt printers); "
          "send the document without wait");
    }
    const std::string& queue = printer->destination->queue;
    bytes = RecordedBytes(payload);
    job.payload = bytes;
    job.road = jobs::Road::kA4;
    job.destination = queue;
    return RunJob(journal, job, answer_job,
                  [&](printers::JobTrace& trace) { return b.a4(queue, payload, *wait, trace); });
  }
  if (type == "receipt") {
    const printers::Destination& dest = *printer->destination;
    bytes = RecordedBytes(payload);
    job.payload = bytes;
    job.road = RoadOf(dest);
    job.destination = DestinationText(dest);
    return RunJob(journal, job, answer_job, [&](printers::JobTrace& trace) {
      return b.receipt(dest, payload, *wait, trace);
    });
  }
  if (type == "label") {
    const auto model = LabelModel(info);
    if (!model) return Outcome::Fail(model.error());
    // brother_ql answers when it has printed and tells no more; there is
    // no job to follow.
    if (wait->count() > 0) {
      return Invalid(
          "invalid wait: a label's job cannot be followed (wait is for receipt and a4 "
          "printers); send the label without wait");
    }
    job.road = jobs::Road::kLabelTool;
    job.destination = *model;
    if (ParamBool(params, "text")) {
      std::string align = ParamStr(params, "align");
      if (align.empty()) align = "center";
      const std::string font = ParamStr(params, "font");
      job.payload = payload;  // a text label's payload is its text
      job.options = {{"text", Value(true)}, {"align", Value(align)}};
      if (!font.empty()) job.options.emplace("font", Value(font));
      return RunJob(journal, job, answer_job, [&](printers::JobTrace& trace) {
        return b.label_text(*model, payload, align, font, trace);
      });
    }
    bytes = RecordedBytes(payload);
    job.payload = bytes;
    return RunJob(journal, job, answer_job,
                  [&](printers::JobTrace& trace) { return b.label(*model, payload, trace); });
  }
  return Outcome::Fail(
      base::Error("unsupported printer type: " + info.Type, base::ErrorKind::kNotSupported));
}

Reprinted PrintAgain(const jobs::Job& job, const std::string& bytes) {
  Reprinted r;
  r.params = job.options;
  r.params["name"] = Value(job.printer);
  const bool text = r.params.contains("text") && r.params.at("text") == Value(true);
  r.payload = text ? bytes : base::base64::Encode(bytes);
  return r;
}

hub::CommandMeta PrintCommand(config::Store& store, PrintBackends b) {
  return PrintCommand(store, std::move(b), JournalFor(store));
}

hub::CommandMeta PrintCommand(config::Store& store, PrintBackends b, jobs::Journal& journal) {
  hub::CommandMeta meta;
  meta.Params =
      std::vector<std::string>{"name", "payload", "text", "align", "font", "wait", "job_key"};
  meta.Fn = [&store, &journal, b = std::move(b)](const Params& params, const std::string& payload) {
    return Print(store, b, journal, params, payload);
  };
  meta.Queue = [&store](const Params& params) {
    const std::string name = ParamStr(params, "name");
    return hub::JobQueue{PrintQueueKey(store, name), name};
  };
  return meta;
}

std::string PrintQueueKey(const config::Store& store, const std::string& name) {
  const auto cfg = store.Read();
  return cfg ? PrinterQueueKey(*cfg, name) : "printer " + name;
}

void RegisterPrint(hub::Hub& hub, config::Store& store) {
  hub.Register("print", PrintCommand(store, PrintBackends::Default()));
  hub.Register("list_fonts", {std::nullopt, ListFonts});
  hub.Register("install_font", {std::vector<std::string>{"name", "payload"}, InstallFont});
  hub.Register("remove_font", {std::vector<std::string>{"name"}, RemoveFont});
}

}  // namespace commands
