// Appends a flood of random bytes to the log view and, in the same run, to a
// QPlainTextEdit with undo off, the way a log built on a text widget would
// take it: each block as one entry (control bytes as pictures, line breaks
// as breaks) and then its hex line. Prints CPU and wall time, throughput,
// RSS growth per received byte and the longest single step, with ratios.
//
//   bench_log_view [--scale=small|full] [--mib=N] [--block=BYTES]
//
// --scale=small logs 1 MiB instead of 10, only to keep the program working.
// Each side runs in a child process of its own (the program runs itself with
// --only=widget / --only=plain), so that neither sees the other's memory.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QFont>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "console/hex_line.h"
#include "shell/log_view/log_store.h"
#include "shell/log_view/log_widget.h"
#include "shell/log_view/shown_chars.h"

namespace {

struct Options {
  std::size_t mib = 10;
  std::size_t block = 4096;
  std::string only;
};

struct Result {
  double cpu = 0;
  double wall = 0;
  double peak_growth = 0;  // bytes
  double end_growth = 0;   // bytes
  double longest_step = 0; // seconds
  double bytes = 0;
};

using bench::CpuSeconds;
using bench::StatusKiB;

// What a text-widget log would show for a block: one character per byte,
// line breaks as breaks.
QString AsText(std::string_view bytes) {
  QString out;
  out.reserve(static_cast<qsizetype>(bytes.size()));
  log_view::ForEachLine(bytes, [&](std::size_t b, std::size_t e) {
    if (b != 0) out += u'\n';
    for (std::size_t i = b; i < e; ++i)
      out += QChar(static_cast<char16_t>(log_view::CopiedChar(static_cast<unsigned char>(bytes[i]))));
  });
  return out;
}

Result Run(const Options& opt, int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSize(8);

  log_view::LogWidget widget;
  QPlainTextEdit plain;
  QWidget* shown = nullptr;
  if (opt.only == "widget") {
    widget.setFont(font);
    widget.SetBackgroundColor(QColor(192, 220, 192));
    shown = &widget;
  } else {
    plain.setFont(font);
    plain.setUndoRedoEnabled(false);
    plain.setLineWrapMode(QPlainTextEdit::WidgetWidth);
    plain.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    plain.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    shown = &plain;
  }
  shown->resize(457, 345);
  shown->show();
  QApplication::processEvents();

  std::mt19937_64 rng(20240601);
  std::string block(opt.block, '\0');
  const std::size_t blocks = opt.mib * 1024 * 1024 / opt.block;

  bench::ResetPeakRss();
  const long rss_before = StatusKiB("VmRSS");
  const double cpu0 = CpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  double longest = 0;
  for (std::size_t n = 0; n < blocks; ++n) {
    const auto step0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < block.size(); i += 8) {
      const std::uint64_t r = rng();
      std::memcpy(block.data() + i, &r, std::min<std::size_t>(8, block.size() - i));
    }
    if (opt.only == "widget") {
      widget.Add(block);
      widget.AddHexLine(block);
    } else {
      plain.appendPlainText(AsText(block));
      plain.appendPlainText(QString::fromLatin1(console::HexLine(block)));
    }
    QApplication::processEvents();
    longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - step0).count());
  }
  // Run the event loop until everything is laid out and on screen; each
  // pass is a step too.
  for (bool more = true; more;) {
    const auto step0 = std::chrono::steady_clock::now();
    if (opt.only == "widget") {
      QApplication::processEvents();
      more = widget.Pending();
      if (!more) widget.viewport()->repaint();
    } else {
      plain.verticalScrollBar()->setValue(plain.verticalScrollBar()->maximum());
      plain.viewport()->repaint();
      QApplication::processEvents();
      more = false;
    }
    longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - step0).count());
    if (more) usleep(500);  // waiting for the next frame is not a stall
  }

  Result r;
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  r.cpu = CpuSeconds() - cpu0;
  r.peak_growth = static_cast<double>(StatusKiB("VmHWM") - rss_before) * 1024;
  r.end_growth = static_cast<double>(StatusKiB("VmRSS") - rss_before) * 1024;
  r.longest_step = longest;
  r.bytes = static_cast<double>(blocks * opt.block);
  return r;
}

bool RunChild(const Options& opt, const char* side, Result& out) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  bench::SpawnOptions how;
  how.stdout_fd = fds[1];
  const pid_t pid = bench::Spawn("/proc/self/exe",
                                 {"--mib=" + std::to_string(opt.mib), "--block=" + std::to_string(opt.block),
                                  std::string("--only=") + side},
                                 how);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return false;
  }
  std::string text;
  char buf[4096];
  ssize_t got;
  while ((got = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::istringstream in(text);
  std::string tag;
  in >> tag >> out.cpu >> out.wall >> out.peak_growth >> out.end_growth >> out.longest_step >> out.bytes;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && tag == "RESULT";
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  bool usage = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--scale=small") {
      opt.mib = 1;
    } else if (arg == "--scale=full") {
      opt.mib = 10;
    } else if (arg.rfind("--mib=", 0) == 0) {
      opt.mib = std::strtoul(arg.c_str() + 6, nullptr, 10);
    } else if (arg.rfind("--block=", 0) == 0) {
      opt.block = std::strtoul(arg.c_str() + 8, nullptr, 10);
    } else if (arg.rfind("--only=", 0) == 0) {
      opt.only = arg.substr(7);
    } else if (arg.rfind("--repeat=", 0) != 0) {  // one run only; --repeat is for the others
      usage = true;
    }
  }
  if (usage || opt.mib == 0 || opt.block == 0) {
    std::fprintf(stderr, "usage: bench_log_view [--scale=small|full] [--mib=N] [--block=BYTES]\n");
    return 2;
  }
  if (!opt.only.empty()) {
    const Result r = Run(opt, argc, argv);
    std::printf("RESULT %.6f %.6f %.0f %.0f %.6f %.0f\n", r.cpu, r.wall, r.peak_growth, r.end_growth, r.longest_step,
                r.bytes);
    return 0;
  }

  Result widget;
  Result plain;
  if (!RunChild(opt, "widget", widget) || !RunChild(opt, "plain", plain)) {
    std::fprintf(stderr, "bench_log_view: a measuring run failed\n");
    return 1;
  }
  const double mib = widget.bytes / (1024.0 * 1024.0);
  std::printf("bench_log_view: %.0f MiB of random bytes in %zu-byte blocks, each logged as text + hex line, "
              "457x345 view, offscreen\n\n",
              mib, opt.block);
  std::printf("%-38s %14s %16s %12s\n", "", "LogWidget", "QPlainTextEdit", "ratio");
  auto row = [](const char* name, double w, double p, double ratio, const char* how) {
    std::printf("%-38s %14.3f %16.3f %11.1fx  %s\n", name, w, p, ratio, how);
  };
  row("CPU time (s)", widget.cpu, plain.cpu, plain.cpu / widget.cpu, "baseline / widget");
  row("wall time (s)", widget.wall, plain.wall, plain.wall / widget.wall, "baseline / widget");
  row("throughput (MiB/s)", mib / widget.wall, mib / plain.wall, plain.wall / widget.wall, "widget / baseline");
  row("peak RSS growth (bytes per byte)", widget.peak_growth / widget.bytes, plain.peak_growth / plain.bytes,
      plain.peak_growth / widget.peak_growth, "baseline / widget");
  row("RSS growth at end (bytes per byte)", widget.end_growth / widget.bytes, plain.end_growth / plain.bytes,
      plain.end_growth / widget.end_growth, "baseline / widget");
  row("longest step: append+events, or final (ms)", widget.longest_step * 1e3, plain.longest_step * 1e3,
      plain.longest_step / widget.longest_step, "baseline / widget");
  return 0;
}
