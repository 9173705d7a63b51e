/*
 * Keeps a connection's unread bytes as a view: Event lends the thread's shared block, or a block
 * of its own when an event is already running, Fill points the view into it, and End copies any
 * rest into the connection's own string before the next event reads over the shared block.
 */
#include "platform/read_ahead.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// The buffer every connection of the thread reads into, and whether an
// event is using it.
thread_local std::unique_ptr<char[]> shared_buffer;
thread_local bool shared_in_use = false;

}  // namespace

std::size_t ReadAhead::Take(char* buf, std::size_t count) {
  const std::size_t taken = std::min(count, ahead_.size());
  if (taken == 0) return 0;
  std::memcpy(buf, ahead_.data(), taken);
  ahead_.remove_prefix(taken);
  // While the view still points into an event's buffer, End or the event's destructor clears it
  // instead.
  if (ahead_.empty() && !in_buffer_) Drop();
  return taken;
}

void ReadAhead::Drop() {
  ahead_ = {};
  in_buffer_ = false;
  std::string().swap(carried_);
}

ReadAhead::Event::Event(ReadAhead& ahead) : ahead_(ahead) {
  if (shared_in_use) {
    own_ = std::make_unique<char[]>(kBlock);
    data_ = own_.get();
  } else {
    if (!shared_buffer) shared_buffer = std::make_unique<char[]>(kBlock);
    shared_in_use = true;
    data_ = shared_buffer.get();
  }
}

ReadAhead::Event::~Event() {
  if (ahead_.in_buffer_) ahead_.Drop();
  if (!own_) shared_in_use = false;
}

void ReadAhead::Event::Fill(std::size_t size) {
  ahead_.carried_.clear();
  ahead_.ahead_ = std::string_view(data_, size);
  ahead_.in_buffer_ = true;
}

bool ReadAhead::Event::End() {
  // Without a Fill in this event, the answer is whether earlier carried bytes remain.
  if (!ahead_.in_buffer_) return !ahead_.Empty();
  if (ahead_.ahead_.empty()) {
    ahead_.Drop();
    return false;
  }
  ahead_.carried_.assign(ahead_.ahead_);  // on failure the destructor forgets the bytes
  ahead_.ahead_ = ahead_.carried_;
  ahead_.in_buffer_ = false;
  return true;
}

}  // namespace platform
