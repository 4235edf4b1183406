// The status dots of the Printers tab: each active printer's state, asked
// off the UI thread at most once per period while the tab is visible.
//
// Threads: every member runs on the UI thread. A round of probes runs on a
// detached thread of its own (a probe cannot be interrupted; it takes a few
// seconds at most), at most one round at a time, and posts its answers to
// the UiQueue, which lives for the whole process; answers that arrive
// after the owner has gone are dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/theme.h"
#include "gui/uiqueue.h"
#include "printers/status.h"

namespace gui {

inline constexpr std::chrono::seconds kStatusPeriod{10};

// The colour class of a dot.
enum class DotColour { kGrey, kGreen, kAmber, kRed };
// How a dot of that class is painted (the printers' and the jobs' dots).
NRGBA RgbaOf(DotColour c);

// Green ready, amber busy or low on paper or toner, red offline or
// stopped, grey unknown.
DotColour ColourOf(const printers::PrinterStatus& s);
// The dot's tooltip: the state and, when there are any, the reasons.
std::string TooltipOf(const printers::PrinterStatus& s);

class StatusDots {
 public:
  // Asks one printer by name; runs off the UI thread and must not touch
  // UI state.
  using Probe = std::function<printers::PrinterStatus(const std::string& name)>;

  StatusDots(UiQueue& queue, Probe probe,
             std::chrono::steady_clock::duration period = kStatusPeriod);
  ~StatusDots();
  StatusDots(const StatusDots&) = delete;
  StatusDots& operator=(const StatusDots&) = delete;

  // Called for each frame that shows the tab, with the active printers'
  // names: starts a round when none runs and the last one started at least
  // a period before now (or never).
  void Shown(const std::vector<std::string>& names, std::chrono::steady_clock::time_point now);
  // The last known status of name, or nullptr.
  const printers::PrinterStatus* Find(const std::string& name) const;
  // Rounds started so far (for tests).
  std::uint64_t Rounds() const { return rounds_; }

 private:
  struct Shared {
    bool abandoned = false;  // UI thread only
  };
  UiQueue& queue_;
  Probe probe_;
  std::chrono::steady_clock::duration period_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  bool running_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::uint64_t rounds_ = 0;
  std::map<std::string, printers::PrinterStatus> known_;
};

}  // namespace gui
