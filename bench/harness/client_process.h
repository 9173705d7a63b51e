#pragma once

// A scenario's clients in a process of their own, forked before the server
// starts, so that the server's process runs alone as the program does.

#include <unistd.h>

#include <optional>
#include <type_traits>

#include "bench/harness/figures.h"
#include "bench/harness/processes.h"
#include "bench/harness/sockets.h"

namespace bench {

// Clients is the scenario's, and lives in the child. Told a port, it
// connects (Connect(port) returns its Hello record); told to go, it sends
// (Send() returns its Done record, where it has one); told to close, or
// when the parent has gone, it closes everything (Close()) and the process
// exits. The records are plain data.
template <class Clients>
class ClientProcess {
 public:
  using Hello = typename Clients::Hello;

  // Clients(args...) is made in the child.
  template <class... Args>
  explicit ClientProcess(const Args&... args)
      : process_([&](int commands, int replies) {
          Clients clients(args...);
          Main(clients, commands, replies);
        }) {}
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  bool Started() const { return process_.Started(); }

  // Tells the clients the port to connect to ...
  void Connect(int port) { WriteAll(process_.Commands(), &port, sizeof port); }
  // ... and waits for their Hello: nullopt when none came by the deadline.
  std::optional<Hello> AwaitConnected(Clock::time_point deadline) {
    Hello hello;
    if (!ReadAll(process_.Replies(), &hello, sizeof hello, deadline)) return std::nullopt;
    return hello;
  }
  void Go() { WriteAll(process_.Commands(), "g", 1); }
  template <class C = Clients>
  std::optional<typename C::Done> AwaitDone(Clock::time_point deadline) {
    typename C::Done done;
    if (!ReadAll(process_.Replies(), &done, sizeof done, deadline)) return std::nullopt;
    return done;
  }
  void CloseAll() { WriteAll(process_.Commands(), "x", 1); }

 private:
  static_assert(std::is_trivially_copyable_v<Hello>);

  [[noreturn]] static void Main(Clients& clients, int commands, int replies) {
    // The parent's end of the pipe closes when it goes; until then the
    // clients wait as long as it takes.
    const auto far = Clock::now() + std::chrono::hours(24);
    int port = 0;
    if (ReadAll(commands, &port, sizeof port, far)) {
      const Hello hello = clients.Connect(port);
      WriteAll(replies, &hello, sizeof hello);
      for (char command = 0; ReadAll(commands, &command, 1, far) && command == 'g';) {
        if constexpr (requires { clients.Send(); }) {
          const auto done = clients.Send();
          WriteAll(replies, &done, sizeof done);
        }
      }
    }
    clients.Close();
    ::_exit(0);
  }

  ForkedProcess process_;
};

}  // namespace bench
