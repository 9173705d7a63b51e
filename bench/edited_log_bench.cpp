// A log the operator has annotated, then a stream of frames: what each
// received block costs once N entries have been typed into.
//
// In the program's window (TForm1, offscreen), with a memory budget set on
// its log as the program sets one, so that every block goes through the
// budget's check: the log is filled with 20,000 small received blocks; one
// character is typed into each of the first N of them with key presses (as
// the operator types: Down twice to the next block, then the key); then 50
// clients in a process of their own send a 62-byte frame every 4 ms for
// 1.6 s. Variants: N = 0, 1,000, 5,000, 20,000, and 20,000 followed by
// Select All + Delete (the log emptied by editing, not by Clear).
//
// Figures, each run against N = 0 of the same run: the window process's CPU
// time per received block; and per variant its resident size after the
// stream, what the log's store reports (MemoryBytes, IndexBytes), what its
// budget counts (HeldBytes), and the CPU time of a typed key with its
// repaint.
//
//   bench_edited_log [--scale=small|full] [--repeat=N] [--only=NAME,...]
//
// Every variant runs in a process of its own, so that its memory is its own.
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "bench/bench_support.h"
#include "bench/window_rig.h"
#include "console/log_budget.h"
#include "shell/log_view/log_widget.h"
#include "shell/tcp.h"

namespace {

using bench::Clock;
using namespace std::chrono_literals;

constexpr std::size_t kFrameSize = 62;
constexpr auto kFramePeriod = 4ms;
constexpr auto kLimit = 120s;
// Far above what any variant holds, so that the check runs and never refuses.
constexpr std::uint64_t kBudget = std::uint64_t{2} << 30;
constexpr std::uint64_t kMargin = std::uint64_t{16} << 20;

struct Scale {
  std::size_t blocks = 20000;  // received before the typing
  std::size_t block_size = 16;
  int clients = 50;
  int frames = 400;  // per client
};

struct Variant {
  const char* name;
  std::size_t edited;  // of Scale::blocks, scaled down with it
  bool erase;
};

constexpr Variant kVariants[] = {{"none", 0, false},
                                 {"edited-1000", 1000, false},
                                 {"edited-5000", 5000, false},
                                 {"edited-20000", 20000, false},
                                 {"edited-20000-erased", 20000, true}};

Scale ScaleOf(bool small) {
  return small ? Scale{200, 16, 5, 40} : Scale{};
}

std::size_t EditedOf(const Variant& v, const Scale& s) { return v.edited * s.blocks / 20000; }

double ThreadCpu() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What a variant's process reports; plain data over a pipe.
struct Outcome {
  double cpu_per_block_us = 0;
  long blocks = 0;
  long rss_kib = 0;
  double memory_bytes = 0;  // LogStore::MemoryBytes
  double index_bytes = 0;   // LogStore::IndexBytes
  double held_bytes = 0;    // what the budget counts
  double key_median_us = 0;
  double key_p90_us = 0;
  long keys = 0;
  char problem[200] = {};
  void Fail(const std::string& text) {
    if (problem[0] == '\0') std::snprintf(problem, sizeof problem, "%s", text.c_str());
  }
};
static_assert(std::is_trivially_copyable_v<Outcome>);

// ------------------------------------------------------------------ clients

// Told a port, connects every client and answers with how many did; told to
// go, sends the frames on schedule and answers with its errors.
[[noreturn]] void ClientMain(const Scale& scale, int commands, int replies) {
  const auto far = Clock::now() + 10 * kLimit;
  int port = 0;
  if (!bench::ReadAll(commands, &port, sizeof port, far)) ::_exit(0);
  const sockaddr_in address = testing_support::LoopbackAddress(port);
  std::vector<int> fds;
  for (int c = 0; c < scale.clients; ++c) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) break;
    fds.push_back(fd);
  }
  int connected = static_cast<int>(fds.size());
  bench::WriteAll(replies, &connected, sizeof connected);
  char go = 0;
  if (!bench::ReadAll(commands, &go, 1, far)) ::_exit(0);
  const std::string frame = bench::RandomBytes(kFrameSize, 7);
  int errors = 0;
  const auto start = Clock::now();
  for (int seq = 0; seq < scale.frames; ++seq) {
    std::this_thread::sleep_until(start + seq * kFramePeriod);
    // Blocking sends: a frame the window has no room for waits its turn.
    for (const int fd : fds) {
      if (!bench::WriteAll(fd, frame.data(), frame.size())) ++errors;
    }
  }
  bench::WriteAll(replies, &errors, sizeof errors);
  bench::ReadAll(commands, &go, 1, far);  // until the window is done
  for (const int fd : fds) ::close(fd);
  ::_exit(0);
}

// ---------------------------------------------------------------- the window

bool RunUntil(const std::function<bool()>& done, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  QTimer heartbeat;  // wakes the loop now and then to look
  heartbeat.start(2);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[rank];
}

Outcome RunVariant(const Variant& variant, const Scale& scale) {
  Outcome out;
  bench::ForkedProcess clients([&scale](int commands, int replies) { ClientMain(scale, commands, replies); });
  if (!clients.Started()) {
    out.Fail("cannot start the client process");
    return out;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  bench::WindowRig rig("bench_edited_log", "Bench_edited_log");
  shell::TForm1& form = rig.form;
  log_view::LogWidget& log = *form.Memo3;
  log.SetMemoryBudget(console::LogBudget(kBudget, kMargin));  // as main() sets the planned one
  form.show();
  RunUntil([] { return false; }, 100ms);

  // The log to annotate: small received blocks of printable bytes, each
  // one row of text and one of hex.
  const std::string bytes = "received-block-0123456789abcdef";
  for (std::size_t i = 0; i < scale.blocks; ++i) {
    const std::size_t size = scale.block_size;
    std::memcpy(log.BlockRoom(size), bytes.data() + i % 8, size);
    log.AddBlock(size);
  }
  RunUntil([&] { return !log.Pending(); }, kLimit);

  // One character typed into each of the first N blocks' text.
  const std::size_t edited = EditedOf(variant, scale);
  std::vector<double> key_us;
  key_us.reserve(edited);
  log.setFocus();
  QTest::keyClick(&log, Qt::Key_Home, Qt::ControlModifier);
  QApplication::processEvents();
  for (std::size_t i = 0; i < edited; ++i) {
    if (i > 0) {
      QTest::keyClick(&log, Qt::Key_Down);
      QTest::keyClick(&log, Qt::Key_Down);
      QApplication::processEvents();
    }
    const double before = ThreadCpu();
    QTest::keyClick(&log, Qt::Key_X);
    QApplication::processEvents();
    key_us.push_back((ThreadCpu() - before) * 1e6);
  }
  std::size_t typed = 0;
  for (std::size_t i = 0; i < log.store().size(); ++i) typed += log.store().kind(i) == log_view::LogStore::Kind::kTyped;
  if (typed != edited) out.Fail(std::to_string(typed) + " entries typed into, not " + std::to_string(edited));
  if (variant.erase) {
    QTest::keyClick(&log, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&log, Qt::Key_Delete);
    QApplication::processEvents();
    if (log.store().size() > 1 || log.store().TextSize(0) != 0) out.Fail("Select All + Delete left text");
  }
  out.keys = static_cast<long>(key_us.size());
  out.key_median_us = Percentile(key_us, 0.5);
  out.key_p90_us = Percentile(key_us, 0.9);

  // The stream, counted by the blocks it adds to the log.
  const std::size_t total = static_cast<std::size_t>(scale.clients) * static_cast<std::size_t>(scale.frames) * kFrameSize;
  std::size_t received = 0;
  long blocks = 0;
  const bench::ReadTracker tracker(form.ServerSocket, [&](std::uint32_t, const auto& read) {
    const std::size_t mark = log.store().size();
    read();
    if (log.store().size() == mark + 2) {
      received += log.store().TextSize(mark);
      ++blocks;
    }
  });
  const int port = bench::FreePort();
  form.Edit1->setText(QString::number(port));
  form.BitBtn7->click();  // Open
  bench::WriteAll(clients.Commands(), &port, sizeof port);
  int connected = 0;
  if (!bench::ReadAll(clients.Replies(), &connected, sizeof connected, Clock::now() + 30s) ||
      connected != scale.clients ||
      !RunUntil([&] { return form.ServerSocket.Socket()->ActiveConnections() == scale.clients; }, 30s)) {
    out.Fail("the clients did not connect");
    return out;
  }
  RunUntil([] { return false; }, 200ms);  // the connect lines reach the screen

  const double cpu_start = bench::CpuSeconds();
  bench::WriteAll(clients.Commands(), "g", 1);
  const bool done = RunUntil([&] { return received >= total && !log.Pending(); }, kLimit);
  log.viewport()->repaint();
  const double cpu = bench::CpuSeconds() - cpu_start;
  int errors = 0;
  if (!bench::ReadAll(clients.Replies(), &errors, sizeof errors, Clock::now() + 30s) || errors != 0) {
    out.Fail("the clients failed to send");
  }
  if (!done) out.Fail("logged " + std::to_string(received) + " of " + std::to_string(total) + " bytes");
  if (!rig.errors.shown.empty()) out.Fail("an error report: " + rig.errors.shown.front().text);
  out.blocks = blocks;
  out.cpu_per_block_us = blocks > 0 ? cpu / static_cast<double>(blocks) * 1e6 : 0;
  out.rss_kib = bench::VmRssKiB();
  out.memory_bytes = static_cast<double>(log.store().MemoryBytes());
  out.index_bytes = static_cast<double>(log.store().IndexBytes());
  out.held_bytes = static_cast<double>(log.HeldBytes());
  return out;
}

std::string Mb(double bytes) { return bench::Cell(bytes / 1e6, 1); }

}  // namespace

int main(int argc, char** argv) {
  std::string names;
  for (const Variant& v : kVariants) names += std::string(names.empty() ? "" : "|") + v.name;
  const bench::Options options = bench::ParseOptions(argc, argv, names);
  const Scale scale = ScaleOf(options.small);
  if (options.child) {
    for (const Variant& v : kVariants) {
      if (*options.child == v.name) return bench::ReportToParent(RunVariant(v, scale));
    }
    return 2;
  }
  const int repeat = options.repeat > 0 ? options.repeat : (options.small ? 1 : 3);
  std::cout << "bench_edited_log: " << scale.blocks << " received blocks of " << scale.block_size
            << " bytes; one character typed into N of them (keys, repaint after each); then " << scale.clients
            << " clients send a " << kFrameSize << "-byte frame every " << kFramePeriod.count() << " ms, "
            << scale.frames << " each, with a log budget set. Offscreen, " << repeat
            << " run(s), each variant a process of its own.\n";

  // Qt wants a private runtime directory; a fresh one keeps it quiet.
  char runtime[] = "/tmp/bench-edited-log-XXXXXX";
  const bool own_runtime = std::getenv("XDG_RUNTIME_DIR") == nullptr && ::mkdtemp(runtime) != nullptr;
  if (own_runtime) ::setenv("XDG_RUNTIME_DIR", runtime, 1);

  constexpr std::size_t kCount = std::size(kVariants);
  std::vector<Outcome> results[kCount];
  bool failed = false;
  for (int run = 1; run <= repeat; ++run) {
    std::cout << "run " << run << (run % 2 == 0 ? " (variants in reverse order)" : "") << ":\n";
    for (std::size_t k = 0; k < kCount; ++k) {
      const std::size_t i = run % 2 == 0 ? kCount - 1 - k : k;
      const Variant& v = kVariants[i];
      if (!options.Runs(v.name)) {
        Outcome none;
        none.Fail("not run");
        results[i].push_back(none);
        continue;
      }
      std::string problem;
      Outcome o;
      if (const auto reported = bench::RunVariantProcess<Outcome>(v.name, options.small, Clock::now() + 4 * kLimit, problem)) {
        o = *reported;
      } else {
        o.Fail("the variant's process: " + problem);
      }
      std::cout << "  " << v.name << ": ";
      if (o.problem[0] != '\0') {
        std::cout << "FAILED: " << o.problem << "\n";
        failed = true;
      } else {
        std::cout << o.blocks << " blocks, " << bench::Fixed(o.cpu_per_block_us, 2) << " us CPU per block, RSS "
                  << Mb(static_cast<double>(o.rss_kib) * 1024) << " MB, held " << Mb(o.held_bytes) << " MB\n";
      }
      results[i].push_back(o);
    }
  }

  auto series = [&](std::size_t i, auto field) {
    std::vector<double> values;
    for (const Outcome& o : results[i]) values.push_back(o.problem[0] == '\0' ? field(o) : bench::kNone);
    return values;
  };
  const std::vector<double> base_cpu = series(0, [](const Outcome& o) { return o.cpu_per_block_us; });
  bench::Table table({"variant", "edited", "CPU per block, us", "vs none, same run (range)", "RSS, MB",
                      "MemoryBytes, MB", "IndexBytes, MB", "HeldBytes, MB", "typed key CPU, us (p90)"});
  for (std::size_t i = 0; i < kCount; ++i) {
    const Variant& v = kVariants[i];
    if (!options.Runs(v.name)) continue;
    const std::vector<double> cpu = series(i, [](const Outcome& o) { return o.cpu_per_block_us; });
    const double median_p90 = bench::MedianOf(series(i, [](const Outcome& o) { return o.key_p90_us; }));
    table.Row({v.name, std::to_string(EditedOf(v, scale)) + (v.erase ? " then erased" : ""),
               bench::Cell(bench::MedianOf(cpu), 2), bench::RatioSummary(bench::Ratios(cpu, base_cpu)),
               bench::Cell(bench::MedianOf(series(i, [](const Outcome& o) { return static_cast<double>(o.rss_kib) * 1024.0; })) / 1e6, 1),
               Mb(bench::MedianOf(series(i, [](const Outcome& o) { return o.memory_bytes; }))),
               Mb(bench::MedianOf(series(i, [](const Outcome& o) { return o.index_bytes; }))),
               Mb(bench::MedianOf(series(i, [](const Outcome& o) { return o.held_bytes; }))),
               EditedOf(v, scale) == 0
                   ? std::string("-")
                   : bench::Cell(bench::MedianOf(series(i, [](const Outcome& o) { return o.key_median_us; })), 1) +
                         " (" + bench::Cell(median_p90, 1) + ")"});
  }
  if (own_runtime) ::rmdir(runtime);
  std::cout << "\nMedians over the runs; the ratio is the median of the per-run ratios against none, the lowest and "
               "highest in brackets. Figures after the stream.\n"
            << table.Render();
  return failed ? 1 : 0;
}
