#include "platform/epoll_set.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/support/pipe.h"

namespace {

using platform::EpollSet;

using testing_support::Pipe;

class EpollSetTest : public ::testing::Test {
 protected:
  // One batch, each callback run as it comes.
  std::size_t Dispatch(int max_events = EpollSet::kBatch) {
    return set.DispatchReady([](const EpollSet::Callback& callback) { callback(); }, max_events);
  }
  // Whether the set's own descriptor reports readiness now, as the loop that
  // embeds it would see.
  bool SetIsReadable() const {
    pollfd p{set.Fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }

  EpollSet set;
};

TEST_F(EpollSetTest, OnlyReadyMembersAreCalledAndReadinessIsLevelTriggered) {
  std::array<Pipe, 3> pipes;
  std::array<int, 3> calls{};
  for (std::size_t i = 0; i < pipes.size(); ++i) {
    set.Add(pipes[i].read_end.Get(), [&calls, i] { ++calls[i]; }, [] {});
  }
  EXPECT_FALSE(SetIsReadable());
  pipes[1].MakeReadable();
  EXPECT_TRUE(SetIsReadable());
  EXPECT_EQ(Dispatch(), 1u);
  EXPECT_EQ(Dispatch(), 1u) << "not drained: still ready";
  EXPECT_EQ(calls, (std::array<int, 3>{0, 2, 0}));
}

// More members ready than a batch takes: the rest wait for the next batch,
// and the set's descriptor stays readable until then.
TEST_F(EpollSetTest, ABatchTakesAtMostItsLimitAndTheRestStaysReady) {
  std::array<Pipe, 5> pipes;
  int calls = 0;
  for (Pipe& pipe : pipes) {
    pipe.MakeReadable();
    set.Add(pipe.read_end.Get(), [&calls, &pipe] {
      ++calls;
      char byte;
      EXPECT_EQ(::read(pipe.read_end.Get(), &byte, 1), 1);
    }, [] {});
  }
  EXPECT_EQ(Dispatch(2), 2u);
  EXPECT_TRUE(SetIsReadable());
  EXPECT_EQ(Dispatch(2), 2u);
  EXPECT_EQ(Dispatch(2), 1u);
  EXPECT_EQ(calls, 5);
  EXPECT_FALSE(SetIsReadable());
}

TEST_F(EpollSetTest, WritabilityIsReportedOnlyWhileEnabled) {
  Pipe pipe;
  int writable = 0;
  const EpollSet::Id id = set.Add(pipe.write_end.Get(), [] {}, [&] { ++writable; });
  Dispatch();
  EXPECT_EQ(writable, 0);
  set.SetWrite(id, true);
  Dispatch();
  EXPECT_EQ(writable, 1);
  set.SetWrite(id, false);
  Dispatch();
  EXPECT_EQ(writable, 1);
}

// epoll reports a hang-up whatever it is asked for: a member that wants
// nothing must not keep the set (and the loop above it) awake.
TEST_F(EpollSetTest, MemberWantingNothingDoesNotWakeTheSetOnHangUp) {
  Pipe pipe;
  int reads = 0;
  const EpollSet::Id id = set.Add(pipe.read_end.Get(), [&] { ++reads; }, [] {});
  set.SetRead(id, false);
  pipe.write_end.Reset();
  EXPECT_FALSE(SetIsReadable());
  EXPECT_EQ(Dispatch(), 0u);
  set.SetRead(id, true);
  EXPECT_EQ(Dispatch(), 1u);
  EXPECT_EQ(reads, 1) << "the hang-up is reported as readable once reading is wanted again";
}

// With reading off and hang-ups watched, the peer's close (or its shutdown)
// is reported without anything being read: the bytes it sent before stay
// unread. Bytes alone wake nothing.
TEST_F(EpollSetTest, HangUpIsReportedWithReadingOffAndLeavesTheBytesUnread) {
  for (const bool shut_down : {false, true}) {
    SCOPED_TRACE(shut_down ? "shutdown" : "close");
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    platform::UniqueFd near(fds[0]), far(fds[1]);
    int wakes = 0;
    const EpollSet::Id id = set.Add(near.Get(), [&] { ++wakes; }, [] {});
    set.SetRead(id, false);
    set.SetHangUp(id, true);
    ASSERT_EQ(::write(far.Get(), "abc", 3), 3);
    EXPECT_EQ(Dispatch(), 0u) << "bytes woke a member that does not read";
    if (shut_down) {
      ::shutdown(far.Get(), SHUT_WR);
    } else {
      far.Reset();
    }
    EXPECT_TRUE(SetIsReadable());
    Dispatch();
    EXPECT_EQ(wakes, 1);
    int unread = 0;
    EXPECT_EQ(::ioctl(near.Get(), FIONREAD, &unread), 0);
    EXPECT_EQ(unread, 3) << "the report took the bytes";
    // Level-triggered: it stays until the member stops asking.
    set.SetHangUp(id, false);
    EXPECT_FALSE(SetIsReadable());
    set.Remove(id);
  }
}

// Two ready members in one batch, each of whose callbacks removes a member:
// the other one, itself, or both. A removed member is never called after its
// removal, and the batch goes on with the rest.
TEST_F(EpollSetTest, MemberRemovedDuringABatchIsNotCalledAgain) {
  enum class Removes { kOther, kItself, kBoth };
  for (const Removes removes : {Removes::kOther, Removes::kItself, Removes::kBoth}) {
    SCOPED_TRACE(static_cast<int>(removes));
    std::array<Pipe, 2> pipes;
    std::array<EpollSet::Id, 2> ids{};
    std::array<bool, 2> member{true, true};
    std::array<int, 2> calls{};
    for (std::size_t i = 0; i < 2; ++i) {
      pipes[i].MakeReadable();
      ids[i] = set.Add(
          pipes[i].read_end.Get(),
          [&, i, tag = std::string(64, 'a')] {
            ++calls[i];
            char byte;
            EXPECT_EQ(::read(pipes[i].read_end.Get(), &byte, 1), 1);
            const std::size_t other = 1 - i;
            if (removes != Removes::kItself && member[other]) {
              set.Remove(ids[other]);
              member[other] = false;
            }
            if (removes != Removes::kOther && member[i]) {
              set.Remove(ids[i]);
              member[i] = false;
            }
            EXPECT_EQ(tag, std::string(64, 'a')) << "the running callback outlives its removal";
          },
          [] {});
    }
    for (int batch = 0; batch < 3; ++batch) Dispatch();
    const int expected = removes == Removes::kItself ? 2 : 1;
    EXPECT_EQ(calls[0] + calls[1], expected);
    EXPECT_LE(calls[0], 1);
    EXPECT_LE(calls[1], 1);
    for (std::size_t i = 0; i < 2; ++i) {
      if (member[i]) set.Remove(ids[i]);
    }
    EXPECT_EQ(set.Size(), 0u);
  }
}

// A member added in a callback, after another was removed in the same batch,
// takes the removed one's slot only once the batch is over, and never its
// readiness.
TEST_F(EpollSetTest, NewMemberDoesNotInheritTheReadinessOfARemovedOne) {
  Pipe first, second, idle;
  first.MakeReadable();
  second.MakeReadable();
  EpollSet::Id first_id = 0, second_id = 0;
  int idle_calls = 0;
  bool replaced = false;
  first_id = set.Add(first.read_end.Get(), [&] {
    if (replaced) return;
    replaced = true;
    set.Remove(first_id);
    set.Remove(second_id);
    set.Add(idle.read_end.Get(), [&] { ++idle_calls; }, [] {});
  }, [] {});
  second_id = set.Add(second.read_end.Get(), [&] {
    if (replaced) return;
    replaced = true;
    set.Remove(first_id);
    set.Remove(second_id);
    set.Add(idle.read_end.Get(), [&] { ++idle_calls; }, [] {});
  }, [] {});
  for (int batch = 0; batch < 3; ++batch) Dispatch();
  EXPECT_TRUE(replaced);
  EXPECT_EQ(idle_calls, 0);
  EXPECT_EQ(set.Size(), 1u);
}

// A descriptor closes and its number comes straight back for a new one, as
// when one client leaves and the next is accepted: whether the old member was
// removed before the close or only after the number was taken again, the new
// member is watched, and the old one's late removal leaves it alone.
TEST_F(EpollSetTest, DescriptorNumberReusedAfterCloseIsWatchedAfresh) {
  for (const bool removed_before_close : {true, false}) {
    SCOPED_TRACE(removed_before_close);
    auto old_pipe = std::make_unique<Pipe>();
    const int number = old_pipe->read_end.Get();
    int old_calls = 0;
    const EpollSet::Id old_id = set.Add(number, [&] { ++old_calls; }, [] {});
    if (removed_before_close) set.Remove(old_id);
    old_pipe.reset();
    Pipe next;
    ASSERT_EQ(next.read_end.Get(), number);
    int new_calls = 0;
    const EpollSet::Id new_id = set.Add(next.read_end.Get(), [&] { ++new_calls; }, [] {});
    if (!removed_before_close) set.Remove(old_id);
    next.MakeReadable();
    Dispatch();
    EXPECT_EQ(new_calls, 1);
    EXPECT_EQ(old_calls, 0);
    set.Remove(new_id);
    EXPECT_EQ(set.Size(), 0u);
  }
}

// A callback that runs a batch of its own (a nested loop): the outer batch
// stops there, since its remaining reports may be stale, and the running
// callback stays intact even when the inner batch removes its member.
TEST_F(EpollSetTest, NestedBatchEndsTheOuterOneAndLeavesTheRunningCallbackIntact) {
  std::array<Pipe, 2> pipes;
  for (const Pipe& pipe : pipes) pipe.MakeReadable();
  EpollSet::Id outer_id = 0, remover_id = 0;
  bool outer_present = true;
  bool inside = false;
  int remover_calls = 0;
  std::string seen;
  outer_id = set.Add(pipes[0].read_end.Get(), [&, tag = std::string(100, 'o')] {
    if (inside) return;
    inside = true;
    Dispatch();   // the remover runs here and removes this member
    seen = tag;   // still this callback's own capture
    inside = false;
  }, [] {});
  remover_id = set.Add(pipes[1].read_end.Get(), [&] {
    ++remover_calls;
    if (outer_present) set.Remove(outer_id);
    outer_present = false;
  }, [] {});
  Dispatch();
  if (outer_present) Dispatch();  // the remover may have run first
  EXPECT_FALSE(outer_present);
  if (!seen.empty()) {
    EXPECT_EQ(seen, std::string(100, 'o'));
    EXPECT_EQ(remover_calls, 1) << "the outer batch stopped after the nested one";
  }
  set.Remove(remover_id);
  EXPECT_EQ(set.Size(), 0u);
}

TEST_F(EpollSetTest, DescriptorTheKernelCannotWatchIsRefused) {
  char path[] = "/tmp/epoll-set-test-XXXXXX";
  const platform::UniqueFd file(::mkstemp(path));
  ASSERT_TRUE(file.Valid());
  ::unlink(path);
  EXPECT_ANY_THROW(set.Add(file.Get(), [] {}, [] {}));  // regular files are always ready
  EXPECT_EQ(set.Size(), 0u);
}

}  // namespace
