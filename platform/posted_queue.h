#pragma once

#include <deque>
#include <functional>
#include <utility>

#include "platform/error_report.h"

namespace platform {

// Callbacks posted to run on a later pass of a loop, in the order posted.
// Every loop keeps one and runs it at the end of its pass; a loop declares
// it after everything a dropped callback may still need (a callback may own
// a watch or a timer), so that it goes first.
class PostedQueue {
 public:
  using Callback = std::function<void()>;

  void Push(Callback callback) { posted_.push_back(std::move(callback)); }

  bool Empty() const { return posted_.empty(); }

  // Runs what was posted before this call, each inside the report's
  // boundary; what these post waits for the next pass. Taken from the front
  // one at a time, so that a callback which runs the loop again (a modal
  // box, a test waiting inside a handler) continues the queue in order.
  void RunDue(ErrorReport& report) {
    for (std::size_t due = posted_.size(); due > 0 && !posted_.empty(); --due) {
      const Callback callback = std::move(posted_.front());
      posted_.pop_front();
      report.Guard(callback);
    }
  }

 private:
  std::deque<Callback> posted_;
};

}  // namespace platform
