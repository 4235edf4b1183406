// The hub of the raster road's end-to-end tests: the real `hub` started
// headless with a receipt printer "till" and a 72 mm ZPL printer "zebra",
// each a loopback stand-in, and a Brother QL-800 "labels".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/json.h"
#include "support/fake_printer.h"
#include "support/headless_hub.h"
#include "support/http_client.h"
#include "support/hub_process.h"
#include "support/temp_dir.h"

namespace testsupport {

struct ReceiptPrintersHub {
  // Starts binary with env besides the home directory: "" once it listens
  // and zebra speaks ZPL, otherwise what went wrong.
  std::string StartHub(const std::string& binary, std::map<std::string, std::string> env = {}) {
    const auto socket = [](const char* name, const FakePrinter& p) {
      return "\"" + std::string(name) + R"(":{"ip":"127.0.0.1","port":)" +
             std::to_string(p.port()) + "}";
    };
    hub = StartHeadlessHub(
        binary, home.path(),
        R"("active_printers":{"till":{"type":"receipt"},"zebra":{"type":"receipt"},"labels":{"type":"label","model":"Brother|QL-800"}},)"
        R"("socket_printers":{)" +
            socket("till", till) + "," + socket("zebra", zebra) + "}",
        std::move(env), &port);
    if (!hub->WaitListening(port)) return "the hub does not listen: " + hub->Stderr();
    auto zpl = Call("set_printer_profile", {{"name", base::json::Value("zebra")},
                                            {"language", base::json::Value("zpl")},
                                            {"width_mm", base::json::Value(std::int64_t{72})}});
    if (!zpl) return zpl.error().text();
    return zpl->error;
  }

  base::Result<CommandAnswer> Call(const std::string& command, const base::json::Object& params,
                                   const std::string& payload = "") {
    return CallCommand(port, "tok", command, params, payload);
  }

  TempDir home;
  FakePrinter till, zebra;
  std::uint16_t port = 0;
  std::unique_ptr<HubProcess> hub;
};

}  // namespace testsupport
