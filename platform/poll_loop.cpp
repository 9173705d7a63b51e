#include "platform/poll_loop.h"

#include <cerrno>
#include <utility>

namespace platform {

class PollLoop::PollWatch final : public IoWatch {
 public:
  PollWatch(PollLoop& loop, std::size_t index) : loop_(loop), index_(index) {}
  ~PollWatch() override { loop_.Unwatch(index_); }
  void SetReadEnabled(bool enabled) override { loop_.SetEvents(index_, POLLIN, enabled); }
  void SetWriteEnabled(bool enabled) override { loop_.SetEvents(index_, POLLOUT, enabled); }

 private:
  PollLoop& loop_;
  std::size_t index_;
};

class PollLoop::PollTimer final : public Timer {
 public:
  PollTimer(TimerQueue& queue, std::chrono::steady_clock::time_point due, Callback callback)
      : queue_(queue), callback_(std::move(callback)), entry_(queue.emplace(due, this)) {}
  ~PollTimer() override {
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

PollLoop::PollLoop(ErrorReport& report) : EventLoop(report) {}

PollLoop::~PollLoop() = default;

std::unique_ptr<IoWatch> PollLoop::Watch(int fd, Callback on_readable, Callback on_writable) {
  std::size_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    index = slots_.size();
    slots_.emplace_back();
  }
  Slot& slot = slots_[index];
  slot.fd = fd;
  slot.events = POLLIN;
  slot.alive = true;
  slot.on_readable = std::move(on_readable);
  slot.on_writable = std::move(on_writable);
  return std::make_unique<PollWatch>(*this, index);
}

void PollLoop::Unwatch(std::size_t index) {
  Slot& slot = slots_[index];
  slot.alive = false;
  slot.events = 0;
  slot.fd = -1;
  if (depth_ > 0) {
    // The callback being run may be this very one: leave it untouched until
    // the round is over, and keep the slot from being reused within the round.
    released_.push_back(index);
  } else {
    slot.on_readable = nullptr;
    slot.on_writable = nullptr;
    free_.push_back(index);
  }
}

void PollLoop::SetEvents(std::size_t index, short flag, bool enabled) {
  Slot& slot = slots_[index];
  if (enabled) {
    slot.events = static_cast<short>(slot.events | flag);
  } else {
    slot.events = static_cast<short>(slot.events & ~flag);
  }
}

std::unique_ptr<Timer> PollLoop::StartTimer(std::chrono::milliseconds delay, Callback on_timeout) {
  return std::make_unique<PollTimer>(timers_, std::chrono::steady_clock::now() + delay, std::move(on_timeout));
}

void PollLoop::Post(Callback callback) { posted_.push_back(std::move(callback)); }

int PollLoop::PollTimeout(std::chrono::milliseconds limit) const {
  if (!posted_.empty()) return 0;
  if (timers_.empty()) return limit.count() < 0 ? -1 : static_cast<int>(limit.count());
  const auto until_timer = std::chrono::ceil<std::chrono::milliseconds>(timers_.begin()->first -
                                                                        std::chrono::steady_clock::now());
  auto wait = std::max<std::chrono::milliseconds>(until_timer, std::chrono::milliseconds(0));
  if (limit.count() >= 0) wait = std::min(wait, limit);
  return static_cast<int>(wait.count());
}

void PollLoop::RunDueTimers() {
  const auto now = std::chrono::steady_clock::now();
  while (!timers_.empty() && timers_.begin()->first <= now) {
    const Callback callback = timers_.begin()->second->TakeForFiring();
    Dispatch(callback);
  }
}

void PollLoop::RunPosted() {
  // Only what was posted before this pass: what these post waits for the
  // next one. Taken from the front one at a time, so that a callback which
  // runs the loop again continues the queue in order.
  for (std::size_t due = posted_.size(); due > 0 && !posted_.empty(); --due) {
    const Callback callback = std::move(posted_.front());
    posted_.pop_front();
    Dispatch(callback);
  }
}

void PollLoop::RunOnce(std::chrono::milliseconds timeout) {
  // A callback may run the loop again (a test waiting inside a handler); the
  // inner round must not disturb the outer one's list of ready descriptors.
  std::vector<pollfd> nested_pollfds;
  std::vector<std::size_t> nested_slots;
  std::vector<pollfd>& pollfds = depth_ == 0 ? pollfds_ : nested_pollfds;
  std::vector<std::size_t>& poll_slots = depth_ == 0 ? poll_slots_ : nested_slots;
  pollfds.clear();
  poll_slots.clear();
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const Slot& slot = slots_[i];
    if (!slot.alive || slot.events == 0) continue;
    pollfds.push_back(pollfd{slot.fd, slot.events, 0});
    poll_slots.push_back(i);
  }

  const int ready = ::poll(pollfds.data(), pollfds.size(), PollTimeout(timeout));
  if (ready < 0 && errno != EINTR) {
    // poll itself failing (ENOMEM) must not turn into a busy loop.
    ::poll(nullptr, 0, 10);
  }

  ++depth_;
  for (std::size_t k = 0; ready > 0 && k < pollfds.size(); ++k) {
    const short revents = pollfds[k].revents;
    if (revents == 0) continue;
    const std::size_t index = poll_slots[k];
    // Earlier callbacks of this round may have stopped this watch or changed
    // what it wants.
    if (!slots_[index].alive) continue;
    if ((revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) && (slots_[index].events & POLLIN)) {
      Dispatch(slots_[index].on_readable);
    }
    if (!slots_[index].alive) continue;
    if ((revents & (POLLOUT | POLLHUP | POLLERR)) && (slots_[index].events & POLLOUT)) {
      Dispatch(slots_[index].on_writable);
    }
  }
  RunDueTimers();
  RunPosted();
  --depth_;
  if (depth_ > 0) return;  // the outermost round frees what was released

  for (const std::size_t index : released_) {
    slots_[index].on_readable = nullptr;
    slots_[index].on_writable = nullptr;
    free_.push_back(index);
  }
  released_.clear();
}

void PollLoop::Run() {
  quit_ = false;
  while (!quit_) RunOnce(std::chrono::milliseconds(-1));
}

}  // namespace platform
