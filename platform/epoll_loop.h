#pragma once

#include <chrono>
#include <map>
#include <memory>

#include "platform/epoll_set.h"
#include "platform/event_loop.h"
#include "platform/posted_queue.h"

namespace platform {

// The headless loop: every watch in one EpollSet, whose descriptor it waits
// on; a pass dispatches what is ready, then the due timers, then what was
// posted before it. The window's loop keeps its watches in the same kind of
// set, so what runs here is the dispatch the program runs.
class EpollLoop final : public EventLoop {
 public:
  // Throws ESocketError when no epoll instance can be had.
  explicit EpollLoop(ErrorReport& report);
  ~EpollLoop() override;

  std::unique_ptr<IoWatch> Watch(int fd, Callback on_readable, Callback on_writable) override;
  std::unique_ptr<Timer> StartTimer(std::chrono::milliseconds delay, Callback on_timeout) override;
  void Post(Callback callback) override;

  // Waits at most timeout for readiness or a timer (not at all while
  // something is posted), then makes one pass. A negative timeout waits
  // until something happens.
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

  std::size_t WatchCount() const { return set_.Size(); }

 private:
  class QueuedTimer;
  using TimerQueue = std::multimap<std::chrono::steady_clock::time_point, QueuedTimer*>;

  void RunDueTimers();
  int WaitTimeout(std::chrono::milliseconds limit) const;

  EpollSet set_;
  TimerQueue timers_;
  // Declared last, so destroyed first: a dropped callback may own a watch or
  // a timer, which still needs the set and the queue.
  PostedQueue posted_;
  bool quit_ = false;
};

}  // namespace platform
