#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "platform/event_loop.h"

namespace platform {

// The headless loop over poll(2), for tests, benchmarks and tools.
class PollLoop final : public EventLoop {
 public:
  explicit PollLoop(ErrorReport& report);
  ~PollLoop() override;

  std::unique_ptr<IoWatch> Watch(int fd, Callback on_readable, Callback on_writable) override;
  std::unique_ptr<Timer> StartTimer(std::chrono::milliseconds delay, Callback on_timeout) override;
  void Post(Callback callback) override;

  // Waits at most timeout for readiness or a timer, then dispatches what is
  // ready, the due timers and then what was posted before (not waiting at
  // all while something is posted). A negative timeout waits until
  // something happens.
  void RunOnce(std::chrono::milliseconds timeout);

  // Runs until Quit() is called from a callback.
  void Run();
  void Quit() { quit_ = true; }

  // Runs until done() holds or the deadline passes; returns done().
  template <class Pred>
  bool RunUntil(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return done();
      RunOnce(std::min<std::chrono::milliseconds>(
          std::chrono::milliseconds(20), std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)));
    }
    return true;
  }

  std::size_t WatchCount() const { return slots_.size() - free_.size(); }

 private:
  class PollWatch;
  class PollTimer;
  struct Slot {
    int fd = -1;
    short events = 0;
    bool alive = false;
    Callback on_readable;
    Callback on_writable;
  };
  using TimerQueue = std::multimap<std::chrono::steady_clock::time_point, PollTimer*>;

  void Unwatch(std::size_t index);
  void SetEvents(std::size_t index, short flag, bool enabled);
  void RunDueTimers();
  void RunPosted();
  int PollTimeout(std::chrono::milliseconds limit) const;

  std::deque<Slot> slots_;  // a deque: growing it never moves a callback that is running
  std::vector<std::size_t> free_;
  std::vector<std::size_t> released_;  // freed while dispatching; reused afterwards
  std::vector<pollfd> pollfds_;
  std::vector<std::size_t> poll_slots_;
  TimerQueue timers_;
  // Destroyed before the watches' slots: a dropped callback may own a watch.
  std::deque<Callback> posted_;
  int depth_ = 0;  // rounds being dispatched; more than one when nested
  bool quit_ = false;
};

}  // namespace platform
