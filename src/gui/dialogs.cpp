#include "gui/dialogs.h"

namespace gui {

void Dialogs::ShowError(const std::string& message, std::function<void()> then) {
  Dialog d;
  d.kind = Dialog::Kind::kError;
  d.title = "Error";
  d.message = message;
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

void Dialogs::Show(Dialog d) {
  d.serial = ++shown_;
  queue_.push_back(std::move(d));
}

void Dialogs::Close(bool confirmed) {
  if (queue_.empty()) return;
  Dialog d = std::move(queue_.front());
  queue_.pop_front();
  if (d.outcome) d.outcome(confirmed, d);
}

}  // namespace gui
