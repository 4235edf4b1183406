// The Printers tab as plain state and actions: one row per printer that the
// hub can reach (the system's printers, then the socket and SMB printers of
// the configuration file), each with its tick box and type choice; Save
// writes the ticked rows as the active printers. The drawing code shows
// `rows` and calls the actions.
//
// UI thread only, so the rows need no lock: the system printers arrive
// through PrinterQuery's answer, which runs on the UI thread as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "gui/dialogs.h"
#include "gui/printerquery.h"

namespace gui {

// The options of a row's type choice, stored exactly as shown.
inline const std::vector<std::string> kPrinterTypes = {"A4", "Label", "Receipt"};

struct PrinterRow {
  enum class Source { kSystem, kSocket, kSMB };
  std::string name;
  bool checked = false;
  std::string ptype;
  // What the line shows, fixed when the row is built.
  Source source = Source::kSystem;
  std::string tag;      // "system", "socket <device or IP:port>", "smb //server/share"
  bool active = false;  // the name is shown bold
};

// The socket dialog's entries, checked: the name and the IP trimmed, the
// port a signed 64-bit decimal (its range is not checked). nullopt when the
// name or IP is empty or the port does not read; an empty port is refused.
struct SocketInput {
  std::string name, ip;
  std::int64_t port = 0;
};
std::optional<SocketInput> CheckSocketInput(const std::string& name, const std::string& ip,
                                            const std::string& port);
// The SMB dialog's entries are taken as typed: true when the name, server
// and share are not empty (a name of spaces is kept).
bool CheckSMBInput(const std::string& name, const std::string& server, const std::string& share);

class PrintersTab {
 public:
  PrintersTab(config::Store& store, Dialogs& dialogs, PrinterQuery& query);

  std::vector<PrinterRow> rows;  // in the order of the lines; an index is fixed per rebuild
  // The names of the last answered discovery, in its order.
  std::vector<std::string> systemPrinters;
  // Why the system printers are missing from the list, or "" when listed.
  std::string queryNote;
  // Runs after each discovery answer has been applied (the aliases tab
  // takes its first printer choices from it).
  std::function<void()> onSystemPrinters;

  // The printer query is running; the rows are then those of the previous
  // rebuild and are shown without taking changes, and Save is off.
  bool Querying() const { return query_.Pending(); }

  // Refresh: asks for the system printers and rebuilds the rows when they
  // arrive (or the query fails or times out: then without system rows).
  void RefreshPrinters();
  // Rebuilds the rows at once from the last discovered names and the store;
  // unsaved ticks and types are dropped.
  void Rebuild();

  // The change handlers of a row's tick box and type choice.
  void SetChecked(std::size_t idx, bool checked);
  void SetType(std::size_t idx, const std::string& ptype);

  // The ticked rows as name -> type; a later row replaces an earlier one
  // with the same name.
  std::map<std::string, std::string> Selection() const;
  // Writes Selection() as the active printers; "Saved" or the store's error.
  // When the system printers could not be listed (queryNote set), active
  // printers that have no row keep their entries.
  void Save();
  // The delete button of a socket or SMB row: removes it from the store at
  // once, without asking, and rebuilds.
  void DeleteRow(std::size_t idx);

  void ShowAddSocketDialog();
  void ShowAddSMBDialog();

 private:
  void apply(const PrinterQuery::Answer& a);
  void AddRow(PrinterRow row, const config::ActivePrinterMap& active);

  config::Store& store_;
  Dialogs& dialogs_;
  PrinterQuery& query_;
};

}  // namespace gui
