// The window's loop against the clients it holds: the real window (TForm1 on
// QtEventLoop, on an Xvfb of the benchmark's own) in a process of its own,
// its clients opened by the benchmark process over loopback.
//
//   idle    the window's CPU per X event answered (a _NET_WM_PING, which Qt
//           answers by sending it back to the root window) while it holds
//           0, 7,500 and 15,000 idle clients: 2,000 pings back to back in
//           10 blocks, the median block's CPU time per ping; the baseline
//           is the same window with no client, in the same run.
//   stall   10,000 clients connect at once while a thread of the benchmark
//           pings the window back to back: the largest and 99th-percentile
//           round trip during the burst, against the same window idle for
//           as long just before it.
//   grow    100 clients each send a 62-byte frame every 4 ms while a thread
//           pings the window back to back, until its log has passed 2^21
//           entries: the largest round trip while the log passes 2^16,
//           2^19, 2^20 and 2^21 entries, against the same window idle (its
//           clients connected) for a second just before.
//   burst   19,000 clients connect at once: every one must be accepted and
//           counted by the window while connected, and the kernel's listen
//           queue must not overflow (TcpExt ListenOverflows and ListenDrops,
//           and TCPSynRetrans, which only a dropped SYN causes on loopback;
//           counters of the whole machine).
//
// Each case runs in a fresh window process. --perf=FILE records the window
// process with perf during the stall case's burst, to see where a batch of
// accepts spends its time.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "bench/harness/result.h"
#include "bench/window_rig.h"
#include "platform/error_report.h"
#include "platform/fd_limit.h"
#include "platform/server_socket.h"
#include "platform/socket_ops.h"
#include "shell/log_view/log_widget.h"
#include "shell/qt_event_loop.h"
#include "shell/tcp.h"

namespace {

using bench::Clock;
using namespace std::chrono_literals;

constexpr auto kPhaseLimit = 90s;      // connecting and accepting one case's clients
constexpr auto kPingLimit = 10s;       // a ping unanswered this long fails the run
constexpr int kPingBlocks = 10;        // the idle pings are timed in this many blocks

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// ------------------------------------------------------------------ X server

// Pings a window over an X connection of its own: a _NET_WM_PING client
// message to the window, answered by the window's toolkit with the same
// message sent to the root window, where this connection listens.
class Pinger {
 public:
  Pinger(const std::string& display, std::uint32_t window) : window_(window) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_) != 0) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    // The answer goes to the root window for clients that listen to its
    // structure (or redirect its substructure, as a window manager would).
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    protocols_ = Atom("WM_PROTOCOLS");
    ping_ = Atom("_NET_WM_PING");
    ok_ = protocols_ != 0 && ping_ != 0;
  }
  ~Pinger() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
  }
  Pinger(const Pinger&) = delete;
  Pinger& operator=(const Pinger&) = delete;

  bool Ok() const { return ok_; }

  // One round trip, or nothing when no answer came within the limit.
  std::optional<Clock::duration> Ping(Clock::duration limit) {
    const std::uint32_t serial = ++serial_;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window_;
    message.type = protocols_;
    message.data.data32[0] = ping_;
    message.data.data32[1] = serial;
    message.data.data32[2] = window_;
    const auto start = Clock::now();
    xcb_send_event(connection_, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
    const int fd = xcb_get_file_descriptor(connection_);
    while (Clock::now() - start < limit) {
      xcb_generic_event_t* event = xcb_poll_for_event(connection_);
      if (event == nullptr) {
        if (xcb_connection_has_error(connection_) != 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      bool answered = false;
      if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
        const auto* reply = reinterpret_cast<const xcb_client_message_event_t*>(event);
        answered = reply->data.data32[0] == ping_ && reply->data.data32[1] == serial;
      }
      std::free(event);
      if (answered) return Clock::now() - start;
    }
    return std::nullopt;
  }

 private:
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    if (reply == nullptr) return 0;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_window_t window_;
  xcb_atom_t protocols_ = 0;
  xcb_atom_t ping_ = 0;
  std::uint32_t serial_ = 0;
  bool ok_ = false;
};

// ------------------------------------------------------------------ the window

struct Hello {
  int port = -1;
  std::uint32_t window = 0;
  char problem[160] = {};
};

// The program's window in a process of its own, listening; it answers the
// count of connections it holds when asked ('n'), the count of its log's
// entries ('e'), and closes when the command pipe does.
class WindowProcess {
 public:
  explicit WindowProcess(const std::string& display)
      : process_([&display](int commands, int replies) { Main(display, commands, replies); }) {}

  bool Started() const { return process_.Started(); }
  // The window's process id, then its greeting, once it listens.
  bool AwaitHello(Hello& hello) {
    const auto deadline = Clock::now() + 30s;
    return bench::ReadAll(process_.Replies(), &pid_, sizeof pid_, deadline) &&
           bench::ReadAll(process_.Replies(), &hello, sizeof hello, deadline);
  }
  // The connections the window holds now, or -1.
  int Held() {
    const char ask = 'n';
    int held = -1;
    if (!bench::WriteAll(process_.Commands(), &ask, 1)) return -1;
    if (!bench::ReadAll(process_.Replies(), &held, sizeof held, Clock::now() + kPingLimit)) return -1;
    return held;
  }
  // The entries in the window's log now, or nothing.
  std::optional<std::uint64_t> Entries() {
    const char ask = 'e';
    std::uint64_t entries = 0;
    if (!bench::WriteAll(process_.Commands(), &ask, 1) ||
        !bench::ReadAll(process_.Replies(), &entries, sizeof entries, Clock::now() + kPingLimit)) {
      return std::nullopt;
    }
    return entries;
  }
  // The window process's CPU time so far (user and system).
  Clock::duration Cpu() const {
    clockid_t clock;
    timespec now{};
    if (::clock_getcpuclockid(pid_, &clock) != 0 || ::clock_gettime(clock, &now) != 0) return {};
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  }
  pid_t Pid() const { return pid_; }

 private:
  [[noreturn]] static void Main(const std::string& display, int commands, int replies);

  bench::ForkedProcess process_;
  pid_t pid_ = -1;
};

void WindowProcess::Main(const std::string& display, int commands, int replies) {
  ::setenv("DISPLAY", display.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  bench::WindowRig rig("bench_window_loop", "Bench_window_loop");
  shell::TForm1& form = rig.form;
  const bench::CapturingDisplay& errors = rig.errors;

  Hello hello;
  hello.port = bench::FreePort();
  form.Edit1->setText(QString::number(hello.port));
  form.show();
  const auto shown = Clock::now();
  while (Clock::now() - shown < 300ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  form.BitBtn7->click();  // Open
  if (!form.ServerSocket.Active()) std::snprintf(hello.problem, sizeof hello.problem, "the listener did not open");
  hello.window = static_cast<std::uint32_t>(form.winId());
  const pid_t pid = ::getpid();
  bench::WriteAll(replies, &pid, sizeof pid);
  bench::WriteAll(replies, &hello, sizeof hello);

  QSocketNotifier asked(commands, QSocketNotifier::Read);
  QObject::connect(&asked, &QSocketNotifier::activated, &asked, [&] {
    char command = 0;
    if (::read(commands, &command, 1) != 1) {
      asked.setEnabled(false);
      QCoreApplication::quit();
      return;
    }
    if (command == 'e') {
      const std::uint64_t entries = form.Memo3->store().size();
      bench::WriteAll(replies, &entries, sizeof entries);
      return;
    }
    const int held = errors.shown.empty() ? form.ServerSocket.Socket()->ActiveConnections() : -1;
    bench::WriteAll(replies, &held, sizeof held);
  });
  QApplication::exec();
  ::_exit(0);
}

// Forks the window and waits until it listens; nothing, and the problem
// said, when it does not.
std::unique_ptr<WindowProcess> StartWindow(const std::string& display, Hello& hello, bench::Result& result) {
  auto window = std::make_unique<WindowProcess>(display);
  if (!window->Started() || !window->AwaitHello(hello)) {
    std::snprintf(hello.problem, sizeof hello.problem, "the window process did not start");
  }
  if (hello.problem[0] == '\0') return window;
  result.Fail(hello.problem);
  return nullptr;
}

// ------------------------------------------------------------------ clients

// The clients of a case, reset rather than closed when it is over, so that
// no port waits in TIME_WAIT for the next case.
struct Clients : bench::ConnectBurst {
  Clients() = default;
  Clients(const Clients&) = delete;
  Clients& operator=(const Clients&) = delete;
  ~Clients() {
    const linger reset{1, 0};
    for (const int fd : fds) {
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::close(fd);
    }
  }
};

// The kernel's counters that show a handshake held up: the listen queue
// overflowing or dropping, and SYNs sent again. They count the whole machine.
struct HandshakeTrouble {
  long overflows = 0;
  long drops = 0;
  long syn_retransmits = 0;
  static HandshakeTrouble Now() {
    return {bench::TcpExtCounter("ListenOverflows"), bench::TcpExtCounter("ListenDrops"),
            bench::TcpExtCounter("TCPSynRetrans")};
  }
  HandshakeTrouble Since(const HandshakeTrouble& before) const {
    return {overflows - before.overflows, drops - before.drops, syn_retransmits - before.syn_retransmits};
  }
  std::string Text() const {
    return std::to_string(overflows) + " / " + std::to_string(drops) + " / " + std::to_string(syn_retransmits);
  }
};

// Opens count connections to port at once, from 16 loopback addresses, so
// that what is measured is the window and not the clients' connect calls.
void ConnectAll(int port, int count, Clients& clients) {
  static_cast<bench::ConnectBurst&>(clients) = bench::ConnectAtOnce(port, count, 16, kPhaseLimit);
}

// Asks the window for its count until it reaches count or the limit passes;
// the time it took, or nothing.
std::optional<Clock::duration> AwaitHeld(WindowProcess& window, int count, Clock::time_point start) {
  while (Clock::now() - start < kPhaseLimit) {
    const int held = window.Held();
    if (held < 0) return std::nullopt;
    if (held >= count) return Clock::now() - start;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

// ------------------------------------------------------------------ cases

struct IdleResult : bench::Result {
  double cpu_per_ping_ms = 0;
  double median_rtt_ms = 0;
};

IdleResult RunIdle(const std::string& display, int count, int pings) {
  IdleResult result;
  Clients clients;  // closed after the window has gone
  Hello hello;
  auto window = StartWindow(display, hello, result);
  if (!window) return result;
  const auto start = Clock::now();
  ConnectAll(hello.port, count, clients);
  if (clients.completed != count || !AwaitHeld(*window, count, start)) {
    result.Fail("only " + std::to_string(clients.completed) + " of " + std::to_string(count) +
                " clients connected, " + std::to_string(window->Held()) + " held");
    return result;
  }
  Pinger pinger(display, hello.window);
  if (!pinger.Ok()) {
    result.Fail("cannot connect to the X server");
    return result;
  }
  // The accepting's aftermath (the log drawn, deferred deletions) settles first.
  std::this_thread::sleep_for(500ms);
  for (int i = 0; i < 5; ++i) pinger.Ping(kPingLimit);
  // In blocks, and the median block taken: a block that something else of
  // the window's (a blinking caret, a late repaint) or of the machine's fell
  // into does not count.
  std::vector<double> rtts;
  std::vector<double> block_cpu;
  for (int block = 0; block < kPingBlocks; ++block) {
    const Clock::duration cpu_before = window->Cpu();
    for (int i = 0; i < pings / kPingBlocks; ++i) {
      const auto rtt = pinger.Ping(kPingLimit);
      if (!rtt) {
        result.Fail("a ping went unanswered");
        return result;
      }
      rtts.push_back(Ms(*rtt));
    }
    block_cpu.push_back(Ms(window->Cpu() - cpu_before) / (pings / kPingBlocks));
  }
  if (window->Held() != count) {
    result.Fail("the window lost clients while idle");
    return result;
  }
  result.cpu_per_ping_ms = bench::Median(block_cpu);
  result.median_rtt_ms = bench::Median(rtts);
  result.finished = true;
  return result;
}

// Round trips of back-to-back pings from a thread of their own, each kept
// with the moment it started.
class PingLoop {
 public:
  PingLoop(const std::string& display, std::uint32_t window) : pinger_(display, window) {
    if (pinger_.Ok()) thread_ = std::thread([this] { Run(); });
  }
  ~PingLoop() { Finish(); }
  bool Ok() const { return pinger_.Ok(); }
  void Finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool Failed() const { return failed_; }
  // The round trips of pings started within [from, to).
  std::vector<double> Between(Clock::time_point from, Clock::time_point to) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<double> out;
    for (const auto& [when, rtt] : samples_) {
      if (when >= from && when < to) out.push_back(rtt);
    }
    return out;
  }

 private:
  void Run() {
    while (!stop_) {
      const auto start = Clock::now();
      const auto rtt = pinger_.Ping(kPingLimit);
      if (!rtt) {
        failed_ = true;
        return;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      samples_.emplace_back(start, Ms(*rtt));
    }
  }

  Pinger pinger_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::vector<std::pair<Clock::time_point, double>> samples_;
};

struct BurstResult : bench::Result {
  int held = 0;
  double accept_ms = 0;  // from the first connect until the window counted every client
  double cpu_per_accept_us = 0;  // the window's CPU time during the burst, per client
  double issuing_ms = 0;     // the benchmark's own connect calls
  double handshakes_ms = 0;  // until the last handshake completed
  HandshakeTrouble trouble;
  int failed = 0;
  double idle_max_ms = 0, idle_p99_ms = 0;
  double burst_max_ms = 0, burst_p99_ms = 0;
  int burst_pings = 0;
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto k = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(k, values.size() - 1)];
}

// Starts perf on the window process when asked to; stops it on destruction.
class Recorder {
 public:
  Recorder(const std::string& output, pid_t pid) {
    if (output.empty()) return;
    const auto perf = bench::FindProgram("perf");
    if (!perf) {
      std::cout << "  (perf is not installed: nothing recorded)\n";
      return;
    }
    bench::SpawnOptions quiet;
    quiet.quiet = true;
    pid_ = bench::Spawn(*perf, {"record", "-q", "-F", "4999", "--call-graph", "dwarf,16384", "-o", output, "-p",
                                std::to_string(pid)},
                        quiet);
    std::this_thread::sleep_for(500ms);  // perf attaches
  }
  ~Recorder() { bench::StopProcess(pid_, SIGINT); }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

 private:
  pid_t pid_ = -1;
};

BurstResult RunBurst(const std::string& display, int count, bool measure_stalls, const std::string& perf_output) {
  BurstResult result;
  Clients clients;  // closed after the window has gone
  Hello hello;
  auto window = StartWindow(display, hello, result);
  if (!window) return result;
  std::optional<PingLoop> pings;
  if (measure_stalls) {
    pings.emplace(display, hello.window);
    if (!pings->Ok()) {
      result.Fail("cannot connect to the X server");
      return result;
    }
  }
  std::this_thread::sleep_for(300ms);
  const auto idle_start = Clock::now();
  std::this_thread::sleep_for(1s);  // the same window, idle, as the stalls' baseline
  std::optional<Recorder> recorder;
  if (measure_stalls) recorder.emplace(perf_output, window->Pid());

  const HandshakeTrouble before = HandshakeTrouble::Now();
  const Clock::duration cpu_before = window->Cpu();
  const auto start = Clock::now();
  ConnectAll(hello.port, count, clients);
  const auto accepted = AwaitHeld(*window, count, start);
  const auto end = Clock::now();
  result.cpu_per_accept_us = Ms(window->Cpu() - cpu_before) * 1e3 / count;
  result.trouble = HandshakeTrouble::Now().Since(before);
  recorder.reset();
  result.held = window->Held();
  result.accept_ms = accepted ? Ms(*accepted) : Ms(end - start);
  result.issuing_ms = Ms(clients.issuing);
  result.handshakes_ms = Ms(clients.connecting);
  result.failed = clients.failed;
  if (measure_stalls) {
    std::this_thread::sleep_for(200ms);  // a ping under way at the end finishes
    pings->Finish();
    if (pings->Failed()) result.Fail("a ping went unanswered");
    const auto idle = pings->Between(idle_start, idle_start + 1s);
    const auto burst = pings->Between(start, end);
    result.idle_max_ms = idle.empty() ? 0 : *std::max_element(idle.begin(), idle.end());
    result.idle_p99_ms = Percentile(idle, 0.99);
    result.burst_max_ms = burst.empty() ? 0 : *std::max_element(burst.begin(), burst.end());
    result.burst_p99_ms = Percentile(burst, 0.99);
    result.burst_pings = static_cast<int>(burst.size());
  }
  if (!accepted || result.held != count || clients.completed != count) {
    result.Fail(std::to_string(clients.completed) + " of " + std::to_string(count) + " handshakes completed, " +
                std::to_string(result.held) + " held by the window");
  }
  result.finished = true;
  return result;
}

// ------------------------------------------------- a growing log under frames

constexpr std::size_t kGrowFrame = 62;
constexpr auto kGrowPeriod = 4ms;
constexpr auto kGrowLimit = 300s;  // until the log has passed its last mark

struct GrowResult : bench::Result {
  double idle_max_ms = 0;
  std::vector<double> passing_max_ms;  // by mark
  double seconds = 0;                  // from the first frame until the last mark
  long long frames_not_taken = 0;      // frames a full socket did not take
};

// Sends a kGrowFrame-byte frame on every one of fds every kGrowPeriod, on an
// absolute schedule, until told to stop; counts what a socket did not take
// (the sockets are non-blocking).
class FrameSender {
 public:
  explicit FrameSender(const std::vector<int>& fds) : fds_(fds) {
    thread_ = std::thread([this] { Run(); });
  }
  ~FrameSender() { Stop(); }
  FrameSender(const FrameSender&) = delete;
  FrameSender& operator=(const FrameSender&) = delete;
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  long long NotTaken() const { return not_taken_; }
  bool Failed() const { return failed_; }

 private:
  void Run() {
    const std::string frame = bench::RandomBytes(kGrowFrame, 19);
    const auto start = Clock::now();
    for (long long tick = 0; !stop_; ++tick) {
      std::this_thread::sleep_until(start + tick * kGrowPeriod);
      for (const int fd : fds_) {
        const ssize_t n = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(frame.size())) continue;
        if (n >= 0 || platform::sockets::WouldBlock(errno)) {
          ++not_taken_;
        } else {
          failed_ = true;
          return;
        }
      }
    }
  }

  std::vector<int> fds_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::atomic<long long> not_taken_{0};
};

GrowResult RunGrow(const std::string& display, int count, const std::vector<std::uint64_t>& marks) {
  GrowResult result;
  Clients clients;  // closed after the window has gone
  Hello hello;
  auto window = StartWindow(display, hello, result);
  if (!window) return result;
  const auto connect_start = Clock::now();
  ConnectAll(hello.port, count, clients);
  if (clients.completed != count || !AwaitHeld(*window, count, connect_start)) {
    result.Fail("only " + std::to_string(clients.completed) + " of " + std::to_string(count) + " clients connected");
    return result;
  }
  PingLoop pings(display, hello.window);
  if (!pings.Ok()) {
    result.Fail("cannot connect to the X server");
    return result;
  }
  std::this_thread::sleep_for(300ms);
  const auto idle_start = Clock::now();
  std::this_thread::sleep_for(1s);  // the same window, idle, as the baseline

  // The log's count is asked every 20 ms; a mark is passed between the last
  // ask that found fewer entries and the first answer that found as many.
  struct Passing {
    Clock::time_point below;
    Clock::time_point reached;
  };
  std::vector<Passing> passings;
  Clock::time_point last_below = Clock::now();
  const auto start = Clock::now();
  FrameSender sender(clients.fds);
  while (passings.size() < marks.size() && Clock::now() - start < kGrowLimit && !sender.Failed()) {
    const auto asked = Clock::now();
    const auto entries = window->Entries();
    if (!entries) {
      result.Fail("the window did not tell its log's size");
      break;
    }
    while (passings.size() < marks.size() && *entries >= marks[passings.size()]) {
      passings.push_back({last_below, Clock::now()});
    }
    last_below = asked;
    std::this_thread::sleep_for(20ms);
  }
  result.seconds = bench::Seconds(Clock::now() - start);
  sender.Stop();
  result.frames_not_taken = sender.NotTaken();
  std::this_thread::sleep_for(200ms);  // a ping under way at the end finishes
  pings.Finish();
  if (pings.Failed()) result.Fail("a ping went unanswered");
  if (sender.Failed()) result.Fail("a client could not send");
  if (!result.Failed() && passings.size() < marks.size()) {
    result.Fail("the log passed " + std::to_string(passings.size()) + " of " + std::to_string(marks.size()) +
                " marks in time");
  }
  const auto largest = [](const std::vector<double>& rtts) {
    return rtts.empty() ? 0.0 : *std::max_element(rtts.begin(), rtts.end());
  };
  result.idle_max_ms = largest(pings.Between(idle_start, idle_start + 1s));
  for (const Passing& p : passings) result.passing_max_ms.push_back(largest(pings.Between(p.below - 100ms, p.reached + 100ms)));
  result.finished = true;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options = bench::ParseOptions(argc, argv, "idle, stall, grow, burst", {"perf", "up-to"});
  const std::string perf_output = options.Value("perf").value_or("");
  const int repeat = options.repeat > 0 ? options.repeat : (options.small ? 1 : 3);
  // Inherited by the window processes.
  const long limit = platform::RaiseDescriptorLimit();
  // The window holds every client and a few descriptors of its own; where
  // the hard limit is lower than a case asks for, the case takes what fits.
  const int most = limit < 0 ? std::numeric_limits<int>::max() : static_cast<int>(std::min<long>(limit - 256, 1 << 30));
  auto fit = [most](int count) { return std::max(0, std::min(count, most)); };
  std::vector<int> idle_counts = options.small ? std::vector<int>{0, 150, 300} : std::vector<int>{0, 7500, 15000};
  for (int& count : idle_counts) count = fit(count);
  const int pings = options.small ? 20 : 2000;
  const int stall_count = fit(options.small ? 300 : 10000);
  const int burst_count = fit(options.small ? 600 : 19000);
  // grow: the log's sizes passed, in entries (--up-to=K adds the powers of
  // two up to 2^K).
  std::vector<int> mark_powers = options.small ? std::vector<int>{10, 12, 13} : std::vector<int>{16, 19, 20, 21};
  if (const auto up_to = options.Value("up-to")) {
    for (int k = mark_powers.back() + 1; k <= std::atoi(up_to->c_str()) && k < 40; ++k) mark_powers.push_back(k);
  }
  std::vector<std::uint64_t> marks;
  for (const int k : mark_powers) marks.push_back(std::uint64_t{1} << k);
  constexpr int kGrowClients = 100;
  std::cout << "The window's loop and the clients it holds: TForm1 on QtEventLoop on an Xvfb of its own, one fresh "
               "window process per case; "
            << repeat << " run(s). Descriptor limit " << (limit < 0 ? "unlimited" : std::to_string(limit)) << ".\n";
  if (burst_count < (options.small ? 600 : 19000)) {
    std::cout << "The descriptor limit allows " << most << " clients: the cases are cut down to that (ulimit -Hn "
              << "raises it).\n";
  }
  const auto xvfb = bench::FindProgram("Xvfb");
  if (!xvfb) {
    std::cout << "SKIPPED: Xvfb is not installed (Debian package xvfb).\n";
    return 0;
  }
  bench::Xvfb server(*xvfb);
  if (server.Display().empty()) {
    std::cout << "FAILED: Xvfb did not start.\n";
    return 1;
  }

  bool failed = false;
  std::vector<std::vector<double>> cpu(idle_counts.size());
  std::vector<std::vector<double>> cpu_ratio(idle_counts.size());
  std::vector<double> stall_max, stall_p99, stall_idle_max, stall_accept;
  std::vector<double> burst_accept, burst_cpu, stall_cpu;
  HandshakeTrouble burst_trouble, stall_trouble;  // summed over the runs
  std::vector<double> grow_idle;
  std::vector<std::vector<double>> grow_max(marks.size()), grow_ratio(marks.size());
  auto add = [](HandshakeTrouble& sum, const HandshakeTrouble& t) {
    sum.overflows += t.overflows;
    sum.drops += t.drops;
    sum.syn_retransmits += t.syn_retransmits;
  };
  auto connecting = [](const BurstResult& r) {
    return "window CPU " + bench::Fixed(r.cpu_per_accept_us, 1) + " us per client; handshakes done after " +
           bench::Fixed(r.handshakes_ms, 1) + " ms (connect calls " +
           bench::Fixed(r.issuing_ms, 1) + " ms); listen overflows / drops / SYN retransmissions " + r.trouble.Text();
  };
  for (int run = 1; run <= repeat; ++run) {
    std::cout << "run " << run << ":\n";
    if (options.Runs("idle")) {
      std::vector<IdleResult> results;
      for (const int count : idle_counts) {
        results.push_back(RunIdle(server.Display(), count, pings));
        const IdleResult& r = results.back();
        std::cout << "  idle, " << count << " clients: ";
        if (!r.Ok()) {
          std::cout << "FAILED: " << r.problem << "\n";
          failed = true;
          continue;
        }
        std::cout << "CPU per ping " << bench::Fixed(r.cpu_per_ping_ms, 3) << " ms, median round trip "
                  << bench::Fixed(r.median_rtt_ms, 3) << " ms\n";
      }
      if (results[0].Ok()) {
        for (std::size_t i = 0; i < results.size(); ++i) {
          if (!results[i].Ok()) continue;
          cpu[i].push_back(results[i].cpu_per_ping_ms);
          cpu_ratio[i].push_back(results[i].cpu_per_ping_ms / results[0].cpu_per_ping_ms);
        }
      }
    }
    if (options.Runs("stall")) {
      const BurstResult r = RunBurst(server.Display(), stall_count, true, run == 1 ? perf_output : "");
      std::cout << "  stall, " << stall_count << " clients at once: ";
      if (!r.Ok()) {
        std::cout << "FAILED: " << r.problem << "\n";
        failed = true;
      }
      std::cout << "held " << r.held << " after " << bench::Fixed(r.accept_ms, 1) << " ms; round trips during the "
                << "burst (" << r.burst_pings << " pings): largest " << bench::Fixed(r.burst_max_ms, 1) << " ms, p99 "
                << bench::Fixed(r.burst_p99_ms, 1) << " ms; idle before: largest " << bench::Fixed(r.idle_max_ms, 1)
                << " ms, p99 " << bench::Fixed(r.idle_p99_ms, 1) << " ms; " << connecting(r) << "\n";
      if (r.Ok()) {
        stall_max.push_back(r.burst_max_ms);
        stall_p99.push_back(r.burst_p99_ms);
        stall_idle_max.push_back(r.idle_max_ms);
        stall_accept.push_back(r.accept_ms);
        stall_cpu.push_back(r.cpu_per_accept_us);
      }
      add(stall_trouble, r.trouble);
    }
    if (options.Runs("grow")) {
      const GrowResult r = RunGrow(server.Display(), kGrowClients, marks);
      std::cout << "  grow, " << kGrowClients << " clients sending frames: ";
      if (!r.Ok()) {
        std::cout << "FAILED: " << r.problem << "\n";
        failed = true;
      } else {
        std::cout << "largest round trip idle " << bench::Fixed(r.idle_max_ms, 1) << " ms; passing";
        for (std::size_t m = 0; m < marks.size(); ++m) {
          std::cout << " 2^" << mark_powers[m] << ": " << bench::Fixed(r.passing_max_ms[m], 1) << " ms";
          grow_max[m].push_back(r.passing_max_ms[m]);
          grow_ratio[m].push_back(r.idle_max_ms > 0 ? r.passing_max_ms[m] / r.idle_max_ms : bench::kNone);
        }
        std::cout << "; " << bench::Fixed(r.seconds, 1) << " s; frames a full socket did not take "
                  << r.frames_not_taken << "\n";
        grow_idle.push_back(r.idle_max_ms);
      }
    }
    if (options.Runs("burst")) {
      const BurstResult r = RunBurst(server.Display(), burst_count, false, "");
      std::cout << "  burst, " << burst_count << " clients at once: ";
      if (!r.Ok()) {
        std::cout << "FAILED: " << r.problem << "\n";
        failed = true;
      }
      std::cout << "held " << r.held << " after " << bench::Fixed(r.accept_ms, 1) << " ms ("
                << bench::Fixed(r.held / std::max(r.accept_ms, 1e-3), 1) << " accepts/ms); " << connecting(r)
                << "; failed " << r.failed << "\n";
      if (r.Ok()) {
        burst_accept.push_back(r.accept_ms);
        burst_cpu.push_back(r.cpu_per_accept_us);
      }
      add(burst_trouble, r.trouble);
    }
  }

  bench::Table table({"figure", "value (median of runs)", "baseline (same run)", "ratio (median of per-run ratios)",
                      "target"});
  if (!cpu[0].empty()) {
    for (std::size_t i = 0; i < idle_counts.size(); ++i) {
      if (cpu[i].empty()) continue;
      table.Row({"CPU per ping answered, ms, " + std::to_string(idle_counts[i]) + " idle clients",
                 bench::Fixed(bench::Median(cpu[i]), 3), bench::Fixed(bench::Median(cpu[0]), 3) + " (no client)",
                 bench::Fixed(bench::Median(cpu_ratio[i]), 2), i + 1 == idle_counts.size() ? "<= 2" : "-"});
    }
  }
  if (!stall_max.empty()) {
    table.Row({"largest ping round trip while " + std::to_string(stall_count) + " connect at once, ms",
               bench::Fixed(bench::Median(stall_max), 1), bench::Fixed(bench::Median(stall_idle_max), 1) + " (idle)",
               "-", "<= 50"});
    table.Row({"p99 ping round trip during that burst, ms", bench::Fixed(bench::Median(stall_p99), 1), "-", "-", "-"});
    table.Row({"time until the window counts all " + std::to_string(stall_count) + ", ms",
               bench::Fixed(bench::Median(stall_accept), 1), "-", "-", "-"});
    table.Row({"window CPU per client accepted (" + std::to_string(stall_count) + " at once), us",
               bench::Fixed(bench::Median(stall_cpu), 1), "-", "-", "-"});
  }
  for (std::size_t m = 0; m < marks.size() && !grow_idle.empty(); ++m) {
    table.Row({"largest ping round trip while " + std::to_string(kGrowClients) +
                   " clients send frames and the log passes 2^" + std::to_string(mark_powers[m]) + " entries, ms",
               bench::Fixed(bench::Median(grow_max[m]), 1),
               bench::Fixed(bench::Median(grow_idle), 1) + " (idle, clients connected)",
               bench::RatioSummary(grow_ratio[m]), "-"});
  }
  if (!burst_accept.empty() || options.Runs("burst")) {
    table.Row({"listen overflows / drops / SYN retransmissions, " + std::to_string(burst_count) + " at once (all runs)",
               burst_trouble.Text(), "-", "-", "0 / 0 / 0"});
    if (!burst_accept.empty()) {
      table.Row({"time until the window counts all " + std::to_string(burst_count) + ", ms",
                 bench::Fixed(bench::Median(burst_accept), 1), "-", "-", "-"});
      table.Row({"window CPU per client accepted (" + std::to_string(burst_count) + " at once), us",
                 bench::Fixed(bench::Median(burst_cpu), 1), "-", "-", "-"});
    }
  }
  if (options.Runs("stall")) {
    table.Row({"listen overflows / drops / SYN retransmissions, " + std::to_string(stall_count) + " at once (all runs)",
               stall_trouble.Text(), "-", "-", "0 / 0 / 0"});
  }
  if (!table.Empty()) std::cout << "\n" << table.Render();
  std::cout << "Listen overflows, drops and SYN retransmissions are the machine's TcpExt counters: another program's "
               "count too. On loopback a SYN is sent again only when the listener dropped it.\n";
  return failed ? 1 : 0;
}
