#include "commands/scan.h"

#include "base/base64.h"
#include "commands/commands.h"
#include "commands/params.h"

namespace commands {

hub::CommandMeta ScanCommand(ScanRunner run) {
  hub::CommandMeta meta;
  meta.param_names = std::vector<std::string>{"device", "fmt"};
  meta.run = [run = std::move(run)](const hub::Params& params, const std::string&) {
    const std::string device = ParamStr(params, "device");
    std::string format = ParamStr(params, "fmt");
    if (format.empty()) format = "png";
    // Each setting is one argument of its own: a value with spaces or a
    // leading dash stays a value.
    std::vector<std::string> args{"--format=" + format};
    if (!device.empty()) args.push_back("--device=" + device);
    auto ran = run(ScannerProgram(), args);
    if (!ran)
      return hub::Outcome::Fail(
          base::Error::Wrap("scanimage command not found or failed", ran.error()));
    if (!ran->ok()) {
      // SANE's word for a scanner another program is using: worth another
      // try later, unlike any other failure.
      const bool held = ran->err.find(": Device busy") != std::string::npos;
      return hub::Outcome{base::json::Value(ran->err),
                          base::Error("scanning failed",
                                      held ? base::ErrorKind::kBusy : base::ErrorKind::kOther)};
    }
    return hub::Outcome::Ok(base::base64::Encode(ran->out));
  };
  return meta;
}

void RegisterScan(hub::Hub& hub) {
  hub.Register("scan",
               ScanCommand([](const std::string& program, const std::vector<std::string>& args) {
                 // Kept apart because out is encoded whole as the image: a warning mixed into it
                 // would damage the bytes.
                 return base::process::Run(program, args, base::process::Capture::kSeparate);
               }));
}

}  // namespace commands
