// The window's modal dialogs as plain state: a queue of which the front one
// is shown. Pressing a button closes the dialog and then runs its outcome,
// which may open further dialogs. UI thread only.
#pragma once

#include <deque>
#include <functional>
#include <string>

namespace gui {

struct Dialog {
  enum class Kind { kError, kInformation, kCredentials };
  Kind kind = Kind::kInformation;
  std::string title;
  std::string message;  // error and information dialogs

  // The credentials form (kCredentials): the three entries as typed.
  std::string slug, hubID, token;
  bool placeholders = false;  // "Company Slug", "Hub ID", "Hub Token"
  std::string confirm = "Save";
  std::string dismiss = "Cancel";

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
  void Show(Dialog d);

  bool Empty() const { return queue_.empty(); }
  // The dialog on screen; nullptr when none. Its entries may be edited.
  Dialog* Front() { return queue_.empty() ? nullptr : &queue_.front(); }
  // Closes the front dialog and runs its outcome.
  void Close(bool confirmed);

 private:
  std::deque<Dialog> queue_;
  int shown_ = 0;
};

}  // namespace gui
