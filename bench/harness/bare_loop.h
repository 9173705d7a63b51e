#pragma once

// The floor a benchmark measures the console's server against: a poll loop
// over plain sockets that does the least a server of its kind must. Its
// loops call nothing back, so that what they cost is theirs alone.

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/harness/figures.h"
#include "bench/harness/memory.h"
#include "shell/log_view/log_store.h"

namespace bench {

// What the bare loop keeps of each block it receives.
enum class BareKeep {
  kNothing,    // receives into a 64 KiB buffer, keeps nothing: counts the bytes
  kCopy,       // receives into the buffer and copies each block into the log's own arena of 1 MiB chunks
  kIntoChunk,  // receives straight into the arena's free room (FIONREAD says how much to ask for)
};

class BareLoop {
 public:
  // Room for the connections it will hold, and for noting the first
  // most_blocks blocks it keeps, is taken before the clock; only where each
  // block lies (8 bytes a block, the least index a log can have) is mapped
  // in as it is written, as a growing log's index is.
  BareLoop(BareKeep keep, std::size_t connections, std::size_t most_blocks);
  ~BareLoop();
  BareLoop(const BareLoop&) = delete;
  BareLoop& operator=(const BareLoop&) = delete;

  // Accepts from the listener, every connection that is waiting at each
  // wakeup, until count are held or the deadline passes. The connections
  // held are watched all along, as a server watches them.
  void Accept(int listener, std::size_t count, Clock::time_point deadline);
  // Receives until total bytes have come or the deadline passes.
  void Receive(std::size_t total, Clock::time_point deadline);
  // Until every connection held has been closed by its peer, or the
  // deadline passes.
  void AwaitClosed(Clock::time_point deadline);
  // A connection its peer closes is closed at once, in each of them.

  std::size_t Held() const { return fds_.size() - 1; }
  std::size_t Closed() const { return closed_; }
  std::size_t Received() const { return received_; }
  std::size_t ReadEvents() const { return read_events_; }
  // The port each connection's peer sends from, by connection (in the order
  // accepted); ask before any has been closed.
  std::vector<std::uint16_t> RemotePorts() const;

  // The blocks kept, in the order received.
  struct Block {
    const char* at;
    std::size_t size;
    std::size_t connection;
  };
  std::size_t Blocks() const { return count_; }
  Block BlockAt(std::size_t index) const;
  // Whether a block was received that could not be noted.
  bool Lost() const { return lost_; }

 private:
  // Of 64 KiB, 256 KiB and 1 MiB, the loop is fastest with 64 KiB: the
  // buffer stays in cache.
  static constexpr std::size_t kBuffer = std::size_t{64} << 10;

  // Reads once from a ready connection.
  void Read(std::size_t connection);

  struct Note {
    std::uint32_t size;
    std::uint32_t connection;
  };
  BareKeep keep_;
  std::vector<pollfd> fds_;  // the listener first, then each connection
  std::vector<char> buffer_;
  log_view::ByteArena chunks_;
  std::vector<Note> notes_;
  UntouchedArray<const char*> places_;
  std::size_t count_ = 0;
  bool lost_ = false;
  std::size_t received_ = 0;
  std::size_t read_events_ = 0;
  std::size_t closed_ = 0;
};

}  // namespace bench
