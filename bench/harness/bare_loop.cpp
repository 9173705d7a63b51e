/*
 * Runs the benchmark's bare poll loop over one pollfd array, which holds the listener in slot 0
 * and each accepted connection after it. Accept, Receive and AwaitClosed each poll that same array
 * with a 100 ms timeout until their goal is met or the deadline passes. Read handles each ready
 * connection once per wakeup: by the keep mode it counts the bytes only, copies them into the
 * arena, or receives straight into it, and it notes where each kept block lies. Accept must come
 * first, since the later loops only walk the connections it added.
 */
#include "bench/harness/bare_loop.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bench/harness/sockets.h"
#include "platform/socket_ops.h"

namespace bench {

// kIntoChunk never uses the receive buffer, so it is left empty, and kNothing notes no blocks, so
// it maps no room for notes or places.
BareLoop::BareLoop(BareKeep keep, std::size_t connections, std::size_t most_blocks)
    : keep_(keep),
      fds_{pollfd{-1, POLLIN, 0}},
      buffer_(keep == BareKeep::kIntoChunk ? 0 : kBuffer),
      notes_(keep == BareKeep::kNothing ? 0 : most_blocks),
      places_(keep == BareKeep::kNothing ? 0 : most_blocks) {
  // With room for every connection reserved here, the push_back calls in Accept do not reallocate
  // during the run, provided no more than connections are accepted.
  fds_.reserve(connections + 1);
}

BareLoop::~BareLoop() {
  // The loop starts at 1 because slot 0 is the caller's listener. Slots already closed by Read
  // hold -1 and are skipped.
  for (std::size_t k = 1; k < fds_.size(); ++k) {
    if (fds_[k].fd >= 0) ::close(fds_[k].fd);
  }
}

void BareLoop::Accept(int listener, std::size_t count, Clock::time_point deadline) {
  fds_[0].fd = listener;
  while (Held() < count && Clock::now() < deadline) {
    // The whole array is polled, so the connections already held are watched too. A timeout or
    // error just rechecks the count and the deadline.
    if (::poll(fds_.data(), fds_.size(), 100) <= 0) continue;
    if (fds_[0].revents == 0) continue;
    // Within one wakeup it keeps accepting until the platform call returns a negative fd or count
    // connections are held.
    for (int fd; Held() < count && (fd = platform::sockets::Accept(listener)) >= 0;) {
      fds_.push_back(pollfd{fd, POLLIN, 0});
    }
  }
  fds_[0].fd = -1;  // poll skips it from now on
}

void BareLoop::Receive(std::size_t total, Clock::time_point deadline) {
  while (received_ < total && Clock::now() < deadline) {
    if (::poll(fds_.data(), fds_.size(), 100) <= 0) continue;
    for (std::size_t k = 1; k < fds_.size(); ++k) {
      // Closed slots hold -1, for which poll reports no events, so they are never read again.
      if (fds_[k].revents != 0) Read(k);
    }
  }
}

void BareLoop::AwaitClosed(Clock::time_point deadline) {
  while (closed_ < Held() && Clock::now() < deadline) {
    if (::poll(fds_.data(), fds_.size(), 100) <= 0) continue;
    for (std::size_t k = 1; k < fds_.size(); ++k) {
      if (fds_[k].revents != 0) Read(k);
    }
  }
}

void BareLoop::Read(std::size_t connection) {
  pollfd& p = fds_[connection];
  ssize_t got = 0;
  char* at = nullptr;
  if (keep_ == BareKeep::kIntoChunk) {
    int pending = 0;
    if (::ioctl(p.fd, FIONREAD, &pending) != 0) pending = 0;
    // Asks for the bytes already pending, capped at kBuffer: 3000 pending asks for 3000, and
    // 200000 asks for 65536. When the ioctl fails or reports nothing, it asks for the full
    // kBuffer.
    const std::size_t want = pending > 0 ? std::min(static_cast<std::size_t>(pending), kBuffer) : kBuffer;
    at = chunks_.Room(want);
    got = ::recv(p.fd, at, want, 0);
  } else {
    got = ::recv(p.fd, buffer_.data(), buffer_.size(), 0);
    if (got > 0 && keep_ == BareKeep::kCopy) {
      at = chunks_.Room(static_cast<std::size_t>(got));
      std::memcpy(at, buffer_.data(), static_cast<std::size_t>(got));
    }
  }
  if (got > 0) {
    const auto size = static_cast<std::size_t>(got);
    received_ += size;
    ++read_events_;
    // In kNothing mode at stays null, so the bytes are counted and nothing is noted.
    if (at == nullptr) return;
    const char* kept = chunks_.Keep(size);
    // Once the notes are full, or the mapping for places failed, the block is still counted but
    // lost_ is set.
    if (count_ == notes_.size() || places_.Data() == nullptr) {
      lost_ = true;
    } else {
      places_.Data()[count_] = kept;
      // Slot 0 is the listener, so slot 3 is noted as connection 2, numbering connections from 0
      // in the order accepted.
      notes_[count_++] = Note{static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(connection - 1)};
    }
  } else if (got == 0 || !platform::sockets::WouldBlock(errno)) {
    ::close(p.fd);
    p.fd = -1;  // poll skips it from now on
    // A read of 0 or any error other than would-block lands here. closed_ is what AwaitClosed
    // compares with Held(), and a would-block leaves the slot open for the next wakeup.
    ++closed_;
  }
}

std::vector<std::uint16_t> BareLoop::RemotePorts() const {
  std::vector<std::uint16_t> ports;
  for (std::size_t k = 1; k < fds_.size(); ++k) ports.push_back(RemotePort(fds_[k].fd));
  return ports;
}

// index must be below Blocks(); nothing checks it.
BareLoop::Block BareLoop::BlockAt(std::size_t index) const {
  const Note& note = notes_[index];
  return Block{places_.Data()[index], note.size, note.connection};
}

}  // namespace bench
