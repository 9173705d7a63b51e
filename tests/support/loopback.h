#pragma once

#include <netinet/in.h>

#include <chrono>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace testing_support {

using namespace std::chrono_literals;

// 127.0.0.1 and port, as the socket calls take it.
sockaddr_in LoopbackAddress(int port);

// A port that was free a moment ago (bound to port 0, then released).
int FreePort();

// A blocking TCP client on 127.0.0.1 with timeouts, for driving the server
// from a test. It never blocks the test for longer than the given limits.
class LoopbackClient {
 public:
  LoopbackClient() = default;
  explicit LoopbackClient(int port) { Connect(port); }

  // Creates the socket without connecting it, so that a test can hold the
  // descriptor before it lowers the process's limit.
  bool Prepare();
  // Returns whether the connection was established (uses the prepared
  // socket, if any).
  bool Connect(int port);
  void Send(const std::string& bytes);
  // Reads until count bytes have arrived, the stream ends, or the limit passes.
  std::string Read(std::size_t count, std::chrono::milliseconds limit = 5s);
  // Non-blocking: sends what the socket takes now; returns the count.
  std::size_t SendSome(std::string_view bytes);
  // Non-blocking: appends whatever has arrived to out; returns the count.
  std::size_t ReceiveSome(std::string& out);
  // Reads whatever arrives within the limit.
  std::string ReadFor(std::chrono::milliseconds limit);
  // True once the server has closed the stream (reads return end of stream
  // or a reset) within the limit.
  bool WaitClosed(std::chrono::milliseconds limit = 5s);
  // Closes normally (FIN).
  void Close() { fd_.Reset(); }
  // Closes with a reset (SO_LINGER 0).
  void Reset();
  // Makes the receive buffer small, so that the server's sends fill up.
  void SetReceiveBuffer(int bytes);

  int Fd() const { return fd_.Get(); }

 private:
  platform::UniqueFd fd_;
};

// Makes a server-side socket's send buffer small (the kernel would otherwise
// grow it to megabytes), so that sends to a client that does not read back up.
void ShrinkSendBuffer(int fd, int bytes = 4096);

// Waits, without running any loop, until the server's side of a connection
// has taken the peer's reset (or its close); false after five seconds.
bool WaitForReset(int server_side);

// Another program's socket listening on a port of every local address.
class HeldPort {
 public:
  HeldPort();
  int Port() const { return port_; }

 private:
  platform::UniqueFd fd_;
  int port_ = -1;
};

}  // namespace testing_support
