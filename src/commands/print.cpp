// The print group: the print command and the font commands.
#include "commands/print.h"

#include <algorithm>
#include <cctype>
#include <string_view>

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
#include "raster/pdf.h"
#include "raster/raster.h"
#include "raster/text.h"

namespace commands {
namespace {

using base::json::Array;
using base::json::Value;
using hub::Outcome;
using hub::Params;

// Takes no parameters, so both arguments are ignored. The names are moved out of the temporary
// list, which lives until the loop ends.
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
  // Opened as text labels open it, so that bytes that are no font are
  // refused here and not at the first label that names them.
  if (auto font = printers::CheckFont(*data); !font) {
    return Outcome::Fail(
        base::Error::Wrap("invalid font data", font.error(), base::ErrorKind::kPayloadInvalid));
  }
  return Changed(fonts::Install(name, *data));
}

Outcome RemoveFont(const Params& params, const std::string&) {
  const std::string name = ParamStr(params, "name");
  if (name.empty()) return Missing("missing required parameter: name");
  // Removing a font that is not there also answers true, beside the store's error.
  return Changed(fonts::Remove(name));
}

// The name list_fonts gives the built-in font.
constexpr std::string_view kDefaultFontName = "(default)";

// A text label's alignment: left, center or right, in any letter case;
// center when not given.
base::Result<std::string> TextAlign(const Params& params) {
  const std::string given = ParamStr(params, "align");
  if (given.empty()) return std::string("center");
  std::string align = given;
  for (char& c : align) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (align == "left" || align == "center" || align == "right") return align;
  return base::Fail(
      base::Error("invalid align " + base::log::Quote(given) + ": expected left, center or right",
                  base::ErrorKind::kInvalidParameter));
}

}  // namespace

PrintBackends PrintBackends::Default() {
  PrintBackends b;
  b.a4 = [](const std::string& dest, const std::string& payload, const printers::A4Options& options,
            std::chrono::seconds wait, printers::JobTrace& trace) {
    return printers::PrintA4(dest, payload, options, wait, &trace);
  };
  b.a4_capabilities = printers::QueryA4Capabilities;
  b.a4_followed = printers::kA4JobsFollowed;
  b.a4_options_printed = printers::kA4OptionsPrinted;
  b.receipt = [](const printers::Destination& dest, const std::string& bytes,
                 std::chrono::seconds wait, printers::JobTrace& trace) {
    return printers::PrintEscpos(dest, bytes, wait, &trace);
  };
  b.label = [](const std::string& model, const std::string& payload, printers::JobTrace& trace) {
    return printers::PrintBrotherQL(model, payload, printers::SystemLabelSystem(), &trace);
  };
  b.label_text = [](const std::string& model, const std::string& text, const std::string& align,
                    const std::string& font, printers::JobTrace& trace) {
    return printers::PrintBrotherQLText(model, text, align, font, printers::SystemLabelSystem(),
                                        &trace);
  };
  b.font_installed = [](const std::string& font) { return fonts::Resolve(font).has_value(); };
  return b;
}

namespace {

// The printer a job for name goes to, over one read of store, which serves
// the alias, the printer and its route.
base::Result<ResolvedPrinter> Resolve(const config::Store& store, const std::string& name) {
  const auto cfg = store.Read();
  if (!cfg) {
    return base::Fail(base::Error::Wrap("unknown printer " + base::log::Quote(name) +
                                            ": the settings cannot be read",
                                        cfg.error(), base::ErrorKind::kUnknownPrinter));
  }
  return ResolvePrinter(*cfg, name);
}

// A receipt's format and how to render it, read before anything is
// recorded: a bad value is the caller's mistake, not a failed job.
struct Rendering {
  std::string format;  // "raw", "image", "text" or "pdf"
  raster::ImageOptions image;
  raster::TextOptions text;
  raster::PdfOptions pdf;
};

base::Result<Rendering> ParamRendering(const Params& params) {
  Rendering r;
  r.format = ParamStr(params, "format");
  if (r.format.empty()) r.format = "raw";
  if (r.format != "raw" && r.format != "image" && r.format != "text" && r.format != "pdf")
    return base::Fail("invalid format: want raw, image, text or pdf");
  if (r.format == "raw") return r;
  r.pdf.pages = ParamStr(params, "pages");
  const std::string dither = ParamStr(params, "dither");
  if (!dither.empty()) {
    auto d = raster::ParseDither(dither);
    if (!d) return base::Fail(d.error());
    r.image.dither = r.text.dither = r.pdf.dither = *d;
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

// The printer's bytes for a rendered receipt (the text, or the picture's
// decoded file); the failure names its cause.
base::Result<std::string> Render(const Rendering& r, const raster::Profile& profile,
                                 const std::string& input, const std::string& printer) {
  if (r.format == "text") {
    raster::TextStats stats;
    auto out = raster::RenderText(input, profile, r.text, &stats);
    if (out && stats.missing > 0) {
      base::log::Warn("Characters without a font",
                      {{"printer", printer}, {"missing", stats.missing}});
    }
    return out;
  }
  if (r.format == "pdf") return raster::RenderPdf(input, profile, r.pdf);
  return raster::RenderImage(input, profile, r.image);
}

// The label images of a PDF document for a Brother QL printer: each page
// asked for rendered at the label's width as an 8-bit gray PNG (brother_ql
// dithers it). Every page is rendered before the first label prints, so a
// document that fails on a later page prints nothing; what is held is the
// compressed images, a page's raster at a time.
base::Result<std::vector<std::string>> PdfLabels(const std::string& file,
                                                 const std::string& pages) {
  std::vector<std::string> labels;
  auto done = raster::ForEachPdfPage(
      file, printers::kLabelWidth, pages, [&](const raster::GrayPage& page) -> base::Status {
        if (page.height > printers::kMaxLabelRows) {
          return base::Fail("page " + std::to_string(page.number) +
                                " too long for a label: " + std::to_string(page.height) +
                                " rows (at most " + std::to_string(printers::kMaxLabelRows) + ")",
                            base::ErrorKind::kPayloadInvalid);
        }
        printers::GrayImage image{page.width, page.height,
                                  std::vector<std::uint8_t>(page.pixels.begin(),
                                                            page.pixels.end())};
        auto png = printers::EncodePNG(image);
        if (!png) return base::Fail(png.error());
        labels.push_back(std::move(*png));
        return {};
      });
  if (!done) return base::Fail(done.error());
  return labels;
}

// One print job on the printer it resolved to: kept, for a reprint, the
// job's bytes (a text label's text) in place of the payload.
Outcome PrintOn(const base::Result<ResolvedPrinter>& printer, const PrintBackends& b,
                jobs::Journal& journal, const Params& params, const std::string& payload,
                const std::optional<std::string>& kept, std::optional<std::int64_t> reprint_of) {
  const std::string name = ParamStr(params, "name");
  if (name.empty()) return Missing("missing required parameter: name");
  if ((kept ? *kept : payload).empty()) return Missing("missing required parameter: payload");
  const auto wait = ParamWait(params);
  if (!wait) return Outcome::Fail(wait.error());
  const auto key = ParamJobKey(params);
  if (!key) return Outcome::Fail(key.error());
  if (!printer) return Outcome::Fail(printer.error());
  const config::PrinterInfo& info = printer->info;
  const std::string& type = printer->type;
  jobs::NewJob job{"print", name, printer->name, *key, reprint_of};
  const bool answer_job = !key->empty() || wait->count() > 0;
  // The bytes, decoded here once; the a4 and label back-ends still take
  // the base64 form.
  const auto decoded = [&] {
    return kept ? JobPayload{*kept, std::nullopt} : DecodeJobPayload(payload);
  };
  const auto base64 = [&] { return kept ? base::base64::Encode(*kept) : payload; };
  if (type == "a4") {
    // Where the shell takes the document, the print system says nothing
    // of the job afterwards: a wait would be ignored, so it is refused.
    if (wait->count() > 0 && !b.a4_followed) {
      return Invalid(
          "invalid wait: an a4 printer's job cannot be followed (wait is for receipt printers); "
          "send the document without wait");
    }
    const std::string& queue = printer->destination->queue;
    const auto options = printers::ReadA4Options(params);
    if (!options) return Outcome::Fail(options.error());
    if (!options->empty()) {
      const auto caps = b.a4_capabilities
                            ? b.a4_capabilities(queue)
                            : base::Result<printers::A4Capabilities>(printers::A4Capabilities{});
      if (!caps) {
        return Outcome::Fail(base::Error::Wrap("the options of printer " + base::log::Quote(name) +
                                                   " cannot be checked",
                                               caps.error(), base::ErrorKind::kNotSupported));
      }
      if (auto refused = printers::CheckA4Options(*options, *caps, name)) {
        return Outcome::Fail(base::Error(refused->text(), base::ErrorKind::kNotSupported));
      }
      if (!b.a4_options_printed) {
        return Outcome::Fail(base::Error(
            "the options of printer " + base::log::Quote(name) +
                " cannot be printed on this system yet: the application registered to print PDF "
                "documents takes no job options; send the document without options",
            base::ErrorKind::kNotSupported));
      }
    }
    const JobPayload data = decoded();
    const std::string content = base64();
    job.payload = data.bytes;
    job.road = jobs::Road::kA4;
    job.destination = queue;
    job.options = printers::ToParams(*options);
    return PrintAndRecord(journal, job, answer_job, [&](printers::JobTrace& trace) {
      return b.a4(queue, content, *options, *wait, trace);
    });
  }
  const auto rendering = ParamRendering(params);
  if (!rendering) return Outcome::Fail(rendering.error());
  if (rendering->format != "raw" && type != "receipt" &&
      !(rendering->format == "pdf" && type == "label")) {
    return Outcome::Fail("invalid format: " + rendering->format +
                         " is for receipt printers (a label takes text: true)");
  }
  // A reprint's kept bytes are the printer's own already.
  if (type == "receipt" && rendering->format != "raw" && !kept) {
    // Rendered before the job is recorded: the record keeps the printer's
    // bytes, so that a reprint sends them again unchanged. A payload that
    // does not render is recorded as a failed job with its cause.
    const printers::Destination& dest = *printer->destination;
    job.road = RoadOf(dest);
    job.destination = DestinationText(dest);
    const bool text = rendering->format == "text";
    const JobPayload data = text ? JobPayload{payload, std::nullopt} : decoded();
    base::Result<std::string> rendered =
        data.fault ? base::Fail(*data.fault)
                   : Render(*rendering, ProfileOf(info), data.bytes, printer->name);
    if (!rendered) {
      job.payload = data.bytes;
      return PrintAndRecord(journal, job, answer_job,
                            [&](printers::JobTrace& trace) -> base::Result<std::string> {
                              return NothingSent(trace, rendered.error());
                            });
    }
    job.payload = *rendered;
    return PrintAndRecord(journal, job, answer_job, [&](printers::JobTrace& trace) {
      return b.receipt(dest, *rendered, *wait, trace);
    });
  }
  if (type == "receipt") {
    const printers::Destination& dest = *printer->destination;
    const JobPayload data = decoded();
    job.payload = data.bytes;
    job.road = RoadOf(dest);
    job.destination = DestinationText(dest);
    return PrintAndRecord(journal, job, answer_job,
                          [&](printers::JobTrace& trace) -> base::Result<std::string> {
                            if (data.fault) return NothingSent(trace, *data.fault);
                            return b.receipt(dest, data.bytes, *wait, trace);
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
      auto align = TextAlign(params);
      if (!align) return Outcome::Fail(align.error());
      std::string font = ParamStr(params, "font");
      if (font == kDefaultFontName) font.clear();
      if (!font.empty() && b.font_installed && !b.font_installed(font)) {
        return Invalid("unknown font " + base::log::Quote(font) +
                       ": install it with install_font, or leave font out for the built-in font");
      }
      const std::string& text = kept ? *kept : payload;
      job.payload = text;  // a text label's payload is its text
      job.options = {{"text", Value(true)}, {"align", Value(*align)}};
      if (!font.empty()) job.options.emplace("font", Value(font));
      return PrintAndRecord(journal, job, answer_job, [&](printers::JobTrace& trace) {
        return b.label_text(*model, text, *align, font, trace);
      });
    }
    if (rendering->format == "pdf") {
      // The record keeps the document and its pages, so that a reprint
      // renders the same labels again.
      const JobPayload data = decoded();
      job.payload = data.bytes;
      job.options = {{"format", Value("pdf")}};
      if (!rendering->pdf.pages.empty()) job.options.emplace("pages", Value(rendering->pdf.pages));
      return PrintAndRecord(journal, job, answer_job,
                            [&](printers::JobTrace& trace) -> base::Result<std::string> {
                              if (data.fault) return base::Fail(*data.fault);
                              auto labels = PdfLabels(data.bytes, rendering->pdf.pages);
                              if (!labels) return base::Fail(labels.error());
                              std::string said;
                              for (const std::string& png : *labels) {
                                auto out = b.label(*model, base::base64::Encode(png), trace);
                                if (!out) return out;
                                said += *out;
                              }
                              return said;
                            });
    }
    const JobPayload data = decoded();
    const std::string content = base64();
    job.payload = data.bytes;
    return PrintAndRecord(journal, job, answer_job, [&](printers::JobTrace& trace) {
      return b.label(*model, content, trace);
    });
  }
  return Outcome::Fail(
      base::Error("unsupported printer type: " + info.Type, base::ErrorKind::kNotSupported));
}

}  // namespace

Outcome Print(config::Store& store, const PrintBackends& b, jobs::Journal& journal,
              const Params& params, const std::string& payload,
              std::optional<std::int64_t> reprint_of) {
  const std::string name = ParamStr(params, "name");
  // Nothing to resolve for a job refused before its printer is looked at.
  if (name.empty()) return PrintOn(base::Fail("no printer"), b, journal, params, payload, {}, {});
  return PrintOn(Resolve(store, name), b, journal, params, payload, std::nullopt, reprint_of);
}

hub::CommandMeta PrintCommand(config::Store& store, PrintBackends b) {
  return PrintCommand(store, std::move(b), JournalFor(store));
}

hub::CommandMeta PrintCommand(config::Store& store, PrintBackends b, jobs::Journal& journal) {
  auto backends = std::make_shared<const PrintBackends>(std::move(b));
  hub::CommandMeta meta;
  meta.param_names = std::vector<std::string>{"name",        "payload", "text",   "align", "font",
                                              "wait",        "job_key", "format", "size",  "dither",
                                              "upscale",     "copies",  "sides",  "pages", "media",
                                              "orientation", "fit",     "color",  "tray"};
  meta.run = [&store, &journal, backends](const Params& params, const std::string& payload) {
    return Print(store, *backends, journal, params, payload);
  };
  // The printer is resolved here, once, and the job carries it to its
  // turn.
  meta.queue = [&store, &journal, backends](const Params& params) {
    std::string name = ParamStr(params, "name");
    auto printer = std::make_shared<const base::Result<ResolvedPrinter>>(Resolve(store, name));
    std::string key = PrinterQueueKey(*printer, name);
    return hub::JobQueue{
        std::move(key), std::move(name),
        [printer, &journal, backends](const Params& p, const std::string& payload) {
          return PrintOn(*printer, *backends, journal, p, payload, std::nullopt, std::nullopt);
        }};
  };
  // A reprint hands the kept bytes back: on the printer as first asked,
  // with a text label's options.
  meta.reprint =
      hub::Reprint{[&store](const hub::KeptJob& job) {
                     return hub::JobQueue{PrintQueueKey(store, job.printer), job.printer, {}};
                   },
                   [&store, &journal, backends](const hub::KeptJob& job, const Params& request) {
                     Params params = ReprintParams(job.options, request);
                     params["name"] = Value(job.printer);
                     return PrintOn(Resolve(store, job.printer), *backends, journal, params, "",
                                    job.bytes, job.id);
                   }};
  return meta;
}

std::string PrintQueueKey(const config::Store& store, const std::string& name) {
  return PrinterQueueKey(Resolve(store, name), name);
}

hub::CommandMeta PrinterCapabilitiesCommand(
    config::Store& store,
    std::function<base::Result<printers::A4Capabilities>(const std::string&)> capabilities) {
  hub::CommandMeta meta;
  meta.param_names = std::vector<std::string>{"name"};
  meta.run = [&store, capabilities = std::move(capabilities)](const Params& params,
                                                              const std::string&) {
    const std::string name = ParamStr(params, "name");
    if (name.empty()) return Missing("missing required parameter: name");
    auto printer = Resolve(store, name);
    if (!printer) return Outcome::Fail(printer.error());
    if (printer->type != "a4") {
      return Outcome::Fail(base::Error("printer " + base::log::Quote(name) + " is a " +
                                           printer->type +
                                           " printer: capabilities are known for a4 printers only",
                                       base::ErrorKind::kNotSupported));
    }
    const std::string& queue = printer->destination->queue;
    auto caps = capabilities(queue);
    if (!caps) {
      return Outcome::Fail(base::Error::Wrap("the capabilities of printer " +
                                                 base::log::Quote(name) + " cannot be read",
                                             caps.error()));
    }
    Value answer = printers::ToJson(*caps);
    answer.as_object().emplace("name", name);
    answer.as_object().emplace("queue", queue);
    return Outcome::Ok(std::move(answer));
  };
  return meta;
}

void RegisterPrint(hub::Hub& hub, config::Store& store) {
  hub.Register("print", PrintCommand(store, PrintBackends::Default()));
  hub.Register("printer_capabilities",
               PrinterCapabilitiesCommand(store, printers::QueryA4Capabilities));
  hub.Register("list_fonts", {std::nullopt, ListFonts});
  hub.Register("install_font", {std::vector<std::string>{"name", "payload"}, InstallFont});
  hub.Register("remove_font", {std::vector<std::string>{"name"}, RemoveFont});
}

}  // namespace commands
