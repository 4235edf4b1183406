/*
 * Carries what is typed in the Settings tab into the server control, the config store and the hub.
 * The entry strings stay as typed; each action trims or parses them anew when pressed. Starting
 * and stopping end with UpdateBtnState, since the button flags change only there. Questions and
 * credential forms finish later in a callback, so the objects those callbacks refer to must
 * outlive the open dialog.
 */
#include "gui/settings.h"

#include <limits>

namespace gui {

std::optional<std::int64_t> ParseInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate as a negative number so that the 64-bit minimum fits.
  std::int64_t v = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    // Checks before multiplying, as signed overflow is undefined. Division truncates towards zero,
    // which gives the smallest v that still fits: with d = 8 the bound is -922337203685477580, so
    // that v is taken; with d = 9 it is -922337203685477579 and the same v is refused.
    if (v < (kMin + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!negative) {
    // The minimum has no positive counterpart: 9223372036854775808 gets through the loop and is
    // refused here.
    if (v == kMin) return std::nullopt;
    v = -v;
  }
  return v;
}

// Reads the parameter server, not server_: the entries are declared first and so are initialised
// before that reference is bound.
SettingsTab::SettingsTab(ServerControl& server, hub::Hub& h, config::Store& store, Dialogs& dialogs)
    : hostEntry(server.currentHost),
      portEntry(std::to_string(server.currentPort)),
      server_(server),
      h_(h),
      store_(store),
      dialogs_(dialogs) {
  UpdateBtnState();
  // The field shows what the file holds, while NoteOrigins tells what applies; the two can differ.
  // A failed read leaves the field empty.
  if (auto cfg = store_.Read()) {
    for (const std::string& o : cfg->AllowedOrigins)
      originsEntry += (originsEntry.empty() ? "" : ", ") + o;
  }
  NoteOrigins();
}

void SettingsTab::NoteOrigins() {
  const std::vector<std::string> now = store_.GetAllowedOrigins();
  originsNote = now.empty() ? "Browsers are refused: no origin is allowed."
                            : "Browsers may call the hub from " + base::JoinAsSentence(now) + ".";
  const auto cfg = store_.Read();
  if (cfg && cfg->AllowedOrigins != now)
    originsNote += " HUB_ALLOWED_ORIGINS is set and overrides what is saved here.";
}

void SettingsTab::SaveOrigins() {
  auto origins = config::ParseOrigins(originsEntry);
  if (!origins) {
    dialogs_.ShowError(origins.error().text());
    return;
  }
  // Reached only when the whole entry parsed, so a refused one leaves the stored list as it was.
  if (auto st = store_.SetAllowedOrigins(*origins); !st) {
    dialogs_.ShowError(st.error().text());
    return;
  }
  NoteOrigins();
}

void SettingsTab::UpdateBtnState() {
  bool running = server_.Running();
  startEnabled = !running;
  stopEnabled = running;
}

void SettingsTab::OnStart() {
  server_.currentHost = std::string(TrimSpace(hostEntry));
  if (auto port = ParseInt(TrimSpace(portEntry))) server_.currentPort = *port;
  server_.StartServer();
  UpdateBtnState();
}

void SettingsTab::OnStop() {
  // Counted once, at the press; a confirmed question stops the server whatever the count is by
  // then.
  const std::size_t waiting = jobsWaiting ? jobsWaiting() : 0;
  auto stop = [this] {
    server_.StopServer();
    UpdateBtnState();
  };
  if (waiting == 0) {
    stop();
    return;
  }
  const std::string jobs = waiting == 1 ? "1 print job is"
                                        : std::to_string(waiting) + " print jobs are";
  dialogs_.ShowConfirm("Stop Server",
                       jobs + " waiting for a printer. Stopping the server drops " +
                           (waiting == 1 ? "it" : "them") + ". Stop the server?",
                       stop);
}

void SettingsTab::ApplyAndRestart() {
  std::string newHost(TrimSpace(hostEntry));
  std::optional<std::int64_t> newPort = ParseInt(TrimSpace(portEntry));
  if (newHost.empty() || !newPort || *newPort < 1 || *newPort > 65535) {
    dialogs_.ShowError("valid IP and port (1-65535) required");
    return;
  }
  // Comes after the checks, so bad fields do not interrupt a running server, and before the new
  // binding is written, so the server stops while the old host and port are still in place.
  if (server_.Running()) server_.StopServer();
  server_.currentHost = newHost;
  server_.currentPort = *newPort;
  server_.StartServer();
  UpdateBtnState();
}

void SettingsTab::OnUpdateCredentials() {
  ShowUpdateCredentialsDialog(dialogs_, store_, h_, credentialsSaved);
}

namespace {

Dialog CredentialsForm(config::Store& store, std::string title, bool placeholders) {
  config::Credentials c = store.GetCredentials();
  Dialog d;
  d.kind = Dialog::Kind::kCredentials;
  d.title = std::move(title);
  // Saving writes the file, but a credential set in the environment keeps
  // overriding it: say so before the operator saves.
  const std::vector<std::string> env = store.CredentialsFromEnvironment();
  if (!env.empty()) {
    d.message = "Environment variables override the settings file: " + base::JoinAsSentence(env) +
                (env.size() == 1 ? " is" : " are") + " set, so what you save here for " +
                (env.size() == 1 ? "it" : "them") + " takes effect only once " +
                (env.size() == 1 ? "it is" : "they are") + " removed.";
  }
  d.slug = std::move(c.CompanySlug);
  d.hubID = std::move(c.HubID);
  d.token = std::move(c.HubToken);
  d.placeholders = placeholders;
  return d;
}

bool AnyEmpty(const Dialog& d) { return d.slug.empty() || d.hubID.empty() || d.token.empty(); }

}  // namespace

void EnsureCredentials(Dialogs& dialogs, config::Store& store,
                       std::function<void(bool ok)> callback) {
  Dialog d = CredentialsForm(store, "Credentials Required", true);
  // Every path calls back once; on an error that waits until the error dialog is closed.
  d.outcome = [&dialogs, &store, callback](bool confirmed, const Dialog& form) {
    if (!confirmed) {
      callback(false);
      return;
    }
    if (AnyEmpty(form)) {
      dialogs.ShowError("all fields are required", [callback] { callback(false); });
      return;
    }
    base::Status st = store.SetCredentials(form.slug, form.hubID, form.token);
    if (!st) {
      dialogs.ShowError(st.error().text(), [callback] { callback(false); });
      return;
    }
    callback(true);
  };
  dialogs.Show(std::move(d));
}

void ShowUpdateCredentialsDialog(Dialogs& dialogs, config::Store& store, hub::Hub& h,
                                 std::function<void()> saved) {
  Dialog d = CredentialsForm(store, "Update Credentials", false);
  d.outcome = [&dialogs, &store, &h, saved](bool confirmed, const Dialog& form) {
    if (!confirmed) return;
    if (AnyEmpty(form)) {
      dialogs.ShowError("all fields are required");
      return;
    }
    base::Status st = store.SetCredentials(form.slug, form.hubID, form.token);
    // Runs before st is looked at, so the hub takes the new identity even when the file could not
    // be written; saved is called only on success.
    h.SetIdentity(form.slug, form.hubID);
    if (!st) {
      dialogs.ShowError(st.error().text());
    } else {
      dialogs.ShowInformation("Saved", "Credentials updated");
      if (saved) saved();
    }
  };
  dialogs.Show(std::move(d));
}

}  // namespace gui
