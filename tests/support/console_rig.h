#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>
#include <utility>

#include "console/server_console.h"
#include "platform/epoll_loop.h"
#include "tests/support/fakes.h"
#include "tests/support/loopback.h"

namespace testing_support {

// The console wired as the window wires it, over fakes of its controls and
// the real headless loop; presses go through the error report as clicks do.
// The log is a FakeLog, or another log made from the rig's arguments (the
// benchmarks log into the program's own log store).
template <class Log = FakeLog>
struct BasicConsoleRig {
  CapturingDisplay display;
  platform::ErrorReport report{"Tcp", display};
  platform::EpollLoop loop{report};
  platform::TServerSocket server{loop};
  FakeCaption caption{"Open"};
  FakeText port_box{"8051"};
  Log log;
  console::ServerConsole console{caption, port_box, log, server};

  template <class... LogArgs>
  explicit BasicConsoleRig(LogArgs&&... log_args) : log(std::forward<LogArgs>(log_args)...) {
    console.BindClientEvents();
  }

  void PressOpenClose() { report.Guard([&] { console.BitBtn7Click(nullptr); }); }
  void PressTx() { report.Guard([&] { console.BitBtn8Click(nullptr); }); }
  void PressClear() { report.Guard([&] { console.BitBtn9Click(nullptr); }); }

  // Opens on a port that was free a moment ago and returns it.
  int OpenOnFreePort() {
    const int port = FreePort();
    port_box.text = std::to_string(port);
    PressOpenClose();
    return port;
  }

  int Connections() const { return server.Socket()->ActiveConnections(); }

  template <class Pred>
  bool RunUntil(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return loop.RunUntil(done, limit);
  }
  bool RunUntilLines(std::size_t count) {
    return RunUntil([&] { return log.lines.size() >= count; });
  }
  // Lets the loop run for a while, so that anything still to come arrives.
  void Settle(std::chrono::milliseconds period = std::chrono::milliseconds(100)) {
    loop.RunUntil([] { return false; }, period);
  }

  long Count(const std::string& line) const { return std::count(log.lines.begin(), log.lines.end(), line); }
};

using ConsoleRig = BasicConsoleRig<>;

// Checks every count line from line `from` on against the connections open
// at its point of the log (none at `from`); returns the first fault, or "".
inline std::string CountLineFault(const std::vector<std::string>& lines, std::size_t from = 0) {
  long open = 0;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (lines[i] == "Some IP Connect!") {
      ++open;
      if (i + 1 >= lines.size() || lines[i + 1] != std::to_string(open)) {
        return "line " + std::to_string(i + 1) + " should count " + std::to_string(open);
      }
    } else if (lines[i] == "Some IP Disonnect!" && --open < 0) {
      return "line " + std::to_string(i) + " disconnects a connection never accepted";
    }
  }
  return "";
}

}  // namespace testing_support
