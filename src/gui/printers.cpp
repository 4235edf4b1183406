/*
 * Merges the system printers found by the query with the store's socket and SMB printers into one
 * list of rows, and writes the ticked rows back as the active printers. A refresh is answered
 * later: the answer replaces the system names and the note, then the rows are rebuilt. Adding or
 * deleting a printer changes the store first and rebuilds as well. Ticks and types edited in the
 * rows reach the store only through Save, and a rebuild before that discards them.
 */
#include "gui/printers.h"

#include "gui/settings.h"

namespace gui {

namespace {

// Both notes must stay non-empty: Save takes a non-empty queryNote to mean that the system rows
// are missing.
constexpr const char* kQueryFailed =
    "The system printers could not be listed (the printer query failed).";
constexpr const char* kQueryTimedOut =
    "The printer query did not answer in time; system printers are not listed. "
    "Refresh tries again.";

// A non-empty Dev wins over the network fields. Without it, IP "host" and Port 9100 give "socket
// host:9100".
std::string SocketTag(const config::SocketPrinterInfo& p) {
  if (!p.Dev.empty()) return "socket " + p.Dev;
  return "socket " + p.IP + ":" + std::to_string(p.Port);
}

}  // namespace

// Returns nothing when the name or IP is empty after trimming or the port does not parse, so a
// caller holding a value needs no further test for blanks.
std::optional<SocketInput> CheckSocketInput(const std::string& name, const std::string& ip,
                                            const std::string& port) {
  SocketInput in{std::string(TrimSpace(name)), std::string(TrimSpace(ip)), 0};
  std::optional<std::int64_t> p = ParseInt(TrimSpace(port));
  if (in.name.empty() || in.ip.empty() || !p) return std::nullopt;
  in.port = *p;
  return in;
}

bool CheckSMBInput(const std::string& name, const std::string& server, const std::string& share) {
  return !name.empty() && !server.empty() && !share.empty();
}

// Only references are kept, so the store, the dialogs and the query must outlive the tab.
PrintersTab::PrintersTab(config::Store& store, Dialogs& dialogs, PrinterQuery& query)
    : store_(store), dialogs_(dialogs), query_(query) {}

// Returns at once and leaves the old rows in place until the answer comes. The callback captures
// this, so the tab must still exist then.
void PrintersTab::RefreshPrinters() {
  query_.Request([this](const PrinterQuery::Answer& a) { apply(a); });
}

void PrintersTab::apply(const PrinterQuery::Answer& a) {
  // A failed or timed-out answer carries no names, so the system rows disappear while socket and
  // SMB rows remain.
  systemPrinters = a.names;
  switch (a.status) {
    case PrinterQuery::Answer::Status::kListed: queryNote.clear(); break;
    case PrinterQuery::Answer::Status::kFailed: queryNote = kQueryFailed; break;
    case PrinterQuery::Answer::Status::kTimedOut: queryNote = kQueryTimedOut; break;
  }
  Rebuild();
  // A copy: the hook may replace itself.
  if (auto hook = onSystemPrinters) hook();
}

// Rows come in a fixed order: system, socket, SMB. A name present in two sources gets a row from
// each.
void PrintersTab::Rebuild() {
  rows.clear();
  // An unreadable file reads as empty maps: no socket or SMB rows, nothing ticked.
  const config::ActivePrinterMap active =
      store_.GetActivePrinters().value_or(config::ActivePrinterMap{});
  const auto sockets = store_.GetSocketPrinters().value_or(config::SocketPrinterMap{});
  const auto smbs = store_.GetSMBPrinters().value_or(config::SMBPrinterMap{});
  for (const std::string& name : systemPrinters) {
    AddRow({name, false, "", PrinterRow::Source::kSystem, "system", false}, active);
  }
  for (const auto& [name, p] : sockets) {
    AddRow({name, false, "", PrinterRow::Source::kSocket, SocketTag(p), false}, active);
  }
  for (const auto& [name, p] : smbs) {
    AddRow({name, false, "", PrinterRow::Source::kSMB, "smb //" + p.Server + "/" + p.Share, false},
           active);
  }
}

// Overwrites active, checked and ptype from the stored active printers. The lookup goes by name
// alone, so rows of different sources that share a name start out ticked alike.
void PrintersTab::AddRow(PrinterRow row, const config::ActivePrinterMap& active) {
  auto it = active.find(row.name);
  row.active = it != active.end();
  row.checked = row.active;
  // A stored type is shown as stored, whatever its letter case.
  row.ptype = row.active && !it->second.Type.empty() ? it->second.Type : "A4";
  rows.push_back(std::move(row));
}

// An index past the end is ignored, as in SetType and DeleteRow, so an index from before a rebuild
// cannot reach outside the rows.
void PrintersTab::SetChecked(std::size_t idx, bool checked) {
  if (idx < rows.size()) rows[idx].checked = checked;
}

void PrintersTab::SetType(std::size_t idx, const std::string& ptype) {
  if (idx < rows.size()) rows[idx].ptype = ptype;
}

// Maps each ticked name to its type; if two ticked rows share a name, the later row's type wins.
std::map<std::string, std::string> PrintersTab::Selection() const {
  std::map<std::string, std::string> sel;
  for (const PrinterRow& r : rows) {
    if (r.checked) sel[r.name] = r.ptype;
  }
  return sel;
}

void PrintersTab::Save() {
  // While the query runs the rows are about to be replaced; the button is
  // off then.
  if (Querying()) return;
  std::map<std::string, std::string> selection = Selection();
  if (!queryNote.empty()) {
    // The system printers could not be listed, so their rows are missing
    // and nobody could untick them: keep the active printers that have no
    // row as they are, rather than dropping them for a print system that
    // was slow or down for a moment.
    const auto active = store_.GetActivePrinters().value_or(config::ActivePrinterMap{});
    for (const auto& [name, info] : active) {
      bool shown = false;
      for (const PrinterRow& r : rows) shown = shown || r.name == name;
      // With A and S active but only S having a row, and that one unticked, the selection starts
      // empty and gains A alone: S was visibly unticked, A could not be.
      if (!shown) selection.emplace(name, info.Type);
    }
  }
  // On failure the rows keep their edits, so the user can press Save again.
  if (base::Status st = store_.UpdateActivePrinters(selection); !st) {
    dialogs_.ShowError(st.error().text());
    return;
  }
  dialogs_.ShowInformation("Saved", "Active printers updated.");
}

void PrintersTab::DeleteRow(std::size_t idx) {
  if (idx >= rows.size()) return;
  // Refers into rows, which Rebuild clears, so r must not be used after that call.
  const PrinterRow& r = rows[idx];
  // The store's result is not examined: the rebuild shows what it holds.
  if (r.source == PrinterRow::Source::kSocket) {
    (void)store_.RemoveSocketPrinter(r.name);
  } else if (r.source == PrinterRow::Source::kSMB) {
    (void)store_.RemoveSMBPrinter(r.name);
  } else {
    // System printers are not entries in the store, so there is nothing to remove or rebuild.
    return;
  }
  Rebuild();
}

void PrintersTab::ShowAddSocketDialog() {
  auto add = [this](bool confirmed, const Dialog& form) {
    if (!confirmed) return;
    // The field names must match the labels passed to ShowForm below.
    auto in = CheckSocketInput(form.Field("Name"), form.Field("IP"), form.Field("Port"));
    if (!in) {
      dialogs_.ShowError("name, IP, and valid port required");
      return;
    }
    (void)store_.AddSocketPrinter(in->name, in->ip, in->port, "");
    Rebuild();
  };
  dialogs_.ShowForm("Add Socket Printer", "Add", 420, 240,
                    {{"Name", "Printer Name"}, {"IP", "IP Address"}, {"Port", "9100"}}, add);
}

void PrintersTab::ShowAddSMBDialog() {
  auto add = [this](bool confirmed, const Dialog& form) {
    if (!confirmed) return;
    const std::string &name = form.Field("Name"), &server = form.Field("Server"),
                      &share = form.Field("Share");
    // User and password are left out of the check because they are optional.
    if (!CheckSMBInput(name, server, share)) {
      dialogs_.ShowError("name, server, and share required");
      return;
    }
    (void)store_.AddSMBPrinter(name, server, share, form.Field("User"), form.Field("Password"));
    Rebuild();
  };
  dialogs_.ShowForm("Add SMB Printer", "Add", 440, 320,
                    {{"Name", "Printer Name"},
                     {"Server", "Server hostname or IP"},
                     {"Share", "Share name"},
                     {"User", "(optional)"},
                     {"Password", "(optional)", "", true}},
                    add);
}

}  // namespace gui
