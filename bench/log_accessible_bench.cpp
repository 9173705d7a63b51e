// What serving the log to assistive technology costs, measured in one run.
//
//  1. Appending a flood of blocks (each logged as text + hex line, laid out
//     as the frames come) to a log nobody has asked about, and to one whose
//     accessible interface exists (assistive technology asked once; on Qt's
//     offscreen platform none is active, so nobody is told): the ratio shows
//     what the log's notifications cost when no one listens.
//  2. Queries on a small and a large log: the first one (which indexes the
//     log), then the mean of a character count, 100 characters of text, the
//     line and the word at an offset and the caret, against building the
//     whole text once. The query times stay flat while the log grows; the
//     whole text grows with it.
//
//   bench_log_accessible [--scale=small|full] [--repeat=N]
#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "shell/log_view/log_widget.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::vector<std::string> Blocks(std::size_t total, std::size_t block) {
  std::mt19937 rng(7);
  std::vector<std::string> out;
  for (std::size_t done = 0; done < total; done += block) {
    std::string b(block, ' ');
    for (char& c : b) c = static_cast<char>(rng() % 256);
    out.push_back(std::move(b));
  }
  return out;
}

// Seconds to append every block, laying out after every 16 of them.
double Flood(log_view::LogWidget& log, const std::vector<std::string>& blocks) {
  const Clock::time_point start = Clock::now();
  std::size_t n = 0;
  for (const std::string& b : blocks) {
    log.Add(b);
    log.AddHexLine(b);
    if (++n % 16 == 0) log.Flush();
  }
  log.Flush();
  return Seconds(start);
}

struct QueryTimes {
  double first = 0;  // seconds
  double mean = 0;   // seconds per query
  double whole = 0;  // seconds to build the whole text
  int chars = 0;
};

QueryTimes Queries(const std::vector<std::string>& blocks, int rounds) {
  log_view::LogWidget log;
  log.resize(457, 345);
  for (const std::string& b : blocks) {
    log.Add(b);
    log.AddHexLine(b);
  }
  log.Flush();
  QueryTimes t;
  Clock::time_point start = Clock::now();
  QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&log)->textInterface();
  t.chars = text->characterCount();
  t.first = Seconds(start);

  std::mt19937 rng(3);
  std::size_t sink = 0;
  start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    const int offset = static_cast<int>(rng() % static_cast<unsigned>(t.chars));
    int s = 0;
    int e = 0;
    sink += static_cast<std::size_t>(text->characterCount());
    sink += static_cast<std::size_t>(text->text(offset, offset + 100).size());
    sink += static_cast<std::size_t>(text->textAtOffset(offset, QAccessible::LineBoundary, &s, &e).size());
    sink += static_cast<std::size_t>(text->textAtOffset(offset, QAccessible::WordBoundary, &s, &e).size());
    sink += static_cast<std::size_t>(text->cursorPosition());
  }
  t.mean = Seconds(start) / (rounds * 5.0);
  start = Clock::now();
  sink += static_cast<std::size_t>(log.Text().size());
  t.whole = Seconds(start);
  if (sink == 0) std::printf("(nothing read)\n");
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options = bench::ParseOptions(argc, argv, "(none)");
  const bool small = options.small;
  const int repeat = std::max(1, options.repeat);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  const std::size_t mib = std::size_t{1} << 20;
  const std::vector<std::string> flood = Blocks(small ? mib : 16 * mib, 4096);
  std::printf("bench_log_accessible: %zu MiB flood in 4096-byte blocks (text + hex line each)\n",
              flood.size() * 4096 / mib);
  for (int r = 0; r < repeat; ++r) {
    log_view::LogWidget plain;
    plain.resize(457, 345);
    const double without = Flood(plain, flood);
    log_view::LogWidget asked;
    asked.resize(457, 345);
    QAccessible::queryAccessibleInterface(&asked);  // as assistive technology would, once
    const double with = Flood(asked, flood);
    std::printf("  append + lay out, no interface        %8.3f s\n", without);
    std::printf("  append + lay out, interface, inactive %8.3f s   ratio %.2fx\n", with, with / without);
  }

  const std::vector<std::string> little = Blocks(small ? 64 * 1024 : mib, 4096);
  const std::vector<std::string> large = Blocks(small ? 4 * mib : 32 * mib, 4096);
  const int rounds = small ? 200 : 2000;
  for (int r = 0; r < repeat; ++r) {
    const QueryTimes a = Queries(little, rounds);
    const QueryTimes b = Queries(large, rounds);
    std::printf("%-40s %14s %14s %10s\n", "queries", "small log", "large log", "ratio");
    std::printf("%-40s %14d %14d %9.1fx\n", "characters", a.chars, b.chars, double(b.chars) / a.chars);
    std::printf("%-40s %12.3f ms %11.3f ms %9.1fx\n", "first query (indexes the log)", a.first * 1e3, b.first * 1e3,
                b.first / a.first);
    std::printf("%-40s %12.2f us %11.2f us %9.1fx\n", "mean query after it", a.mean * 1e6, b.mean * 1e6,
                b.mean / a.mean);
    std::printf("%-40s %12.3f ms %11.3f ms %9.1fx\n", "whole text built once (for comparison)", a.whole * 1e3,
                b.whole * 1e3, b.whole / a.whole);
  }
  return 0;
}
