/*
 * Runs the headless event loop. Watches live in an EpollSet, timers in a multimap keyed by due
 * time, and posted callbacks in a PostedQueue. Each RunOnce waits on the set no longer than the
 * earliest timer (not at all while something is posted), dispatches ready watches, fires the due
 * timers, and then runs the posted callbacks. A timer that is destroyed before it fires removes
 * its own queue entry, so dropping the returned pointer cancels it.
 */
#include "platform/epoll_loop.h"

#include <utility>

namespace platform {

class EpollLoop::QueuedTimer final : public Timer {
 public:
  // The multimap's emplace inserts after equal keys, so timers with the same due time fire in the
  // order they were started.
  QueuedTimer(TimerQueue& queue, std::chrono::steady_clock::time_point due, Callback callback)
      : queue_(queue), callback_(std::move(callback)), entry_(queue.emplace(due, this)) {}
  ~QueuedTimer() override {
    // After TakeForFiring the entry has already been erased, so the destructor erases only while
    // queued_ holds.
    if (queued_) queue_.erase(entry_);
  }

  // Leaves the queue and hands over the callback, so that the callback may
  // destroy this timer while it runs.
  Callback TakeForFiring() {
    queue_.erase(entry_);
    queued_ = false;
    return std::move(callback_);
  }

 private:
  TimerQueue& queue_;
  Callback callback_;
  TimerQueue::iterator entry_;
  bool queued_ = true;
};

EpollLoop::EpollLoop(ErrorReport& report) : EventLoop(report) {}

EpollLoop::~EpollLoop() = default;

std::unique_ptr<IoWatch> EpollLoop::Watch(int fd, Callback on_readable, Callback on_writable) {
  return std::make_unique<EpollSetWatch>(set_, fd, std::move(on_readable), std::move(on_writable));
}

std::unique_ptr<Timer> EpollLoop::StartTimer(std::chrono::milliseconds delay, Callback on_timeout) {
  return std::make_unique<QueuedTimer>(timers_, std::chrono::steady_clock::now() + delay, std::move(on_timeout));
}

void EpollLoop::Post(Callback callback) { posted_.Push(std::move(callback)); }

int EpollLoop::WaitTimeout(std::chrono::milliseconds limit) const {
  if (!posted_.Empty()) return 0;
  // With no timers pending, a negative limit becomes -1, which makes epoll wait without end.
  if (timers_.empty()) return limit.count() < 0 ? -1 : static_cast<int>(limit.count());
  // Rounded up, so 2.3 ms remaining waits 3 ms, and the wait does not wake just before the timer
  // is due.
  const auto until_timer = std::chrono::ceil<std::chrono::milliseconds>(timers_.begin()->first -
                                                                        std::chrono::steady_clock::now());
  auto wait = std::max<std::chrono::milliseconds>(until_timer, std::chrono::milliseconds(0));
  if (limit.count() >= 0) wait = std::min(wait, limit);
  return static_cast<int>(wait.count());
}

void EpollLoop::RunDueTimers() {
  const auto now = std::chrono::steady_clock::now();
  while (!timers_.empty() && timers_.begin()->first <= now) {
    // The entry leaves the queue before dispatch. The while loop therefore advances, and the
    // callback, held here, may destroy its timer.
    const Callback callback = timers_.begin()->second->TakeForFiring();
    Dispatch(callback);
  }
}

void EpollLoop::RunOnce(std::chrono::milliseconds timeout) {
  set_.WaitAndDispatch(WaitTimeout(timeout), [this](const Callback& callback) { Dispatch(callback); });
  RunDueTimers();
  posted_.RunDue(Report());
}

void EpollLoop::Run() {
  // quit_ is reset so that Run can be called again after an earlier Quit.
  quit_ = false;
  while (!quit_) RunOnce(std::chrono::milliseconds(-1));
}

}  // namespace platform
