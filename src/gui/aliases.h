// The Aliases tab as plain state and actions: the aliases of the store with
// their printers, the add row, the edit dialog and the delete confirmation.
// Every change is written to the store at once and the list is read back
// from it. UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "gui/dialogs.h"
#include "gui/printerquery.h"

namespace gui {

struct AliasLine {
  std::string alias;
  std::string printer;
  friend bool operator==(const AliasLine&, const AliasLine&) = default;
};

class AliasesTab {
 public:
  // systemPrinters gives the names of the last printer discovery. With
  // freshNames, the edit dialog asks it for the system printers each time
  // it opens (it must outlive the tab); without, it takes systemPrinters.
  AliasesTab(config::Store& store, Dialogs& dialogs,
             std::function<std::vector<std::string>()> systemPrinters,
             PrinterQuery* freshNames = nullptr);

  std::vector<AliasLine> lines;  // empty: the hint is shown instead

  // The add row.
  std::string aliasNameEntry;
  std::string aliasPrinterChoice;  // "" while the placeholder shows
  std::vector<std::string> printerOptions;

  // Rebuilds `lines` from the store.
  void RefreshAliases();
  // The names offered for an alias: the system printers in discovery order,
  // then the socket, SMB and active printers of the store, each name once
  // at its first place.
  std::vector<std::string> AllKnownPrinterNames() const;
  // The same, with these system printers.
  std::vector<std::string> KnownNames(const std::vector<std::string>& system) const;
  // printerOptions from AllKnownPrinterNames().
  void ResetOptions();

  // "Add Alias".
  void Add();
  // An alias line's delete button: asks "Remove alias %q?" first.
  void Delete(const std::string& alias);
  // An alias line's edit button. With freshNames the dialog opens at once
  // with the last known names, its printer choice marked as loading, and
  // takes the fresh names when they arrive (or the store's alone when the
  // query fails or times out).
  void ShowEditAliasDialog(const std::string& oldAlias, const std::string& oldPrinter);

 private:
  config::Store& store_;
  Dialogs& dialogs_;
  std::function<std::vector<std::string>()> system_printers_;
  PrinterQuery* fresh_names_;
};

}  // namespace gui
