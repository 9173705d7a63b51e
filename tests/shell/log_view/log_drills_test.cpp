// Drills of the log view on big logs. Each is bounded in size, prints what
// it measured ("[ figures  ]", beside the old way measured in the same run
// where there is one) and asserts only what must be right, never a speed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "shell/log_view/log_widget.h"
#include "shell/log_view/shown_chars.h"

namespace log_view {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBlock = 64 * 1024;  // the most one read takes

void Figures(const char* drill, const std::string& text) { std::printf("[ figures  ] %s: %s\n", drill, text.c_str()); }

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of this thread, ms: what a step costs when the machine is busy.
double CpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

long StatusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string k(key);
  while (std::getline(in, line))
    if (line.compare(0, k.size(), k) == 0) return std::stol(line.substr(k.size()));
  return 0;
}
double RssMB() { return static_cast<double>(StatusKiB("VmRSS:")) / 1024; }
// The peak RSS starts again from the current RSS.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double PeakMB() { return static_cast<double>(StatusKiB("VmHWM:")) / 1024; }

std::string RandomStream(std::size_t size, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string out(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t r = rng();
    for (int k = 0; k < 8; ++k) out[i + static_cast<std::size_t>(k)] = static_cast<char>(r >> (8 * k));
  }
  return out;
}

// As the console logs a stream: each block, then its hex line.
void Log(LogWidget& log, const std::string& stream, std::size_t block) {
  for (std::size_t at = 0; at < stream.size(); at += block) {
    const std::string part = stream.substr(at, block);
    log.Add(part);
    log.AddHexLine(part);
  }
  log.Flush();
}

// What Copy did before: the whole selection as bytes, then widened to UTF-16.
QString OldCopy(const LogWidget& log) {
  const std::string bytes = log.store().Copy(log.store().Begin(), log.store().End());
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += byte == '\n' ? QChar(u'\n') : QChar(static_cast<char16_t>(CopiedChar(byte)));
  }
  return text;
}

// Select all + Copy of 16 MiB of random bytes: the press, then the text
// written when it is pasted, against building the whole text at the press.
TEST(LogDrill, CopyOfABigLogIsWrittenWhenPasted) {
  LogWidget log;
  log.resize(457, 345);
  log.show();
  Log(log, RandomStream(std::size_t{16} << 20, 1), kReadBlock);
  log.SelectAll();

  const double rss = RssMB();
  ResetPeak();
  auto start = Clock::now();
  log.Copy();
  const double press = Ms(Clock::now() - start);
  start = Clock::now();
  const double cpu_start = CpuMs();
  const QByteArray pasted = QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/plain"));
  const double render = Ms(Clock::now() - start);
  const double render_cpu = CpuMs() - cpu_start;
  const double peak = PeakMB() - rss;

  ResetPeak();
  const double old_rss = RssMB();
  start = Clock::now();
  const double old_cpu_start = CpuMs();
  const QString old = OldCopy(log);
  const double old_press = Ms(Clock::now() - start);
  const double old_press_cpu = CpuMs() - old_cpu_start;
  const double old_peak = PeakMB() - old_rss;

  EXPECT_EQ(pasted, old.toUtf8());
  const double text_mb = static_cast<double>(pasted.size()) / (1 << 20);
  char line[512];
  std::snprintf(line, sizeof line,
                "press %.3f ms (whole text at the press: %.0f ms, %.0f ms CPU); written on paste in %.0f ms "
                "(%.0f ms CPU), %.1f MB of UTF-8, %.0f MB per CPU second; RSS growth %.1f MB (whole text at "
                "the press, UTF-16 alone: %.1f MB)",
                press, old_press, old_press_cpu, render, render_cpu, text_mb, text_mb / (render_cpu / 1000), peak,
                old_peak);
  Figures("copy 16 MiB log", line);
}

// One huge entry against the same bytes in blocks of one read: a click in
// the middle of the hex line, a typed character there, Shift+Down.
TEST(LogDrill, ClicksAndTypingInTheMiddleOfABigBlock) {
  const std::string stream = RandomStream(std::size_t{8} << 20, 2);
  double figures[2][3] = {};
  for (const std::size_t block : {stream.size(), kReadBlock}) {
    LogWidget log;
    log.resize(457, 345);
    log.show();
    Log(log, stream, block);
    const std::size_t entries = log.store().size();
    // The middle of the middle hex line at the top of the view.
    QScrollBar* bar = log.verticalScrollBar();
    bar->setValue(bar->maximum() / 2 + log.LineHeight());
    const QPoint middle(log.viewport()->width() / 2, LogWidget::kMarginY + log.LineHeight() / 2);
    double* f = figures[block == kReadBlock ? 1 : 0];

    auto start = Clock::now();
    QTest::mouseClick(log.viewport(), Qt::LeftButton, Qt::NoModifier, middle);
    f[0] = Ms(Clock::now() - start);
    const Pos clicked = log.Caret();
    const std::size_t size_before = log.store().TextSize(clicked.entry);
    start = Clock::now();
    QTest::keyClick(&log, Qt::Key_Z);
    f[1] = Ms(Clock::now() - start);
    start = Clock::now();
    QTest::keyClick(&log, Qt::Key_Down, Qt::ShiftModifier);
    f[2] = Ms(Clock::now() - start);

    // The character went where the caret was, and nothing else moved.
    ASSERT_EQ(log.store().size(), entries);
    std::string scratch;
    const std::string_view text = log.store().Text(clicked.entry, scratch);
    ASSERT_LT(clicked.offset, text.size());
    EXPECT_EQ(text[clicked.offset], 'z');
    EXPECT_EQ(text.size(), size_before + 1);
    EXPECT_FALSE(log.SelectedText().isEmpty());
  }
  char line[256];
  std::snprintf(line, sizeof line,
                "one 8 MiB block: click %.1f ms, type %.1f ms, Shift+Down %.1f ms; "
                "64 KiB blocks: click %.1f ms, type %.1f ms, Shift+Down %.1f ms",
                figures[0][0], figures[0][1], figures[0][2], figures[1][0], figures[1][1], figures[1][2]);
  Figures("edit in a big block", line);
}

// Lines of text as an operator pastes them: a log copied from elsewhere.
std::string PastedLines(std::size_t size) {
  std::string out;
  out.reserve(size + 80);
  for (std::size_t n = 0; out.size() < size; ++n)
    out += "line " + std::to_string(n) + " of the pasted text, with words that wrap at the edge\n";
  out.resize(size);
  return out;
}

// Pastes LOG_DRILL_PASTE_MB megabytes of text (100 by default) into the log
// and types after it: the paste's time and peak memory against the text's
// size, then each key's time to the next frame shown (the key, its edit and
// a repaint). Then a 20 MB run of spaces, one row, and what the caret's
// blink costs while nothing else happens.
TEST(LogDrill, TypingAfterABigPaste) {
  const char* env = std::getenv("LOG_DRILL_PASTE_MB");
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t kDefaultMb = 16;  // the sanitizer's memory and time
#else
  constexpr std::size_t kDefaultMb = 100;
#endif
  const std::size_t mb = env != nullptr ? std::strtoul(env, nullptr, 10) : kDefaultMb;
  const std::string text = PastedLines(mb << 20);
  QGuiApplication::clipboard()->setText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
  LogWidget log;
  log.resize(600, 400);
  log.show();
  log.activateWindow();
  log.setFocus();
  log.Add("Some IP Connect!");
  log.Flush();
  QTest::keyClick(&log, Qt::Key_End, Qt::ControlModifier);

  const double rss = RssMB();
  ResetPeak();
  auto start = Clock::now();
  QTest::keyClick(&log, Qt::Key_V, Qt::ControlModifier);
  log.viewport()->repaint();
  const double paste = Ms(Clock::now() - start);
  const double peak = PeakMB() - rss;
  ASSERT_EQ(log.store().TextSize(0), std::string("Some IP Connect!").size() + text.size());

  std::vector<double> keys;
  const auto key = [&](Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const auto t = Clock::now();
    QTest::keyClick(&log, k, mods);
    log.viewport()->repaint();
    keys.push_back(Ms(Clock::now() - t));
  };
  for (const Qt::Key k : {Qt::Key_A, Qt::Key_B, Qt::Key_Space, Qt::Key_Backspace}) key(k);  // at the end
  QTest::keyClick(&log, Qt::Key_Home, Qt::ControlModifier);
  for (int i = 0; i < 3; ++i) QTest::keyClick(&log, Qt::Key_PageDown);
  for (const Qt::Key k : {Qt::Key_C, Qt::Key_D, Qt::Key_Return, Qt::Key_Backspace}) key(k);  // near the start
  std::string scratch;
  const std::string_view after = log.store().Text(0, scratch);
  EXPECT_EQ(after.size(), std::string("Some IP Connect!").size() + text.size() + 4);
  EXPECT_EQ(after.substr(after.size() - 2), "ab");

  std::string per_key;
  for (const double k : keys) per_key += (per_key.empty() ? "" : ", ") + std::to_string(static_cast<int>(k + 0.5));
  std::sort(keys.begin(), keys.end());
  char line[512];
  std::snprintf(line, sizeof line,
                "%zu MB pasted in %.0f ms, peak RSS growth %.0f MB (%.1f times the text); keys to the next frame, "
                "ms: %s (median %.1f)",
                mb, paste, peak, peak / static_cast<double>(mb), per_key.c_str(), keys[keys.size() / 2]);
  Figures("typing after a big paste", line);

  // A run of spaces is one row; the caret blinks at its end.
  log.Clear();
  QGuiApplication::clipboard()->setText(QString(20 << 20, u' '));
  QTest::keyClick(&log, Qt::Key_V, Qt::ControlModifier);
  log.viewport()->repaint();
  QApplication::processEvents();
  const double cpu = CpuMs();
  start = Clock::now();
  QTest::qWait(3000);
  const double idle_cpu = (CpuMs() - cpu) / Ms(Clock::now() - start) * 100;
  std::snprintf(line, sizeof line, "focus in a 20 MB row of spaces, 3 s of blinking: %.1f %% CPU", idle_cpu);
  Figures("blink", line);
  QGuiApplication::clipboard()->setText(QStringLiteral("x"));
}

// Clear gives the log's memory back, and a copy of the log keeps its bytes
// only until the clipboard lets go of it.
TEST(LogDrill, ClearGivesTheMemoryBack) {
  QGuiApplication::clipboard()->setText(QStringLiteral("x"));
  LogWidget log;
  log.resize(457, 345);
  log.show();
  const std::string stream = RandomStream(std::size_t{64} << 20, 3);
  const double idle = RssMB();
  Log(log, stream, kReadBlock);
  const double full = RssMB();
  log.Clear();
  const double cleared = RssMB();

  Log(log, stream, kReadBlock);
  log.SelectAll();
  log.Copy();
  log.Clear();
  const double cleared_with_copy = RssMB();
  QGuiApplication::clipboard()->setText(QStringLiteral("y"));
  const double copy_dropped = RssMB();

  char line[256];
  std::snprintf(line, sizeof line,
                "idle %.0f MB, 64 MiB logged %.0f MB, after Clear %.0f MB; "
                "the same with the whole log copied: after Clear %.0f MB, after the clipboard lets go %.0f MB",
                idle, full, cleared, cleared_with_copy, copy_dropped);
  Figures("clear", line);
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory";
#else
  const double logged = full - idle;
  EXPECT_GT(logged, 48);
  EXPECT_LT(cleared - idle, logged / 4);
  EXPECT_GT(cleared_with_copy - cleared, 48);  // the clipboard holds the bytes
  EXPECT_LT(copy_dropped - idle, logged / 4);
#endif
}

}  // namespace
}  // namespace log_view
