/*
 * Decides how the window's loop waits before a frame, and splits queued input so that a frame sees
 * at most one change of each key or button. Next only reads the state that Woken, FrontDialog and
 * Drew maintain. Both TakeFrame methods leave later events queued, so they must be called again
 * until their queue is empty.
 */
#include "gui/pacing.h"

#include <algorithm>
#include <set>

namespace gui {

FramePacer::Step FramePacer::Next(double now) const {
  if (now < animate_until_) {
    // Never waits past the deadline: with 0.005 s left, the timeout is 0.005, not 1/60.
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
    // For press, repeat, release of one key, the first two go into this frame and the release
    // waits.
    if (e.action != KeyAction::kRepeat && !changed.insert(e.key).second) break;
    frame.push_back(e);
    queue_.pop_front();
  }
  return frame;
}

void MouseQueue::Button(int button, bool down, float x, float y) {
  if (button < 0 || button >= MouseState::kButtons) return;
  queue_.push_back({Kind::kButton, x, y, button, down});
}

MouseState MouseQueue::TakeFrame() {
  MouseState next = state_;
  bool moved = false, changed = false;
  bool button_changed[MouseState::kButtons] = {};
  while (!queue_.empty()) {
    const Event e = queue_.front();
    if (e.kind != Kind::kButton) {
      if (changed) break;  // a move after a press: the press is seen where it was made
      next.valid = e.kind == Kind::kMove;
      next.x = e.x;
      next.y = e.y;
      moved = true;
      queue_.pop_front();
      continue;
    }
    if (!next.valid || next.x != e.x || next.y != e.y) {
      if (changed) break;
      // The hover frame: the pointer where the press was made; the press
      // stays queued for the next frame.
      next.valid = true;
      next.x = e.x;
      next.y = e.y;
      break;
    }
    // A press queued behind a move to the same spot also waits, so the pointer gets its hover
    // frame first.
    if (moved || button_changed[e.button]) break;
    next.down[e.button] = e.down;
    button_changed[e.button] = changed = true;
    queue_.pop_front();
  }
  state_ = next;
  return next;
}

}  // namespace gui
