#include "shell/qt_event_loop.h"

#include <QSocketNotifier>
#include <QTimer>

#include "platform/epoll_set.h"

namespace shell {
namespace {

// What a timer's connection calls. It outlives the timer that owns it for
// as long as its callback is running, so the callback may destroy its owner.
struct TimerCallback {
  bool alive = true;
  platform::EventLoop::Callback on_timeout;
};

}  // namespace

// Every watch of the loop lives in one epoll set, and Qt's loop watches the
// set's one descriptor: whatever wakes the loop (a key, a repaint, one
// client's bytes) then costs nothing per idle connection, and an activation
// calls back only the connections that are ready.
class QtEventLoop::WatchSet {
 public:
  explicit WatchSet(QtEventLoop& loop) : notifier_(set_.Fd(), QSocketNotifier::Read) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_, [this, &loop] {
      set_.DispatchReady([&loop](const Callback& callback) { loop.Dispatch(callback); });
    });
  }

  platform::EpollSet& Set() { return set_; }

 private:
  // The set before the notifier: the notifier watches the set's descriptor,
  // so it is made after the set and destroyed before it.
  platform::EpollSet set_;
  QSocketNotifier notifier_;
};

class QtEventLoop::QtTimer final : public platform::Timer {
 public:
  QtTimer(QtEventLoop& loop, std::chrono::milliseconds delay, Callback on_timeout)
      : callback_(std::make_shared<TimerCallback>(TimerCallback{true, std::move(on_timeout)})),
        timer_(new QTimer(&loop.owner_)) {
    timer_->setSingleShot(true);
    QObject::connect(timer_, &QTimer::timeout, timer_, [&loop, callback = callback_] {
      if (!callback->alive) return;
      // Fires once: the owner learns it has fired before the callback runs.
      callback->alive = false;
      const auto keep = callback;
      loop.Dispatch(keep->on_timeout);
    });
    timer_->start(delay);
  }

  // Stops the timer at once and deletes it once control is back in the event
  // loop: it may be the very object whose signal is being delivered.
  ~QtTimer() override {
    callback_->alive = false;
    timer_->stop();
    timer_->disconnect();
    timer_->deleteLater();
  }

 private:
  std::shared_ptr<TimerCallback> callback_;
  QTimer* timer_;
};

QtEventLoop::QtEventLoop(platform::ErrorReport& report) : EventLoop(report) {}

QtEventLoop::~QtEventLoop() = default;

std::unique_ptr<platform::IoWatch> QtEventLoop::Watch(int fd, Callback on_readable, Callback on_writable) {
  if (!watches_) watches_ = std::make_unique<WatchSet>(*this);
  return std::make_unique<platform::EpollSetWatch>(watches_->Set(), fd, std::move(on_readable), std::move(on_writable));
}

std::unique_ptr<platform::Timer> QtEventLoop::StartTimer(std::chrono::milliseconds delay, Callback on_timeout) {
  return std::make_unique<QtTimer>(*this, delay, std::move(on_timeout));
}

void QtEventLoop::Post(Callback callback) {
  posted_.Push(std::move(callback));
  if (post_scheduled_) return;
  post_scheduled_ = true;
  QMetaObject::invokeMethod(
      &owner_,
      [this] {
        // Cleared first: what the callbacks post, and what a nested loop (a
        // modal box) leaves of this batch, gets a call of its own.
        post_scheduled_ = false;
        posted_.RunDue(Report());
      },
      Qt::QueuedConnection);
}

}  // namespace shell
