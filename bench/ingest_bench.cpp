// Ingest through the console: 8 loopback clients send pseudo-random bytes in
// 4 KiB writes to the console (the one-thread poll loop, the listener and the
// console's handlers, logging into the window's log store, nothing drawn).
// Timed until every byte is in the log; then every connection's hex lines are
// decoded and must give back exactly the bytes that its client sent.
//
// The log keeps every block's bytes and makes its hex line when the line is
// shown, as the window's log does ("console"); another variant starts with a
// log that has been as large before ("console-grown"), another keeps the hex
// lines as text, as a text widget would ("console-text").
//
// In the same run, over the same streams:
//   bare   a poll + recv loop that only counts the bytes (the baseline);
//   ncat   `ncat -lk --recv-only -x FILE`, the peer, timed until it has
//          written every byte to its standard output, which it does right
//          after hex-dumping that byte to FILE.

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <latch>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/bench_support.h"
#include "console/server_console.h"
#include "platform/conversions.h"
#include "platform/poll_loop.h"
#include "platform/server_socket.h"
#include "platform/socket_ops.h"

namespace {

using bench::Clock;
using bench::ThreadUsage;
using namespace std::chrono_literals;

constexpr std::size_t kClients = 8;
constexpr std::size_t kWriteSize = 4096;
constexpr auto kRunLimit = 120s;  // no variant may take longer than this
// Of 64 KiB, 256 KiB and 1 MiB, the bare loop is fastest with 64 KiB: the
// buffer stays in cache.
constexpr std::size_t kBareBuffer = std::size_t{64} << 10;

constexpr double kMiB = 1024.0 * 1024.0;

// How long a fresh page of memory takes to fault in: what a log pays, per
// 4 KiB it grows by, on top of copying.
double FreshPageMicroseconds(std::size_t bytes) {
  const long page = ::sysconf(_SC_PAGESIZE);
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED || page <= 0) return 0;
  const auto step = static_cast<std::size_t>(page);
  const auto start = Clock::now();
  for (std::size_t i = 0; i < bytes; i += step) static_cast<volatile char*>(memory)[i] = 1;
  const double seconds = bench::Seconds(Clock::now() - start);
  ::munmap(memory, bytes);
  return seconds * 1e6 / static_cast<double>(bytes / step);
}

// The clients: a blocking socket and a thread each. They connect when
// constructed and send once Start() is called: each its own stream in 4 KiB
// writes, then they shut down their sending side.
class Senders {
 public:
  Senders(int port, const std::vector<std::string>& streams);
  ~Senders();
  Senders(const Senders&) = delete;
  Senders& operator=(const Senders&) = delete;

  bool Connected() const { return connected_; }
  void Start();
  int Failures() const { return failures_.load(); }

 private:
  void Send(std::size_t index);

  const std::vector<std::string>& streams_;
  std::vector<platform::UniqueFd> fds_;
  std::vector<std::thread> threads_;
  std::latch go_{1};
  bool started_ = false;
  std::atomic<bool> abandon_{false};
  std::atomic<int> failures_{0};
  bool connected_ = false;
};

Senders::Senders(int port, const std::vector<std::string>& streams) : streams_(streams) {
  const sockaddr_in address = testing_support::LoopbackAddress(port);
  // A server that is still starting (ncat) refuses for a moment.
  const auto deadline = Clock::now() + 5s;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    for (;;) {
      platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      const timeval limit{30, 0};  // a stalled server cannot hold a sender forever
      ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        fds_.push_back(std::move(fd));
        break;
      }
      if (errno != ECONNREFUSED || Clock::now() > deadline) return;
      std::this_thread::sleep_for(10ms);
    }
  }
  connected_ = true;
  for (std::size_t i = 0; i < streams.size(); ++i) threads_.emplace_back([this, i] { Send(i); });
}

Senders::~Senders() {
  if (!started_) {
    abandon_ = true;
    go_.count_down();
  }
  for (auto& thread : threads_) thread.join();
}

void Senders::Start() {
  started_ = true;
  go_.count_down();
}

void Senders::Send(std::size_t index) {
  go_.wait();
  if (abandon_) return;
  const std::string& stream = streams_[index];
  const int fd = fds_[index].Get();
  for (std::size_t offset = 0; offset < stream.size(); offset += kWriteSize) {
    const std::size_t length = std::min(kWriteSize, stream.size() - offset);
    std::size_t done = 0;
    while (done < length) {
      const ssize_t sent = ::send(fd, stream.data() + offset + done, length - done, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        ++failures_;
        return;
      }
      done += static_cast<std::size_t>(sent);
    }
  }
  ::shutdown(fd, SHUT_WR);
}

struct Timing {
  bool ok = false;
  double seconds = 0;
  ThreadUsage server;  // used by the serving thread, when it is ours
  std::string problem;
  std::string note;
};

Timing Failed(std::string problem) {
  Timing t;
  t.problem = std::move(problem);
  return t;
}

// ---------------------------------------------------------------- bare loop

Timing RunBareLoop(const std::vector<std::string>& streams, std::size_t total) {
  int port = 0;
  platform::UniqueFd listener = bench::ListenLoopback(&port);
  if (!listener.Valid()) return Failed("bare loop: cannot listen");
  Senders senders(port, streams);
  if (!senders.Connected()) return Failed("bare loop: the clients cannot connect");

  std::vector<platform::UniqueFd> owned;
  std::vector<pollfd> fds;
  const auto accept_deadline = Clock::now() + 5s;
  while (fds.size() < streams.size() && Clock::now() < accept_deadline) {
    pollfd p{listener.Get(), POLLIN, 0};
    ::poll(&p, 1, 100);
    const int fd = platform::sockets::Accept(listener.Get());
    if (fd < 0) continue;
    owned.emplace_back(fd);
    fds.push_back(pollfd{fd, POLLIN, 0});
  }
  if (fds.size() != streams.size()) return Failed("bare loop: not every client was accepted");

  std::vector<char> buffer(kBareBuffer);
  std::size_t received = 0;
  const ThreadUsage usage = ThreadUsage::Now();
  const auto start = Clock::now();
  senders.Start();
  const auto deadline = start + kRunLimit;
  while (received < total && Clock::now() < deadline) {
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (pollfd& p : fds) {
      if (p.revents == 0) continue;
      const ssize_t got = ::recv(p.fd, buffer.data(), buffer.size(), 0);
      if (got > 0) {
        received += static_cast<std::size_t>(got);
      } else if (got == 0 || !platform::sockets::WouldBlock(errno)) {
        p.fd = -1;  // poll skips it from now on
      }
    }
  }
  Timing t;
  t.seconds = bench::Seconds(Clock::now() - start);
  t.server = ThreadUsage::Now() - usage;
  t.ok = received == total && senders.Failures() == 0;
  if (!t.ok) t.problem = "bare loop: received " + std::to_string(received) + " of " + std::to_string(total) + " bytes";
  return t;
}

// ------------------------------------------------------------------ console

// Which connection every read event came from, kept beside the console's
// handlers without changing them: the log entries that one read event
// appends belong to the connection of that event.
class ReadTracker {
 public:
  struct Event {
    std::size_t first_entry;
    std::size_t entries;
  };

  ReadTracker(platform::TServerSocket& server, const bench::StoreLog& log) : log_(log) {
    using platform::TCustomWinSocket;
    using platform::TObject;
    auto connect = std::move(server.OnClientConnect);
    server.OnClientConnect = [this, connect](TObject* sender, TCustomWinSocket* socket) {
      ids_[socket] = events.size();
      events.emplace_back();
      connect(sender, socket);
    };
    auto disconnect = std::move(server.OnClientDisconnect);
    server.OnClientDisconnect = [this, disconnect](TObject* sender, TCustomWinSocket* socket) {
      ids_.erase(socket);
      ++disconnects;
      disconnect(sender, socket);
    };
    auto read = std::move(server.OnClientRead);
    server.OnClientRead = [this, read](TObject* sender, TCustomWinSocket* socket) {
      const std::size_t before = log_.Count();
      read(sender, socket);
      const std::size_t after = log_.Count();
      const auto id = ids_.find(socket);
      if (id == ids_.end()) {
        ++unknown_reads;
        return;
      }
      events[id->second].push_back(Event{before, after - before});
      if (after > before) block_bytes += log_.Store().TextSize(before);
    };
  }

  std::vector<std::vector<Event>> events;  // per connection, in acceptance order
  std::size_t block_bytes = 0;
  std::size_t disconnects = 0;
  std::size_t unknown_reads = 0;

 private:
  const bench::StoreLog& log_;
  std::unordered_map<const platform::TCustomWinSocket*, std::size_t> ids_;
};

// Every connection's hex lines, decoded and joined in log order, must be
// exactly one client's stream, and every hex line must match its block.
std::string VerifyLog(const bench::StoreLog& log, const ReadTracker& tracker,
                      const std::vector<std::string>& streams) {
  if (tracker.unknown_reads != 0) return "read events from a connection that was not accepted";
  if (tracker.events.size() != streams.size()) {
    return "expected " + std::to_string(streams.size()) + " connections, saw " + std::to_string(tracker.events.size());
  }
  std::vector<bool> matched(streams.size(), false);
  std::string scratch;
  for (std::size_t c = 0; c < tracker.events.size(); ++c) {
    std::string decoded;
    decoded.reserve(streams[0].size());
    for (const auto& event : tracker.events[c]) {
      if (event.entries != 2) {
        return "a read event appended " + std::to_string(event.entries) + " entries instead of 2";
      }
      if (log.Store().kind(event.first_entry) != log_view::LogStore::Kind::kText) return "a block shown as a hex line";
      const std::string_view block = log.Store().Text(event.first_entry, scratch);
      const std::size_t from = decoded.size();
      if (!bench::DecodeHexLine(log.Text(event.first_entry + 1), decoded)) return "a malformed hex line";
      if (std::string_view(decoded).substr(from) != block) return "a hex line that does not match its block";
    }
    bool found = false;
    for (std::size_t s = 0; s < streams.size() && !found; ++s) {
      if (!matched[s] && decoded == streams[s]) matched[s] = found = true;
    }
    if (!found) {
      return "connection " + std::to_string(c + 1) + ": its " + std::to_string(decoded.size()) +
             " logged bytes are not the stream of any client";
    }
  }
  return {};
}

struct ConsoleFigures {
  std::size_t read_events = 0;
  double stored_per_byte = 0;
};

Timing RunConsole(const std::vector<std::string>& streams, std::size_t total, bench::StoreLog::HexLines hex_lines,
                  bool grown_before, ConsoleFigures& figures) {
  testing_support::BasicConsoleRig<bench::StoreLog> rig(hex_lines);
  bench::StoreLog& log = rig.log;
  platform::PollLoop& loop = rig.loop;
  platform::TServerSocket& server = rig.server;
  if (grown_before) {
    // As large as it will grow, then cleared: what it freed is still the
    // process's (see RunConsoleGrown).
    const std::string entry(std::size_t{64} << 10, 'x');
    for (std::size_t held = 0; held < total + (std::size_t{1} << 20); held += entry.size()) log.Add(entry);
    log.Clear();
  }
  ReadTracker tracker(server, log);

  const int port = rig.OpenOnFreePort();
  if (!server.Active()) return Failed("console: the listener did not open");
  Senders senders(port, streams);
  if (!senders.Connected()) return Failed("console: the clients cannot connect");
  if (!loop.RunUntil([&] { return server.Socket()->ActiveConnections() == static_cast<int>(streams.size()); }, 5s)) {
    return Failed("console: not every client was accepted");
  }

  const ThreadUsage usage = ThreadUsage::Now();
  const auto start = Clock::now();
  senders.Start();
  const auto deadline = start + kRunLimit;
  while (tracker.block_bytes < total && Clock::now() < deadline) loop.RunOnce(100ms);
  Timing t;
  t.seconds = bench::Seconds(Clock::now() - start);
  t.server = ThreadUsage::Now() - usage;

  // Not timed: the clients' ends of stream, then the check.
  loop.RunUntil([&] { return tracker.disconnects == streams.size(); }, 10s);
  std::size_t read_events = 0;
  for (const auto& events : tracker.events) read_events += events.size();
  figures.read_events = read_events;
  figures.stored_per_byte = static_cast<double>(log.Store().MemoryBytes()) / static_cast<double>(total);

  if (tracker.block_bytes != total) {
    t.problem = "console: logged " + std::to_string(tracker.block_bytes) + " of " + std::to_string(total) + " bytes";
  } else if (senders.Failures() != 0) {
    t.problem = "console: a client failed to send";
  } else if (!rig.display.shown.empty()) {
    t.problem = "console: " + std::to_string(rig.display.shown.size()) + " error report(s), the first: " +
                rig.display.shown.front().text;
  } else if (tracker.disconnects != streams.size()) {
    t.problem = "console: " + std::to_string(tracker.disconnects) + " disconnect events instead of " +
                std::to_string(streams.size());
  } else if (std::string problem = VerifyLog(log, tracker, streams); !problem.empty()) {
    t.problem = "console: " + problem;
  }
  t.ok = t.problem.empty();
  rig.PressOpenClose();
  return t;
}

// A log that has been this large before: the allocator is told to keep what
// the log frees (no trimming, no mappings of their own for its chunks), the
// log is filled to the run's size and cleared before the clock starts, and
// the run logs into the memory that it left. In a process of its own, so
// that the allocator's settings stay there.
Timing RunConsoleGrown(const std::vector<std::string>& streams, std::size_t total, ConsoleFigures& figures) {
  struct Reply {
    bool ok;
    double seconds;
    ThreadUsage server;
    ConsoleFigures figures;
    char problem[240];
  };
  const auto reply = bench::RunInChild<Reply>(
      [&] {
        ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
        ::mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
        Reply r{};
        const Timing t = RunConsole(streams, total, bench::StoreLog::HexLines::kDerived, true, r.figures);
        r.ok = t.ok;
        r.seconds = t.seconds;
        r.server = t.server;
        std::snprintf(r.problem, sizeof r.problem, "%s", t.problem.c_str());
        return r;
      },
      Clock::now() + 2 * kRunLimit);
  if (!reply) return Failed("console: the process of the grown log did not report");
  Timing t;
  t.ok = reply->ok;
  t.seconds = reply->seconds;
  t.server = reply->server;
  t.problem = reply->problem;
  figures = reply->figures;
  return t;
}

// --------------------------------------------------------------------- ncat

// The bytes that an `ncat -x` dump holds: lines of an offset, up to sixteen
// hex pairs in two groups of eight, and the characters.
std::size_t CountDumpedBytes(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::size_t bytes = 0;
  while (std::getline(in, line)) {
    for (std::size_t k = 0; k < 16; ++k) {
      const std::size_t at = 7 + 3 * k + (k >= 8 ? 1 : 0);
      if (at + 1 < line.size() && std::isxdigit(static_cast<unsigned char>(line[at])) &&
          std::isxdigit(static_cast<unsigned char>(line[at + 1]))) {
        ++bytes;
      }
    }
  }
  return bytes;
}

Timing RunNcat(const std::string& ncat, const std::vector<std::string>& streams, std::size_t total) {
  char dir_template[] = "/tmp/bench-ingest-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return Failed("ncat: no temporary directory");
  const std::string dir = dir_template;
  const std::string dump = dir + "/ncat.hex";
  const std::string port = std::to_string(bench::FreePort());

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return Failed("ncat: no pipe");
  platform::UniqueFd reader(out[0]);
  platform::UniqueFd writer(out[1]);
  ::fcntl(reader.Get(), F_SETPIPE_SZ, 1 << 20);

  bench::SpawnOptions how;
  how.no_input = true;
  how.stdout_fd = writer.Get();
  const pid_t pid = bench::Spawn(ncat, {"-lk", "--recv-only", "-x", dump, "127.0.0.1", port}, how);
  writer.Reset();
  if (pid < 0) return Failed("ncat: cannot start " + ncat);

  Timing t;
  {
    Senders senders(std::stoi(port), streams);
    if (senders.Connected()) {
      std::vector<char> buffer(std::size_t{1} << 20);
      std::size_t echoed = 0;
      const auto start = Clock::now();
      senders.Start();
      const auto deadline = start + kRunLimit;
      while (echoed < total && Clock::now() < deadline) {
        pollfd p{reader.Get(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t got = ::read(reader.Get(), buffer.data(), buffer.size());
        if (got <= 0) break;
        echoed += static_cast<std::size_t>(got);
      }
      t.seconds = bench::Seconds(Clock::now() - start);
      t.ok = echoed == total;
      if (!t.ok) t.problem = "ncat: passed on " + std::to_string(echoed) + " of " + std::to_string(total) + " bytes";
    } else {
      t.problem = "ncat: the clients cannot connect";
    }
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);

  if (t.ok) {
    const std::size_t dumped = CountDumpedBytes(dump);
    if (dumped != total) t.note = "ncat -x dumped " + std::to_string(dumped) + " bytes";
  }
  std::remove(dump.c_str());
  ::rmdir(dir.c_str());
  return t;
}

struct Variant {
  std::string name;   // for --only
  std::string label;  // in the table
  std::function<Timing(ConsoleFigures&)> run;
  // One entry per run; NaN where the run failed or was skipped.
  std::vector<double> rates;   // MiB/s
  std::vector<double> cpu;     // ms of the serving thread's CPU per MiB, when it is ours
  std::vector<double> faults;  // the serving thread's minor page faults per MiB
  ConsoleFigures figures;
};

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

std::vector<double> Present(const std::vector<double>& values) {
  std::vector<double> out;
  for (const double v : values) {
    if (!std::isnan(v)) out.push_back(v);
  }
  return out;
}

// The median of a figure, the baseline's, and the median of their ratios run
// by run (each ratio compares two measurements taken moments apart).
void AddRow(bench::Table& table, const std::string& figure, const std::vector<double>& mine, const Variant& baseline,
            const std::vector<double>& theirs, int decimals, const std::string& target) {
  std::vector<double> ratios;
  for (std::size_t r = 0; r < mine.size() && r < theirs.size(); ++r) {
    if (!std::isnan(mine[r]) && !std::isnan(theirs[r]) && theirs[r] > 0) ratios.push_back(mine[r] / theirs[r]);
  }
  if (Present(mine).empty() || Present(theirs).empty()) return;
  table.Row({figure, bench::Fixed(bench::Median(Present(mine)), decimals), baseline.label,
             bench::Fixed(bench::Median(Present(theirs)), decimals),
             ratios.empty() ? "-" : bench::Fixed(bench::Median(ratios), 2), target});
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options = bench::ParseOptions(argc, argv, "bare, console, console-grown, console-text, ncat");
  const std::size_t per_client = options.small ? std::size_t{256} << 10 : std::size_t{8} << 20;
  const int repeat = options.repeat > 0 ? options.repeat : (options.small ? 1 : 5);
  const std::size_t total = per_client * kClients;
  const double mib = static_cast<double>(total) / kMiB;

  std::vector<std::string> streams;
  for (std::size_t i = 0; i < kClients; ++i) streams.push_back(bench::RandomBytes(per_client, i + 1));
  const std::optional<std::string> ncat = bench::FindProgram("ncat");

  std::cout << "Ingest through the console: " << kClients << " loopback clients, " << bench::Fixed(mib, 0)
            << " MiB of pseudo-random bytes in total, in " << kWriteSize << "-byte writes; " << repeat
            << " run(s), each variant once per run; medians shown, ratios are medians of the per-run ratios.\n";
  if (!ncat && options.Runs("ncat")) std::cout << "ncat is not installed: the peer is skipped.\n";

  using HexLines = bench::StoreLog::HexLines;
  std::vector<Variant> variants(5);
  variants[0].name = "bare";
  variants[0].label = "bare poll+recv loop";
  variants[0].run = [&](ConsoleFigures&) { return RunBareLoop(streams, total); };
  variants[1].name = "console";
  variants[1].label = "console, log keeps blocks";
  variants[1].run = [&](ConsoleFigures& f) { return RunConsole(streams, total, HexLines::kDerived, false, f); };
  variants[2].name = "console-grown";
  variants[2].label = "console, log memory taken before";
  variants[2].run = [&](ConsoleFigures& f) { return RunConsoleGrown(streams, total, f); };
  variants[3].name = "console-text";
  variants[3].label = "console, log keeps hex text";
  variants[3].run = [&](ConsoleFigures& f) { return RunConsole(streams, total, HexLines::kStoredAsText, false, f); };
  variants[4].name = "ncat";
  variants[4].label = "ncat -lk --recv-only -x FILE";
  variants[4].run = [&](ConsoleFigures&) { return RunNcat(*ncat, streams, total); };

  bool failed = false;
  for (int run = 1; run <= repeat; ++run) {
    std::cout << "run " << run << ":\n";
    for (Variant& v : variants) {
      v.rates.push_back(kNone);
      v.cpu.push_back(kNone);
      v.faults.push_back(kNone);
      if (!options.Runs(v.name) || (v.name == "ncat" && !ncat)) continue;
      std::cout << "  " << v.label << ": " << std::flush;
      const Timing t = v.run(v.figures);
      if (!t.ok) {
        std::cout << "FAILED: " << t.problem << "\n";
        failed = true;
        continue;
      }
      v.rates.back() = mib / t.seconds;
      if (v.name != "ncat") {
        v.cpu.back() = t.server.cpu * 1e3 / mib;
        v.faults.back() = static_cast<double>(t.server.faults) / mib;
      }
      std::cout << bench::Fixed(v.rates.back(), 1) << " MiB/s";
      if (!t.note.empty()) std::cout << " (" << t.note << ")";
      std::cout << "\n";
    }
  }

  const Variant& bare = variants[0];
  const Variant& peer = variants[4];
  bench::Table table({"figure", "measured", "baseline (same run)", "baseline", "ratio", "target"});
  for (std::size_t i = 1; i <= 3; ++i) {
    const Variant& v = variants[i];
    const bool primary = i == 1;
    AddRow(table, v.label + ": MiB/s", v.rates, bare, bare.rates, 1, primary ? ">= 0.50" : "-");
    AddRow(table, v.label + ": MiB/s", v.rates, peer, peer.rates, 1, primary ? ">= 4" : "-");
    AddRow(table, v.label + ": server CPU, ms per MiB", v.cpu, bare, bare.cpu, 2, "-");
    AddRow(table, v.label + ": server page faults per MiB", v.faults, bare, bare.faults, 0, "-");
  }
  if (!table.Empty()) std::cout << "\n" << table.Render();
  const double fault = FreshPageMicroseconds(total);
  std::cout << "A fresh 4 KiB page of memory costs " << bench::Fixed(fault, 2)
            << " us to fault in on this machine: " << bench::Fixed(fault * 256 / 1e3, 2)
            << " ms per MiB that a log grows by, which the bare loop does not pay.\n";
  for (std::size_t i = 1; i <= 3; ++i) {
    const Variant& v = variants[i];
    if (v.figures.read_events == 0) continue;
    std::cout << v.label << ": " << v.figures.read_events << " read events in the last run, mean block "
              << bench::Fixed(static_cast<double>(total) / static_cast<double>(v.figures.read_events) / 1024.0, 1)
              << " KiB; the log store holds " << bench::Fixed(v.figures.stored_per_byte, 2)
              << " bytes (entries and index) per received byte; every hex line decoded back to its client's"
              << " stream.\n";
  }
  return failed ? 1 : 0;
}
