/*
 * Keeps the dialogs in a queue and runs their outcomes. The Show functions each fill in a Dialog
 * and hand it to Show, which numbers and appends it; Close removes the front one and calls its
 * outcome with the button's answer.
 */
#include "gui/dialogs.h"

namespace gui {

void Dialogs::ShowError(const std::string& message, std::function<void()> then) {
  Dialog d;
  d.kind = Dialog::Kind::kError;
  d.title = "Error";
  d.message = message;
  // Only a to z are changed, so a message starting with a digit or a non-ASCII letter stays as it
  // is.
  if (!d.message.empty() && d.message[0] >= 'a' && d.message[0] <= 'z') {
    d.message[0] = static_cast<char>(d.message[0] - 'a' + 'A');
  }
  if (then) d.outcome = [then = std::move(then)](bool, const Dialog&) { then(); };
  Show(std::move(d));
}

void Dialogs::ShowInformation(std::string title, std::string message) {
  Dialog d;
  d.kind = Dialog::Kind::kInformation;
  d.title = std::move(title);
  d.message = std::move(message);
  Show(std::move(d));
}

void Dialogs::ShowConfirm(std::string title, std::string message, std::function<void()> yes) {
  Dialog d;
  d.kind = Dialog::Kind::kConfirm;
  d.title = std::move(title);
  d.message = std::move(message);
  d.confirm = "Yes";
  d.dismiss = "No";
  d.outcome = [yes = std::move(yes)](bool confirmed, const Dialog&) {
    if (confirmed && yes) yes();
  };
  Show(std::move(d));
}

int Dialogs::ShowForm(std::string title, std::string confirm, float width, float height,
                      std::vector<FormField> fields,
                      std::function<void(bool confirmed, const Dialog& d)> outcome) {
  Dialog d;
  d.kind = Dialog::Kind::kForm;
  d.title = std::move(title);
  d.confirm = std::move(confirm);
  d.width = width;
  d.height = height;
  d.fields = std::move(fields);
  d.outcome = std::move(outcome);
  return Show(std::move(d));
}

const std::string& Dialog::Field(const std::string& label) const {
  // Static because a reference to it is returned.
  static const std::string kNone;
  for (const FormField& f : fields) {
    if (f.label == label) return f.text;
  }
  return kNone;
}

int Dialogs::Show(Dialog d) {
  // Serials start at 1, so 0 means not yet shown.
  d.serial = ++shown_;
  queue_.push_back(std::move(d));
  return shown_;
}

Dialog* Dialogs::Find(int serial) {
  for (Dialog& d : queue_) {
    if (d.serial == serial) return &d;
  }
  return nullptr;
}

void Dialogs::Close(bool confirmed) {
  if (queue_.empty()) return;
  // Moved out and popped first, so that the outcome can show or close other dialogs while d stays
  // valid.
  Dialog d = std::move(queue_.front());
  queue_.pop_front();
  if (d.outcome) d.outcome(confirmed, d);
}

}  // namespace gui
