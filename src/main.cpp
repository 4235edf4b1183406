// The hub's entry point: options, identity, command set, then the window or
// the headless HTTP server.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/log_file.h"
#include "base/options.h"
#include "base/process.h"
#include "base/signals.h"
#include "base/strings.h"
#include "broker/status.h"
#ifdef HUB_HAS_BROKER
#include "broker/service.h"
#endif
#include "commands/commands.h"
#include "commands/jobs.h"
#include "config/config.h"
#include "config/credentials_hint.h"
#ifdef HUB_HAS_GUI
#include "gui/instance.h"
#include "gui/window.h"
#endif
#include "hub/hub.h"
#include "hub/version.h"
#include "raster/text.h"
#include "server/server.h"

namespace {

namespace log = base::log;

// Ends the process without running static destructors: commands may still
// be running on their own threads and must not find their globals gone.
[[noreturn]] void Exit(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

// The exit status of a headless start without credentials: 1; under
// systemd, which sets INVOCATION_ID for the processes of a unit, 78 (the
// status systemd calls CONFIG). A unit can then tell this fault, which no
// restart mends, from a passing one (RestartPreventExitStatus=78) instead of
// retrying it for ever.
int NoCredentialsStatus() {
  const char* invocation = std::getenv("INVOCATION_ID");
  return invocation != nullptr && *invocation != '\0' ? 78 : 1;
}

// The fleet connection as the headless mode and the window drive it: what
// starts it, what stops it, what shows it. Empty in a build without it.
struct FleetControl {
  std::function<void()> restart;
  std::function<void()> stop;
  std::function<void(std::chrono::milliseconds)> drain;
  std::function<broker::Status()> status;
  std::function<void(hub::Hub&)> register_commands;
};

// What a headless start without credentials says: which are missing, and
// where to set them; started by hand (a terminal), the variables or the
// window; without a terminal, where the platform's users set them.
std::string NoCredentialsText(const config::Credentials& creds, bool terminal) {
  std::vector<std::string> missing;
  if (creds.CompanySlug.empty()) missing.emplace_back("COMPANY_SLUG");
  if (creds.HubID.empty()) missing.emplace_back("HUB_ID");
  if (creds.HubToken.empty()) missing.emplace_back("HUB_TOKEN");
  std::string text = "Credentials not set: " + base::JoinAsSentence(missing) +
                     (missing.size() > 1 ? " are" : " is") + " missing. ";
  if (terminal) {
    return text +
           "Use environment variables (COMPANY_SLUG, HUB_ID, HUB_TOKEN) or run with --show-gui to "
           "configure.\n";
  }
  return text + std::string(config::CredentialsHintWithoutTerminal());
}

int RunHeadless(hub::Hub& hub, const FleetControl& fleet, const std::string& host,
                std::int64_t port) {
  config::Credentials creds = config::Default().GetCredentials();
  if (creds.CompanySlug.empty() || creds.HubID.empty() || creds.HubToken.empty()) {
    std::fputs(NoCredentialsText(creds, base::process::StdinIsTerminal()).c_str(), stderr);
    return NoCredentialsStatus();
  }
  std::string addr = server::NormalizeAddr(host, port);
  auto srv = server::Server::New(hub);

  // The first interrupt or terminate signal ends the process with status 0
  // once the jobs that have started are done and answered (at most
  // kShutdownGrace); a second one ends it at once.
  base::signals::NotifyShutdown([&srv, &fleet] {
    log::Info("Shutting down...");
    // The broker's jobs drain beside the HTTP ones, within the same grace.
    std::thread broker([&fleet] {
      if (fleet.drain) fleet.drain(server::kShutdownGrace);
    });
    (void)srv->Drain(server::kShutdownGrace);
    broker.join();
    Exit(0);
  });
  // Beside the HTTP server, when a broker is configured.
  if (fleet.restart) fleet.restart();

  // ListenAndServe logs "Starting server" once more, so a headless start
  // shows the line twice. Both are kept on purpose: this one is the entry
  // point's own record, written before the server exists; the server's is
  // written on every start, the window's too. Scripts and tests that wait
  // for the line find it either way, and what operators have learnt to
  // read stays as it was.
  log::Info("Starting server", {{"addr", addr}});
  base::Status st = srv->ListenAndServe(addr);
  if (!st && server::IsServerClosed(st.error())) {
    // The signal task is ending the process; let it finish.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  log::Error("Server failed", {{"error", st ? std::string("server stopped") : st.error().text()}});
  if (!st) {
    std::string text = server::ListenFailureText(addr, st.error());
    if (server::IsAddressInUse(st.error()))
      text += " Stop the other one, or start this hub with another -port.";
    std::fputs((text + "\n").c_str(), stderr);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  log::SetUpStderr();
  base::signals::IgnoreBrokenPipes();
  base::OptionSet opts("hub");
  std::string* host = opts.String("host", "0.0.0.0", "IP address to bind");
  std::int64_t* port = opts.Int("port", 5000, "Port to listen on");
  bool* show_gui = opts.Bool("show-gui", true, "Show the GUI window");
  bool* version = opts.Bool("version", false, "Print the version and exit");
  opts.ParseOrExit(argc, argv);
  if (*version) {
    std::printf("hub %.*s (%.*s)\n", static_cast<int>(hub::Version().size()), hub::Version().data(),
                static_cast<int>(hub::Platform().size()), hub::Platform().data());
    Exit(0);
  }
  // The log file goes beside standard error or the window's log view; it
  // outlives both.
  if (log::KeepsLogFile(*show_gui)) log::SetFileSink(log::OpenLogFile());

  config::Store& store = config::Default();
  // Before the journal is read: one hub at a time owns the state.
  if (auto held = commands::HoldStateLock(store); !held) {
#ifdef HUB_HAS_GUI
    // A second launch of the window: the first one holds the lock, and
    // shows its window instead.
    if (*show_gui && !gui::SessionClaim::Take().First()) {
      const bool shown = gui::BringClaimHolderToFront();
      log::Info("Hub already running in this session", {{"window_shown", shown}});
      Exit(0);
    }
#endif
    log::Error("Hub not started", {{"error", held.error()}});
    Exit(1);
  }
  // The text road's libraries load beside the start rather than before it
  // (so the server accepts sooner) or on the first text receipt (so that
  // one is not slower). The thread ends on its own; Exit never waits for it.
  std::thread(raster::PreloadText).detach();
  hub::Hub hub(store.GetCompanySlug(), store.GetHubID());
  commands::RegisterAll(hub);
  FleetControl fleet;
#ifdef HUB_HAS_BROKER
  // Lives as long as the process (Exit skips destructors).
  auto* service = new broker::Service(hub, store);
  fleet.restart = [service] { service->Restart(); };
  fleet.stop = [service] { service->Stop(); };
  fleet.drain = [service](std::chrono::milliseconds grace) { service->Drain(grace); };
  fleet.status = [service] { return service->GetStatus(); };
  fleet.register_commands = [service](hub::Hub& h) { broker::RegisterCommands(h, *service); };
  fleet.register_commands(hub);
#endif

#ifdef HUB_HAS_GUI
  if (*show_gui) {
    Exit(gui::Run(hub, *host, *port,
                  gui::Fleet{fleet.status, fleet.restart, fleet.register_commands}));
  }
#else
  if (*show_gui) {
    std::fputs("This build of the hub has no window; run it with -show-gui=false.\n", stderr);
    Exit(1);
  }
#endif
  Exit(RunHeadless(hub, fleet, *host, *port));
}
