// The print group: the print command and the font commands.
#include "commands/print.h"

#include "base/base64.h"
#include "base/log.h"
#include "commands/commands.h"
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
  // A name that is not a string reads as empty, so it is reported as missing.
  const std::string name = ParamStr(params, "name");
  if (name.empty()) return Missing("missing required parameter: name");
  if (payload.empty()) return Missing("missing required parameter: payload (base64 font data)");
  // Decoded before the font store is called, so malformed text installs nothing.
  auto data = base::base64::Decode(payload);
  if (!data) return Outcome::Fail(base::Error::Wrap("invalid base64 font data", data.error()));
  return Changed(fonts::Install(name, *data));
}

Outcome RemoveFont(const Params& params, const std::string&) {
  const std::string name = ParamStr(params, "name");
  if (name.empty()) return Missing("missing required parameter: name");
  // Removing a font that is not there also answers true, beside the store's error.
  return Changed(fonts::Remove(name));
}

}  // namespace

// Binds each back-end to the real printing function. PrintCommand takes the set as an argument, so
// tests can pass recording functions instead.
PrintBackends PrintBackends::Default() {
  PrintBackends b;
  b.a4 = [](const std::string& dest, const std::string& payload) {
    return printers::PrintA4(dest, payload);
  };
  b.receipt = [](const printers::Destination& dest, const std::string& payload,
                 std::chrono::seconds wait) { return printers::PrintEscpos(dest, payload, wait); };
  b.label = [](const std::string& model, const std::string& payload) {
    return printers::PrintBrotherQL(model, payload);
  };
  b.label_text = [](const std::string& model, const std::string& text, const std::string& align,
                    const std::string& font) {
    return printers::PrintBrotherQLText(model, text, align, font);
  };
  return b;
}

hub::CommandMeta PrintCommand(config::Store& store, PrintBackends b) {
  hub::CommandMeta meta;
  meta.Params = std::vector<std::string>{"name", "payload", "text", "align", "font", "wait"};
  // The closure owns the back-ends but holds the store by reference, so the store must outlive the
  // command's entry.
  meta.Fn = [&store, b = std::move(b)](const Params& params, const std::string& payload) {
    const std::string name = ParamStr(params, "name");
    if (name.empty()) return Missing("missing required parameter: name");
    if (payload.empty()) return Missing("missing required parameter: payload");
    // Read before the printer is looked up, so a malformed wait fails for every printer type. A
    // valid one is passed on for receipts, refused for a4 and has no effect on labels.
    const auto wait = ParamWait(params);
    if (!wait) return Outcome::Fail(wait.error());
    // One read of the settings serves the alias, the printer and its route.
    const auto cfg = store.Read();
    if (!cfg) {
      // Settings that cannot be read are reported as an unknown printer, with the same error kind
      // as a name that is not found.
      return Outcome::Fail(base::Error::Wrap("unknown printer " + base::log::Quote(name) +
                                                 ": the settings cannot be read",
                                             cfg.error(), base::ErrorKind::kNotFound));
    }
    auto printer = ResolvePrinter(*cfg, name);
    if (!printer) return Outcome::Fail(printer.error());
    const config::PrinterInfo& info = printer->info;
    const std::string& type = printer->type;
    if (type == "a4") {
      // The document is handed to the print system, which says nothing of
      // the job afterwards: a wait would be ignored, so it is refused.
      if (wait->count() > 0) {
        return Outcome::Fail(
            "invalid wait: an a4 printer's job cannot be followed (wait is for receipt printers); "
            "send the document without wait");
      }
      // ResolvePrinter fills in the destination for the types a4 and receipt only, so it may be
      // dereferenced in these two branches and not in the label one.
      return Printed(b.a4(printer->destination->queue, payload));
    }
    if (type == "receipt") return Printed(b.receipt(*printer->destination, payload, *wait));
    if (type == "label") {
      const auto model = LabelModel(info);
      if (!model) return Outcome::Fail(model.error());
      // The payload is now the text itself and goes on undecoded, even when it looks like base64.
      // Any value other than true or the string "true" in some letter case selects the image.
      if (ParamBool(params, "text")) {
        std::string align = ParamStr(params, "align");
        if (align.empty()) align = "center";
        return Printed(b.label_text(*model, payload, align, ParamStr(params, "font")));
      }
      return Printed(b.label(*model, payload));
    }
    // Shows the type as stored, while the comparisons above use its lower-case form.
    return Outcome::Fail("unsupported printer type: " + info.Type);
  };
  // Names the queue a job belongs to, from a read of the settings separate from the one made when
  // the job runs. The key comes from the resolved printer, so an alias and its printer share a
  // queue. If the settings cannot be read, the key falls back to the given name and the command
  // itself reports the failure.
  meta.Queue = [&store](const Params& params) {
    const std::string name = ParamStr(params, "name");
    const auto cfg = store.Read();
    return hub::JobQueue{cfg ? PrinterQueueKey(*cfg, name) : "printer " + name, name};
  };
  return meta;
}

// The print entry keeps a reference to store, so store must live as long as the hub may run or
// queue print jobs.
void RegisterPrint(hub::Hub& hub, config::Store& store) {
  hub.Register("print", PrintCommand(store, PrintBackends::Default()));
  hub.Register("list_fonts", {std::nullopt, ListFonts});
  hub.Register("install_font", {std::vector<std::string>{"name", "payload"}, InstallFont});
  hub.Register("remove_font", {std::vector<std::string>{"name"}, RemoveFont});
}

}  // namespace commands
