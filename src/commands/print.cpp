// The print group: the print command and the font commands.
#include "commands/print.h"

#include <algorithm>

#include "base/base64.h"
#include "base/log.h"
#include "commands/commands.h"
#include "commands/jobs.h"
#include "commands/outcomes.h"
#include "commands/params.h"
#include "commands/profile.h"
#include "commands/resolve_printer.h"
#include "fonts/fonts.h"
#include "printers/a4.h"
#include "printers/brotherql.h"
#include "printers/brotherql_text.h"
#include "printers/escpos.h"
#include "raster/raster.h"
#include "raster/text.h"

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
  if (!data) return Outcome::Fail(base::Error::Wrap("invalid base64 font data", data.error()));
  return Changed(fonts::Install(name, *data));
}

Outcome RemoveFont(const Params& params, const std::string&) {
  const std::string name = ParamStr(params, "name");
  if (name.empty()) return Missing("missing required parameter: name");
  return Changed(fonts::Remove(name));
}

// A receipt's format and how to render it, read before anything is
// recorded: a bad value is the caller's mistake, not a failed job.
struct Rendering {
  std::string format;  // "raw", "image" or "text"
  raster::ImageOptions image;
  raster::TextOptions text;
};

base::Result<Rendering> ParamRendering(const Params& params) {
  Rendering r;
  r.format = ParamStr(params, "format");
  if (r.format.empty()) r.format = "raw";
  if (r.format != "raw" && r.format != "image" && r.format != "text")
    return base::Fail("invalid format: want raw, image or text");
  if (r.format == "raw") return r;
  const std::string dither = ParamStr(params, "dither");
  if (!dither.empty()) {
    auto d = raster::ParseDither(dither);
    if (!d) return base::Fail(d.error());
    r.image.dither = r.text.dither = *d;
  }
  r.image.upscale = ParamBool(params, "upscale");
  r.text.align = ParamStr(params, "align");
  r.text.font = ParamStr(params, "font");
  if (params.contains("size")) {
    auto size = ParamInt(params, "size");
    r.text.size = size ? static_cast<int>(std::clamp<std::int64_t>(*size, -1, 1000)) : -1;
  }
  if (r.format == "text")
    if (auto st = raster::CheckTextOptions(r.text); !st) return base::Fail(st.error());
  return r;
}

// The printer's bytes for a rendered receipt; the failure names its cause.
base::Result<std::string> Render(const Rendering& r, const raster::Profile& profile,
                                 const std::string& payload, const std::string& printer) {
  if (r.format == "text") {
    raster::TextStats stats;
    auto out = raster::RenderText(payload, profile, r.text, &stats);
    if (out && stats.missing > 0) {
      base::log::Warn("Characters without a font",
                      {{"printer", printer}, {"missing", stats.missing}});
    }
    return out;
  }
  auto file = base::base64::Decode(payload);
  if (!file) return base::Fail(base::Error::Wrap("invalid base64 payload", file.error()));
  return raster::RenderImage(*file, profile, r.image);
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
                                           cfg.error(), base::ErrorKind::kNotFound));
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
      return Outcome::Fail(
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
  const auto rendering = ParamRendering(params);
  if (!rendering) return Outcome::Fail(rendering.error());
  if (rendering->format != "raw" && type != "receipt") {
    return Outcome::Fail("invalid format: " + rendering->format +
                         " is for receipt printers (a label takes text: true)");
  }
  if (type == "receipt" && rendering->format != "raw") {
    // Rendered before the job is recorded: the record keeps the printer's
    // bytes, so that a reprint sends them again unchanged. A payload that
    // does not render is recorded as a failed job with its cause.
    const printers::Destination& dest = *printer->destination;
    job.road = RoadOf(dest);
    job.destination = DestinationText(dest);
    job.options = {{"format", Value(rendering->format)}};
    auto rendered = Render(*rendering, ProfileOf(info), payload, printer->name);
    if (!rendered) {
      bytes = rendering->format == "text" ? payload : RecordedBytes(payload);
      job.payload = bytes;
      return RunJob(journal, job, answer_job,
                    [&](printers::JobTrace&) -> base::Result<std::string> {
                      return base::Fail(rendered.error());
                    });
    }
    job.payload = *rendered;
    const std::string encoded = base::base64::Encode(*rendered);
    return RunJob(journal, job, answer_job, [&](printers::JobTrace& trace) {
      return b.receipt(dest, encoded, *wait, trace);
    });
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
      return Outcome::Fail(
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
  return Outcome::Fail("unsupported printer type: " + info.Type);
}

Reprinted PrintAgain(const jobs::Job& job, const std::string& bytes) {
  Reprinted r;
  r.params = job.options;
  // A rendered receipt's kept bytes are the printer's own: they go again
  // as they are.
  r.params.erase("format");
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
  meta.Params = std::vector<std::string>{"name",    "payload", "text", "align",  "font",   "wait",
                                         "job_key", "format",  "size", "dither", "upscale"};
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
