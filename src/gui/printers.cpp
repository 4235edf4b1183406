/*
 * Turns the printer discovery's answer and the stored configuration into table rows, and writes
 * edited rows back. A refresh runs through apply and Rebuild, which makes the rows afresh; Follow
 * does the same after a change to the store but carries unsaved edits over. Each row keeps the
 * stored values beside the shown ones, and the difference between the two is what counts as an
 * edit. Save checks the ticked rows first and then writes them in one store change. Test prints
 * and status checks run on a detached thread and come back through the UI queue, one at a time.
 */
#include "gui/printers.h"

#include <cctype>
#include <thread>
#include <utility>

#include "commands/commands.h"
#include "gui/settings.h"

namespace gui {

namespace {

// Taken when the port field is left blank; a port that is typed but does not parse is refused
// instead.
constexpr std::int64_t kDefaultSocketPort = 9100;

constexpr const char* kQueryFailed =
    "The system printers could not be listed (the printer query failed).";
constexpr const char* kQueryTimedOut =
    "The printer query did not answer in time; system printers are not listed. "
    "Refresh tries again.";

// A device path wins over the network address, so IP and Port are read only when Dev is empty.
std::string SocketWhere(const config::SocketPrinterInfo& p) {
  return p.Dev.empty() ? p.IP + ":" + std::to_string(p.Port) : p.Dev;
}

std::string Lower(std::string s) {
  // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The reason words in plain language; "" for words the state already says.
std::string ReasonWords(const std::string& reason) {
  static const std::map<std::string, std::string> kWords = {
      {"media-empty", "out of paper"}, {"media-low", "paper low"},
      {"door-open", "cover open"},     {"paused", "paused"},
      {"toner-low", "toner low"},      {"jam", "paper jam"},
      {"other", "printer error"},
  };
  // A reason missing from the table gives "", which StatusWords leaves out of its text.
  auto it = kWords.find(reason);
  return it == kWords.end() ? std::string() : it->second;
}

std::string Capitalised(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace

// Matches without regard to case. A type the list does not know comes back as stored, and
// StoredType passes it through too, so showing and saving a row does not alter it.
std::string ShownType(const std::string& stored) {
  const std::string lower = Lower(stored);
  for (const std::string& t : kPrinterTypes) {
    if (Lower(t) == lower) return t;
  }
  return stored;
}

// The reverse of ShownType, but with an exact match: a listed "A4" is stored as "a4", while an
// unlisted text keeps its case.
std::string StoredType(const std::string& shown) {
  for (const std::string& t : kPrinterTypes) {
    if (t == shown) return Lower(t);
  }
  return shown;
}

std::string StatusWords(const printers::PrinterStatus& s, const std::string& where) {
  // Offline is answered before the reasons are looked at, so they are not shown for a printer that
  // does not answer.
  if (s.state == printers::kStateOffline) {
    return where.empty() ? "No answer from the printer" : "No answer from " + where;
  }
  std::string reasons;
  for (const std::string& r : s.reasons) {
    const std::string w = ReasonWords(r);
    // Skips unknown reasons and repeats. Searching the joined text is enough to find a repeat
    // because no phrase in the table is part of another.
    if (w.empty() || reasons.find(w) != std::string::npos) continue;
    reasons += (reasons.empty() ? "" : ", ") + w;
  }
  // For a stopped printer the reasons replace the state word: "media-empty" and "door-open" give
  // "Out of paper, cover open".
  if (s.state == printers::kStateStopped) {
    return reasons.empty() ? "Stopped" : Capitalised(reasons);
  }
  std::string head = s.state == printers::kStateReady  ? "Ready"
                     : s.state == printers::kStateBusy ? "Busy"
                                                       : "Status unknown";
  // Here the reasons follow the state instead: a ready printer with "media-low" reads "Ready,
  // paper low".
  return reasons.empty() ? head : head + ", " + reasons;
}

namespace {

// The printable width in millimetres of the paper choices that have one.
std::optional<std::int64_t> PaperMm(const std::string& paper) {
  // The choices are told apart by position: entries 0 and 1 of kPaperChoices must stay the fixed
  // widths and entry 2 the free one, as ShowProfile and ProfileChangeOf also assume.
  if (paper == kPaperChoices[0]) return 48;
  if (paper == kPaperChoices[1]) return 72;
  return std::nullopt;
}

}  // namespace

void ShowProfile(const raster::Profile& profile, PrinterRow& row) {
  row.dpi = profile.dpi;
  row.dots = std::to_string(profile.width_dots);
  // Starts from the free width; a fixed paper replaces it only on an exact match. At 8 dots per
  // mm, 576 dots select the 72 mm choice, while 570 stay a free width.
  row.paper = kPaperChoices[2];
  for (const std::string& paper : kPaperChoices) {
    if (auto mm = PaperMm(paper);
        mm && *mm * commands::DotsPerMm(profile.dpi) == profile.width_dots)
      row.paper = paper;
  }
  row.language = profile.language == raster::Language::kZpl ? kLanguageChoices[1]
                                                            : kLanguageChoices[0];
}

// Fills in only what the row changed, so a field left unset tells ApplyProfile that the user did
// not edit it.
base::Result<commands::ProfileChange> ProfileChangeOf(const PrinterRow& row) {
  commands::ProfileChange change;
  const bool other = row.paper == kPaperChoices[2];
  // The dots count as an edit only with the free width; for a fixed paper they merely follow from
  // the paper and the resolution.
  if (row.paper != row.storedPaper || (other && row.dots != row.storedDots)) {
    if (auto mm = PaperMm(row.paper)) {
      // A fixed paper is passed on in millimetres and a free one in dots, never both.
      change.width_mm = *mm;
    } else if (auto dots = ParseInt(TrimSpace(row.dots))) {
      change.width_dots = *dots;
    } else {
      return base::Fail(commands::NotWholeNumber("width_dots"));
    }
  }
  if (row.language != row.storedLanguage) {
    change.language = row.language == kLanguageChoices[1] ? raster::Language::kZpl
                                                          : raster::Language::kEscpos;
  }
  return change;
}

std::optional<SocketInput> CheckSocketInput(const std::string& name, const std::string& ip,
                                            const std::string& port) {
  SocketInput in{std::string(TrimSpace(name)), std::string(TrimSpace(ip)), 0};
  const std::string_view typed = TrimSpace(port);
  // Blank and unreadable ports differ: "" gives 9100, " 9101 " gives 9101, and "abc" gives no
  // value, which refuses the whole input.
  std::optional<std::int64_t> p = typed.empty() ? kDefaultSocketPort : ParseInt(typed);
  if (in.name.empty() || in.ip.empty() || !p) return std::nullopt;
  in.port = *p;
  return in;
}

// User and password are not checked, as the form marks them optional.
bool CheckSMBInput(const std::string& name, const std::string& server, const std::string& share) {
  return !name.empty() && !server.empty() && !share.empty();
}

PrintersTab::PrintersTab(config::Store& store, Dialogs& dialogs, PrinterQuery& query,
                         UiQueue& queue, PrinterActions actions)
    : store_(store),
      dialogs_(dialogs),
      query_(query),
      queue_(queue),
      actions_(std::move(actions)) {}

// Answers still on their way share ownership of this state and read the flag before they touch the
// tab. The destructor does not wait for their threads.
PrintersTab::~PrintersTab() { shared_->abandoned = true; }

// The present rows stay until the answer arrives. A second call before then replaces the first
// request, so apply runs for the newest one only.
void PrintersTab::RefreshPrinters() {
  query_.Request([this](const PrinterQuery::Answer& a) { apply(a); });
}

void PrintersTab::apply(const PrinterQuery::Answer& a) {
  // The names are empty after a failure or timeout, so the system rows disappear; those that are
  // active come back through the last loop of Rebuild.
  systemPrinters = a.names;
  switch (a.status) {
    case PrinterQuery::Answer::Status::kListed: queryNote.clear(); break;
    case PrinterQuery::Answer::Status::kFailed: queryNote = kQueryFailed; break;
    case PrinterQuery::Answer::Status::kTimedOut: queryNote = kQueryTimedOut; break;
  }
  // Rebuild rather than Follow: a refresh discards edits that were not saved.
  Rebuild();
  // A copy: the hook may replace itself.
  if (auto hook = onSystemPrinters) hook();
}

void PrintersTab::Rebuild() {
  rows.clear();
  // An unreadable file reads as empty maps: no socket or SMB rows, nothing ticked.
  const config::ActivePrinterMap active =
      store_.GetActivePrinters().value_or(config::ActivePrinterMap{});
  const auto sockets = store_.GetSocketPrinters().value_or(config::SocketPrinterMap{});
  const auto smbs = store_.GetSMBPrinters().value_or(config::SMBPrinterMap{});
  using Source = PrinterRow::Source;
  // The sources are not merged: a name known both to the system and as a socket printer gets two
  // rows.
  for (const std::string& name : systemPrinters) {
    AddRow({.name = name, .source = Source::kSystem, .tag = "system"}, active);
  }
  for (const auto& [name, p] : sockets) {
    AddRow({.name = name,
            .source = Source::kSocket,
            .tag = "socket " + SocketWhere(p),
            .where = SocketWhere(p)},
           active);
  }
  for (const auto& [name, p] : smbs) {
    const std::string share = "//" + p.Server + "/" + p.Share;
    AddRow({.name = name, .source = Source::kSMB, .tag = "smb " + share, .where = share}, active);
  }
  // Every other printer the hub prints on: its name came from a command
  // (a label or A4 printer set up over the API, or a system printer that
  // discovery did not list this time).
  for (const auto& [name, info] : active) {
    // Compares names across all sources, so an active printer gets a row of its own only if no row
    // added before has its name.
    bool listed = false;
    for (const PrinterRow& r : rows) listed = listed || r.name == name;
    if (listed) continue;
    std::string tag = "active";
    if (!info.Model.empty()) tag += " " + info.Model;
    if (!info.Device.empty()) tag += " " + info.Device;
    AddRow({.name = name, .source = Source::kActive, .tag = tag}, active);
  }
}

void PrintersTab::Follow() {
  // The old rows are moved aside first because Rebuild clears the list.
  std::vector<PrinterRow> before = std::move(rows);
  Rebuild();
  for (PrinterRow& r : rows) {
    for (const PrinterRow& b : before) {
      // Source and name together identify a row, since the name alone may occur twice. The edits
      // of a row that no longer exists are dropped.
      if (b.source != r.source || b.name != r.name) continue;
      // Only the shown values are carried over. The stored ones come fresh from the rebuild, so an
      // edit that now equals the store no longer counts as one.
      if (b.TypeEdited()) {
        r.checked = b.checked;
        r.ptype = b.ptype;
      }
      // The paper and the language each stay only when edited: a profile
      // stored meanwhile shows in what the row did not edit.
      if (!b.ProfileEdited()) continue;
      if (b.paper != b.storedPaper || b.dots != b.storedDots) {
        r.paper = b.paper;
        r.dots = b.dots;
      }
      if (b.language != b.storedLanguage) r.language = b.language;
    }
  }
}

// The caller sets the name, source, tag and address; the rest is worked out here from the active
// entry of that name, if there is one.
void PrintersTab::AddRow(PrinterRow row, const config::ActivePrinterMap& active) {
  auto it = active.find(row.name);
  row.active = it != active.end();
  row.checked = row.active;
  // A socket or SMB printer takes raw bytes: a receipt printer unless told.
  const bool raw = row.source == PrinterRow::Source::kSocket ||
                   row.source == PrinterRow::Source::kSMB;
  row.ptype = row.active && !it->second.Type.empty() ? ShownType(it->second.Type)
              : raw                                  ? "Receipt"
                                                     : "A4";
  // The baselines are copied from the shown values, after these are settled, so that a new row
  // does not count as edited.
  row.storedChecked = row.checked;
  row.storedType = row.ptype;
  // An inactive or non-receipt printer shows the default profile, so the paper fields hold usable
  // values if the user turns it into a receipt printer.
  ShowProfile(row.active && commands::IsReceipt(it->second) ? commands::ProfileOf(it->second)
                                                            : raster::Profile{},
              row);
  row.storedPaper = row.paper;
  row.storedDots = row.dots;
  row.storedLanguage = row.language;
  rows.push_back(std::move(row));
}

// Like the other setters, ignores an index past the end and changes the row only; nothing reaches
// the store before Save.
void PrintersTab::SetChecked(std::size_t idx, bool checked) {
  if (idx < rows.size()) rows[idx].checked = checked;
}

void PrintersTab::SetType(std::size_t idx, const std::string& ptype) {
  if (idx < rows.size()) rows[idx].ptype = ptype;
}

void PrintersTab::SetPaper(std::size_t idx, const std::string& paper) {
  if (idx >= rows.size()) return;
  PrinterRow& r = rows[idx];
  r.paper = paper;
  // A fixed paper fills in its dots, such as 72 mm at 8 dots per mm giving 576. The free choice
  // leaves the dots alone, so editing starts from the last width.
  if (auto mm = PaperMm(paper)) r.dots = std::to_string(*mm * commands::DotsPerMm(r.dpi));
}

void PrintersTab::SetDots(std::size_t idx, const std::string& dots) {
  // Kept as typed, even if it is no number; ProfileChangeOf parses it when saving.
  if (idx < rows.size()) rows[idx].dots = dots;
}

void PrintersTab::SetLanguage(std::size_t idx, const std::string& language) {
  if (idx < rows.size()) rows[idx].language = language;
}

std::map<std::string, std::string> PrintersTab::Selection() const {
  std::map<std::string, std::string> sel;
  for (const PrinterRow& r : rows) {
    // With two ticked rows of one name the later row's type wins.
    if (r.checked) sel[r.name] = StoredType(r.ptype);
  }
  return sel;
}

// All checks come before the store change, and the first refusal ends the save with the edits
// still in the rows.
void PrintersTab::Save() {
  // While the query runs the rows are about to be replaced; the button is
  // off then.
  if (Querying()) return;
  // Every active printer has a row (kActive when no source lists it), so
  // the selection is the whole active set, even when discovery failed.
  const std::map<std::string, std::string> selection = Selection();
  for (const auto& [name, type] : selection) {
    if (auto refused = commands::CheckPrinterType(store_, name, type, std::nullopt)) {
      // A label printer refused for its model alone is asked for it; any
      // other refusal (a name that is an alias, say) is shown.
      const bool model_only = Lower(type) == "label" &&
                              !commands::CheckPrinterType(store_, name, "receipt", std::nullopt);
      // The same name passing as a receipt printer shows that the name is fine and the label type
      // is what was refused.
      if (model_only) {
        AskLabelModel(name, refused->text(), "");
      } else {
        dialogs_.ShowError(refused->text());
      }
      return;
    }
  }
  // The profiles of the receipt rows whose paper or language changed; a
  // later row replaces an earlier one with the same name, as in Selection.
  std::map<std::string, commands::ProfileChange> profiles;
  for (const PrinterRow& r : rows) {
    if (!r.checked) continue;
    if (!r.Receipt()) {
      // A later row of this name is no receipt printer, and Selection keeps that later type, so
      // the earlier row's profile must not be applied.
      profiles.erase(r.name);
      continue;
    }
    if (!r.ProfileEdited()) continue;
    auto change = ProfileChangeOf(r);
    if (!change) {
      dialogs_.ShowError(change.error().text());
      return;
    }
    profiles[r.name] = *change;
  }
  base::Status st = store_.ChangeIf([&](config::ConfigData& c) -> base::Status {
    // The selection goes first, so that a profile can be applied to a printer ticked just now.
    config::SelectActivePrinters(c, selection);
    for (const auto& [name, change] : profiles) {
      if (base::Status ok = commands::ApplyProfile(c, name, change); !ok) return ok;
    }
    return base::Ok();
  });
  if (!st) {
    dialogs_.ShowError(st.error().text());
    return;
  }
  // The rows are the stored state now; the names turn bold at the next
  // rebuild.
  for (PrinterRow& r : rows) {
    // Moving the baselines up to the shown values is what makes the rows count as unedited again.
    r.storedChecked = r.checked;
    r.storedType = r.ptype;
    // The paper and language of other types were not written, so their baselines stay as they
    // were.
    if (!r.Receipt()) continue;
    r.storedPaper = r.paper;
    r.storedDots = r.dots;
    r.storedLanguage = r.language;
  }
  dialogs_.ShowInformation("Saved", "Active printers updated.");
}

void PrintersTab::AskLabelModel(const std::string& name, const std::string& why,
                                const std::string& typed) {
  // The name is captured by value because the form is answered after this call has returned.
  auto outcome = [this, name](bool confirmed, const Dialog& form) {
    // Cancelling ends the save without writing the selection.
    if (!confirmed) return;
    const std::string model(TrimSpace(form.Field("Model")));
    if (auto refused = commands::CheckPrinterType(store_, name, "label", model)) {
      // Asks again with the new reason and the text already typed, until the model is accepted or
      // the form is cancelled.
      AskLabelModel(name, refused->text(), model);
      return;
    }
    if (base::Status st = store_.SetPrinterType(name, "label", model, std::nullopt); !st) {
      dialogs_.ShowError(st.error().text());
      return;
    }
    // Save starts over and passes no model itself, so the model has to be stored before this. With
    // two label printers lacking models, the second is asked for in this new run.
    Save();
  };
  const int serial = dialogs_.ShowForm("Label Printer Model", "Save", 440, 220,
                                       {{"Model", "Brother|QL-800", typed}}, outcome);
  // The message is set afterwards, through the serial ShowForm returned, and only if that dialog
  // is found.
  if (Dialog* d = dialogs_.Find(serial)) {
    d->message = "\"" + name + "\" is a label printer and needs its model: " + why;
  }
}

void PrintersTab::DeleteRow(std::size_t idx) {
  if (idx >= rows.size()) return;
  const PrinterRow& r = rows[idx];
  // The store's result is not examined: the rebuild shows what it holds.
  if (r.source == PrinterRow::Source::kSocket) {
    (void)store_.RemoveSocketPrinter(r.name);
  } else if (r.source == PrinterRow::Source::kSMB) {
    (void)store_.RemoveSMBPrinter(r.name);
  } else {
    // System and merely active rows have no socket or SMB entry to remove.
    return;
  }
  // Replaces the rows, so r must not be used after this; edits in the remaining rows are kept.
  Follow();
}

namespace {

// A form's fields with the texts typed into them last time, in order.
std::vector<FormField> Typed(std::vector<FormField> fields, const std::vector<std::string>& typed) {
  // Pairs by position, so the texts must be in the order of the fields, as TextsOf returns them.
  // An empty list, as on first opening, changes nothing.
  for (std::size_t i = 0; i < fields.size() && i < typed.size(); ++i) fields[i].text = typed[i];
  return fields;
}

std::vector<std::string> TextsOf(const Dialog& form) {
  std::vector<std::string> texts;
  for (const FormField& f : form.fields) texts.push_back(f.text);
  return texts;
}

}  // namespace

void PrintersTab::ShowAddSocketDialog(std::vector<std::string> typed) {
  auto add = [this](bool confirmed, const Dialog& form) {
    if (!confirmed) return;
    auto in = CheckSocketInput(form.Field("Name"), form.Field("IP"), form.Field("Port"));
    if (!in) {
      // The form comes back as typed once the error has been read.
      dialogs_.ShowError("name, IP, and valid port required",
                         [this, t = TextsOf(form)] { ShowAddSocketDialog(t); });
      return;
    }
    (void)store_.AddSocketPrinter(in->name, in->ip, in->port, "");
    // Shows the new printer without losing edits made in the other rows.
    Follow();
  };
  // The 9100 is a hint, not text in the field: a port left alone arrives empty and gets the
  // default in CheckSocketInput.
  dialogs_.ShowForm(
      "Add Socket Printer", "Add", 420, 240,
      Typed({{"Name", "Printer Name"}, {"IP", "IP Address"}, {"Port", "9100"}}, typed), add);
}

void PrintersTab::ShowAddSMBDialog(std::vector<std::string> typed) {
  auto add = [this](bool confirmed, const Dialog& form) {
    if (!confirmed) return;
    // These refer into the form and serve only during this call; the retry after an error gets
    // copies from TextsOf.
    const std::string &name = form.Field("Name"), &server = form.Field("Server"),
                      &share = form.Field("Share");
    if (!CheckSMBInput(name, server, share)) {
      dialogs_.ShowError("name, server, and share required",
                         [this, t = TextsOf(form)] { ShowAddSMBDialog(t); });
      return;
    }
    (void)store_.AddSMBPrinter(name, server, share, form.Field("User"), form.Field("Password"));
    Follow();
  };
  dialogs_.ShowForm("Add SMB Printer", "Add", 440, 320,
                    Typed({{"Name", "Printer Name"},
                           {"Server", "Server hostname or IP"},
                           {"Share", "Share name"},
                           {"User", "(optional)"},
                           {"Password", "(optional)", "", true}},
                          typed),
                    add);
}

template <typename T>
void PrintersTab::OffThread(std::function<T()> work, std::function<void(T&)> done) {
  // One flag covers both actions: TestPrint and CheckStatus refuse to start until the answer
  // clears it.
  acting_ = true;
  // The work runs while the tab may be going away, so it must use only what it has captured
  // itself; done runs later on the UI thread and may use the tab.
  std::thread([this, s = shared_, q = &queue_, work = std::move(work),
               done = std::move(done)]() mutable {
    // Held by a shared pointer, so copying the posted closure does not copy the answer, and done
    // can still take it by non-const reference.
    auto answer = std::make_shared<T>(work());
    q->Post([this, s, answer, done = std::move(done)] {
      // Has to come before the first use of this, which no longer exists once the flag is set.
      if (s->abandoned) return;
      // Cleared before done runs, so that done could start another action.
      acting_ = false;
      done(*answer);
    });
  }).detach();
}

void PrintersTab::TestPrint(std::size_t idx) {
  if (idx >= rows.size() || !rows[idx].active || acting_) return;
  // Copied because the rows may be rebuilt before the answer comes, when the index could mean
  // another printer.
  const std::string name = rows[idx].name;
  auto print = actions_.testPrint;
  OffThread<base::Result<PrintedJob>>(
      [print, name]() -> base::Result<PrintedJob> {
        // A missing hook is reported as a failed result, so it reaches the user by the same path
        // as a failed print.
        if (!print) return base::Fail(base::Error("test print is not available"));
        return print(name);
      },
      [this, name](base::Result<PrintedJob>& out) {
        if (!out) {
          dialogs_.ShowError("test print on \"" + name + "\" failed: " + out.error().text());
          return;
        }
        const std::string job = out->id ? "job " + std::to_string(*out->id) : "a job";
        dialogs_.ShowInformation("Test Print", "A test page went to \"" + name + "\" as " + job +
                                                   " (" + out->output +
                                                   "); the Jobs tab lists it.");
      });
}

void PrintersTab::CheckStatus(std::size_t idx) {
  if (idx >= rows.size() || !rows[idx].active || acting_) return;
  const std::string name = rows[idx].name, where = rows[idx].where;
  auto check = actions_.checkStatus;
  OffThread<printers::PrinterStatus>(
      [check, name] {
        if (check) return check(name);
        // Without a hook the state keeps its default, and the detail says why nothing was asked.
        printers::PrinterStatus s;
        s.name = name;
        s.detail = "the status check is not available";
        return s;
      },
      [this, name, where](printers::PrinterStatus& s) {
        std::string text = StatusWords(s, where);
        // A ready printer's detail is left out; in other states it follows the summary after a
        // blank line.
        if (!s.detail.empty() && s.state != printers::kStateReady) text += "\n\n" + s.detail;
        dialogs_.ShowInformation("Status of " + name, text);
      });
}

}  // namespace gui
