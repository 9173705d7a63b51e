/*
 * Socket and pipe helpers for the benchmarks: reading kernel TCP counters, a loopback listener,
 * peer ports and their matching to clients, reproducible payloads, and whole reads and writes over
 * pipes with a deadline. It also opens a burst of nonblocking connects whose completion is awaited
 * by poll. ConnectAtOnce issues every connect first and only then hands the pending ones to
 * AwaitConnects, so issuing and connecting are timed apart.
 */
#include "bench/harness/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/socket_ops.h"

namespace bench {

long TcpExtCounter(std::string_view name) {
  // Two lines per group: the names, then the values in the same order.
  std::ifstream netstat("/proc/net/netstat");
  std::string names;
  std::string values;
  // Names and values are read in step, so in "TcpExt: A B" over "TcpExt: 5 7", asking for B gives
  // 7. The result is -1 when the file is unreadable or the name is absent.
  while (std::getline(netstat, names) && std::getline(netstat, values)) {
    if (!names.starts_with("TcpExt:")) continue;
    std::istringstream n(names);
    std::istringstream v(values);
    std::string key;
    std::string value;
    while (n >> key && v >> value) {
      if (key == name) return std::strtol(value.c_str(), nullptr, 10);
    }
  }
  return -1;
}

platform::UniqueFd ListenLoopback(int* port) {
  // Port 0 lets the kernel pick a port, which is read back into *port. The backlog of 4096 lets a
  // large connect burst queue before it is accepted.
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const sockaddr_in address = testing_support::LoopbackAddress(0);
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.Get(), 4096) != 0) {
    return platform::UniqueFd();
  }
  *port = platform::sockets::LocalPort(fd.Get());
  return fd;
}

int PendingError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  // A getsockopt failure reports errno. Otherwise the socket's pending error is returned, which is
  // 0 after a connect that succeeded.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

std::uint16_t RemotePort(int fd) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length);
  // The port is in network byte order and is converted to host order.
  return ntohs(peer.sin_port);
}

std::optional<std::vector<std::size_t>> ClientsByPort(const std::vector<std::uint16_t>& remote_ports,
                                                      const std::vector<std::uint16_t>& client_ports) {
  std::vector<std::size_t> clients;
  // Each server-side connection maps to the index of the client with the same port: remote {5001,
  // 5000} against client {5000, 5001} gives {1, 0}. A single unmatched port gives nullopt.
  for (const std::uint16_t remote : remote_ports) {
    const auto at = std::find(client_ports.begin(), client_ports.end(), remote);
    if (at == client_ports.end()) return std::nullopt;
    clients.push_back(static_cast<std::size_t>(at - client_ports.begin()));
  }
  return clients;
}

std::string RandomBytes(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL;
  // Each step advances a 64-bit state by a fixed amount and mixes it with shifts and multiplies
  // into 8 bytes, so the same seed always gives the same bytes. The last step copies only what is
  // left: size 10 takes 8 bytes, then 2.
  for (std::size_t i = 0; i < size; i += 8) {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    std::memcpy(bytes.data() + i, &z, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    // A write interrupted by a signal is retried. An error or a write of zero returns false, with
    // part of the data possibly sent.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, std::size_t size, Clock::time_point deadline) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd w{fd, POLLIN, 0};
    // Each poll waits for the time left, but at most 1 s: with 2.5 s left the first poll waits
    // 1000 ms. A timeout loops back to the deadline check.
    if (::poll(&w, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0) continue;
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 means the writer closed its end, which counts as a failure like an error does.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void AwaitConnects(std::vector<pollfd> pending, Clock::time_point deadline, int& completed, int& failed) {
  while (!pending.empty() && Clock::now() < deadline) {
    if (::poll(pending.data(), pending.size(), 100) <= 0) continue;
    for (std::size_t k = 0; k < pending.size();) {
      // Each ready socket's SO_ERROR decides whether it completed or failed. It is then removed by
      // moving the last entry into its place, so k does not advance.
      if (pending[k].revents == 0) {
        ++k;
        continue;
      }
      if (PendingError(pending[k].fd) == 0) {
        ++completed;
      } else {
        ++failed;
      }
      pending[k] = pending.back();
      pending.pop_back();
    }
  }
  // Connects still pending at the deadline count as failed.
  failed += static_cast<int>(pending.size());
}

ConnectBurst ConnectAtOnce(int port, int count, int sources, Clock::duration wait) {
  const sockaddr_in address = testing_support::LoopbackAddress(port);
  ConnectBurst burst;
  burst.fds.reserve(static_cast<std::size_t>(count));
  std::vector<pollfd> pending;
  pending.reserve(static_cast<std::size_t>(count));
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      ++burst.failed;
      continue;
    }
    burst.fds.push_back(fd);
    bool bound = true;
    if (sources > 0) {
      const int on = 1;
      ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
      sockaddr_in source{};
      source.sin_family = AF_INET;
      source.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<std::uint32_t>(i % sources));
      bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0;
    }
    // A nonblocking connect normally reports EINPROGRESS. Any other failure is counted here, while
    // the socket stays in fds.
    if (!bound ||
        (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)) {
      ++burst.failed;
      continue;
    }
    pending.push_back(pollfd{fd, POLLOUT, 0});
  }
  // issuing covers only the loop that issues the connects. connecting is measured from the same
  // start, so it includes issuing.
  burst.issuing = Clock::now() - start;
  AwaitConnects(std::move(pending), Clock::now() + wait, burst.completed, burst.failed);
  burst.connecting = Clock::now() - start;
  return burst;
}

}  // namespace bench
