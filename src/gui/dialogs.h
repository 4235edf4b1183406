// The window's modal dialogs as plain state: a queue of which the front one
// is shown. Pressing a button closes the dialog and then runs its outcome,
// which may open further dialogs. UI thread only.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace gui {

// One row of a form dialog: a label and an entry, or a choice among options.
struct FormField {
  std::string label;
  std::string hint;       // placeholder shown while the entry (or the choice) is empty
  std::string text;       // as typed; for a choice, the current value (may be none of the options)
  bool password = false;  // the entry masks what is typed
  bool choice = false;
  std::vector<std::string> options;
  bool loading = false;  // a choice whose options are still being looked for
};

struct Dialog {
  // kForm: the rows of `fields` with confirm and dismiss buttons; kConfirm:
  // the message with the buttons "No" and "Yes" (Yes is confirmed).
  enum class Kind { kError, kInformation, kCredentials, kForm, kConfirm };
  Kind kind = Kind::kInformation;
  std::string title;
  std::string message;  // error and information dialogs

  // The credentials form (kCredentials): the three entries as typed.
  std::string slug, hubID, token;
  bool placeholders = false;  // "Company Slug", "Hub ID", "Hub Token"
  std::string confirm = "Save";
  std::string dismiss = "Cancel";

  std::vector<FormField> fields;  // kForm
  float width = 0, height = 0;    // kForm: its size in layout units

  // The value of the field labelled label ("" when there is none).
  const std::string& Field(const std::string& label) const;

  // Runs after the dialog has closed; confirmed is false for Cancel. Error
  // and information dialogs have one button, reported as confirmed.
  std::function<void(bool confirmed, const Dialog& d)> outcome;

  int serial = 0;  // set by Dialogs::Show; tells two dialogs of one title apart
};

class Dialogs {
 public:
  // An error dialog titled "Error" showing message with its first letter in
  // upper case; then runs after OK.
  void ShowError(const std::string& message, std::function<void()> then = {});
  void ShowInformation(std::string title, std::string message);
  // A form dialog of the fields with the buttons "Cancel" and confirm,
  // size width x height units; outcome runs with the entries as typed.
  // Returns its serial.
  int ShowForm(std::string title, std::string confirm, float width, float height,
               std::vector<FormField> fields,
               std::function<void(bool confirmed, const Dialog& d)> outcome);
  // A confirmation with "No" and "Yes"; yes runs after Yes only.
  void ShowConfirm(std::string title, std::string message, std::function<void()> yes);
  // Queues d behind the dialogs already shown; returns its serial.
  int Show(Dialog d);

  bool Empty() const { return queue_.empty(); }
  // The dialog on screen; nullptr when none. Its entries may be edited.
  Dialog* Front() { return queue_.empty() ? nullptr : &queue_.front(); }
  // The dialog of that serial while it is shown or waiting; nullptr once
  // it has closed.
  Dialog* Find(int serial);
  // Closes the front dialog and runs its outcome.
  void Close(bool confirmed);

 private:
  std::deque<Dialog> queue_;
  int shown_ = 0;
};

}  // namespace gui
