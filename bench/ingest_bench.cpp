// Ingest through the console: 8 loopback clients send pseudo-random bytes in
// 4 KiB writes to the console (the one-thread headless loop, the listener and
// the console's handlers, logging into the window's log store, nothing drawn).
// Timed until every byte is in the log; then every connection's hex lines are
// decoded and must give back exactly the bytes that its client sent.
//
// The log keeps every block's bytes and makes its hex line when the line is
// shown, as the window's log does ("console"); another variant starts with a
// log that has been as large before ("console-grown"), another keeps the hex
// lines as text, as a text widget would ("console-text").
//
// In the same run, over the same streams:
//   bare-copy        the baseline: a poll + recv loop that receives into a
//                    64 KiB buffer and copies every byte into 1 MiB chunks
//                    that it keeps, mapped in at once as the log maps its
//                    chunks: the least that a loop which keeps the bytes
//                    pays;
//   bare-into-chunk  the same loop receiving straight into the chunk's free
//                    room (FIONREAD tells how much to ask for), no buffer;
//   bare             the same loop keeping nothing, only counting the bytes;
//   ncat             `ncat -lk --recv-only -x FILE`, the peer, timed until it
//                    has written every byte to its standard output, which it
//                    does right after hex-dumping that byte to FILE.
//
// Every variant runs in a process of its own, this program started again
// with --child=NAME, so that nothing that one variant left in the allocator
// or the page tables helps or hinders the next; the child reports its
// figures to this process over a pipe (its standard output).

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <latch>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/harness/bare_loop.h"
#include "bench/harness/figures.h"
#include "bench/harness/memory.h"
#include "bench/harness/options.h"
#include "bench/harness/processes.h"
#include "bench/harness/read_tracker.h"
#include "bench/harness/result.h"
#include "bench/harness/sockets.h"
#include "bench/harness/store_log.h"
#include "bench/harness/table.h"
#include "bench/harness/variant_process.h"
#include "console/server_console.h"
#include "platform/conversions.h"
#include "platform/epoll_loop.h"
#include "platform/server_socket.h"
#include "platform/socket_ops.h"
#include "shell/log_view/log_store.h"
#include "tests/support/stream_check.h"

namespace {

using bench::Clock;
using bench::ThreadUsage;
using namespace std::chrono_literals;

constexpr std::size_t kClients = 8;
constexpr std::size_t kWriteSize = 4096;
constexpr auto kRunLimit = 120s;  // no variant may take longer than this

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
  // The port each client sends from, by client.
  const std::vector<std::uint16_t>& LocalPorts() const { return ports_; }
  void Start();
  int Failures() const { return failures_.load(); }

 private:
  void Send(std::size_t index);

  const std::vector<std::string>& streams_;
  std::vector<platform::UniqueFd> fds_;
  std::vector<std::uint16_t> ports_;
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
        ports_.push_back(static_cast<std::uint16_t>(platform::sockets::LocalPort(fd.Get())));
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

// What a variant's run reports; from its own process to the parent, raw
// over a pipe between two copies of the same program.
struct Report : bench::Result {
  double seconds = 0;
  // Used by the server (our serving thread, or the peer's process): seconds
  // of CPU and minor page faults, NaN when unknown.
  double cpu = bench::kNone;
  double faults = bench::kNone;
  double peak_rss_kib = bench::kNone;  // how far the server's peak resident size grew while timed
  std::uint64_t read_events = 0;       // console variants only
  double stored_per_byte = 0;
  char note[240] = {};
};
static_assert(std::is_trivially_copyable_v<Report>);

Report Failed(const std::string& problem) {
  Report r;
  r.Fail(problem);
  return r;
}

// The server's side of a timed run, from the moment the senders are let
// go: wall time, this thread's CPU time and faults, and how far the
// process's peak resident size grew.
class ServerRun {
 public:
  explicit ServerRun(Senders& senders) {
    rss_.Start();
    usage_ = ThreadUsage::Now();
    start_ = Clock::now();
    senders.Start();
  }
  Clock::time_point Deadline() const { return start_ + kRunLimit; }
  Report Stop() const {
    Report r;
    r.seconds = bench::Seconds(Clock::now() - start_);
    const ThreadUsage used = ThreadUsage::Now() - usage_;
    r.cpu = used.cpu;
    r.faults = static_cast<double>(used.faults);
    r.peak_rss_kib = rss_.GrowthKiB();
    return r;
  }

 private:
  bench::PeakRss rss_;
  ThreadUsage usage_;
  Clock::time_point start_;
};

// What each connection's client sent, by connection, found by the port
// the client sends from; "" in problem, or what went wrong.
std::vector<std::string_view> SentBy(const std::vector<std::uint16_t>& remote_ports, const Senders& senders,
                                     const std::vector<std::string>& streams, std::string& problem) {
  std::vector<std::string_view> sent;
  if (const auto clients = bench::ClientsByPort(remote_ports, senders.LocalPorts())) {
    for (const std::size_t client : *clients) sent.emplace_back(streams[client]);
  } else {
    problem = "a connection from a port no client had";
  }
  return sent;
}

// ---------------------------------------------------------------- bare loops

// Blocks of a stream are far larger than 64 bytes on average.
std::size_t MostBlocks(std::size_t total) { return total / 64 + 1024; }

Report RunBareLoop(const std::vector<std::string>& streams, std::size_t total, bench::BareKeep keep) {
  int port = 0;
  platform::UniqueFd listener = bench::ListenLoopback(&port);
  if (!listener.Valid()) return Failed("bare loop: cannot listen");
  Senders senders(port, streams);
  if (!senders.Connected()) return Failed("bare loop: the clients cannot connect");

  bench::BareLoop bare(keep, streams.size(), MostBlocks(total));
  bare.Accept(listener.Get(), streams.size(), Clock::now() + 5s);
  if (bare.Held() != streams.size()) return Failed("bare loop: not every client was accepted");
  const std::vector<std::uint16_t> remote_ports = bare.RemotePorts();
  const ServerRun run(senders);
  bare.Receive(total, run.Deadline());
  Report t = run.Stop();
  t.finished = true;
  std::string problem;
  if (bare.Received() != total) {
    problem = "received " + std::to_string(bare.Received()) + " of " + std::to_string(total) + " bytes";
  } else if (senders.Failures() != 0) {
    problem = "a client failed to send";
  } else if (bare.Lost()) {
    problem = "a block that could not be noted";
  } else if (keep != bench::BareKeep::kNothing) {
    // Not timed: what was kept must be what was sent.
    testing_support::StreamCheck check(SentBy(remote_ports, senders, streams, problem));
    for (std::size_t b = 0; b < bare.Blocks() && problem.empty(); ++b) {
      const bench::BareLoop::Block block = bare.BlockAt(b);
      if (!check.Take(block.connection, std::string_view(block.at, block.size))) problem = check.Fault();
    }
    if (problem.empty() && !check.Complete()) problem = check.Fault();
  }
  if (!problem.empty()) t.Fail("bare loop: " + problem);
  return t;
}

// ------------------------------------------------------------------ console

// The log entries of every read event, by connection: the entries that one
// read event appends belong to the connection of that event.
struct LoggedReads {
  struct Event {
    std::size_t first_entry;
    std::size_t entries;
  };
  std::vector<std::vector<Event>> events;  // per connection, in acceptance order
  std::size_t block_bytes = 0;
  std::size_t unknown_reads = 0;

  template <class Read>
  void Record(const bench::StoreLog& log, std::uint32_t connection, const Read& read) {
    const std::size_t before = log.Count();
    read();
    const std::size_t after = log.Count();
    if (connection == bench::kUnknownConnection) {
      ++unknown_reads;
      return;
    }
    if (connection >= events.size()) events.resize(connection + 1);
    events[connection].push_back(Event{before, after - before});
    if (after > before) block_bytes += log.Store().TextSize(before);
  }
};

// Every read event appended a block and its hex line, and each block is
// the next bytes its client sent ("" when so).
std::string VerifyLog(const bench::StoreLog& log, const LoggedReads& reads, std::vector<std::string_view> sent) {
  if (reads.unknown_reads != 0) return "read events from a connection that was not accepted";
  if (reads.events.size() != sent.size()) {
    return "expected " + std::to_string(sent.size()) + " connections, saw " + std::to_string(reads.events.size());
  }
  testing_support::StreamCheck check(std::move(sent));
  std::string scratch;
  for (std::size_t c = 0; c < reads.events.size(); ++c) {
    for (const auto& event : reads.events[c]) {
      if (event.entries != 2) {
        return "a read event appended " + std::to_string(event.entries) + " entries instead of 2";
      }
      if (log.Store().kind(event.first_entry) != log_view::LogStore::Kind::kText) return "a block shown as a hex line";
      const platform::ByteString hex_line = log.Text(event.first_entry + 1);
      if (!check.Take(c, log.Store().Text(event.first_entry, scratch), hex_line)) return check.Fault();
    }
  }
  check.Complete();
  return check.Fault();
}

Report RunConsole(const std::vector<std::string>& streams, std::size_t total, bench::StoreLog::HexLines hex_lines,
                  bool grown_before) {
  testing_support::BasicConsoleRig<bench::StoreLog> rig(hex_lines);
  bench::StoreLog& log = rig.log;
  platform::EpollLoop& loop = rig.loop;
  platform::TServerSocket& server = rig.server;
  if (grown_before) {
    // As large as it will grow, then cleared: what it freed is still the
    // process's (see RunConsoleGrown).
    const std::string entry(std::size_t{64} << 10, 'x');
    for (std::size_t held = 0; held < total + (std::size_t{1} << 20); held += entry.size()) log.Add(entry);
    log.Clear();
  }
  LoggedReads reads;
  const bench::ReadTracker tracker(
      server, [&](std::uint32_t connection, const auto& read) { reads.Record(log, connection, read); });

  const int port = rig.OpenOnFreePort();
  if (!server.Active()) return Failed("console: the listener did not open");
  Senders senders(port, streams);
  if (!senders.Connected()) return Failed("console: the clients cannot connect");
  if (!loop.RunUntil([&] { return server.Socket()->ActiveConnections() == static_cast<int>(streams.size()); }, 5s)) {
    return Failed("console: not every client was accepted");
  }

  const ServerRun run(senders);
  const auto deadline = run.Deadline();
  while (reads.block_bytes < total && Clock::now() < deadline) loop.RunOnce(100ms);
  Report t = run.Stop();
  t.finished = true;

  // Not timed: the clients' ends of stream, then the check.
  loop.RunUntil([&] { return tracker.Disconnects() == streams.size(); }, 10s);
  reads.events.resize(tracker.Accepted());
  std::size_t read_events = 0;
  for (const auto& events : reads.events) read_events += events.size();
  t.read_events = read_events;
  t.stored_per_byte = static_cast<double>(log.Store().MemoryBytes()) / static_cast<double>(total);

  if (reads.block_bytes != total) {
    t.Fail("console: logged " + std::to_string(reads.block_bytes) + " of " + std::to_string(total) + " bytes");
  } else if (senders.Failures() != 0) {
    t.Fail("console: a client failed to send");
  } else if (!rig.display.shown.empty()) {
    t.Fail("console: " + std::to_string(rig.display.shown.size()) + " error report(s), the first: " +
           rig.display.shown.front().text);
  } else if (tracker.Disconnects() != streams.size()) {
    t.Fail("console: " + std::to_string(tracker.Disconnects()) + " disconnect events instead of " +
           std::to_string(streams.size()));
  } else {
    std::string problem;
    const std::vector<std::string_view> sent = SentBy(tracker.RemotePorts(), senders, streams, problem);
    if (problem.empty()) problem = VerifyLog(log, reads, sent);
    if (!problem.empty()) t.Fail("console: " + problem);
  }
  rig.PressOpenClose();
  return t;
}

// A log that has been this large before: the allocator is told to keep what
// the log frees (no trimming, no mappings of their own for its blocks), the
// log is filled to the run's size and cleared before the clock starts, and
// the run logs into the memory that it left, where the log takes its memory
// from the allocator. (The variant's process is its own, so the allocator's
// settings stay there.)
Report RunConsoleGrown(const std::vector<std::string>& streams, std::size_t total) {
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  return RunConsole(streams, total, bench::StoreLog::HexLines::kDerived, true);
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

// What a process has used so far, from /proc/PID/stat: CPU time (in clock
// ticks, so coarse) and minor page faults; nullopt when it cannot be read.
std::optional<ThreadUsage> ProcessUsage(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return std::nullopt;
  const std::size_t name_end = text.rfind(')');  // the name may hold spaces
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(name_end + 1));
  std::vector<std::string> field;  // from the third field, the state, on
  for (std::string f; fields >> f && field.size() < 13;) field.push_back(f);
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (field.size() < 13 || ticks <= 0) return std::nullopt;
  ThreadUsage usage;
  usage.faults = std::stol(field[10 - 3]);
  usage.cpu = static_cast<double>(std::stol(field[14 - 3]) + std::stol(field[15 - 3])) / static_cast<double>(ticks);
  return usage;
}

Report RunNcat(const std::string& ncat, const std::vector<std::string>& streams, std::size_t total) {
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

  Report t;
  {
    Senders senders(std::stoi(port), streams);
    if (senders.Connected()) {
      std::vector<char> buffer(std::size_t{1} << 20);
      std::size_t echoed = 0;
      const std::optional<ThreadUsage> usage = ProcessUsage(pid);
      const long rss = bench::StatusKiB("VmRSS", pid);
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
      const std::optional<ThreadUsage> used = ProcessUsage(pid);
      if (usage && used) {
        const ThreadUsage server = *used - *usage;
        t.cpu = server.cpu;
        t.faults = static_cast<double>(server.faults);
      }
      // ncat starts small and is idle until the clients send: its peak from
      // start-up is not above what it holds then.
      const long peak = bench::StatusKiB("VmHWM", pid);
      if (rss >= 0 && peak >= 0) t.peak_rss_kib = static_cast<double>(peak - rss);
      t.finished = true;
      if (echoed != total) t.Fail("ncat: passed on " + std::to_string(echoed) + " of " + std::to_string(total) + " bytes");
    } else {
      t.Fail("ncat: the clients cannot connect");
    }
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);

  if (t.Ok()) {
    const std::size_t dumped = CountDumpedBytes(dump);
    if (dumped != total) std::snprintf(t.note, sizeof t.note, "ncat -x dumped %zu bytes", dumped);
  }
  std::remove(dump.c_str());
  ::rmdir(dir.c_str());
  return t;
}

struct VariantInfo {
  const char* name;   // for --only and --child
  const char* label;  // in the tables
};

// In the order of the first run; every second run takes them in reverse.
constexpr std::array<VariantInfo, 7> kVariants{{
    {"bare-copy", "bare + copy (the baseline)"},
    {"bare-into-chunk", "bare, receiving straight into the chunk"},
    {"bare", "bare, keeping nothing"},
    {"console", "console, log keeps blocks"},
    {"console-grown", "console, log memory taken before"},
    {"console-text", "console, log keeps hex text"},
    {"ncat", "ncat -lk --recv-only -x FILE"},
}};
constexpr std::string_view kBaseline = "bare-copy";

struct Scale {
  std::size_t per_client;
  std::size_t Total() const { return per_client * kClients; }
  double MiB() const { return static_cast<double>(Total()) / kMiB; }
};

Scale ScaleOf(bool small) { return Scale{small ? std::size_t{256} << 10 : std::size_t{8} << 20}; }

// The child's side: runs one variant and writes its report to standard
// output.
int RunChild(std::string_view name, bool small) {
  const Scale scale = ScaleOf(small);
  std::vector<std::string> streams;
  for (std::size_t i = 0; i < kClients; ++i) streams.push_back(bench::RandomBytes(scale.per_client, i + 1));
  const std::size_t total = scale.Total();

  using HexLines = bench::StoreLog::HexLines;
  Report t;
  if (name == "bare") {
    t = RunBareLoop(streams, total, bench::BareKeep::kNothing);
  } else if (name == "bare-copy") {
    t = RunBareLoop(streams, total, bench::BareKeep::kCopy);
  } else if (name == "bare-into-chunk") {
    t = RunBareLoop(streams, total, bench::BareKeep::kIntoChunk);
  } else if (name == "console") {
    t = RunConsole(streams, total, HexLines::kDerived, false);
  } else if (name == "console-grown") {
    t = RunConsoleGrown(streams, total);
  } else if (name == "console-text") {
    t = RunConsole(streams, total, HexLines::kStoredAsText, false);
  } else if (name == "ncat") {
    const std::optional<std::string> ncat = bench::FindProgram("ncat");
    t = ncat ? RunNcat(*ncat, streams, total) : Failed("ncat is not installed");
  } else {
    t = Failed("no variant " + std::string(name));
  }

  return bench::ReportToParent(t);
}

struct Variant {
  VariantInfo info;
  // One entry per run; NaN where the run failed or was skipped.
  std::vector<double> rates;  // MiB/s
  std::vector<double> cpu;    // ms of the server's CPU per MiB
  std::vector<double> faults; // the server's minor page faults per MiB
  std::vector<double> rss;    // growth of the server's peak resident size per received byte
  std::uint64_t read_events = 0;  // in the last run that had any
  double stored_per_byte = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string names;
  for (const VariantInfo& v : kVariants) names += std::string(names.empty() ? "" : ", ") + v.name;
  const bench::Options options = bench::ParseOptions(argc, argv, names);
  if (options.child) return RunChild(*options.child, options.small);

  const Scale scale = ScaleOf(options.small);
  const int repeat = options.repeat > 0 ? options.repeat : (options.small ? 1 : 5);
  const double mib = scale.MiB();
  const bool have_ncat = bench::FindProgram("ncat").has_value();

  std::cout << "Ingest through the console: " << kClients << " loopback clients, " << bench::Fixed(mib, 0)
            << " MiB of pseudo-random bytes in total, in " << kWriteSize << "-byte writes; " << repeat
            << " run(s), each variant once per run in a process of its own (every second run in reverse order);"
            << " medians shown, ratios are medians of the per-run ratios.\n";
  if (!have_ncat && options.Runs("ncat")) std::cout << "ncat is not installed: the peer is skipped.\n";

  std::vector<Variant> variants;
  for (const VariantInfo& info : kVariants) variants.push_back(Variant{info, {}, {}, {}, {}, 0, 0});

  bool failed = false;
  for (int run = 1; run <= repeat; ++run) {
    std::cout << "run " << run << ":\n";
    for (Variant& v : variants) {
      v.rates.push_back(bench::kNone);
      v.cpu.push_back(bench::kNone);
      v.faults.push_back(bench::kNone);
      v.rss.push_back(bench::kNone);
    }
    for (std::size_t i = 0; i < variants.size(); ++i) {
      Variant& v = variants[run % 2 == 1 ? i : variants.size() - 1 - i];
      const std::string_view name = v.info.name;
      if (!options.Runs(name) || (name == "ncat" && !have_ncat)) continue;
      std::cout << "  " << v.info.label << ": " << std::flush;
      std::string problem;
      const std::optional<Report> r =
          bench::RunVariantProcess<Report>(name, options.small, Clock::now() + 2 * kRunLimit, problem);
      if (!r || !r->Ok()) {
        std::cout << "FAILED: " << (r ? std::string(r->problem) : problem) << "\n";
        failed = true;
        continue;
      }
      v.rates.back() = mib / r->seconds;
      v.cpu.back() = r->cpu * 1e3 / mib;
      v.faults.back() = r->faults / mib;
      v.rss.back() = r->peak_rss_kib * 1024.0 / (mib * kMiB);
      if (r->read_events > 0) {
        v.read_events = r->read_events;
        v.stored_per_byte = r->stored_per_byte;
      }
      std::cout << bench::Fixed(v.rates.back(), 1) << " MiB/s in " << bench::Fixed(r->seconds * 1e3, 0) << " ms";
      if (!std::isnan(v.cpu.back())) std::cout << ", server CPU " << bench::Fixed(v.cpu.back(), 2) << " ms per MiB";
      if (!std::isnan(v.faults.back())) std::cout << ", " << bench::Fixed(v.faults.back(), 0) << " faults per MiB";
      if (!std::isnan(r->peak_rss_kib)) {
        std::cout << ", peak RSS +" << bench::Fixed(r->peak_rss_kib / 1024.0, 1) << " MiB";
      }
      if (r->note[0] != '\0') std::cout << " (" << r->note << ")";
      std::cout << "\n";
    }
  }

  bench::Table medians({"variant", "MiB/s", "server CPU, ms per MiB", "server page faults per MiB",
                        "peak RSS growth per received byte"});
  for (const Variant& v : variants) {
    if (bench::Present(v.rates).empty()) continue;
    medians.Row({v.info.label, bench::Cell(bench::MedianOf(v.rates), 1), bench::Cell(bench::MedianOf(v.cpu), 2),
                 bench::Cell(bench::MedianOf(v.faults), 0), bench::Cell(bench::MedianOf(v.rss), 2)});
  }
  if (!medians.Empty()) std::cout << "\nMedians:\n" << medians.Render();

  const auto baseline = std::find_if(variants.begin(), variants.end(),
                                     [](const Variant& v) { return v.info.name == kBaseline; });
  bench::Table against({"variant", "server CPU per MiB: ratio", "each run", "MiB/s: ratio", "each run", "target"});
  for (const Variant& v : variants) {
    if (&v == &*baseline || bench::Present(v.rates).empty() || bench::Present(baseline->rates).empty()) continue;
    const std::vector<double> cpu = bench::Ratios(v.cpu, baseline->cpu);
    const std::vector<double> rate = bench::Ratios(v.rates, baseline->rates);
    const bool primary = std::string_view(v.info.name) == "console";
    against.Row({v.info.label, bench::RatioSummary(cpu), bench::EachRun(cpu), bench::RatioSummary(rate),
                 bench::EachRun(rate), primary ? "CPU <= 1.00, MiB/s >= 1.00" : "-"});
  }
  if (!against.Empty()) {
    std::cout << "\nAgainst " << baseline->info.label << ", run by run (median of the runs' ratios, lowest to highest):\n"
              << against.Render();
  } else if (!options.Runs(kBaseline)) {
    std::cout << "\nThe baseline (" << kBaseline << ") did not run: no ratios.\n";
  }

  const Variant& console = variants[3];
  const Variant& peer = variants[6];
  if (!bench::Present(bench::Ratios(console.rates, peer.rates)).empty()) {
    std::cout << "\n" << console.info.label << " against " << peer.info.label << ": MiB/s "
              << bench::RatioSummary(bench::Ratios(console.rates, peer.rates)) << " (target >= 4), server CPU per MiB "
              << bench::RatioSummary(bench::Ratios(console.cpu, peer.cpu)) << ".\n";
  }

  const double fault = FreshPageMicroseconds(scale.Total());
  std::cout << "A fresh 4 KiB page of memory costs " << bench::Fixed(fault, 2)
            << " us to fault in on this machine (one at a time, without MAP_POPULATE): "
            << bench::Fixed(fault * 256 / 1e3, 2) << " ms per MiB.\n";
  for (const Variant& v : variants) {
    if (v.read_events == 0) continue;
    std::cout << v.info.label << ": " << v.read_events << " read events in the last run, mean block "
              << bench::Fixed(static_cast<double>(scale.Total()) / static_cast<double>(v.read_events) / 1024.0, 1)
              << " KiB; the log store holds " << bench::Fixed(v.stored_per_byte, 2)
              << " bytes (entries and index) per received byte; every hex line decoded back to its client's"
              << " stream.\n";
  }
  return failed ? 1 : 0;
}
