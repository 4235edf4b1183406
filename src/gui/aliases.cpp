/*
 * Keeps the Aliases tab in step with the store: each change goes to the store first, then
 * RefreshAliases rebuilds the lines from it. Deleting and editing finish later, in callbacks that
 * capture the tab, so it must still exist when they run. KnownNames supplies the printer choices,
 * from the last discovery or from a fresh query.
 */
#include "gui/aliases.h"

#include <set>

#include "base/log.h"
#include "gui/settings.h"

namespace gui {

AliasesTab::AliasesTab(config::Store& store, Dialogs& dialogs,
                       std::function<std::vector<std::string>()> systemPrinters,
                       PrinterQuery* freshNames)
    : store_(store),
      dialogs_(dialogs),
      system_printers_(std::move(systemPrinters)),
      fresh_names_(freshNames) {}

void AliasesTab::RefreshAliases() {
  lines.clear();
  // A failed read counts as an empty map, so the list is then shown empty.
  for (const auto& [alias, printer] : store_.GetPrinterAliases().value_or(config::AliasMap{})) {
    lines.push_back({alias, printer});
  }
}

std::vector<std::string> AliasesTab::AllKnownPrinterNames() const {
  return KnownNames(system_printers_ ? system_printers_() : std::vector<std::string>{});
}

std::vector<std::string> AliasesTab::KnownNames(const std::vector<std::string>& system) const {
  std::vector<std::string> names;
  std::set<std::string> seen;
  // The set catches repeats while the vector keeps the order: system names A, B followed by socket
  // names B, C give A, B, C.
  auto take = [&](const std::string& n) {
    if (seen.insert(n).second) names.push_back(n);
  };
  for (const std::string& n : system) take(n);
  for (const auto& [n, _] : store_.GetSocketPrinters().value_or(config::SocketPrinterMap{}))
    take(n);
  for (const auto& [n, _] : store_.GetSMBPrinters().value_or(config::SMBPrinterMap{})) take(n);
  for (const auto& [n, _] : store_.GetActivePrinters().value_or(config::ActivePrinterMap{}))
    take(n);
  return names;
}

void AliasesTab::ResetOptions() { printerOptions = AllKnownPrinterNames(); }

void AliasesTab::Add() {
  std::string alias(TrimSpace(aliasNameEntry));
  // Returning before the fields are cleared keeps what the user has entered.
  if (alias.empty() || aliasPrinterChoice.empty()) {
    dialogs_.ShowError("enter an alias name and select a printer");
    return;
  }
  // The store's result is not examined: the rebuild shows what it holds.
  (void)store_.SetPrinterAlias(alias, aliasPrinterChoice);
  aliasNameEntry.clear();
  aliasPrinterChoice.clear();
  ResetOptions();
  RefreshAliases();
}

void AliasesTab::Delete(const std::string& alias) {
  // The alias is captured by value because the answer comes after this call, when the caller's
  // string may be gone.
  dialogs_.ShowConfirm("Delete Alias", "Remove alias " + base::log::Quote(alias) + "?",
                       [this, alias] {
                         (void)store_.RemovePrinterAlias(alias);
                         RefreshAliases();
                       });
}

void AliasesTab::ShowEditAliasDialog(const std::string& oldAlias, const std::string& oldPrinter) {
  auto save = [this, oldAlias](bool confirmed, const Dialog& form) {
    if (!confirmed) return;
    std::string alias(TrimSpace(form.Field("Alias")));
    const std::string& target = form.Field("Printer");
    if (alias.empty() || target.empty()) {
      dialogs_.ShowError("alias and printer required");
      return;
    }
    // The alias name is the key, so a rename has to remove the old entry or both would remain.
    // With the name unchanged, the entry is only given its new printer.
    if (alias != oldAlias) (void)store_.RemovePrinterAlias(oldAlias);
    (void)store_.SetPrinterAlias(alias, target);
    RefreshAliases();
  };
  // The current printer is shown as stored, even when no source lists it.
  FormField printer{"Printer", "(Select one)", oldPrinter};
  printer.choice = true;
  printer.options = AllKnownPrinterNames();
  printer.loading = fresh_names_ != nullptr;
  const int serial = dialogs_.ShowForm("Edit Alias", "Save", 420, 200,
                                       {{"Alias", "", oldAlias}, std::move(printer)}, save);
  if (!fresh_names_) return;
  // The serial is kept instead of a pointer, since the dialog may be closed before the answer
  // comes.
  fresh_names_->Request([this, serial](const PrinterQuery::Answer& a) {
    Dialog* d = dialogs_.Find(serial);
    if (!d) return;  // closed before the names came
    // Only the options and the loading mark change, so a choice or text already entered in the
    // open dialog stays.
    for (FormField& f : d->fields) {
      if (!f.choice) continue;
      f.options = KnownNames(a.names);
      f.loading = false;
    }
  });
}

}  // namespace gui
