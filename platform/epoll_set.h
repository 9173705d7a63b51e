#pragma once

#include <sys/epoll.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/event_loop.h"
#include "platform/unique_fd.h"

namespace platform {

// Descriptors watched through one epoll instance, for a loop that should
// watch one descriptor instead of thousands: Fd() is readable while any
// member is ready, and DispatchReady() calls back only the members that are.
// Level-triggered: a member stays ready until what made it so is consumed.
//
// A member's callbacks may add, change and remove members, itself included;
// a member removed during a batch is not called for the rest of it, and its
// callbacks stay intact until the outermost batch is over. One thread only.
class EpollSet {
 public:
  using Id = std::size_t;
  using Callback = std::function<void()>;
  // Calls one member's callback, e.g. inside an error boundary.
  using Runner = std::function<void(const Callback&)>;

  // The most readiness reports taken per batch; more stay ready for the next.
  static constexpr int kBatch = 256;

  // Throws ESocketError when no epoll instance can be had.
  EpollSet();
  ~EpollSet();
  EpollSet(const EpollSet&) = delete;
  EpollSet& operator=(const EpollSet&) = delete;

  int Fd() const { return epoll_.Get(); }

  // Starts watching fd: reading at once, writing not. on_readable also fires
  // for end of stream, hang-up and error conditions. Throws ESocketError when
  // the kernel refuses the descriptor.
  Id Add(int fd, Callback on_readable, Callback on_writable);
  void SetRead(Id id, bool enabled);
  void SetWrite(Id id, bool enabled);
  // Calls on_readable for a peer's close or a failure even while reading is
  // off (EPOLLRDHUP, which the kernel reports without the data being read).
  void SetHangUp(Id id, bool enabled);
  // Stops watching at once, even from inside one of the member's callbacks.
  void Remove(Id id);

  // Takes what is ready now, without waiting, and calls back the members:
  // on_readable, then on_writable, each through run. Returns how many
  // readiness reports the batch took.
  std::size_t DispatchReady(const Runner& run, int max_events = kBatch) { return Dispatch(run, max_events, 0); }

  // The same, for a loop that waits on nothing else: waits at most wait_ms
  // (a negative wait, until something is ready) for a first report.
  std::size_t WaitAndDispatch(int wait_ms, const Runner& run) { return Dispatch(run, kBatch, wait_ms); }

  std::size_t Size() const { return members_.size() - free_.size() - released_.size(); }

 private:
  struct Member {
    int fd = -1;
    bool alive = false;
    bool read = false;
    bool write = false;
    bool hangup = false;
    bool registered = false;  // in the kernel's set (only while something is wanted)
    std::uint32_t generation = 0;
    Callback on_readable;
    Callback on_writable;
  };

  std::size_t Dispatch(const Runner& run, int max_events, int wait_ms);
  void Update(Id id);
  void Release(Id id);

  UniqueFd epoll_;
  std::deque<Member> members_;  // a deque: growing it never moves a callback that is running
  std::vector<Id> free_;
  std::vector<Id> released_;  // removed during a batch; reusable once it is over
  std::unordered_map<int, Id> by_fd_;  // the member each watched descriptor number belongs to
  std::vector<epoll_event> events_;
  int depth_ = 0;        // batches being dispatched; more than one when a callback runs the loop
  unsigned batches_ = 0;  // batches started so far
};

// A loop's watch of one descriptor as a member of an EpollSet.
class EpollSetWatch final : public IoWatch {
 public:
  // Throws ESocketError when the kernel refuses the descriptor.
  EpollSetWatch(EpollSet& set, int fd, EpollSet::Callback on_readable, EpollSet::Callback on_writable)
      : set_(set), id_(set.Add(fd, std::move(on_readable), std::move(on_writable))) {}
  // Out of the set at once, so that the descriptor can be closed and its
  // number reused by a new watch straight away.
  ~EpollSetWatch() override { set_.Remove(id_); }
  EpollSetWatch(const EpollSetWatch&) = delete;
  EpollSetWatch& operator=(const EpollSetWatch&) = delete;

  void SetReadEnabled(bool enabled) override { set_.SetRead(id_, enabled); }
  void SetWriteEnabled(bool enabled) override { set_.SetWrite(id_, enabled); }
  void SetHangUpEnabled(bool enabled) override { set_.SetHangUp(id_, enabled); }

 private:
  EpollSet& set_;
  EpollSet::Id id_;
};

}  // namespace platform
