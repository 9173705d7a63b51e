#pragma once

#include <QObject>
#include <memory>

#include "platform/event_loop.h"
#include "platform/posted_queue.h"

namespace shell {

// The event loop seam over Qt's own loop, for the window: every descriptor in
// one epoll set that Qt watches through a single QSocketNotifier, and
// single-shot QTimers. Everything runs on the GUI thread, and every callback
// goes through the error report, so no exception ever reaches Qt.
class QtEventLoop final : public platform::EventLoop {
 public:
  explicit QtEventLoop(platform::ErrorReport& report);
  ~QtEventLoop() override;

  std::unique_ptr<platform::IoWatch> Watch(int fd, Callback on_readable, Callback on_writable) override;
  std::unique_ptr<platform::Timer> StartTimer(std::chrono::milliseconds delay, Callback on_timeout) override;
  // Posted callbacks run from one queued call on owner_ per batch.
  void Post(Callback callback) override;

 private:
  class QtTimer;

  // Parent of every timer: whatever a timer leaves for deferred deletion is
  // gone at the latest when the loop is.
  QObject owner_;

  class WatchSet;
  std::unique_ptr<WatchSet> watches_;  // made with the first watch

  // Declared after owner_ and watches_, so destroyed first: a dropped
  // callback may own a watch or timer, which still needs them.
  platform::PostedQueue posted_;
  bool post_scheduled_ = false;
};

}  // namespace shell
