/*
 * Maps a printer's state to a colour and a tooltip, and keeps the last known states fresh. Shown
 * starts a round on a thread of its own; the answers come back through the UI queue and replace
 * known_, which Find reads. Only the UI thread touches the members, so none needs a lock.
 */
#include "gui/statusdots.h"

#include <thread>

namespace gui {

NRGBA RgbaOf(DotColour c) {
  switch (c) {
    case DotColour::kGreen: return {46, 184, 92, 255};
    case DotColour::kAmber: return {240, 170, 30, 255};
    case DotColour::kRed: return {220, 50, 47, 255};
    case DotColour::kGrey: break;
  }
  return {140, 140, 140, 255};
}

DotColour ColourOf(const printers::PrinterStatus& s) {
  if (s.state == printers::kStateOffline || s.state == printers::kStateStopped) {
    return DotColour::kRed;
  }
  // Tested before ready, so a ready printer that is low on paper turns amber, not green.
  if (s.state == printers::kStateBusy || s.Has("media-low") || s.Has("toner-low")) {
    return DotColour::kAmber;
  }
  if (s.state == printers::kStateReady) return DotColour::kGreen;
  return DotColour::kGrey;
}

std::string TooltipOf(const printers::PrinterStatus& s) {
  std::string text = s.state;
  for (std::size_t i = 0; i < s.reasons.size(); ++i) text += (i == 0 ? ": " : ", ") + s.reasons[i];
  return text;
}

StatusDots::StatusDots(UiQueue& queue, Probe probe, std::chrono::steady_clock::duration period)
    : queue_(queue), probe_(std::move(probe)), period_(period) {}

StatusDots::~StatusDots() { shared_->abandoned = true; }

void StatusDots::Shown(const std::vector<std::string>& names,
                       std::chrono::steady_clock::time_point now) {
  // The period counts from the start of a round, so after one that took longer than that the next
  // can begin at once.
  if (running_ || (last_ && now - *last_ < period_) || !probe_) return;
  running_ = true;
  last_ = now;
  ++rounds_;
  // Works on copies, since the owner may be destroyed while the probes run; this is used only
  // after the abandoned check, on the UI thread.
  std::thread([this, s = shared_, q = &queue_, probe = probe_, names] {
    std::map<std::string, printers::PrinterStatus> found;
    for (const std::string& n : names) found[n] = probe(n);
    q->Post([this, s, found = std::move(found)]() mutable {
      if (s->abandoned) return;
      // Replaces the whole map: names not asked this time disappear, and pointers got from Find no
      // longer hold.
      known_ = std::move(found);
      running_ = false;
    });
  }).detach();
}

const printers::PrinterStatus* StatusDots::Find(const std::string& name) const {
  auto it = known_.find(name);
  return it != known_.end() ? &it->second : nullptr;
}

}  // namespace gui
