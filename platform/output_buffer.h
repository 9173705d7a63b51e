#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Bytes waiting to be sent on one connection, in order.
class OutputBuffer {
 public:
  bool Empty() const { return head_ == data_.size(); }
  std::size_t Size() const { return data_.size() - head_; }
  std::string_view Pending() const { return std::string_view(data_).substr(head_); }

  void Append(std::string_view bytes) { data_.append(bytes); }
  // Drops the first count pending bytes, which have been sent.
  void Consume(std::size_t count);
  void Clear();

 private:
  std::string data_;
  std::size_t head_ = 0;
};

}  // namespace platform
