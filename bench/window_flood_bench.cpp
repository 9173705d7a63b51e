// The real window under a flood: the program's window (TForm1) on Qt's own
// event loop (QtEventLoop), offscreen, fed over loopback by clients in a
// process of their own, so that the window's process runs one thread as the
// program does.
//
//   frames  200 clients each send a 62-byte frame every 4 ms for 10 s;
//   bulk    one client sends 10 MiB of pseudo-random bytes as fast as it can;
//   (c)     100 clients each send a 62-byte frame every 4 ms for 5 s, to
//           three servers in turn: the window on an Xvfb of its own, the
//           console on its own loop, logging into the window's log store
//           (no Qt), and a bare poll loop that copies every byte it receives
//           into 1 MiB chunks that it keeps. Each one's CPU time per frame
//           received, against the bare loop's in the same run.
//   (d)     one client sends 64 MiB of pseudo-random bytes as fast as it can
//           to the window on an Xvfb of its own and to the same bare loop
//           + copy: CPU per MiB, throughput and peak RSS per byte of each.
//   (e)     2,000 clients each send one byte every 100 ms for 30 s, to the
//           window on the Xvfb and to the bare loop, which keeps each
//           block's byte and where it lies (8 bytes): peak RSS growth per
//           block of each.
//
// For each: how late a repeating 10 ms timer of the window's loop fires
// against its schedule (the largest lateness and the 99th percentile), the
// window process's CPU time and the wall time from the go of the clients
// until every byte is in the log and the log has been drawn, and the growth
// of its peak resident memory (VmHWM) per received byte.
//
// The baseline, in the same run: the same window with its log bound to a
// QPlainTextEdit through PlainLog (entries queued and appended once per
// frame, undo off) instead of the log view.
//
// Every run is a process of its own (so that peaks do not mix), which forks
// its client process before Qt starts. When the log is the log view, the
// blocks and hex lines it holds are checked against the bytes each client
// sent; for the QPlainTextEdit, the document's character count and its last
// hex line are.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "bench/harness/bare_loop.h"
#include "bench/harness/client_process.h"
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
#include "bench/window_rig.h"
#include "bench/plain_log.h"
#include "console/hex_line.h"
#include "console/server_console.h"
#include "platform/error_report.h"
#include "platform/fd_limit.h"
#include "platform/epoll_loop.h"
#include "platform/server_socket.h"
#include "platform/socket_ops.h"
#include "platform/unique_fd.h"
#include "shell/log_view/log_widget.h"
#include "shell/qt_event_loop.h"
#include "shell/tcp.h"
#include "shell/widget_views.h"
#include "tests/support/stream_check.h"

namespace {

using bench::Clock;
using namespace std::chrono_literals;

constexpr std::size_t kFrameSize = 62;
constexpr auto kFramePeriod = 4ms;
constexpr auto kTimerPeriod = 10ms;
constexpr std::size_t kBulkWrite = std::size_t{64} << 10;
constexpr int kMaxClients = 2048;
constexpr auto kSetupLimit = 30s;  // connecting, accepting, the clients' reports
constexpr auto kRunLimit = 120s;   // from the go until everything is logged
constexpr double kMiB = 1024.0 * 1024.0;
const QColor kMoneyGreen(192, 220, 192);

struct Flood {
  int clients = 1;
  int frames = 0;         // per client; 0: one bulk stream
  std::size_t bulk = 0;   // bytes of the bulk stream
  std::size_t frame_size = kFrameSize;
  Clock::duration period = kFramePeriod;  // between a client's frames
  std::size_t Total() const {
    return frames > 0 ? static_cast<std::size_t>(clients) * static_cast<std::size_t>(frames) * frame_size : bulk;
  }
};

// How many read events a flood can take at most: frames may come one by
// one (twice over, for one split in two); a bulk stream's blocks are far
// larger than 64 bytes on average.
std::size_t MostReadEvents(const Flood& flood) {
  return flood.frames > 0
             ? 2 * static_cast<std::size_t>(flood.clients) * static_cast<std::size_t>(flood.frames) + 1024
             : flood.bulk / 64 + 1024;
}

// A frame large enough to carry its client's number and its own.
constexpr std::size_t kNumberedFrame = 6;

// What client `client` sends: its frames one after the other, each its
// number and the frame's (little-endian) and then pseudo-random bytes (only
// pseudo-random bytes when a frame is too small for the numbers); or the
// bulk stream.
std::string ClientStream(const Flood& flood, int client) {
  if (flood.frames == 0) return bench::RandomBytes(flood.bulk, 1);
  const std::size_t size = flood.frame_size;
  if (size < kNumberedFrame) {
    return bench::RandomBytes(static_cast<std::size_t>(flood.frames) * size, static_cast<std::uint64_t>(client) + 1);
  }
  std::string stream(static_cast<std::size_t>(flood.frames) * size, '\0');
  for (int seq = 0; seq < flood.frames; ++seq) {
    char* frame = stream.data() + static_cast<std::size_t>(seq) * size;
    const auto id = static_cast<std::uint16_t>(client);
    const auto number = static_cast<std::uint32_t>(seq);
    std::memcpy(frame, &id, 2);
    std::memcpy(frame + 2, &number, 4);
    const std::string rest =
        bench::RandomBytes(size - kNumberedFrame, (std::uint64_t{id} << 32 | number) + 1);
    std::memcpy(frame + kNumberedFrame, rest.data(), rest.size());
  }
  return stream;
}

// ------------------------------------------------------------------ clients

// What the client process reports once connected, and once it has sent all.
struct ClientHello {
  int connected = 0;
  std::uint16_t ports[kMaxClients] = {};  // each client's local port, by client number
  char problem[120] = {};
};
struct ClientDone {
  long long sent = 0;
  double worst_tick_lag_ms = 0;  // how late the process itself sent a round of frames
  int errors = 0;
};

// With --pin=SERVER:OTHERS, the CPU that everything but the server runs on
// (the client process, the Xvfb, the benchmark's parent); -1 without.
int others_cpu = -1;

// Keeps the calling process on one CPU; false when it cannot.
bool PinTo(int cpu) {
  if (cpu < 0) return true;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(static_cast<std::size_t>(cpu), &set);
  return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

// A non-blocking client's bytes that the socket has not taken yet.
struct Outbox {
  int fd = -1;
  std::string bytes;
  std::size_t sent = 0;
  bool Empty() const { return sent == bytes.size(); }
  // Sends what the socket takes now; false on an error.
  bool Push(long long& total) {
    while (!Empty()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
      }
      sent += static_cast<std::size_t>(n);
      total += n;
    }
    bytes.clear();
    sent = 0;
    return true;
  }
};

// The flood's clients, in the client process: told a port, they connect
// one after the other and report their ports; told to go, they send.
class FloodClients {
 public:
  using Hello = ClientHello;
  using Done = ClientDone;

  explicit FloodClients(const Flood& flood) : flood_(flood) { PinTo(others_cpu); }
  ClientHello Connect(int port);
  ClientDone Send();
  void Close() {
    for (const Outbox& box : clients_) ::close(box.fd);
  }

 private:
  Flood flood_;
  std::vector<std::string> streams_;
  std::vector<Outbox> clients_;
  bool connected_ = false;
};
using ClientProcess = bench::ClientProcess<FloodClients>;

ClientHello FloodClients::Connect(int port) {
  for (int c = 0; c < flood_.clients; ++c) streams_.push_back(ClientStream(flood_, c));
  const sockaddr_in address = testing_support::LoopbackAddress(port);
  ClientHello hello;
  clients_.resize(static_cast<std::size_t>(flood_.clients));
  if (flood_.clients > kMaxClients) {
    std::snprintf(hello.problem, sizeof hello.problem, "more than %d clients", kMaxClients);
  }
  for (int c = 0; c < flood_.clients && hello.problem[0] == '\0'; ++c) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval limit{30, 0};  // a stalled window cannot hold a sender forever
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      std::snprintf(hello.problem, sizeof hello.problem, "client %d cannot connect: %s", c, std::strerror(errno));
      break;
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    hello.ports[c] = ntohs(local.sin_port);
    clients_[static_cast<std::size_t>(c)].fd = fd;
    ++hello.connected;
  }
  connected_ = hello.connected == flood_.clients;
  return hello;
}

ClientDone FloodClients::Send() {
  ClientDone done;
  if (!connected_) {
    ++done.errors;
    return done;
  }
  if (flood_.frames == 0) {
    const std::string& stream = streams_[0];
    for (std::size_t offset = 0; offset < stream.size() && done.errors == 0;) {
      const ssize_t n = ::send(clients_[0].fd, stream.data() + offset, std::min(kBulkWrite, stream.size() - offset),
                               MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ++done.errors;
        break;
      }
      offset += static_cast<std::size_t>(n);
      done.sent += n;
    }
  } else {
    // One round of frames every period, on an absolute schedule; a frame that
    // a socket does not take at once waits in its outbox, in order.
    const auto start = Clock::now();
    for (int seq = 0; seq < flood_.frames; ++seq) {
      const auto due = start + seq * flood_.period;
      while (Clock::now() < due) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(due - Clock::now());
        const timespec pause{0, static_cast<long>(std::max<long long>(left.count(), 0))};
        ::nanosleep(&pause, nullptr);
      }
      done.worst_tick_lag_ms = std::max(done.worst_tick_lag_ms, bench::Seconds(Clock::now() - due) * 1e3);
      for (int c = 0; c < flood_.clients; ++c) {
        Outbox& box = clients_[static_cast<std::size_t>(c)];
        box.bytes.append(streams_[static_cast<std::size_t>(c)], static_cast<std::size_t>(seq) * flood_.frame_size,
                         flood_.frame_size);
        if (!box.Push(done.sent)) ++done.errors;
      }
    }
    const auto deadline = Clock::now() + kRunLimit;
    for (;;) {
      std::vector<pollfd> waiting;
      for (const Outbox& box : clients_) {
        if (!box.Empty()) waiting.push_back(pollfd{box.fd, POLLOUT, 0});
      }
      if (waiting.empty() || Clock::now() > deadline || done.errors != 0) break;
      ::poll(waiting.data(), waiting.size(), 100);
      for (Outbox& box : clients_) {
        if (!box.Empty() && !box.Push(done.sent)) ++done.errors;
      }
    }
  }
  return done;
}

// ---------------------------------------------------------------- the window

// One read event of the flood: the log entry of its block (for the log
// view), the block's size and the connection, by order of acceptance.
struct ReadEvent {
  std::uint32_t entry;
  std::uint32_t size;
  std::uint32_t connection;
};

// What a log can tell the benchmark without slowing it down.
class Probe {
 public:
  virtual ~Probe() = default;
  // Taken before a read event ...
  virtual std::size_t Mark() const = 0;
  // ... and after it: the size of the block the event logged, or 0.
  virtual std::size_t BlockSize(std::size_t mark) const = 0;
  // Whether everything handed to the log is in its widget, laid out.
  virtual bool Settled() const = 0;
  // The widget that draws it (none for a log that is not drawn).
  virtual QWidget* Viewport() = 0;
  // Called once the connect lines are drawn, before the flood.
  virtual void BeforeFlood() {}
  // Checks the log against what each connection's client sent ("" when it
  // holds exactly that).
  virtual std::string Verify(const std::vector<ReadEvent>& events, const std::vector<std::string_view>& sent) const = 0;
};

// Every block of a log store against the bytes its client sent: each read
// event's block must be the next bytes of its connection, with its hex line
// after it, and nothing may be missing ("" when so).
std::string VerifyStore(const log_view::LogStore& store, const std::vector<ReadEvent>& events,
                        const std::vector<std::string_view>& sent) {
  testing_support::StreamCheck check(sent);
  std::string block_scratch;
  std::string hex_scratch;
  for (const ReadEvent& e : events) {
    if (e.entry + 1 >= store.size() || store.kind(e.entry + 1) != log_view::LogStore::Kind::kHex) {
      return "a block without its hex line after it";
    }
    if (!check.Take(e.connection, store.Text(e.entry, block_scratch), store.Text(e.entry + 1, hex_scratch))) break;
  }
  check.Complete();
  return check.Fault();
}

std::size_t StoreBlockSize(const log_view::LogStore& store, std::size_t mark) {
  return store.size() > mark && store.kind(mark) == log_view::LogStore::Kind::kText ? store.TextSize(mark) : 0;
}

// The log view: its store tells every entry's kind and bytes.
class LogViewProbe final : public Probe {
 public:
  explicit LogViewProbe(log_view::LogWidget& log) : log_(log) {}
  std::size_t Mark() const override { return log_.store().size(); }
  std::size_t BlockSize(std::size_t mark) const override { return StoreBlockSize(log_.store(), mark); }
  bool Settled() const override { return !log_.Pending(); }
  QWidget* Viewport() override { return log_.viewport(); }
  std::string Verify(const std::vector<ReadEvent>& events, const std::vector<std::string_view>& sent) const override {
    return VerifyStore(log_.store(), events, sent);
  }

 private:
  log_view::LogWidget& log_;
};

// The console's log in the program's log store, nothing drawn.
class StoreProbe final : public Probe {
 public:
  explicit StoreProbe(const bench::StoreLog& log) : log_(log) {}
  std::size_t Mark() const override { return log_.Store().size(); }
  std::size_t BlockSize(std::size_t mark) const override { return StoreBlockSize(log_.Store(), mark); }
  bool Settled() const override { return true; }
  QWidget* Viewport() override { return nullptr; }
  std::string Verify(const std::vector<ReadEvent>& events, const std::vector<std::string_view>& sent) const override {
    return VerifyStore(log_.Store(), events, sent);
  }

 private:
  const bench::StoreLog& log_;
};

// The console's log in front of a PlainLog: passes everything on and notes
// the size of the last entry added, and whether the document has changed
// since (PlainLog appends what is queued once per frame).
class CountingLog final : public console::LogView {
 public:
  CountingLog(bench::PlainLog& inner, QTextDocument& document) : inner_(inner) {
    QObject::connect(&document, &QTextDocument::contentsChanged, &document, [this] { shown_ = true; });
  }
  bool Shown() const { return shown_; }

  std::size_t adds = 0;
  std::size_t last_size = 0;

 protected:
  void DoAdd(const console::ByteString& entry) override {
    inner_.Add(entry);
    ++adds;
    last_size = entry.size();
    shown_ = false;
  }
  void DoAddHexLine(const console::ByteString& block) override {
    inner_.AddHexLine(block);
    shown_ = false;
  }
  void DoClear() override { inner_.Clear(); }

 private:
  bench::PlainLog& inner_;
  bool shown_ = true;
};

class PlainTextProbe final : public Probe {
 public:
  PlainTextProbe(QPlainTextEdit& edit, const CountingLog& log) : edit_(edit), log_(log) {}
  std::size_t Mark() const override { return log_.adds; }
  std::size_t BlockSize(std::size_t mark) const override { return log_.adds > mark ? log_.last_size : 0; }
  bool Settled() const override { return log_.Shown(); }
  QWidget* Viewport() override { return edit_.viewport(); }
  void BeforeFlood() override { characters_before_ = edit_.document()->characterCount(); }

  // Each entry adds its text and a line break before it; the text of a block
  // is what LogDisplayText makes of it (a CR LF is one break).
  std::string Verify(const std::vector<ReadEvent>& events, const std::vector<std::string_view>& sent) const override {
    std::vector<std::size_t> offset(sent.size(), 0);
    long long expected = characters_before_;
    std::string last;
    for (const ReadEvent& e : events) {
      const std::string_view block = sent[e.connection].substr(offset[e.connection], e.size);
      offset[e.connection] += e.size;
      expected += 2 + bench::LogDisplayText(block).size() + 3 * static_cast<long long>(block.size());
      last = block;
    }
    for (std::size_t c = 0; c < sent.size(); ++c) {
      if (offset[c] != sent[c].size()) return "connection " + std::to_string(c + 1) + ": bytes missing";
    }
    const long long characters = edit_.document()->characterCount();
    if (characters != expected) {
      return "the document holds " + std::to_string(characters) + " characters, not " + std::to_string(expected);
    }
    if (edit_.document()->lastBlock().text() != QString::fromLatin1(console::HexLine(last))) {
      return "the last line is not the hex line of the last block";
    }
    return {};
  }

 private:
  QPlainTextEdit& edit_;
  const CountingLog& log_;
  long long characters_before_ = 0;
};

// The console bound to another log in the same window: the listener's client
// events go to it instead of the window's own.
struct Rebinding {
  Rebinding(shell::TForm1& form, console::LogView& log)
      : caption(*form.BitBtn7), port(*form.Edit1), console(caption, port, log, form.ServerSocket) {
    console.BindClientEvents();
  }
  shell::ButtonCaption caption;
  shell::LineEditText port;
  console::ServerConsole console;
};

// Puts widget where the window's log is, in its stead.
void TakeMemo3Place(shell::TForm1& form, QWidget& widget) {
  widget.setGeometry(form.Memo3->geometry());
  form.Memo3->hide();
  widget.show();
}

// The baseline's log: a QPlainTextEdit set up as a text-widget log would be.
struct PlainTextLog {
  explicit PlainTextLog(shell::TForm1& form)
      : edit(new QPlainTextEdit(&form)), log(*edit), counting(log, *edit->document()), rebinding(form, counting) {
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, kMoneyGreen);
    edit->setPalette(palette);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    TakeMemo3Place(form, *edit);
  }
  QPlainTextEdit* edit;  // owned by the window
  bench::PlainLog log;
  CountingLog counting;
  Rebinding rebinding;
};

// Every read event of the flood and how many bytes it logged. The event
// list is taken and touched before the flood, so that it adds nothing to
// the peak.
class FloodReads {
 public:
  FloodReads(const Probe& probe, std::size_t capacity) : probe_(probe) { events_.resize(capacity); }

  template <class Read>
  void Record(std::uint32_t connection, const Read& read) {
    const std::size_t mark = probe_.Mark();
    read();
    const std::size_t size = probe_.BlockSize(mark);
    if (size == 0) return;
    if (count_ == events_.size() || connection == bench::kUnknownConnection) {
      lost = true;
    } else {
      events_[count_++] = ReadEvent{static_cast<std::uint32_t>(mark), static_cast<std::uint32_t>(size), connection};
    }
    bytes += size;
    largest_block = std::max(largest_block, size);
    if (on_block) on_block();
  }

  std::vector<ReadEvent> Events() const { return {events_.begin(), events_.begin() + static_cast<long>(count_)}; }

  std::size_t bytes = 0;
  std::size_t largest_block = 0;
  bool lost = false;  // an event that could not be recorded
  std::function<void()> on_block;

 private:
  const Probe& probe_;
  std::vector<ReadEvent> events_;
  std::size_t count_ = 0;
};

// A repeating 10 ms timer of the window's loop, and how late each of its
// firings came. It follows Qt's schedule for a precise timer: the next
// timeout is one period after the last, or one period from now when that is
// already past.
class StallClock {
 public:
  StallClock() : timer_() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kTimerPeriod);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
      const auto now = Clock::now();
      lateness_ms_.push_back(std::max(0.0, bench::Seconds(now - due_) * 1e3));
      due_ += kTimerPeriod;
      if (due_ < now) due_ = now + kTimerPeriod;
    });
    lateness_ms_.reserve(static_cast<std::size_t>(kRunLimit / kTimerPeriod) + 16);
  }
  void Start() {
    timer_.start();
    due_ = Clock::now() + kTimerPeriod;
  }
  void Stop() { timer_.stop(); }
  std::size_t Samples() const { return lateness_ms_.size(); }
  double Largest() const { return lateness_ms_.empty() ? 0 : *std::max_element(lateness_ms_.begin(), lateness_ms_.end()); }
  double Percentile(double p) const {
    if (lateness_ms_.empty()) return 0;
    std::vector<double> sorted = lateness_ms_;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
  }

 private:
  QTimer timer_;
  Clock::time_point due_;
  std::vector<double> lateness_ms_;
};

// Runs the loop until done() holds or the time is up.
bool RunUntil(const std::function<bool()>& done, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  QTimer heartbeat;  // wakes the loop now and then to look
  heartbeat.start(5);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// What a run of the window reports back; plain data, sent over a pipe.
struct Outcome : bench::Result {
  double wall = 0;
  double cpu = 0;
  double bytes = 0;
  long rss_before_kib = 0;
  long peak_after_kib = 0;
  bool peak_reset = false;
  double stall_largest_ms = 0;
  double stall_p99_ms = 0;
  long stall_samples = 0;
  long read_events = 0;
  long largest_block = 0;
  double sender_lag_ms = 0;
  long frames = 0;  // frames received, each checked against what its client sent (frame floods)
};
static_assert(std::is_trivially_copyable_v<Outcome>);

enum class LogKind { kLogView, kPlainText };

// Has the clients connect to the listener open on port; false, with the
// reason in out, when it is not open or they cannot connect.
bool ConnectClients(bool listening, int port, const Flood& flood, ClientProcess& clients, ClientHello& hello,
                    Outcome& out) {
  if (!listening) {
    out.Fail("the listener did not open on port " + std::to_string(port));
    return false;
  }
  clients.Connect(port);
  const std::optional<ClientHello> reply = clients.AwaitConnected(Clock::now() + kSetupLimit);
  if (!reply || reply->connected != flood.clients) {
    out.Fail(reply && reply->problem[0] != '\0' ? reply->problem : "the clients did not connect");
    return false;
  }
  hello = *reply;
  return true;
}

// What every run ends with, its clock stopped: the clients' report of their
// sending; then, when every byte came in time, no read event went unnoted
// and no error was reported, what the server kept against what each
// connection's client sent (verify gets those bytes by connection, and says
// what is wrong, "" when nothing is); and the frames that this covers.
void Conclude(const Flood& flood, ClientProcess& clients, const ClientHello& hello,
              const std::vector<std::uint16_t>& remote_ports, std::size_t received, bool lost,
              const bench::CapturingDisplay* errors,
              const std::function<std::string(const std::vector<std::string_view>& sent)>& verify, Outcome& out) {
  const std::optional<ClientDone> done = clients.AwaitDone(Clock::now() + kSetupLimit);
  if (!done) out.Fail("the client process did not report its sending");
  if (done) out.sender_lag_ms = done->worst_tick_lag_ms;
  if (done && done->errors != 0) out.Fail("a client failed to send");
  const std::size_t total = flood.Total();
  if (!out.finished || received != total) {
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(kRunLimit).count();
    out.Fail(std::to_string(received) + " of " + std::to_string(total) + " bytes came" +
             (out.finished ? "" : " in " + std::to_string(limit) + " s"));
    return;
  }
  if (lost) out.Fail("a read event could not be recorded");
  if (errors != nullptr && !errors->shown.empty()) {
    out.Fail(std::to_string(errors->shown.size()) + " error report(s), the first: " + errors->shown.front().text);
  }
  if (out.Failed()) return;

  const auto by_client = bench::ClientsByPort(
      remote_ports, std::vector<std::uint16_t>(hello.ports, hello.ports + flood.clients));
  if (!by_client) {
    out.Fail("a connection from a port no client had");
    return;
  }
  std::vector<std::string> streams;
  for (const std::size_t client : *by_client) streams.push_back(ClientStream(flood, static_cast<int>(client)));
  const std::vector<std::string_view> sent(streams.begin(), streams.end());
  if (std::string problem = verify(sent); !problem.empty()) {
    out.Fail(problem);
  } else if (flood.frames > 0) {
    out.frames = static_cast<long>(received / flood.frame_size);  // every byte checked, so every frame
  }
}

// The same for a log that a probe reads, its read events noted by reads.
void Conclude(const Flood& flood, ClientProcess& clients, const ClientHello& hello,
              const std::vector<std::uint16_t>& remote_ports, const FloodReads& reads, const Probe& probe,
              const bench::CapturingDisplay& errors, Outcome& out) {
  const std::vector<ReadEvent> events = reads.Events();
  out.read_events = static_cast<long>(events.size());
  out.largest_block = static_cast<long>(reads.largest_block);
  Conclude(flood, clients, hello, remote_ports, reads.bytes, reads.lost, &errors,
           [&](const std::vector<std::string_view>& sent) { return probe.Verify(events, sent); }, out);
}

// x_display: the X server to run on, offscreen when empty.
Outcome RunWindow(const Flood& flood, LogKind kind, const std::string& x_display) {
  Outcome out;
  ClientProcess clients(flood);  // forked before Qt starts
  if (!clients.Started()) {
    out.Fail("cannot start the client process");
    return out;
  }
  if (x_display.empty()) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  } else {
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("DISPLAY", x_display.c_str(), 1);
  }

  bench::WindowRig rig("bench_window_flood", "Bench_window_flood");
  shell::TForm1& form = rig.form;
  const bench::CapturingDisplay& display = rig.errors;

  std::unique_ptr<PlainTextLog> plain;
  std::unique_ptr<Probe> probe;
  if (kind == LogKind::kPlainText) {
    plain = std::make_unique<PlainTextLog>(form);
    probe = std::make_unique<PlainTextProbe>(*plain->edit, plain->counting);
  } else {
    probe = std::make_unique<LogViewProbe>(*form.Memo3);  // the window's own log, bound as the program binds it
  }

  const std::size_t total = flood.Total();
  FloodReads reads(*probe, MostReadEvents(flood));
  const bench::ReadTracker tracker(form.ServerSocket,
                                   [&](std::uint32_t connection, const auto& read) { reads.Record(connection, read); });

  const int port = bench::FreePort();
  form.Edit1->setText(QString::number(port));
  form.show();
  RunUntil([] { return false; }, 100ms);
  form.BitBtn7->click();  // Open
  ClientHello hello;
  if (!ConnectClients(form.ServerSocket.Active(), port, flood, clients, hello, out)) return out;
  if (!RunUntil([&] { return form.ServerSocket.Socket()->ActiveConnections() == flood.clients; }, kSetupLimit)) {
    out.Fail("not every client was accepted");
    return out;
  }
  RunUntil([] { return false; }, 200ms);  // the connect lines reach the screen
  probe->BeforeFlood();

  StallClock stalls;
  Clock::time_point start;
  Clock::time_point end;
  double cpu_start = 0;
  double cpu_end = 0;
  bool finished = false;
  auto finish = [&] {
    probe->Viewport()->repaint();  // what arrived last is drawn
    end = Clock::now();
    cpu_end = bench::CpuSeconds();
    out.peak_after_kib = bench::StatusKiB("VmHWM");
    stalls.Stop();
    finished = true;
    QCoreApplication::quit();
  };
  // Once every byte is in, the log is looked at every millisecond until it
  // has caught up.
  QTimer tail;
  tail.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tail, &QTimer::timeout, &tail, [&] {
    if (!finished && probe->Settled()) {
      tail.stop();
      finish();
    }
  });
  reads.on_block = [&] {
    if (reads.bytes >= total && !tail.isActive() && !finished) tail.start(1);
  };
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &limit, [] { QCoreApplication::quit(); });

  out.peak_reset = bench::ResetPeakRss();
  out.rss_before_kib = out.peak_reset ? bench::VmRssKiB() : bench::StatusKiB("VmHWM");
  cpu_start = bench::CpuSeconds();
  start = Clock::now();
  stalls.Start();
  limit.start(kRunLimit);
  clients.Go();
  QApplication::exec();
  stalls.Stop();

  out.finished = finished;
  out.bytes = static_cast<double>(reads.bytes);
  out.wall = bench::Seconds((finished ? end : Clock::now()) - start);
  out.cpu = (finished ? cpu_end : bench::CpuSeconds()) - cpu_start;
  if (!finished) out.peak_after_kib = bench::StatusKiB("VmHWM");
  out.stall_largest_ms = stalls.Largest();
  out.stall_p99_ms = stalls.Percentile(0.99);
  out.stall_samples = static_cast<long>(stalls.Samples());

  Conclude(flood, clients, hello, tracker.RemotePorts(), reads, *probe, display, out);
  return out;
}

// The console without a window: the program's handlers on the headless loop,
// logging into the window's log store (nothing drawn), fed by the same
// client process.
Outcome RunConsole(const Flood& flood) {
  Outcome out;
  ClientProcess clients(flood);
  if (!clients.Started()) {
    out.Fail("cannot start the client process");
    return out;
  }
  testing_support::BasicConsoleRig<bench::StoreLog> rig;
  StoreProbe probe(rig.log);
  const std::size_t total = flood.Total();
  FloodReads reads(probe, MostReadEvents(flood));
  const bench::ReadTracker tracker(rig.server,
                                   [&](std::uint32_t connection, const auto& read) { reads.Record(connection, read); });
  const int port = rig.OpenOnFreePort();
  ClientHello hello;
  if (!ConnectClients(rig.server.Active(), port, flood, clients, hello, out)) return out;
  if (!rig.RunUntil([&] { return rig.Connections() == flood.clients; },
                    std::chrono::duration_cast<std::chrono::milliseconds>(kSetupLimit))) {
    out.Fail("not every client was accepted");
    return out;
  }

  const double cpu_start = bench::CpuSeconds();
  const auto start = Clock::now();
  clients.Go();
  const auto deadline = start + kRunLimit;
  while (reads.bytes < total && Clock::now() < deadline) rig.loop.RunOnce(100ms);
  out.wall = bench::Seconds(Clock::now() - start);
  out.cpu = bench::CpuSeconds() - cpu_start;
  out.finished = reads.bytes == total;
  out.bytes = static_cast<double>(reads.bytes);

  Conclude(flood, clients, hello, tracker.RemotePorts(), reads, probe, rig.display, out);
  return out;
}

// The floor: the harness's bare poll loop over the connections, receiving
// into a 64 KiB buffer and copying every block into the log's own arena of
// 1 MiB chunks (log_view::ByteArena), which it keeps, noting each block's
// connection and place.
Outcome RunBare(const Flood& flood) {
  Outcome out;
  ClientProcess clients(flood);
  if (!clients.Started()) {
    out.Fail("cannot start the client process");
    return out;
  }
  int port = 0;
  const platform::UniqueFd listener = bench::ListenLoopback(&port);
  ClientHello hello;
  if (!ConnectClients(listener.Valid(), port, flood, clients, hello, out)) return out;
  // Its notes of the blocks are taken before the clock.
  bench::BareLoop bare(bench::BareKeep::kCopy, static_cast<std::size_t>(flood.clients), MostReadEvents(flood));
  bare.Accept(listener.Get(), static_cast<std::size_t>(flood.clients), Clock::now() + kSetupLimit);
  if (bare.Held() != static_cast<std::size_t>(flood.clients)) {
    out.Fail("not every client was accepted");
    return out;
  }
  const std::vector<std::uint16_t> remote_ports = bare.RemotePorts();

  const std::size_t total = flood.Total();
  out.peak_reset = bench::ResetPeakRss();
  out.rss_before_kib = out.peak_reset ? bench::VmRssKiB() : bench::StatusKiB("VmHWM");
  const double cpu_start = bench::CpuSeconds();
  const auto start = Clock::now();
  clients.Go();
  bare.Receive(total, start + kRunLimit);
  out.wall = bench::Seconds(Clock::now() - start);
  out.cpu = bench::CpuSeconds() - cpu_start;
  out.peak_after_kib = bench::StatusKiB("VmHWM");
  out.finished = bare.Received() == total;
  out.bytes = static_cast<double>(bare.Received());
  out.read_events = static_cast<long>(bare.ReadEvents());
  for (std::size_t b = 0; b < bare.Blocks(); ++b) {
    out.largest_block = std::max(out.largest_block, static_cast<long>(bare.BlockAt(b).size));
  }
  Conclude(flood, clients, hello, remote_ports, bare.Received(), bare.Lost(), nullptr,
           [&](const std::vector<std::string_view>& sent) {
             testing_support::StreamCheck check(sent);
             for (std::size_t b = 0; b < bare.Blocks(); ++b) {
               const bench::BareLoop::Block block = bare.BlockAt(b);
               if (!check.Take(block.connection, std::string_view(block.at, block.size))) break;
             }
             check.Complete();
             return check.Fault();
           },
           out);
  return out;
}

// --------------------------------------------------------------------- table

using bench::Cell;
using bench::kNone;
using bench::MedianOf;

struct Series {
  std::vector<double> largest, p99, cpu, wall, rate, rss;
  std::vector<double> cpu_per_mib_ms, rss_per_block;
  void Add(const Outcome& o) {
    const bool ok = o.Ok();
    largest.push_back(ok ? o.stall_largest_ms : kNone);
    p99.push_back(ok ? o.stall_p99_ms : kNone);
    cpu.push_back(ok ? o.cpu : kNone);
    wall.push_back(ok ? o.wall : kNone);
    rate.push_back(ok ? o.bytes / kMiB / o.wall : kNone);
    const double growth = static_cast<double>(o.peak_after_kib - o.rss_before_kib) * 1024.0;
    rss.push_back(ok ? growth / o.bytes : kNone);
    cpu_per_mib_ms.push_back(ok ? o.cpu * 1e3 / (o.bytes / kMiB) : kNone);
    rss_per_block.push_back(ok && o.read_events > 0 ? growth / static_cast<double>(o.read_events) : kNone);
  }
};

// The figure of the log view beside the baseline's; `worst` takes the worst
// run instead of the median.
void AddRow(bench::Table& table, const std::string& figure, const std::vector<double>& mine,
            const std::vector<double>& theirs, int decimals, bool worst, const std::string& target) {
  const double a = worst ? bench::Worst(mine) : MedianOf(mine);
  const double b = worst ? bench::Worst(theirs) : MedianOf(theirs);
  const double ratio = worst ? (b > 0 ? a / b : kNone) : MedianOf(bench::Ratios(mine, theirs));
  table.Row({figure, Cell(a, decimals), Cell(b, decimals), Cell(ratio, 3), target});
}

// Where a variant's server runs.
enum class Server { kWindow, kConsole, kBare };

struct Variant {
  std::string name;
  std::string label;
  Flood flood;
  Server server;
  LogKind kind;  // the window's log
  bool on_x;     // the window on the benchmark's Xvfb (else offscreen)
  Series series;
  std::vector<double> cpu_per_frame_us;  // per run, NaN when it did not run or failed
};

std::string Describe(const Outcome& o) {
  std::string text = bench::Fixed(o.bytes / kMiB, 2) + " MiB in " + bench::Fixed(o.wall, 3) + " s, CPU " +
                     bench::Fixed(o.cpu, 3) + " s, " + std::to_string(o.read_events) + " read events (largest block " +
                     std::to_string(o.largest_block) + " bytes)";
  if (o.frames > 0) {
    text += ", " + std::to_string(o.frames) + " frames, " + bench::Fixed(o.cpu / static_cast<double>(o.frames) * 1e6, 2) +
            " us CPU per frame";
  }
  if (o.stall_samples > 0) {
    text += "; stall largest " + bench::Fixed(o.stall_largest_ms, 1) + " ms, p99 " + bench::Fixed(o.stall_p99_ms, 1) +
            " ms (" + std::to_string(o.stall_samples) + " timer firings)";
  }
  if (o.peak_after_kib > 0) {
    text += "; peak RSS +" + std::to_string(o.peak_after_kib - o.rss_before_kib) + " KiB" +
            (o.peak_reset ? "" : " (peak not reset)");
  }
  return text + "; sender's worst lateness " + bench::Fixed(o.sender_lag_ms, 1) + " ms; checked";
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options = bench::ParseOptions(
      argc, argv,
      "frames, frames-plain, bulk, bulk-plain, frames100, frames100-console, frames100-bare, bulk64, bulk64-bare, "
      "tiny, tiny-bare",
      {"display", "pin"});
  const int repeat = options.repeat > 0 ? options.repeat : (options.small ? 1 : 3);
  platform::RaiseDescriptorLimit();  // (e) holds 2,000 connections, and its client process as many
  Flood frames;
  frames.clients = options.small ? 20 : 200;
  frames.frames = options.small ? 250 : 2500;
  Flood bulk;
  bulk.bulk = options.small ? std::size_t{1} << 20 : std::size_t{10} << 20;
  Flood hundred;
  hundred.clients = 100;
  hundred.frames = options.small ? 125 : 1250;
  Flood bulk64;
  bulk64.bulk = options.small ? std::size_t{2} << 20 : std::size_t{64} << 20;
  Flood tiny;
  tiny.clients = options.small ? 100 : 2000;
  tiny.frames = options.small ? 10 : 300;
  tiny.frame_size = 1;
  tiny.period = 100ms;

  std::vector<Variant> variants = {
      {"frames", "(a) frames, log view", frames, Server::kWindow, LogKind::kLogView, false, {}, {}},
      {"frames-plain", "(a) frames, QPlainTextEdit", frames, Server::kWindow, LogKind::kPlainText, false, {}, {}},
      {"bulk", "(b) bulk, log view", bulk, Server::kWindow, LogKind::kLogView, false, {}, {}},
      {"bulk-plain", "(b) bulk, QPlainTextEdit", bulk, Server::kWindow, LogKind::kPlainText, false, {}, {}},
      {"frames100", "(c) window", hundred, Server::kWindow, LogKind::kLogView, true, {}, {}},
      {"frames100-console", "(c) console on its poll loop", hundred, Server::kConsole, LogKind::kLogView, false, {}, {}},
      {"frames100-bare", "(c) bare poll loop + copy", hundred, Server::kBare, LogKind::kLogView, false, {}, {}},
      {"bulk64", "(d) bulk, window", bulk64, Server::kWindow, LogKind::kLogView, true, {}, {}},
      {"bulk64-bare", "(d) bulk, bare poll loop + copy", bulk64, Server::kBare, LogKind::kLogView, false, {}, {}},
      {"tiny", "(e) one-byte blocks, window", tiny, Server::kWindow, LogKind::kLogView, true, {}, {}},
      {"tiny-bare", "(e) one-byte blocks, bare poll loop + copy", tiny, Server::kBare, LogKind::kLogView, false, {},
       {}},
  };
  const auto find = [&](std::string_view name) -> const Variant& {
    return *std::find_if(variants.begin(), variants.end(), [&](const Variant& v) { return v.name == name; });
  };
  // --pin=SERVER:OTHERS: the server of each variant on CPU SERVER, the rest
  // (clients, X server, this parent) on CPU OTHERS.
  const std::string pin = options.Value("pin").value_or("");
  int server_cpu = -1;
  if (!pin.empty() && std::sscanf(pin.c_str(), "%d:%d", &server_cpu, &others_cpu) != 2) {
    std::cerr << "--pin takes SERVER:OTHERS, two CPU numbers\n";
    return 2;
  }
  if (options.child) {
    if (!PinTo(server_cpu)) return 2;
    const auto v = std::find_if(variants.begin(), variants.end(),
                                [&](const Variant& candidate) { return candidate.name == *options.child; });
    if (v == variants.end()) return 2;
    switch (v->server) {
      case Server::kConsole:
        return bench::ReportToParent(RunConsole(v->flood));
      case Server::kBare:
        return bench::ReportToParent(RunBare(v->flood));
      case Server::kWindow:
        break;
    }
    return bench::ReportToParent(RunWindow(v->flood, v->kind, v->on_x ? options.Value("display").value_or("") : ""));
  }

  std::cout << "The window under a flood: TForm1 on Qt's loop, clients in a process of their own.\n"
            << "  (a) frames: " << frames.clients << " clients, a " << kFrameSize << "-byte frame each every "
            << kFramePeriod.count() << " ms for " << bench::Fixed(frames.frames * 0.004, 1) << " s ("
            << bench::Fixed(static_cast<double>(frames.Total()) / kMiB, 1) << " MiB), offscreen\n"
            << "  (b) bulk: one client, " << bench::Fixed(static_cast<double>(bulk.Total()) / kMiB, 1)
            << " MiB of pseudo-random bytes, offscreen\n"
            << "  (a) and (b) each with the log view and with a QPlainTextEdit log (the baseline). Stalls: lateness "
               "of a repeating "
            << kTimerPeriod.count() << " ms timer.\n"
            << "  (c) frames per CPU: " << hundred.clients << " clients, a " << kFrameSize << "-byte frame each every "
            << kFramePeriod.count() << " ms for " << bench::Fixed(hundred.frames * 0.004, 1)
            << " s: the window on an Xvfb of its own, the console on its headless loop logging into the log store "
               "(no Qt), and a bare poll loop that copies every byte into kept 1 MiB chunks (the baseline)\n"
            << "  (d) bulk into the window as shown: one client, "
            << bench::Fixed(static_cast<double>(bulk64.Total()) / kMiB, 1)
            << " MiB of pseudo-random bytes, to the window on an Xvfb of its own and to the same bare loop + copy "
               "(the baseline)\n"
            << "  (e) one-byte blocks: " << tiny.clients << " clients, 1 byte each every "
            << std::chrono::duration_cast<std::chrono::milliseconds>(tiny.period).count() << " ms for "
            << bench::Fixed(tiny.frames * 0.1, 1)
            << " s, to the window on an Xvfb and to the bare loop + copy, which keeps each block's byte and its "
               "8-byte place (the baseline)\n"
            << repeat << " run(s), each variant a process of its own.\n";
  // Qt wants a private runtime directory; a fresh one keeps it quiet.
  char runtime[] = "/tmp/bench-window-flood-XXXXXX";
  const bool own_runtime = std::getenv("XDG_RUNTIME_DIR") == nullptr && ::mkdtemp(runtime) != nullptr;
  if (own_runtime) ::setenv("XDG_RUNTIME_DIR", runtime, 1);

  // The X server of (c): the window as the program shows it. Without Xvfb,
  // offscreen.
  if (!PinTo(others_cpu)) {
    std::cerr << "cannot pin to CPU " << others_cpu << "\n";
    return 2;
  }
  std::unique_ptr<bench::Xvfb> xvfb;
  if (std::any_of(variants.begin(), variants.end(), [&](const Variant& v) { return v.on_x && options.Runs(v.name); })) {
    if (const auto program = bench::FindProgram("Xvfb")) xvfb = std::make_unique<bench::Xvfb>(*program);
    if (!xvfb || xvfb->Display().empty()) {
      std::cout << "(c), (d), (e): Xvfb is not installed or did not start (Debian package xvfb): the window runs "
                 "offscreen.\n";
    }
  }
  const std::string display = xvfb ? xvfb->Display() : std::string();

  bool failed = false;
  for (int run = 1; run <= repeat; ++run) {
    std::cout << "run " << run << (run % 2 == 0 ? " (variants in reverse order)" : "") << ":\n";
    // Every second run takes the variants in reverse order, so that a
    // window and its baseline come first equally often.
    std::vector<Variant*> order;
    for (Variant& v : variants) order.push_back(&v);
    if (run % 2 == 0) std::reverse(order.begin(), order.end());
    for (Variant* each : order) {
      Variant& v = *each;
      if (!options.Runs(v.name)) {
        v.series.Add(Outcome());
        v.cpu_per_frame_us.push_back(kNone);
        continue;
      }
      std::cout << "  " << v.label << ": " << std::flush;
      std::string problem;
      Outcome o;
      if (const auto reported = bench::RunVariantProcess<Outcome>(
              v.name, options.small, Clock::now() + kRunLimit + 3 * kSetupLimit, problem, {"--display=" + display, "--pin=" + pin})) {
        o = *reported;
      } else {
        o.Fail("the variant's process: " + problem);
      }
      v.series.Add(o);
      const bool ok = o.Ok();
      const long expected_frames = static_cast<long>(v.flood.clients) * v.flood.frames;
      if (ok && v.flood.frames > 0 && o.frames != expected_frames) {
        std::cout << "FAILED: " << o.frames << " of " << expected_frames << " frames received\n";
        failed = true;
        v.cpu_per_frame_us.push_back(kNone);
        continue;
      }
      v.cpu_per_frame_us.push_back(ok && o.frames > 0 ? o.cpu / static_cast<double>(o.frames) * 1e6 : kNone);
      if (!ok) {
        std::cout << "FAILED: " << (o.Failed() ? o.problem : "did not finish") << "\n";
        failed = true;
        continue;
      }
      std::cout << Describe(o) << "\n";
    }
  }

  bench::Table table({"figure", "log view", "QPlainTextEdit log (same run)", "ratio", "target"});
  for (std::size_t i = 0; i + 1 < 4; i += 2) {
    const Series& mine = variants[i].series;
    const Series& theirs = variants[i + 1].series;
    const bool is_bulk = variants[i].flood.frames == 0;
    const std::string flood = is_bulk ? "(b) " : "(a) ";
    AddRow(table, flood + "largest stall, ms (worst run)", mine.largest, theirs.largest, 1, true, "<= 50");
    AddRow(table, flood + "99th-percentile stall, ms", mine.p99, theirs.p99, 1, false, "-");
    AddRow(table, flood + "CPU time, s", mine.cpu, theirs.cpu, 3, false, "-");
    AddRow(table, flood + "wall time until all logged, s", mine.wall, theirs.wall, 3, false, "-");
    AddRow(table, flood + "logged MiB/s", mine.rate, theirs.rate, 2, false, is_bulk ? ">= 20, ratio >= 15" : "-");
    AddRow(table, flood + "peak RSS growth per received byte", mine.rss, theirs.rss, 2, false,
           is_bulk ? "<= 3" : "-");
  }
  if (own_runtime) ::rmdir(runtime);

  if (std::any_of(variants.begin(), variants.begin() + 4, [&](const Variant& v) { return options.Runs(v.name); })) {
    std::cout << "\nMedians over the runs (the largest stall: the worst run); ratio: log view / baseline, "
                 "the median of the per-run ratios.\n"
              << table.Render();
  }

  const auto any_runs = [&](std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) { return options.Runs(name); });
  };
  if (any_runs({"frames100", "frames100-console", "frames100-bare"})) {
    const std::vector<double>& bare = find("frames100-bare").cpu_per_frame_us;
    bench::Table frames_table({"figure", "value", "bare poll loop + copy (same run)", "ratio (range)"});
    for (const std::string_view name : {"frames100", "frames100-console"}) {
      const Variant& v = find(name);
      const std::vector<double>& mine = v.cpu_per_frame_us;
      frames_table.Row({v.label + ": CPU per frame, us", Cell(MedianOf(mine), 2), Cell(MedianOf(bare), 2),
                        bench::RatioSummary(bench::Ratios(mine, bare))});
    }
    std::cout << "\n(c) CPU per frame received, microseconds: medians over the runs; ratio: the median of the "
                 "per-run ratios, the lowest and highest in brackets.\n"
              << frames_table.Render();
  }

  // (d) and (e): the window as shown against the bare loop + copy.
  bench::Table window_table({"figure", "window", "bare poll loop + copy (same run)", "ratio (range)"});
  const auto add = [&](const std::string& figure, const std::vector<double>& mine, const std::vector<double>& theirs,
                       int decimals) {
    window_table.Row({figure, Cell(MedianOf(mine), decimals), Cell(MedianOf(theirs), decimals),
                      bench::RatioSummary(bench::Ratios(mine, theirs))});
  };
  if (any_runs({"bulk64", "bulk64-bare"})) {
    const Series& mine = find("bulk64").series;
    const Series& theirs = find("bulk64-bare").series;
    add("(d) CPU per MiB, ms", mine.cpu_per_mib_ms, theirs.cpu_per_mib_ms, 2);
    add("(d) MiB/s", mine.rate, theirs.rate, 1);
    add("(d) peak RSS growth per received byte", mine.rss, theirs.rss, 2);
  }
  if (any_runs({"tiny", "tiny-bare"})) {
    const Variant& window = find("tiny");
    const Variant& bare = find("tiny-bare");
    add("(e) peak RSS growth per one-byte block, bytes", window.series.rss_per_block, bare.series.rss_per_block, 1);
    add("(e) CPU per block, us", window.cpu_per_frame_us, bare.cpu_per_frame_us, 2);
  }
  if (!window_table.Empty()) {
    std::cout << "\n(d), (e) the window on X against a bare loop that keeps every byte: medians over the runs; "
                 "ratio: the median of the per-run ratios, the lowest and highest in brackets.\n"
              << window_table.Render();
  }
  return failed ? 1 : 0;
}
