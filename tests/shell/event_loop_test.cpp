// The Qt event loop must behave exactly like the headless one that the socket
// layer is tested with: the same cases run against both.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTest>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/epoll_loop.h"
#include "platform/unique_fd.h"
#include "shell/qt_event_loop.h"
#include "tests/support/fakes.h"

namespace {

using namespace std::chrono_literals;
using platform::IoWatch;
using platform::Timer;

// Runs the loop until done() holds or the limit passes; returns done().
bool RunUntil(platform::EpollLoop& loop, const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return loop.RunUntil(done, limit);
}
bool RunUntil(shell::QtEventLoop&, const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return QTest::qWaitFor(done, static_cast<int>(limit.count()));
}

// A connected pair of stream sockets: the loop watches near, the test plays
// the peer on far.
struct SocketPair {
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
      near.Reset(fds[0]);
      far.Reset(fds[1]);
    }
  }
  void Poke() const { EXPECT_EQ(::send(far.Get(), "x", 1, MSG_NOSIGNAL), 1); }
  void Drain() const {
    char buffer[64];
    while (::recv(near.Get(), buffer, sizeof buffer, 0) > 0) {
    }
  }
  platform::UniqueFd near;
  platform::UniqueFd far;
};

template <class Loop>
class EventLoopTest : public ::testing::Test {
 protected:
  bool Until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    return RunUntil(loop, done, limit);
  }
  // Runs the loop for a while, for checking that something does not happen.
  void RunFor(std::chrono::milliseconds span) { Until([] { return false; }, span); }

  testing_support::CapturingDisplay display;
  platform::ErrorReport report{"Test", display};
  Loop loop{report};
  SocketPair pair;
};

using Loops = ::testing::Types<platform::EpollLoop, shell::QtEventLoop>;
TYPED_TEST_SUITE(EventLoopTest, Loops);

TYPED_TEST(EventLoopTest, ReadsAtOnceWritesOnlyWhileAsked) {
  int reads = 0;
  int writes = 0;
  auto watch = this->loop.Watch(
      this->pair.near.Get(), [&] {
        ++reads;
        this->pair.Drain();
      }, [&] { ++writes; });
  this->pair.Poke();
  ASSERT_TRUE(this->Until([&] { return reads > 0; }));
  EXPECT_EQ(writes, 0) << "writing is watched only when asked for";

  watch->SetWriteEnabled(true);
  ASSERT_TRUE(this->Until([&] { return writes > 0; }));
  watch->SetWriteEnabled(false);
  writes = 0;
  this->RunFor(50ms);
  EXPECT_EQ(writes, 0);

  watch->SetReadEnabled(false);
  reads = 0;
  this->pair.Poke();
  this->RunFor(50ms);
  EXPECT_EQ(reads, 0);
  watch->SetReadEnabled(true);
  EXPECT_TRUE(this->Until([&] { return reads > 0; }));
}

TYPED_TEST(EventLoopTest, EndOfStreamCountsAsReadable) {
  bool readable = false;
  auto watch = this->loop.Watch(this->pair.near.Get(), [&] { readable = true; }, [] {});
  this->pair.far.Reset();
  EXPECT_TRUE(this->Until([&] { return readable; }));
}

TYPED_TEST(EventLoopTest, WatchDestroyedInItsOwnCallbackStopsAtOnceAndItsDescriptorCanBeReused) {
  int calls = 0;
  std::unique_ptr<IoWatch> watch;
  std::unique_ptr<IoWatch> successor;
  SocketPair next;
  bool successor_fired = false;
  watch = this->loop.Watch(
      this->pair.near.Get(),
      [&] {
        ++calls;
        watch.reset();
        // The descriptor closes and its number comes straight back, as when
        // one client leaves and the next is accepted within one round.
        const int number = this->pair.near.Get();
        this->pair.near.Reset();
        next = SocketPair();
        ASSERT_EQ(next.near.Get(), number);
        successor = this->loop.Watch(next.near.Get(), [&] {
          successor_fired = true;
          next.Drain();
        }, [] {});
      },
      [] {});
  this->pair.Poke();
  ASSERT_TRUE(this->Until([&] { return calls > 0; }));
  next.Poke();
  EXPECT_TRUE(this->Until([&] { return successor_fired; }));
  EXPECT_EQ(calls, 1);
  if constexpr (requires { this->loop.WatchCount(); }) {
    EXPECT_EQ(this->loop.WatchCount(), 1u) << "the destroyed watch still holds its slot";
  }
}

// Two descriptors ready at once; whichever callback runs first stops the
// other watch, which must then not be called, in that round or later.
TYPED_TEST(EventLoopTest, WatchStoppedByAnotherReadyOneIsNotCalled) {
  SocketPair other;
  std::array<std::unique_ptr<IoWatch>, 2> watches;
  std::array<const SocketPair*, 2> pairs{&this->pair, &other};
  int calls = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    watches[i] = this->loop.Watch(
        pairs[i]->near.Get(),
        [&, i] {
          ++calls;
          pairs[i]->Drain();
          watches[1 - i].reset();
        },
        [] {});
  }
  this->pair.Poke();
  other.Poke();
  ASSERT_TRUE(this->Until([&] { return calls > 0; }));
  this->RunFor(50ms);
  EXPECT_EQ(calls, 1);
}

TYPED_TEST(EventLoopTest, FailureInACallbackReachesTheReportAndTheLoopGoesOn) {
  int calls = 0;
  auto watch = this->loop.Watch(
      this->pair.near.Get(),
      [&] {
        this->pair.Drain();
        if (++calls == 1) throw platform::ESocketError("Asynchronous socket error 104");
      },
      [] {});
  this->pair.Poke();
  ASSERT_TRUE(this->Until([&] { return calls == 1; }));
  this->pair.Poke();
  ASSERT_TRUE(this->Until([&] { return calls == 2; }));
  ASSERT_EQ(this->display.shown.size(), 1u);
  EXPECT_EQ(this->display.shown[0].title, "Test");
  EXPECT_EQ(this->display.shown[0].text, "Asynchronous socket error 104.");

  bool fired = false;
  auto timer = this->loop.StartTimer(0ms, [&] {
    fired = true;
    throw platform::ESocketError("from a timer");
  });
  ASSERT_TRUE(this->Until([&] { return fired; }));
  ASSERT_EQ(this->display.shown.size(), 2u);
  EXPECT_EQ(this->display.shown[1].text, "from a timer.");
}

TYPED_TEST(EventLoopTest, TimersFireOnceInOrderOfDueTimeUnlessDestroyedFirst) {
  std::vector<int> fired;
  auto late = this->loop.StartTimer(40ms, [&] { fired.push_back(2); });
  auto early = this->loop.StartTimer(10ms, [&] { fired.push_back(1); });
  auto cancelled = this->loop.StartTimer(10ms, [&] { fired.push_back(99); });
  cancelled.reset();
  ASSERT_TRUE(this->Until([&] { return fired.size() >= 2; }));
  this->RunFor(50ms);
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}

// Both timers are due in the same pass; the first destroys itself and the
// other, which must then not fire.
TYPED_TEST(EventLoopTest, TimerMayDestroyItselfOrAnotherDueTimerFromItsCallback) {
  std::unique_ptr<Timer> timer;
  std::unique_ptr<Timer> other;
  bool done = false;
  bool other_fired = false;
  timer = this->loop.StartTimer(0ms, [&] {
    timer.reset();
    other.reset();
    done = true;
  });
  other = this->loop.StartTimer(1ms, [&] { other_fired = true; });
  ::usleep(20'000);
  EXPECT_TRUE(this->Until([&] { return done; }));
  this->RunFor(30ms);
  EXPECT_EQ(timer, nullptr);
  EXPECT_FALSE(other_fired);
}

// The teardown of a connection relies on this: a posted callback runs only
// once the callback that posted it has returned, in the order posted; what
// a posted callback posts waits for the ones already queued.
TYPED_TEST(EventLoopTest, PostedCallbacksRunAfterThePosterReturnsInTheOrderPosted) {
  std::vector<std::string> events;
  auto watch = this->loop.Watch(
      this->pair.near.Get(),
      [&] {
        this->pair.Drain();
        this->loop.Post([&] {
          events.push_back("first");
          this->loop.Post([&] { events.push_back("posted by first"); });
        });
        this->loop.Post([&] { events.push_back("second"); });
        events.push_back("poster returns");
      },
      [] {});
  this->pair.Poke();
  ASSERT_TRUE(this->Until([&] { return events.size() == 4; }));
  this->RunFor(50ms);
  EXPECT_EQ(events, (std::vector<std::string>{"poster returns", "first", "second", "posted by first"}));
}

TYPED_TEST(EventLoopTest, PostedFromOutsideACallbackRunsLaterAndAFailureIsReportedInPlace) {
  std::vector<int> ran;
  this->loop.Post([&] {
    ran.push_back(1);
    throw platform::ESocketError("posted failure");
  });
  this->loop.Post([&] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty()) << "Post itself runs nothing";
  ASSERT_TRUE(this->Until([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  ASSERT_EQ(this->display.shown.size(), 1u);
  EXPECT_EQ(this->display.shown[0].text, "posted failure.");
}

// A callback still posted when the loop goes is dropped unrun, and what it
// owns (here a watch of that very loop) is released while the loop can
// still take it back.
TYPED_TEST(EventLoopTest, CallbacksStillPostedWhenTheLoopGoesAreDroppedUnrun) {
  bool ran = false;
  {
    TypeParam short_lived(this->report);
    std::shared_ptr<IoWatch> watch = short_lived.Watch(this->pair.near.Get(), [] {}, [] {});
    short_lived.Post([&ran, watch] { ran = true; });
  }
  EXPECT_FALSE(ran);
}

}  // namespace
