/*
 * Checks logged blocks against what each client sent by keeping a per-connection offset into its
 * sent bytes. Take compares each block to the next bytes at that offset and decodes its hex line,
 * if any, into a reused buffer to compare that too; then it advances. The first fault message is
 * kept, and it makes later Takes return false at once. Complete then requires every offset to have
 * reached its end.
 */
#include "tests/support/stream_check.h"

#include <utility>

#include "tests/support/hex_decode.h"

namespace testing_support {

StreamCheck::StreamCheck(std::vector<std::string_view> sent) : sent_(std::move(sent)), offset_(sent_.size(), 0) {}

bool StreamCheck::Take(std::size_t connection, std::string_view block, std::optional<std::string_view> hex_line) {
  if (!fault_.empty()) return false;
  // Block numbers start at 0 and run across all connections, not per connection.
  const std::string what = "connection " + std::to_string(connection + 1) + ", block " + std::to_string(blocks_);
  if (connection >= sent_.size()) {
    fault_ = what + ": a connection no client made";
    return false;
  }
  std::size_t& offset = offset_[connection];
  // substr stops at the end of the sent bytes, so a block that runs past them comes back shorter
  // and counts as differing.
  if (sent_[connection].substr(offset, block.size()) != block) {
    fault_ = what + ": differs from the bytes sent at " + std::to_string(offset);
  } else if (hex_line) {
    decoded_.clear();
    if (!DecodeHexLine(*hex_line, decoded_)) {
      fault_ = what + ": its hex line is malformed";
    } else if (decoded_ != block) {
      fault_ = what + ": its hex line does not match it";
    }
  }
  // Offsets and counters advance even for a block that just caused a fault, so Verified and Blocks
  // include it.
  offset += block.size();
  verified_ += block.size();
  ++blocks_;
  return fault_.empty();
}

void StreamCheck::Take(std::vector<std::string>& lines) {
  for (std::size_t i = 0; i + 1 < lines.size() && Take(0, lines[i], lines[i + 1]); i += 2) {
  }
  lines.clear();
}

bool StreamCheck::Complete() {
  for (std::size_t c = 0; c < sent_.size() && fault_.empty(); ++c) {
    if (offset_[c] != sent_[c].size()) {
      fault_ = "connection " + std::to_string(c + 1) + ": " + std::to_string(offset_[c]) + " of " +
               std::to_string(sent_[c].size()) + " bytes logged";
    }
  }
  return fault_.empty();
}

}  // namespace testing_support
