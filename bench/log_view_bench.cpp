// Appends a flood of random bytes to the log view and, in the same run, to a
// QPlainTextEdit with undo off, the way a log built on a text widget would
// take it: each block as one entry (control bytes as pictures, line breaks
// as breaks) and then its hex line. Prints CPU and wall time, throughput,
// RSS growth per received byte and the longest single step, with ratios.
//
//   bench_log_view [--scale=small|full] [--only=widget|plain] [--mib=N] [--block=BYTES]
//
// --scale=small logs 1 MiB instead of 10, only to keep the program working.
// Each side runs in a process of its own, so that neither sees the other's
// memory; --only runs one side and prints its figures alone.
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
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "bench/plain_log.h"
#include "console/hex_line.h"
#include "shell/log_view/log_widget.h"

namespace {

struct Sizes {
  std::size_t mib = 10;
  std::size_t block = 4096;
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

Result Run(const Sizes& opt, std::string_view side, int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSize(8);

  log_view::LogWidget widget;
  QPlainTextEdit plain;
  QWidget* shown = nullptr;
  if (side == "widget") {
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

  bench::PeakRss peak;
  peak.Start();
  const double cpu0 = CpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  double longest = 0;
  for (std::size_t n = 0; n < blocks; ++n) {
    const auto step0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < block.size(); i += 8) {
      const std::uint64_t r = rng();
      std::memcpy(block.data() + i, &r, std::min<std::size_t>(8, block.size() - i));
    }
    if (side == "widget") {
      widget.Add(block);
      widget.AddHexLine(block);
    } else {
      plain.appendPlainText(bench::LogDisplayText(block));
      plain.appendPlainText(QString::fromLatin1(console::HexLine(block)));
    }
    QApplication::processEvents();
    longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - step0).count());
  }
  // Run the event loop until everything is laid out and on screen; each
  // pass is a step too.
  for (bool more = true; more;) {
    const auto step0 = std::chrono::steady_clock::now();
    if (side == "widget") {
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
  r.peak_growth = peak.GrowthKiB() * 1024;
  r.end_growth = static_cast<double>(StatusKiB("VmRSS") - peak.BeforeKiB()) * 1024;
  r.longest_step = longest;
  r.bytes = static_cast<double>(blocks * opt.block);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options = bench::ParseOptions(argc, argv, "widget, plain", {"mib", "block"});
  Sizes opt;
  opt.mib = options.small ? 1 : 10;
  if (const auto mib = options.Value("mib")) opt.mib = std::strtoul(mib->c_str(), nullptr, 10);
  if (const auto block = options.Value("block")) opt.block = std::strtoul(block->c_str(), nullptr, 10);
  if (opt.mib == 0 || opt.block == 0) {
    std::fprintf(stderr,
                 "usage: bench_log_view [--scale=small|full] [--only=widget|plain] [--mib=N] [--block=BYTES]\n");
    return 2;
  }
  if (options.child) return bench::ReportToParent(Run(opt, *options.child, argc, argv));

  Result widget;
  Result plain;
  for (const auto& [side, result] : {std::pair<const char*, Result*>{"widget", &widget}, {"plain", &plain}}) {
    if (!options.Runs(side)) continue;
    std::string problem;
    const auto r = bench::RunVariantProcess<Result>(
        side, options.small, bench::Clock::now() + std::chrono::minutes(10), problem,
        {"--mib=" + std::to_string(opt.mib), "--block=" + std::to_string(opt.block)});
    if (!r) {
      std::fprintf(stderr, "bench_log_view: the %s run failed: %s\n", side, problem.c_str());
      return 1;
    }
    *result = *r;
    std::printf("%s: CPU %.3f s, wall %.3f s, peak RSS growth %.1f MB, at end %.1f MB, longest step %.1f ms\n", side,
                r->cpu, r->wall, r->peak_growth / 1e6, r->end_growth / 1e6, r->longest_step * 1e3);
  }
  if (!options.Runs("widget") || !options.Runs("plain")) return 0;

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
