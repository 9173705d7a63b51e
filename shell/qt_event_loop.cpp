#include "shell/qt_event_loop.h"

#include <QSocketNotifier>
#include <QTimer>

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

class QtEventLoop::QtWatch final : public platform::IoWatch {
 public:
  QtWatch(QtEventLoop& loop, int fd, Callback on_readable, Callback on_writable)
      : callbacks_(std::make_shared<Callbacks>(Callbacks{true, std::move(on_readable), std::move(on_writable)})),
        read_(new QSocketNotifier(fd, QSocketNotifier::Read, &loop.owner_)),
        write_(new QSocketNotifier(fd, QSocketNotifier::Write, &loop.owner_)) {
    write_->setEnabled(false);
    Connect(loop, read_, &Callbacks::first);
    Connect(loop, write_, &Callbacks::second);
  }

  ~QtWatch() override {
    callbacks_->alive = false;
    // Disabled now, so that the descriptor can be closed and its number
    // reused by a new watch straight away.
    read_->setEnabled(false);
    write_->setEnabled(false);
    Retire(read_);
    Retire(write_);
  }

  void SetReadEnabled(bool enabled) override { read_->setEnabled(enabled); }
  void SetWriteEnabled(bool enabled) override { write_->setEnabled(enabled); }

 private:
  void Connect(QtEventLoop& loop, QSocketNotifier* notifier, platform::EventLoop::Callback Callbacks::*which) {
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [&loop, callbacks = callbacks_, which] {
                       if (!callbacks->alive) return;
                       const auto keep = callbacks;
                       loop.Dispatch(keep.get()->*which);
                     });
  }

  std::shared_ptr<Callbacks> callbacks_;
  QSocketNotifier* read_;
  QSocketNotifier* write_;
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
  return std::make_unique<QtWatch>(*this, fd, std::move(on_readable), std::move(on_writable));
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
