// Many clients: a client process of ours opens 10,000 connections at once
// (non-blocking connects) to the console (the one-thread headless loop, the
// listener and the console's handlers, logging into the window's log store).
// Timed until all are accepted; the count lines must run 1, 2, ... up to
// 10000; the server's resident memory growth is divided by the connections
// held. Then the client process closes them all: timed until the last
// disconnect line.
//
// In the same run, the baseline: a bare poll + accept loop that only keeps
// the descriptors, and closes each one when its peer has closed.
//
// Every server runs in a fresh process of its own, so that one run's freed
// heap cannot hide the next run's growth.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bench/harness/bare_loop.h"
#include "bench/harness/client_process.h"
#include "bench/harness/figures.h"
#include "bench/harness/memory.h"
#include "bench/harness/options.h"
#include "bench/harness/result.h"
#include "bench/harness/sockets.h"
#include "bench/harness/store_log.h"
#include "bench/harness/table.h"
#include "bench/harness/variant_process.h"
#include "console/server_console.h"
#include "platform/conversions.h"
#include "platform/fd_limit.h"
#include "platform/epoll_loop.h"
#include "platform/server_socket.h"
#include "platform/socket_ops.h"

namespace {

using bench::Clock;
using namespace std::chrono_literals;

constexpr auto kPhaseLimit = 60s;  // no phase of a run may take longer than this

// ------------------------------------------------------------------ clients

struct ClientReport {
  int completed = 0;  // handshakes that completed
  int failed = 0;     // sockets or connects that failed, or did not complete in time
};

// What a server process reports back; plain data, sent over a pipe.
struct Outcome : bench::Result {
  int held = 0;           // connections open once the accepting was over
  int closed = 0;         // connections closed after the clients closed theirs
  double accept_seconds = 0;
  double close_seconds = 0;
  long rss_before_kib = 0;
  long rss_after_kib = 0;
  long listen_overflows = 0;  // system-wide counter, during the accepting
  ClientReport clients;
  char last_count[16] = {};
};
static_assert(std::is_trivially_copyable_v<Outcome>);

// The clients, in the client process: told a port, they open every
// connection at once with non-blocking connects and report how many
// completed; told to close, they close them all.
class BurstClients {
 public:
  using Hello = ClientReport;

  explicit BurstClients(int count) : count_(count) {}
  ClientReport Connect(int port) {
    burst_ = bench::ConnectAtOnce(port, count_, 0, kPhaseLimit);
    return ClientReport{burst_.completed, burst_.failed};
  }
  void Close() {
    for (const int fd : burst_.fds) ::close(fd);
  }

 private:
  int count_;
  bench::ConnectBurst burst_;
};
using ClientProcess = bench::ClientProcess<BurstClients>;

// The clients' report once they have connected, into out.
void TakeClientReport(ClientProcess& clients, Outcome& out) {
  if (const auto report = clients.AwaitConnected(Clock::now() + kPhaseLimit)) {
    out.clients = *report;
  } else {
    out.Fail("the client process did not report");
  }
}

// ------------------------------------------------------------------ servers

Outcome RunConsoleServer(int count) {
  Outcome out;
  ClientProcess clients(count);  // forked before any of the server exists
  if (!clients.Started()) {
    out.Fail("cannot start the client process");
    return out;
  }
  testing_support::BasicConsoleRig<bench::StoreLog> rig;
  const bench::StoreLog& log = rig.log;
  platform::EpollLoop& loop = rig.loop;
  platform::TServerSocket& server = rig.server;
  const int port = rig.OpenOnFreePort();
  if (!server.Active()) {
    out.Fail("the listener did not open");
    return out;
  }
  const auto& connections = *server.Socket();

  const long overflows = bench::TcpExtCounter("ListenOverflows");
  out.rss_before_kib = bench::VmRssKiB();
  const auto start = Clock::now();
  clients.Connect(port);
  loop.RunUntil([&] { return connections.ActiveConnections() >= count; }, kPhaseLimit);
  out.accept_seconds = bench::Seconds(Clock::now() - start);
  out.rss_after_kib = bench::VmRssKiB();
  out.listen_overflows = bench::TcpExtCounter("ListenOverflows") - overflows;
  out.held = connections.ActiveConnections();
  TakeClientReport(clients, out);

  // Every accepted client gives "Some IP Connect!" and the count so far.
  const auto n = static_cast<std::size_t>(count);
  if (log.Count() != 2 * n) out.Fail(std::to_string(log.Count()) + " log lines after accepting, not " + std::to_string(2 * n));
  for (std::size_t k = 0; k + 1 < log.Count() && k < 2 * n; k += 2) {
    if (log.Text(k) != "Some IP Connect!" || log.Text(k + 1) != platform::IntToStr(static_cast<long long>(k / 2 + 1))) {
      out.Fail("log line " + std::to_string(k + 1) + " or the next is not the connect notice and count " +
               std::to_string(k / 2 + 1));
      break;
    }
  }
  if (log.Count() > 0) std::snprintf(out.last_count, sizeof out.last_count, "%s", log.Text(log.Count() - 1).c_str());

  const auto close_start = Clock::now();
  clients.CloseAll();
  loop.RunUntil([&] { return log.Count() >= 3 * n; }, kPhaseLimit);
  out.close_seconds = bench::Seconds(Clock::now() - close_start);
  std::size_t disconnects = 0;
  for (std::size_t k = 2 * n; k < log.Count(); ++k) disconnects += log.Text(k) == "Some IP Disonnect!" ? 1U : 0U;
  out.closed = static_cast<int>(disconnects);
  if (disconnects != n) out.Fail(std::to_string(disconnects) + " disconnect lines, not " + std::to_string(n));
  if (connections.ActiveConnections() != 0) out.Fail("connections left open after every client closed");
  if (!rig.display.shown.empty()) {
    out.Fail(std::to_string(rig.display.shown.size()) + " error report(s), the first: " +
             rig.display.shown.front().text);
  }
  out.finished = true;
  return out;
}

// The floor: the harness's bare poll loop, which accepts and holds the
// connections and closes each one when its peer has closed it.
Outcome RunBareServer(int count) {
  Outcome out;
  ClientProcess clients(count);
  if (!clients.Started()) {
    out.Fail("cannot start the client process");
    return out;
  }
  int port = 0;
  platform::UniqueFd listener = bench::ListenLoopback(&port);
  if (!listener.Valid()) {
    out.Fail("cannot listen");
    return out;
  }
  bench::BareLoop bare(bench::BareKeep::kNothing, static_cast<std::size_t>(count), 0);

  const long overflows = bench::TcpExtCounter("ListenOverflows");
  out.rss_before_kib = bench::VmRssKiB();
  const auto start = Clock::now();
  clients.Connect(port);
  bare.Accept(listener.Get(), static_cast<std::size_t>(count), start + kPhaseLimit);
  out.accept_seconds = bench::Seconds(Clock::now() - start);
  out.rss_after_kib = bench::VmRssKiB();
  out.listen_overflows = bench::TcpExtCounter("ListenOverflows") - overflows;
  out.held = static_cast<int>(bare.Held());
  TakeClientReport(clients, out);
  std::snprintf(out.last_count, sizeof out.last_count, "-");

  const auto close_start = Clock::now();
  clients.CloseAll();
  bare.AwaitClosed(close_start + kPhaseLimit);
  out.close_seconds = bench::Seconds(Clock::now() - close_start);
  out.closed = static_cast<int>(bare.Closed());
  out.finished = true;
  return out;
}

// Runs a server in a process of its own and collects its outcome.
Outcome RunIsolated(std::string_view name, bool small) {
  std::string problem;
  if (auto out = bench::RunVariantProcess<Outcome>(name, small, Clock::now() + 4 * kPhaseLimit, problem)) return *out;
  Outcome out;
  out.Fail("the server process: " + problem);
  return out;
}

struct Runs {
  std::vector<double> accept_ms;
  std::vector<double> close_ms;
  std::vector<double> rss_per_connection;
  Outcome last;
};

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options = bench::ParseOptions(argc, argv, "bare, console");
  const int count = options.small ? 300 : 10000;
  const int repeat = options.repeat > 0 ? options.repeat : (options.small ? 1 : 3);
  // Inherited by every process started below.
  const long limit = platform::RaiseDescriptorLimit();
  if (options.child) {
    return bench::ReportToParent(*options.child == "console" ? RunConsoleServer(count) : RunBareServer(count));
  }
  std::cout << "Many clients: " << count << " loopback clients connect at once from a client process, then all close; "
            << repeat << " run(s), median shown. Descriptor limit " << (limit < 0 ? "unlimited" : std::to_string(limit))
            << ".\n";
  if (limit >= 0 && limit < count + 64) {
    std::cout << "FAILED: the descriptor limit is too low for " << count << " clients.\n";
    return 1;
  }

  Runs console;
  Runs bare;
  bool failed = false;
  auto record = [&](const char* name, const Outcome& o, Runs& runs, bool check_log) {
    std::cout << "  " << name << ": ";
    if (!o.Ok()) {
      std::cout << "FAILED: " << (o.Failed() ? o.problem : "did not finish") << "\n";
      failed = true;
    }
    if (o.held != count || o.closed != o.held || (check_log && std::string(o.last_count) != std::to_string(count))) {
      if (o.Ok()) {
        std::cout << "FAILED: held " << o.held << ", closed " << o.closed << ", last count line '" << o.last_count
                  << "'\n";
      }
      failed = true;
    }
    runs.accept_ms.push_back(o.accept_seconds * 1e3);
    runs.close_ms.push_back(o.close_seconds * 1e3);
    runs.rss_per_connection.push_back(static_cast<double>(o.rss_after_kib - o.rss_before_kib) * 1024.0 /
                                      std::max(1, o.held));
    runs.last = o;
    std::cout << "held " << o.held << " (accept " << bench::Fixed(o.accept_seconds * 1e3, 1) << " ms, RSS +"
              << (o.rss_after_kib - o.rss_before_kib) << " KiB), closed " << o.closed << " ("
              << bench::Fixed(o.close_seconds * 1e3, 1) << " ms); listen queue overflows " << o.listen_overflows
              << "; client handshakes " << o.clients.completed << " completed, " << o.clients.failed << " failed\n";
  };
  for (int run = 1; run <= repeat; ++run) {
    std::cout << "run " << run << ":\n";
    if (options.Runs("bare")) record("bare poll+accept loop", RunIsolated("bare", options.small), bare, false);
    if (options.Runs("console")) record("console", RunIsolated("console", options.small), console, true);
  }

  if (!console.accept_ms.empty() && !bare.accept_ms.empty()) {
    bench::Table table({"figure", "console", "bare poll+accept loop (same run)", "ratio", "target"});
    auto row = [&](const std::string& figure, const std::vector<double>& c, const std::vector<double>& b, int decimals,
                   const std::string& target) {
      const double cm = bench::Median(c);
      const double bm = bench::Median(b);
      table.Row({figure, bench::Fixed(cm, decimals), bench::Fixed(bm, decimals), bm > 0 ? bench::Fixed(cm / bm, 2) : "-",
                 target});
    };
    table.Row({"clients held", std::to_string(console.last.held), std::to_string(bare.last.held),
               bench::Fixed(static_cast<double>(console.last.held) / std::max(1, bare.last.held), 2),
               std::to_string(count)});
    row("time to accept all, ms", console.accept_ms, bare.accept_ms, 1, "-");
    row("RSS growth per connection, bytes", console.rss_per_connection, bare.rss_per_connection, 0, "<= 4096");
    row("time from close to the last disconnect, ms", console.close_ms, bare.close_ms, 1, "-");
    std::cout << "\n" << table.Render();
  }
  if (!console.accept_ms.empty()) {
    std::cout << "console (last run): the last count line reads '" << console.last.last_count
              << "'; every count line followed its connect notice in order; " << console.last.closed
              << " disconnect lines. RSS is the server process's own memory; kernel socket buffers are not in it.\n";
  }
  return failed ? 1 : 0;
}
