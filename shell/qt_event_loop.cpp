#include "shell/qt_event_loop.h"

#include <QSocketNotifier>
#include <QTimer>

#include "platform/epoll_set.h"

namespace shell {
namespace {

// What a notifier's or timer's connection calls. It outlives the watch or
// timer that owns it for as long as a callback of its own is running, so a
// callback may destroy its owner.
struct Callbacks {
  bool alive = true;
  platform::EventLoop::Callback first;
  platform::EventLoop::Callback second;
};

// Stops a notifier or timer at once and deletes it once control is back in
// the event loop: it may be the very object whose signal is being delivered.
void Retire(QObject* object) {
  object->disconnect();
  object->deleteLater();
}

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
  platform::EpollSet set_;
  QSocketNotifier notifier_;
};

class QtEventLoop::QtWatch final : public platform::IoWatch {
 public:
  QtWatch(platform::EpollSet& set, int fd, Callback on_readable, Callback on_writable)
      : set_(set), id_(set.Add(fd, std::move(on_readable), std::move(on_writable))) {}

  // Out of the set at once, so that the descriptor can be closed and its
  // number reused by a new watch straight away.
  ~QtWatch() override { set_.Remove(id_); }

  void SetReadEnabled(bool enabled) override { set_.SetRead(id_, enabled); }
  void SetWriteEnabled(bool enabled) override { set_.SetWrite(id_, enabled); }

 private:
  platform::EpollSet& set_;
  platform::EpollSet::Id id_;
};

class QtEventLoop::QtTimer final : public platform::Timer {
 public:
  QtTimer(QtEventLoop& loop, std::chrono::milliseconds delay, Callback on_timeout)
      : callbacks_(std::make_shared<Callbacks>(Callbacks{true, std::move(on_timeout), nullptr})),
        timer_(new QTimer(&loop.owner_)) {
    timer_->setSingleShot(true);
    QObject::connect(timer_, &QTimer::timeout, timer_, [&loop, callbacks = callbacks_] {
      if (!callbacks->alive) return;
      // Fires once: the owner learns it has fired before the callback runs.
      callbacks->alive = false;
      const auto keep = callbacks;
      loop.Dispatch(keep->first);
    });
    timer_->start(delay);
  }

  ~QtTimer() override {
    callbacks_->alive = false;
    timer_->stop();
    Retire(timer_);
  }

 private:
  std::shared_ptr<Callbacks> callbacks_;
  QTimer* timer_;
};

QtEventLoop::QtEventLoop(platform::ErrorReport& report) : EventLoop(report) {}

QtEventLoop::~QtEventLoop() = default;

std::unique_ptr<platform::IoWatch> QtEventLoop::Watch(int fd, Callback on_readable, Callback on_writable) {
  if (!watches_) watches_ = std::make_unique<WatchSet>(*this);
  return std::make_unique<QtWatch>(watches_->Set(), fd, std::move(on_readable), std::move(on_writable));
}

std::unique_ptr<platform::Timer> QtEventLoop::StartTimer(std::chrono::milliseconds delay, Callback on_timeout) {
  return std::make_unique<QtTimer>(*this, delay, std::move(on_timeout));
}

void QtEventLoop::Post(Callback callback) {
  posted_.push_back(std::move(callback));
  if (post_scheduled_) return;
  post_scheduled_ = true;
  QMetaObject::invokeMethod(&owner_, [this] { RunPosted(); }, Qt::QueuedConnection);
}

void QtEventLoop::RunPosted() {
  post_scheduled_ = false;
  // Only what was posted before this call: what these post comes in the next
  // batch. Taken from the front one at a time, so that a callback which
  // runs a nested event loop (a modal box) continues the queue in order.
  for (std::size_t due = posted_.size(); due > 0 && !posted_.empty(); --due) {
    const Callback callback = std::move(posted_.front());
    posted_.pop_front();
    Dispatch(callback);
  }
}

}  // namespace shell
