// How the window's loop paces its frames: it draws while something on
// screen may still change and otherwise blocks until an event arrives, and
// it hands key events to Dear ImGui so that none is lost between frames.
// Plain state without GLFW or ImGui, so the decisions can be tested alone.
// UI thread only.
#pragma once

#include <deque>
#include <vector>

namespace gui {

// The loop's decision before each frame. The state cannot get stuck
// drawing: the count of frames owed is kept between 0 and kFramesPerWake,
// and animation runs until a fixed deadline, never extended by drawing.
class FramePacer {
 public:
  // Frames drawn after each wake-up, so that ImGui settles (hover, a popup
  // opening, keyboard focus, scrolling).
  static constexpr int kFramesPerWake = 3;
  // How long frames keep coming after a new dialog appears: the dim behind
  // it fades in.
  static constexpr double kFadeSeconds = 0.3;
  // The pause between animation frames (at most 60 a second).
  static constexpr double kAnimationStep = 1.0 / 60;

  enum class Wait {
    kPoll,     // take what events there are and draw at once
    kTimeout,  // wait for events at most `timeout` seconds, then draw
    kEvents,   // block until an event arrives
  };
  struct Step {
    Wait wait = Wait::kPoll;
    double timeout = 0;
  };

  // How to take events before the next frame, at time now (seconds).
  Step Next(double now) const;
  // The loop has waited for events (kTimeout or kEvents returned), or
  // events or tasks arrived while it polled: the frames that follow let
  // ImGui settle on what arrived.
  void Woken();
  // The dialog in front as of this frame, by serial (0: none). A dialog not
  // seen in front before starts the fade.
  void FrontDialog(int serial, double now);
  // A frame has been drawn.
  void Drew();

  int FramesOwed() const { return frames_; }
  bool Animating(double now) const { return now < animate_until_; }

 private:
  int frames_ = kFramesPerWake;
  int dialog_ = 0;
  double animate_until_ = 0;
};

// GLFW's key actions (GLFW_RELEASE, GLFW_PRESS, GLFW_REPEAT).
enum class KeyAction { kRelease = 0, kPress = 1, kRepeat = 2 };

struct KeyEvent {
  int key = 0;
  int scancode = 0;
  KeyAction action = KeyAction::kPress;
  int mods = 0;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// Key events as they arrive between frames. ImGui 1.86 reads each key's
// state once per frame, so a press and its release fed in before the same
// frame would never be seen; each frame therefore takes events only up to
// the first one that would change a key it has already changed.
class KeyQueue {
 public:
  void Push(KeyEvent e) { queue_.push_back(e); }
  // The events for the next frame, in arrival order; the rest wait for the
  // frames after.
  std::vector<KeyEvent> TakeFrame();
  bool Empty() const { return queue_.empty(); }

 private:
  std::deque<KeyEvent> queue_;
};

// The pointer as one frame sees it: where it is (valid false while it is
// outside the window) and which buttons are down.
struct MouseState {
  static constexpr int kButtons = 5;
  bool valid = false;
  float x = 0, y = 0;
  bool down[kButtons] = {};
  friend bool operator==(const MouseState&, const MouseState&) = default;
};

// Pointer events as they arrive between frames. A touchscreen (and a hand
// quicker than a frame) delivers the move and the press together; ImGui
// 1.86 then sees the press before it has found what is under the pointer,
// and the tap is lost. So each frame takes events only while they keep the
// frame's meaning whole: a press or release made elsewhere than the
// pointer was last seen first moves the pointer there in a frame of its
// own (the hover frame), and the press follows in the next frame; a button
// changes at most once a frame, and moves after a change wait for the next
// frame.
class MouseQueue {
 public:
  void Move(float x, float y) { queue_.push_back({Kind::kMove, x, y, 0, false}); }
  void Leave() { queue_.push_back({Kind::kLeave, 0, 0, 0, false}); }
  void Button(int button, bool down, float x, float y);
  // The state for the next frame; the rest wait for the frames after.
  MouseState TakeFrame();
  bool Empty() const { return queue_.empty(); }

 private:
  enum class Kind { kMove, kLeave, kButton };
  struct Event {
    Kind kind;
    float x, y;
    int button;
    bool down;
  };
  std::deque<Event> queue_;
  MouseState state_;
};

}  // namespace gui
