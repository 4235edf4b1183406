#include "gui/pacing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace gui {
namespace {

using ::testing::ElementsAre;
using Wait = FramePacer::Wait;

// Runs the loop as the window does, against a clock that only moves when
// the loop waits: each timed wait passes its timeout, each poll passes one
// 60th of a second. Returns the frames drawn until the loop would block
// for events, or -1 if it has not within limit frames. front gives the
// dialog in front at each frame.
int FramesUntilIdle(FramePacer& p, double& now, const std::function<int(int)>& front,
                    int limit = 1000) {
  for (int frame = 0; frame < limit; ++frame) {
    FramePacer::Step s = p.Next(now);
    if (s.wait == Wait::kEvents) return frame;
    if (s.wait == Wait::kTimeout) {
      EXPECT_GT(s.timeout, 0);
      EXPECT_LE(s.timeout, FramePacer::kAnimationStep);
      now += s.timeout;
      p.Woken();
    } else {
      now += 1.0 / 60;
    }
    p.FrontDialog(front(frame), now);
    p.Drew();
  }
  return -1;
}

TEST(FramePacer, SettlesAfterEveryWakeWhateverTheDialogsDid) {
  struct Case {
    const char* name;
    std::function<int(int)> front;  // the front dialog's serial by frame
  };
  const Case cases[] = {
      {"no dialog", [](int) { return 0; }},
      {"a dialog opens and stays", [](int) { return 1; }},
      {"opens, then closes during its fade", [](int f) { return f < 4 ? 1 : 0; }},
      {"closes after its fade", [](int f) { return f < 40 ? 1 : 0; }},
      {"one dialog after another", [](int f) { return f < 5    ? 1
                                                      : f < 10 ? 2
                                                      : f < 15 ? 3
                                                               : 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FramePacer p;
    double now = 100;
    int frames = FramesUntilIdle(p, now, c.front);
    ASSERT_GE(frames, FramePacer::kFramesPerWake);
    EXPECT_EQ(p.FramesOwed(), 0);
    // Woken again from idle, with the same dialog (or none) in front: a few
    // frames, then idle again, time after time.
    for (int round = 0; round < 3; ++round) {
      p.Woken();
      int last = c.front(1000);
      EXPECT_EQ(FramesUntilIdle(p, now, [last](int) { return last; }), FramePacer::kFramesPerWake);
    }
  }
}

TEST(FramePacer, ANewDialogAnimatesForTheFadeOnly) {
  FramePacer p;
  double now = 10;
  p.FrontDialog(7, now);
  EXPECT_TRUE(p.Animating(now));
  EXPECT_EQ(p.Next(now).wait, Wait::kTimeout);
  // Drawing many frames neither extends nor breaks the deadline.
  for (int i = 0; i < 100; ++i) p.Drew();
  EXPECT_EQ(p.FramesOwed(), 0);
  EXPECT_EQ(p.Next(now + FramePacer::kFadeSeconds / 2).wait, Wait::kTimeout);
  EXPECT_EQ(p.Next(now + FramePacer::kFadeSeconds).wait, Wait::kEvents);
  // The same dialog seen again does not restart the fade; a new one does.
  p.FrontDialog(7, now + 1);
  EXPECT_FALSE(p.Animating(now + 1));
  p.FrontDialog(0, now + 2);
  EXPECT_FALSE(p.Animating(now + 2));
  p.FrontDialog(8, now + 3);
  EXPECT_TRUE(p.Animating(now + 3));
}

TEST(KeyQueue, APressAndItsReleaseGoToFramesOfTheirOwn) {
  constexpr int kA = 65, kBackspace = 259, kCtrl = 341, kC = 67;
  auto press = [](int k) { return KeyEvent{k, 0, KeyAction::kPress, 0}; };
  auto release = [](int k) { return KeyEvent{k, 0, KeyAction::kRelease, 0}; };
  auto repeat = [](int k) { return KeyEvent{k, 0, KeyAction::kRepeat, 0}; };

  KeyQueue q;
  EXPECT_TRUE(q.TakeFrame().empty());
  // A tap between two frames: the press in one frame, the release in the next.
  q.Push(press(kBackspace));
  q.Push(release(kBackspace));
  EXPECT_THAT(q.TakeFrame(), ElementsAre(press(kBackspace)));
  EXPECT_FALSE(q.Empty());
  EXPECT_THAT(q.TakeFrame(), ElementsAre(release(kBackspace)));
  EXPECT_TRUE(q.Empty());

  // A chord: both presses together, both releases together; repeats pass.
  q.Push(press(kCtrl));
  q.Push(press(kC));
  q.Push(repeat(kC));
  q.Push(release(kC));
  q.Push(release(kCtrl));
  EXPECT_THAT(q.TakeFrame(), ElementsAre(press(kCtrl), press(kC), repeat(kC)));
  EXPECT_THAT(q.TakeFrame(), ElementsAre(release(kC), release(kCtrl)));

  // Two taps of one key, typed fast, with another key between: four frames.
  for (const KeyEvent& e :
       {press(kA), release(kA), press(kBackspace), press(kA), release(kA), release(kBackspace)}) {
    q.Push(e);
  }
  EXPECT_THAT(q.TakeFrame(), ElementsAre(press(kA)));
  EXPECT_THAT(q.TakeFrame(), ElementsAre(release(kA), press(kBackspace)));
  EXPECT_THAT(q.TakeFrame(), ElementsAre(press(kA)));
  EXPECT_THAT(q.TakeFrame(), ElementsAre(release(kA), release(kBackspace)));
  EXPECT_TRUE(q.Empty());
}

// A tap delivers the move, the press and the release together: the frames
// see the pointer arrive, then the press, then the release, each alone.
TEST(MouseQueue, ATapGetsAHoverFrameThenAFrameForThePressAndOneForTheRelease) {
  MouseQueue q;
  auto at = [](float x, float y, bool down) {
    MouseState s;
    s.valid = true;
    s.x = x;
    s.y = y;
    s.down[0] = down;
    return s;
  };
  q.Move(10, 20);
  q.Button(0, true, 10, 20);
  q.Button(0, false, 10, 20);
  EXPECT_EQ(q.TakeFrame(), at(10, 20, false));  // hover
  EXPECT_EQ(q.TakeFrame(), at(10, 20, true));   // press
  EXPECT_EQ(q.TakeFrame(), at(10, 20, false));  // release
  EXPECT_TRUE(q.Empty());

  // A press without any move before it, elsewhere than last seen: the
  // pointer is moved there first.
  q.Button(0, true, 50, 60);
  q.Button(0, false, 50, 60);
  EXPECT_EQ(q.TakeFrame(), at(50, 60, false));
  EXPECT_EQ(q.TakeFrame(), at(50, 60, true));
  EXPECT_EQ(q.TakeFrame(), at(50, 60, false));

  // Moves merge into one frame; a drag's moves wait for the press's frame
  // to pass; the pointer leaving is a move too.
  q.Move(1, 1);
  q.Move(2, 2);
  EXPECT_EQ(q.TakeFrame(), at(2, 2, false));
  q.Button(0, true, 2, 2);
  q.Move(5, 5);
  EXPECT_EQ(q.TakeFrame(), at(2, 2, true));
  EXPECT_EQ(q.TakeFrame(), at(5, 5, true));
  q.Button(0, false, 5, 5);
  q.Leave();
  EXPECT_EQ(q.TakeFrame(), at(5, 5, false));
  EXPECT_FALSE(q.TakeFrame().valid);
  // Nothing queued: the frame keeps the last state; unknown buttons are
  // ignored.
  q.Button(9, true, 0, 0);
  EXPECT_TRUE(q.Empty());
  EXPECT_FALSE(q.TakeFrame().valid);
}

// Two buttons may change in one frame; one button changes once.
TEST(MouseQueue, EachButtonChangesOnceAFrame) {
  MouseQueue q;
  q.Move(3, 4);
  EXPECT_TRUE(q.TakeFrame().valid);
  q.Button(0, true, 3, 4);
  q.Button(1, true, 3, 4);
  q.Button(0, false, 3, 4);
  MouseState s = q.TakeFrame();
  EXPECT_TRUE(s.down[0]);
  EXPECT_TRUE(s.down[1]);
  s = q.TakeFrame();
  EXPECT_FALSE(s.down[0]);
  EXPECT_TRUE(s.down[1]);
}

}  // namespace
}  // namespace gui
