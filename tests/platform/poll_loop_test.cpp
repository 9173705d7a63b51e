#include "platform/poll_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/unique_fd.h"
#include "tests/support/fakes.h"
#include "tests/support/pipe.h"

namespace {

using namespace std::chrono_literals;

using testing_support::Pipe;

class PollLoopTest : public ::testing::Test {
 protected:
  testing_support::CapturingDisplay display;
  platform::ErrorReport report{"Tcp", display};
  platform::PollLoop loop{report};
};

TEST_F(PollLoopTest, WatchRemovedFromItsOwnCallbackIsNeverCalledAgain) {
  Pipe pipe;
  pipe.MakeReadable();
  int calls = 0;
  std::unique_ptr<platform::IoWatch> watch;
  watch = loop.Watch(
      pipe.read_end.Get(),
      [&] {
        ++calls;
        watch.reset();
      },
      [] {});
  for (int round = 0; round < 3; ++round) loop.RunOnce(10ms);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(loop.WatchCount(), 0u);
}

// Two descriptors ready in the same round; whichever callback runs first
// removes the other watch, which must then not run in that round.
TEST_F(PollLoopTest, WatchRemovedByAnotherCallbackOfTheSameRoundDoesNotRun) {
  std::array<Pipe, 2> pipes;
  std::array<std::unique_ptr<platform::IoWatch>, 2> watches;
  int calls = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    pipes[i].MakeReadable();
    watches[i] = loop.Watch(
        pipes[i].read_end.Get(),
        [&, other = 1 - i] {
          ++calls;
          watches[other].reset();
        },
        [] {});
  }
  loop.RunOnce(100ms);
  EXPECT_EQ(calls, 1);
}

// A watch created in a callback, after another was removed in the same
// round, must not be handed the removed watch's readiness.
TEST_F(PollLoopTest, NewWatchDoesNotInheritTheReadinessOfARemovedOne) {
  Pipe ready_first, ready_second, idle;
  ready_first.MakeReadable();
  ready_second.MakeReadable();
  std::unique_ptr<platform::IoWatch> first, second, replacement;
  int idle_calls = 0;
  first = loop.Watch(
      ready_first.read_end.Get(),
      [&] {
        first.reset();
        second.reset();
        replacement = loop.Watch(idle.read_end.Get(), [&] { ++idle_calls; }, [] {});
      },
      [] {});
  second = loop.Watch(ready_second.read_end.Get(), [] {}, [] {});
  for (int round = 0; round < 3; ++round) loop.RunOnce(10ms);
  EXPECT_EQ(idle_calls, 0);
}

TEST_F(PollLoopTest, WritabilityIsReportedOnlyWhileEnabled) {
  Pipe pipe;
  int writable = 0;
  auto watch = loop.Watch(pipe.write_end.Get(), [] {}, [&] { ++writable; });
  loop.RunOnce(10ms);
  EXPECT_EQ(writable, 0);
  watch->SetWriteEnabled(true);
  loop.RunOnce(10ms);
  EXPECT_EQ(writable, 1);
  watch->SetWriteEnabled(false);
  loop.RunOnce(10ms);
  EXPECT_EQ(writable, 1);
}

TEST_F(PollLoopTest, TimersFireOnceInOrderOfDueTime) {
  std::vector<int> fired;
  auto late = loop.StartTimer(40ms, [&] { fired.push_back(2); });
  auto early = loop.StartTimer(10ms, [&] { fired.push_back(1); });
  auto cancelled = loop.StartTimer(20ms, [&] { fired.push_back(99); });
  cancelled.reset();
  EXPECT_TRUE(loop.RunUntil([&] { return fired.size() >= 2; }, 2s));
  loop.RunUntil([] { return false; }, 60ms);
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}

TEST_F(PollLoopTest, TimerMayDestroyItselfOrAnotherDueTimerFromItsCallback) {
  int self_calls = 0, other_calls = 0;
  std::unique_ptr<platform::Timer> self, other;
  self = loop.StartTimer(5ms, [&] {
    ++self_calls;
    self.reset();
    other.reset();
  });
  other = loop.StartTimer(6ms, [&] { ++other_calls; });
  ::usleep(20'000);  // both due by the next round
  loop.RunUntil([] { return false; }, 50ms);
  EXPECT_EQ(self_calls, 1);
  EXPECT_EQ(other_calls, 0);
}

TEST_F(PollLoopTest, FailureInACallbackReachesTheReportAndTheLoopGoesOn) {
  Pipe failing, healthy;
  failing.MakeReadable();
  healthy.MakeReadable();
  int healthy_calls = 0;
  bool after_throw = false;
  auto bad = loop.Watch(
      failing.read_end.Get(),
      [&] {
        throw platform::AsyncSocketError(104);
        after_throw = true;
      },
      [] {});
  auto good = loop.Watch(healthy.read_end.Get(), [&] { ++healthy_calls; }, [] {});
  auto timer = loop.StartTimer(0ms, [] { throw platform::ESocketError("from a timer"); });
  loop.RunOnce(100ms);
  bad.reset();
  loop.RunOnce(10ms);
  EXPECT_FALSE(after_throw);
  EXPECT_EQ(healthy_calls, 2);  // level-triggered: still readable next round
  ASSERT_EQ(display.shown.size(), 2u);
  EXPECT_EQ(display.shown[0].text, "Asynchronous socket error 104.");
  EXPECT_EQ(display.shown[1].text, "from a timer.");
  EXPECT_EQ(display.shown[1].title, "Tcp");
}

// A callback that runs the loop again (as a test waiting inside a handler
// does): a watch removed in the inner round is freed only once the outer
// round is over, since the outer round may be running that very callback.
TEST_F(PollLoopTest, NestedRoundLeavesTheRunningCallbackIntact) {
  std::array<Pipe, 2> pipes;
  for (const Pipe& p : pipes) p.MakeReadable();
  std::unique_ptr<platform::IoWatch> outer;
  std::unique_ptr<platform::IoWatch> remover;
  bool inside = false;
  std::string seen;
  outer = loop.Watch(
      pipes[0].read_end.Get(),
      [&, tag = std::string(100, 'o')] {
        if (inside) return;
        inside = true;
        loop.RunOnce(0ms);  // the remover runs here and drops this watch
        seen = tag;         // still this callback's own capture
        inside = false;
      },
      [] {});
  remover = loop.Watch(pipes[1].read_end.Get(), [&] { outer.reset(); }, [] {});
  loop.RunOnce(10ms);
  if (outer) loop.RunOnce(10ms);  // the remover may have run first
  EXPECT_EQ(outer, nullptr);
  EXPECT_EQ(seen, std::string(100, 'o'));
  remover.reset();
  loop.RunOnce(0ms);
  EXPECT_EQ(loop.WatchCount(), 0u);
}

TEST_F(PollLoopTest, SomethingPostedKeepsRunOnceFromWaiting) {
  bool ran = false;
  loop.Post([&] { ran = true; });
  const auto start = std::chrono::steady_clock::now();
  loop.RunOnce(10s);
  EXPECT_TRUE(ran);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "waited although something was posted";
}

// A posted callback that runs the loop again (as a test waiting inside a
// handler does) sees the queue continue in order.
TEST_F(PollLoopTest, APostedCallbackThatRunsTheLoopAgainKeepsTheOrder) {
  std::vector<std::string> ran;
  loop.Post([&] {
    ran.push_back("a");
    loop.RunOnce(0ms);
    ran.push_back("a returns");
  });
  loop.Post([&] { ran.push_back("b"); });
  loop.RunOnce(0ms);
  loop.RunOnce(0ms);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "a returns"}));
}

}  // namespace
