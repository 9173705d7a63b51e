#pragma once

// Loopback sockets for the benchmarks' servers and clients: listening,
// accepting, connecting many at once, whole reads and writes with a
// deadline, and the bytes a client sends.

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/harness/figures.h"
#include "platform/unique_fd.h"
#include "tests/support/loopback.h"

namespace bench {

using testing_support::FreePort;

// A counter of the kernel's TcpExt statistics (ListenOverflows, ...), or -1.
long TcpExtCounter(std::string_view name);

// A listening socket on 127.0.0.1 with an ephemeral port (non-blocking).
platform::UniqueFd ListenLoopback(int* port);

// The pending error of a socket (SO_ERROR), 0 when there is none: whether a
// nonblocking connect completed.
int PendingError(int fd);

// The port a connected socket's peer sends from.
std::uint16_t RemotePort(int fd);

// Which client made each connection: by connection, the index in
// client_ports of the port its peer sends from; nullopt when one came from a
// port that no client had.
std::optional<std::vector<std::size_t>> ClientsByPort(const std::vector<std::uint16_t>& remote_ports,
                                                      const std::vector<std::uint16_t>& client_ports);

// Deterministic pseudo-random bytes (splitmix64): the same seed gives the
// same bytes.
std::string RandomBytes(std::size_t size, std::uint64_t seed);

// Writes all of data to fd (blocking); false on an error.
bool WriteAll(int fd, const void* data, std::size_t size);

// Reads exactly size bytes from fd, waiting until the deadline at most.
bool ReadAll(int fd, void* data, std::size_t size, Clock::time_point deadline);

// Connections opened all at once with non-blocking connects.
struct ConnectBurst {
  std::vector<int> fds;  // every socket made, the failed ones too; the caller closes them
  int completed = 0;     // handshakes that completed
  int failed = 0;        // sockets or connects that failed, or did not complete in time
  Clock::duration issuing{};     // from the first connect call until the last one returned
  Clock::duration connecting{};  // from the first connect call until the last handshake completed
};

// Opens count connections to port on 127.0.0.1 at once and waits, for wait
// at most, until every handshake has completed or failed. With sources > 0
// they come from that many loopback addresses (127.0.0.2 up), the port
// picked at connect time: from one address, more connections to one port
// than about half the ephemeral range make every connect call search the
// range. With 0, from 127.0.0.1.
ConnectBurst ConnectAtOnce(int port, int count, int sources, Clock::duration wait);

// Waits until every nonblocking connect in pending (each polled for POLLOUT)
// has completed, its socket writable without an error, or failed, counting
// each in completed or failed; those still pending at the deadline count as
// failed.
void AwaitConnects(std::vector<pollfd> pending, Clock::time_point deadline, int& completed, int& failed);

}  // namespace bench
