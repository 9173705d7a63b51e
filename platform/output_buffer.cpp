#include "platform/output_buffer.h"

namespace platform {

void OutputBuffer::Consume(std::size_t count) {
  head_ += count;
  if (head_ == data_.size()) {
    Clear();
  } else if (head_ > data_.size() / 2 && head_ > 4096) {
    // Compact once most of the storage is already sent, so a slow reader
    // costs memory in proportion to what is still queued.
    data_.erase(0, head_);
    head_ = 0;
  }
}

void OutputBuffer::Clear() {
  std::string().swap(data_);
  head_ = 0;
}

}  // namespace platform
