/*
 * Loopback TCP helpers for tests: a client that connects to a port on the loopback address, sends
 * all bytes or only what fits without blocking, reads against deadlines and can drop its
 * connection abruptly; plus ways to find a free port or hold one. Timed reads wait with poll on
 * the remaining time to a steady-clock deadline, recomputed every round, so the limit bounds the
 * whole read and not each wait. HeldPort keeps a listening socket on a kernel-chosen port for its
 * lifetime, so that port stays taken.
 */
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace testing_support {
namespace {

// True only when poll reports the descriptor ready before the limit; a timeout or a poll error
// gives false. Readiness also covers end of stream and errors, so callers must handle recv
// returning 0 or -1.
bool WaitReadable(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

}  // namespace

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

// Binding port 0 lets the kernel pick an unused port, which getsockname reads back; the socket
// closes on return, so the port is free only until something else takes it.
int FreePort() {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address = LoopbackAddress(0);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("no free port");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

bool LoopbackClient::Prepare() {
  fd_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return fd_.Valid();
}

// Creates the socket on demand; a failed connect closes it, so the next call starts with a fresh
// socket.
bool LoopbackClient::Connect(int port) {
  if (!fd_.Valid() && !Prepare()) return false;
  const sockaddr_in address = LoopbackAddress(port);
  if (::connect(fd_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fd_.Reset();
    return false;
  }
  return true;
}

// Loops because send may take only part of the bytes; EINTR retries and any other error throws.
// MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
void LoopbackClient::Send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent = ::send(fd_.Get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("send failed");
    }
    done += static_cast<std::size_t>(sent);
  }
}

// Each recv asks only for what is still missing, so the result never exceeds count; it is shorter
// when the deadline passes or the peer closes or fails.
std::string LoopbackClient::Read(std::size_t count, std::chrono::milliseconds limit) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[65536];
  while (out.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(fd_.Get(), left)) break;
    const ssize_t got = ::recv(fd_.Get(), buffer, std::min(sizeof buffer, count - out.size()), 0);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

// One non-blocking send: the count the kernel accepted, or 0 when the buffer is full or the send
// fails.
std::size_t LoopbackClient::SendSome(std::string_view bytes) {
  const ssize_t sent = ::send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return sent > 0 ? static_cast<std::size_t>(sent) : 0;
}

// Drains only what is already queued, stopping at the first recv that would block, sees end of
// stream or fails.
std::size_t LoopbackClient::ReceiveSome(std::string& out) {
  char buffer[65536];
  std::size_t total = 0;
  for (;;) {
    const ssize_t got = ::recv(fd_.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got <= 0) return total;
    out.append(buffer, static_cast<std::size_t>(got));
    total += static_cast<std::size_t>(got);
  }
}

// Unlike Read there is no byte count: it collects until the limit runs out or the peer closes.
std::string LoopbackClient::ReadFor(std::chrono::milliseconds limit) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(fd_.Get(), left)) break;
    const ssize_t got = ::recv(fd_.Get(), buffer, sizeof buffer, 0);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

// True when the peer's close shows as end of stream or a hard error such as a reset; false if the
// limit passes first. Data still arriving is read and discarded.
bool LoopbackClient::WaitClosed(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(fd_.Get(), left)) return false;
    const ssize_t got = ::recv(fd_.Get(), buffer, sizeof buffer, 0);
    if (got == 0) return true;
    if (got < 0 && errno != EINTR && errno != EAGAIN) return true;
  }
}

// Linger on with a zero timeout makes the close send a reset instead of an orderly shutdown.
void LoopbackClient::Reset() {
  const linger hard{1, 0};
  ::setsockopt(fd_.Get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  fd_.Reset();
}

void LoopbackClient::SetReceiveBuffer(int bytes) {
  ::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void ShrinkSendBuffer(int fd, int bytes) { ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes); }

// Waits up to 5000 ms for the server's end of a connection to report the client's reset or
// hang-up.
bool WaitForReset(int server_side) {
  pollfd reset{server_side, 0, 0};  // POLLERR and POLLHUP are always reported
  return ::poll(&reset, 1, 5000) == 1;
}

// Listening keeps the port bound until the object is destroyed; if any step fails it throws.
HeldPort::HeldPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address = LoopbackAddress(0);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof address;
  if (::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_.Get(), 8) != 0 ||
      ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot hold a port");
  }
  port_ = ntohs(address.sin_port);
}

}  // namespace testing_support
