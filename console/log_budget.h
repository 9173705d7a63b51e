#pragma once

#include <cstdint>
#include <limits>

#include "platform/byte_string.h"
#include "platform/errors.h"

namespace console {

// The memory the log may hold. Received blocks and the operator's text stop
// short of the total by a margin, so that the connect and disconnect lines
// (a few bytes each) are still logged while blocks wait; they stop at the
// total.
class LogBudget {
 public:
  static constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

  LogBudget() = default;
  // margin is kept out of total for notices; it cannot exceed total.
  LogBudget(std::uint64_t total, std::uint64_t margin) : total_(total), margin_(margin < total ? margin : total) {}

  std::uint64_t Total() const { return total_; }
  std::uint64_t Margin() const { return margin_; }
  bool Unlimited() const { return total_ == kUnlimited; }
  // Whether `more` bytes of blocks or text fit when the log holds `held`.
  bool Fits(std::uint64_t held, std::uint64_t more) const {
    const std::uint64_t room = total_ - margin_;
    return more <= room && held <= room - more;
  }
  // Whether `more` bytes of notices fit: they may use the margin too.
  bool FitsNotices(std::uint64_t held, std::uint64_t more) const { return more <= total_ && held <= total_ - more; }

 private:
  std::uint64_t total_ = kUnlimited;
  std::uint64_t margin_ = 0;
};

// "512 MiB", "1.5 GiB", "300 KiB": a size for the operator.
platform::ByteString SizeText(std::uint64_t bytes);

// Reading has stopped because the log holds `held` bytes, all it may.
class ELogFull : public platform::Exception {
 public:
  explicit ELogFull(std::uint64_t held);
};

// Text the operator typed or pasted does not fit in what the log may hold.
class ETextTooLarge : public platform::Exception {
 public:
  ETextTooLarge(std::uint64_t text, std::uint64_t held);
};

}  // namespace console
