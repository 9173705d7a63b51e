// What the headless loop adds to the cases every loop passes
// (tests/shell/event_loop_test.cpp): its own passes run from a callback,
// and the wait that something posted cuts short.

#include "platform/epoll_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/support/fakes.h"
#include "tests/support/pipe.h"

namespace {

using namespace std::chrono_literals;

using testing_support::Pipe;

class EpollLoopTest : public ::testing::Test {
 protected:
  testing_support::CapturingDisplay display;
  platform::ErrorReport report{"Tcp", display};
  platform::EpollLoop loop{report};
};

// A watch created in a callback, after another was removed in the same
// round, must not be handed the removed watch's readiness.
TEST_F(EpollLoopTest, NewWatchDoesNotInheritTheReadinessOfARemovedOne) {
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

// A callback that runs the loop again (as a test waiting inside a handler
// does): a watch removed in the inner round is freed only once the outer
// round is over, since the outer round may be running that very callback.
TEST_F(EpollLoopTest, NestedRoundLeavesTheRunningCallbackIntact) {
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

TEST_F(EpollLoopTest, SomethingPostedKeepsRunOnceFromWaiting) {
  bool ran = false;
  loop.Post([&] { ran = true; });
  const auto start = std::chrono::steady_clock::now();
  loop.RunOnce(10s);
  EXPECT_TRUE(ran);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "waited although something was posted";
}

// A posted callback that runs the loop again (as a test waiting inside a
// handler does) sees the queue continue in order.
TEST_F(EpollLoopTest, APostedCallbackThatRunsTheLoopAgainKeepsTheOrder) {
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
