/*
 * Chooses from a deadline and a count of owed frames whether the loop polls, waits briefly or
 * blocks, and splits queued key events into batches for single frames.
 */
#include "gui/pacing.h"

#include <algorithm>
#include <set>

namespace gui {

FramePacer::Step FramePacer::Next(double now) const {
  // Tested before the owed frames, which would otherwise poll without a pause during a fade.
  if (now < animate_until_) {
    return {Wait::kTimeout, std::min(kAnimationStep, animate_until_ - now)};
  }
  if (frames_ > 0) return {Wait::kPoll, 0};
  return {Wait::kEvents, 0};
}

void FramePacer::Woken() { frames_ = kFramesPerWake; }

void FramePacer::FrontDialog(int serial, double now) {
  if (serial != 0 && serial != dialog_) animate_until_ = now + kFadeSeconds;
  dialog_ = serial;
}

void FramePacer::Drew() { frames_ = std::max(frames_ - 1, 0); }

std::vector<KeyEvent> KeyQueue::TakeFrame() {
  std::vector<KeyEvent> frame;
  std::set<int> changed;
  while (!queue_.empty()) {
    const KeyEvent& e = queue_.front();
    // insert reports false for a key already changed in this frame; that event stays queued and
    // opens the next batch.
    if (e.action != KeyAction::kRepeat && !changed.insert(e.key).second) break;
    frame.push_back(e);
    queue_.pop_front();
  }
  return frame;
}

}  // namespace gui
