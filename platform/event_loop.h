#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/error_report.h"

namespace platform {

// Watches one descriptor for as long as it lives. Destroying it stops the
// watch at once, even from inside one of its own callbacks.
class IoWatch {
 public:
  virtual ~IoWatch() = default;
  virtual void SetReadEnabled(bool enabled) = 0;
  virtual void SetWriteEnabled(bool enabled) = 0;
  // While reading is disabled, on_readable still fires once the peer has
  // closed its side or the connection has failed, with nothing read: the
  // peer's unread bytes stay where they are. Off at first.
  virtual void SetHangUpEnabled(bool enabled) = 0;
};

// A one-shot timer; destroying it before it fires cancels it.
class Timer {
 public:
  virtual ~Timer() = default;
};

// The seam between the socket layer and whatever loop drives the program:
// EpollLoop headless and in tests, Qt's own loop in the window; both keep
// their watches in an EpollSet. Everything is called back on the loop's
// thread, one callback at a time, and every callback runs inside the error
// report's boundary. The loop outlives every watch and timer it hands out:
// whoever holds one destroys it before the loop. Callbacks still posted when
// the loop goes are dropped unrun.
class EventLoop {
 public:
  using Callback = std::function<void()>;

  explicit EventLoop(ErrorReport& report) : report_(report) {}
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  virtual ~EventLoop() = default;

  // Starts watching fd: reading is enabled at once, writing is not.
  // on_readable also fires for end of stream, hang-up and error conditions.
  virtual std::unique_ptr<IoWatch> Watch(int fd, Callback on_readable, Callback on_writable) = 0;

  virtual std::unique_ptr<Timer> StartTimer(std::chrono::milliseconds delay, Callback on_timeout) = 0;

  // Runs callback on a later pass of the loop, after the callback now running
  // has returned. Posted callbacks run in the order posted, each inside the
  // error report's boundary.
  virtual void Post(Callback callback) = 0;

  ErrorReport& Report() { return report_; }

 protected:
  // Runs a callback the way every loop must: a failure reaches the report and
  // the loop goes on.
  void Dispatch(const Callback& callback) noexcept { report_.Guard(callback); }

 private:
  ErrorReport& report_;
};

}  // namespace platform
