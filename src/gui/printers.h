// The Printers tab as plain state and actions: one row per printer that the
// hub prints on (the system's printers, the socket and SMB printers of the
// configuration file, then every other active printer), each with its tick
// box and type choice; Save writes the ticked rows as the active printers,
// by the rules set_printer_type keeps. Each active row offers a test print
// and a status check. The drawing code shows `rows` and calls the actions.
//
// UI thread only, so the rows need no lock: the system printers arrive
// through PrinterQuery's answer, and a test print's or a status check's
// answer through the UiQueue, both on the UI thread as well. The test
// print and the check run on detached threads of their own (neither can
// be interrupted); their answers are dropped once the tab has gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "commands/profile.h"
#include "config/config.h"
#include "gui/dialogs.h"
#include "gui/jobs.h"
#include "gui/printerquery.h"
#include "gui/uiqueue.h"
#include "printers/status.h"
#include "raster/raster.h"

namespace gui {

// The options of a row's type choice as shown; stored in lower case, as
// the commands store them.
inline const std::vector<std::string> kPrinterTypes = {"A4", "Label", "Receipt"};
// A socket or SMB printer takes raw bytes: it cannot print an A4 document.
inline const std::vector<std::string> kRawPrinterTypes = {"Label", "Receipt"};

// A stored type as the choice shows it: "a4", "label" and "receipt" in any
// letter case as their option; another text as stored.
std::string ShownType(const std::string& stored);
// A shown type as stored: an option in lower case; another text as it is.
std::string StoredType(const std::string& shown);

// A receipt printer's paper as its row offers it: 58 mm paper prints 48 mm
// (384 dots at 203 dpi), 80 mm paper 72 mm (576 dots); "Other" takes a
// width in dots. And its language.
inline const std::vector<std::string> kPaperChoices = {"58 mm", "80 mm", "Other"};
inline const std::vector<std::string> kLanguageChoices = {"ESC/POS", "ZPL"};

struct PrinterRow {
  // kActive: an active printer that none of the others lists (its name
  // came from a command).
  enum class Source { kSystem, kSocket, kSMB, kActive };
  std::string name;
  bool checked = false;
  std::string ptype;  // as shown
  // What the line shows, fixed when the row is built.
  Source source = Source::kSystem;
  std::string tag;      // "system", "socket <device or IP:port>", "smb //server/share", "active"
  bool active = false;  // the name is shown bold
  // Where a status check goes, in words for its answer ("127.0.0.1:9100");
  // "" when the route has no address of its own.
  std::string where;
  // The tick and type as the store had them at the last rebuild.
  bool storedChecked = false;
  std::string storedType;

  // A receipt printer's profile as shown: paper one of kPaperChoices, dots
  // the printable width in dots (typed when paper is "Other"; else what
  // the choice prints at dpi), language one of kLanguageChoices. dpi is
  // the stored resolution, which the row does not edit. A row that is not
  // an active receipt printer shows the defaults (80 mm, ESC/POS).
  std::string paper;
  std::string dots;
  std::string language;
  int dpi = 203;
  // The profile as the store had it at the last rebuild.
  std::string storedPaper, storedDots, storedLanguage;

  // The choice's options for this row.
  const std::vector<std::string>& Options() const {
    return source == Source::kSocket || source == Source::kSMB ? kRawPrinterTypes : kPrinterTypes;
  }
  // The row is saved as a receipt printer: its paper and language show.
  bool Receipt() const { return checked && ptype == "Receipt"; }
  // The tick or the type differs from the store's.
  bool TypeEdited() const { return checked != storedChecked || ptype != storedType; }
  // A receipt row's paper, typed width or language differs from the store's.
  bool ProfileEdited() const {
    return Receipt() && (paper != storedPaper || language != storedLanguage ||
                         (paper == "Other" && dots != storedDots));
  }
  // Shown as unsaved.
  bool Edited() const { return TypeEdited() || ProfileEdited(); }
};

// The socket dialog's entries, checked: the name and the IP trimmed, the
// port a signed 64-bit decimal (its range is not checked), 9100 when left
// empty. nullopt when the name or IP is empty or the port does not read.
struct SocketInput {
  std::string name, ip;
  std::int64_t port = 0;
};
std::optional<SocketInput> CheckSocketInput(const std::string& name, const std::string& ip,
                                            const std::string& port);
// The SMB dialog's entries are taken as typed: true when the name, server
// and share are not empty (a name of spaces is kept).
bool CheckSMBInput(const std::string& name, const std::string& server, const std::string& share);

// A row's profile fields as a profile's width, dpi and language show them:
// "58 mm" or "80 mm" when the width is what that paper prints at the dpi,
// else "Other".
void ShowProfile(const raster::Profile& profile, PrinterRow& row);
// What Save asks set_printer_profile's rules to change for a row: the width
// when the paper or the typed dots changed ("58 mm" as width_mm 48, "80 mm"
// as 72, "Other" as the dots typed), the language when it changed. Dots
// that are no whole number are refused as the command refuses them.
base::Result<commands::ProfileChange> ProfileChangeOf(const PrinterRow& row);

// What a test print or a status check does, off the UI thread; unset
// members count as failing.
struct PrinterActions {
  // Prints a short page on the active printer name, in the language of its
  // type (TestPage), as a job like any other; the print's output.
  std::function<base::Result<PrintedJob>(const std::string& name)> testPrint;
  // Asks the printer for its status, as printer_status does.
  std::function<printers::PrinterStatus(const std::string& name)> checkStatus;
};

// A printer's status in plain words: "Ready", "No answer from
// 127.0.0.1:9100" (where the route names an address), "Out of paper",
// "Ready, paper low". where may be "".
std::string StatusWords(const printers::PrinterStatus& s, const std::string& where);

class PrintersTab {
 public:
  PrintersTab(config::Store& store, Dialogs& dialogs, PrinterQuery& query, UiQueue& queue,
              PrinterActions actions = {});
  ~PrintersTab();
  PrintersTab(const PrintersTab&) = delete;
  PrintersTab& operator=(const PrintersTab&) = delete;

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
  // Rebuilds the rows from the store as it is now, keeping each row's
  // unsaved tick and type (a row is the same when its source and name are):
  // the store changed, or a printer was added or deleted.
  void Follow();

  // The change handlers of a row's tick box and type choice.
  void SetChecked(std::size_t idx, bool checked);
  void SetType(std::size_t idx, const std::string& ptype);
  // The change handlers of a receipt row's paper choice, dots entry and
  // language choice. Picking 58 or 80 mm shows the dots it prints.
  void SetPaper(std::size_t idx, const std::string& paper);
  void SetDots(std::size_t idx, const std::string& dots);
  void SetLanguage(std::size_t idx, const std::string& language);

  // The ticked rows as name -> type; a later row replaces an earlier one
  // with the same name.
  std::map<std::string, std::string> Selection() const;
  // Writes Selection() as the active printers, and each receipt row's
  // edited paper and language by set_printer_profile's rules
  // (commands::ApplyProfile), all in one change of the store: a refusal
  // (a width outside 1-4096 dots, dots that are no number) is shown with
  // the command's text and nothing is written. "Saved" or the error.
  // A label printer without
  // a model ("Class|Model") is asked for one first, and nothing is written
  // until it has one: set_printer_type's rule (commands::CheckPrinterType).
  void Save();
  // The delete button of a socket or SMB row: removes it from the store at
  // once, without asking, and rebuilds.
  void DeleteRow(std::size_t idx);

  // The dialogs open with these entries (kept from an attempt that failed).
  void ShowAddSocketDialog(std::vector<std::string> typed = {});
  void ShowAddSMBDialog(std::vector<std::string> typed = {});

  // An active row's "Test print" and "Check status": the answer shows in a
  // dialog. One at a time; Busy() while one runs.
  void TestPrint(std::size_t idx);
  void CheckStatus(std::size_t idx);
  bool Busy() const { return acting_; }

 private:
  struct Shared {
    bool abandoned = false;  // UI thread only
  };
  void apply(const PrinterQuery::Answer& a);
  void AddRow(PrinterRow row, const config::ActivePrinterMap& active);
  // Asks for the model of the label printer name, then saves again.
  void AskLabelModel(const std::string& name, const std::string& why, const std::string& typed);
  template <typename T>
  void OffThread(std::function<T()> work, std::function<void(T&)> done);

  config::Store& store_;
  Dialogs& dialogs_;
  PrinterQuery& query_;
  UiQueue& queue_;
  PrinterActions actions_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  bool acting_ = false;
};

}  // namespace gui
