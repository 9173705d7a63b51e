#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// Follows what clients sent through a log, block by block: each block logged
// for a connection must be the next bytes that its client sent, its hex line
// (where the log has one) must read back to the block, and at the end no
// byte may be missing. The first fault is kept, and nothing after it is
// looked at.
class StreamCheck {
 public:
  // What each connection's client sent, by connection number; the bytes
  // must outlive the check.
  explicit StreamCheck(std::vector<std::string_view> sent);
  explicit StreamCheck(std::string_view sent) : StreamCheck(std::vector<std::string_view>{sent}) {}

  // The next block of a connection, with its hex line where the log has
  // one. False once there is a fault.
  bool Take(std::size_t connection, std::string_view block, std::optional<std::string_view> hex_line = std::nullopt);
  // The (block, hex line) pairs of connection 0 that lines holds, in order;
  // empties lines.
  void Take(std::vector<std::string>& lines);
  // Whether every connection's bytes have all come; a fault otherwise.
  bool Complete();

  // Bytes taken, of every connection.
  std::size_t Verified() const { return verified_; }
  std::size_t Blocks() const { return blocks_; }
  // What was wrong first, "" while nothing is.
  const std::string& Fault() const { return fault_; }

 private:
  std::vector<std::string_view> sent_;
  std::vector<std::size_t> offset_;  // by connection: how much of its bytes came so far
  std::size_t verified_ = 0;
  std::size_t blocks_ = 0;
  std::string decoded_;
  std::string fault_;
};

}  // namespace testing_support
