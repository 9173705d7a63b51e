/*
 * Checks the announcer that turns bursts of log lines into spoken summaries, by replaying timed
 * arrivals against its own clock with no real timer. Played feeds each arrival through Arrived and
 * asks Due at once, and otherwise jumps straight to whatever NextDue names, so the Said records
 * are what a log driving a timer would hear. The first test fixes the text and time of each
 * announcement for typical patterns; the second checks, under heavier mixed traffic, that
 * announcements never overlap and stop soon after input does.
 */
#include "shell/log_view/announcer.h"

#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/shell/qt_printers.h"

namespace log_view {
namespace {

using SpeechMs = Announcer::Ms;

// Lines that come in together at one moment, in ms from the start of the replay.
struct Arrival {
  std::int64_t at_ms;
  std::vector<QString> lines;
};

// One announcement and when it was made; == and << let EXPECT_EQ compare whole sequences and print
// a mismatch readably.
struct Said {
  std::int64_t at_ms;
  QString text;
  friend bool operator==(const Said&, const Said&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Said& s) {
    return os << s.at_ms << " ms: \"" << s.text.toStdString() << '"';
  }
};

// Keeps kSpokenChars + 1 characters and the full length, so the 300-character line of the cases
// reaches the announcer as kSpokenChars + 1 w's together with 300.
Announcer::Line LineOf(const QString& text) {
  return {text.left(Announcer::kSpokenChars + 1), static_cast<std::uint64_t>(text.size())};
}

// Runs arrivals through an announcer as the log does: arrivals when they
// come, and Due() whenever NextDue() says, as a timer set to it would.
std::vector<Said> Played(const std::vector<Arrival>& arrivals, std::uint64_t* told_lines = nullptr) {
  const Announcer::Time t0{};
  Announcer a;
  std::vector<Said> said;
  std::uint64_t told = 0;
  std::size_t next = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    const std::optional<Announcer::Time> due = a.NextDue();
    // An arrival goes first only when strictly earlier than what is due; at equal times the due
    // announcement is taken first.
    const bool arrival_first = next < arrivals.size() && (!due || t0 + SpeechMs{arrivals[next].at_ms} < *due);
    if (arrival_first) {
      const Arrival& in = arrivals[next++];
      std::vector<Announcer::Line> first;
      // Only the first WantedLines() lines are built; the rest of a burst reaches the announcer
      // only as a count, with the last line passed on its own.
      for (std::size_t i = 0; i < std::min(in.lines.size(), a.WantedLines()); ++i) first.push_back(LineOf(in.lines[i]));
      a.Arrived(t0 + SpeechMs{in.at_ms}, in.lines.size(), std::move(first), LineOf(in.lines.back()));
      // The log asks at once whether anything is due.
      if (const auto s = a.Due(t0 + SpeechMs{in.at_ms})) {
        said.push_back({in.at_ms, s->text});
        told += s->lines;
      }
      continue;
    }
    if (!due) break;
    const std::optional<Announcer::Speech> s = a.Due(*due);
    EXPECT_TRUE(s.has_value()) << "nothing was due when NextDue said";
    // Stops instead of looping on a NextDue that never yields a speech.
    if (!s) break;
    said.push_back({std::chrono::duration_cast<SpeechMs>(*due - t0).count(), s->text});
    told += s->lines;
  }
  if (told_lines != nullptr) *told_lines = told;
  return said;
}

// Every(0, 100, 100, 400, kFrame), for instance, is 100 bursts of 400 lines, 40000 in all, the
// last at 9900 ms.
std::vector<Arrival> Every(std::int64_t from_ms, std::int64_t step_ms, int times, int lines, const QString& text) {
  std::vector<Arrival> out;
  for (int i = 0; i < times; ++i) out.push_back({from_ms + i * step_ms, std::vector<QString>(static_cast<std::size_t>(lines), text)});
  return out;
}

// When the announcement after one made at `at_ms` can come: once that is
// said, and not before `earliest`.
std::int64_t After(std::int64_t at_ms, const char* text, SpeechMs earliest) {
  const SpeechMs said = std::max(Announcer::kMinGap, Announcer::SpeakingTime(QString::fromLatin1(text)));
  return std::max(SpeechMs{at_ms} + said, earliest).count();
}

QString Counted(std::int64_t n) {
  return n == 1 ? QStringLiteral("1 line arrived") : QStringLiteral("%1 lines arrived").arg(n);
}

const QString kFrame = QStringLiteral("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394*6A");

TEST(AnnouncerTest, ArrivalPatternsAndWhatIsSaidWhen) {
  const SpeechMs one = Announcer::SpeakingTime(QStringLiteral("one"));
  const SpeechMs frame = Announcer::SpeakingTime(kFrame);
  const QString long_line(300, u'w');
  std::vector<Arrival> six;
  for (const char* word : {"one", "two", "three", "four", "five", "six"})
    six.push_back({50 * static_cast<std::int64_t>(six.size()), {QString::fromLatin1(word)}});
  std::vector<Arrival> slow_frames = Every(0, 1000, 30, 1, kFrame);
  std::vector<Arrival> flood = Every(0, 100, 100, 400, kFrame);

  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    std::vector<Said> said;
  };
  // In the flood, 40000 lines are told as 400 + 19600 + 20000, and the newest line comes kSettle
  // after the last burst at 9900 ms, or once the last count is said if later. In the slow frames,
  // with f the whole seconds kFrame takes to say, the counts 1 + f + 5 + 5 + (19 - f) add up to
  // the 30 frames.
  const std::vector<Case> cases = {
      {"one line, said at once", {{0, {"Hello"}}}, {{0, "Hello"}}},
      {"lines 50 ms apart: the first at once, the rest together once it is said, in order",
       six,
       {{0, "one"}, {std::max(one, Announcer::kMinGap).count(), "two. three. four. five. six"}}},
      {"a long line, cut with its length",
       {{0, {long_line}}},
       {{0, QString(Announcer::kSpokenChars, u'w') + QStringLiteral("\u2026 300 characters")}}},
      {"a line break inside a line is a space; nothing at all is an empty line",
       {{0, {"a\nb", ""}}},
       {{0, "a b. empty line"}}},
      {"more lines at once than are said: a count, then the newest line once it settles",
       {{0, {"a", "b", "c", "d", "e", "f", "g", "h"}}},
       {{0, "8 lines arrived"}, {After(0, "8 lines arrived", Announcer::kSettle), "Last line: h"}}},
      {"a flood: counts at most every kFloodGap, the newest cut short once it stops",
       flood,
       {{0, "400 lines arrived"},
        {Announcer::kFloodGap.count(), "19600 lines arrived"},
        {2 * Announcer::kFloodGap.count(), "20000 lines arrived"},
        {After(2 * Announcer::kFloodGap.count(), "20000 lines arrived", SpeechMs{9900} + Announcer::kSettle),
         QStringLiteral("Last line: $GPRMC,1235\u2026")}}},
      {"frames slower than they are said: counted, so the queue never grows",
       slow_frames,
       {{0, kFrame},
        {frame.count(), Counted(frame.count() / 1000)},
        {frame.count() + Announcer::kFloodGap.count(), Counted(5)},
        {frame.count() + 2 * Announcer::kFloodGap.count(), Counted(5)},
        {29000 + Announcer::kSettle.count(),
         Counted(29 - frame.count() / 1000 - 10) + QStringLiteral(". Last line: $GPRMC,1235\u2026")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t told = 0;
    // told sums Speech::lines over all announcements, so it equals the lines that arrived only if
    // none is dropped or told twice.
    EXPECT_EQ(Played(c.arrivals, &told), c.said);
    std::uint64_t arrived = 0;
    for (const Arrival& a : c.arrivals) arrived += a.lines.size();
    EXPECT_EQ(told, arrived) << "every line is in one announcement";
  }
}

// Whatever arrives, an announcement never starts before the one before it
// has been said, and the last comes soon after the last arrival.
TEST(AnnouncerTest, NeverQueuesSpeechAndIsQuietSoonAfterTheLastArrival) {
  std::vector<Arrival> mixed = Every(0, 16, 1250, 25, kFrame);  // 20 s of a flood
  for (const Arrival& a : Every(25000, 700, 10, 1, QStringLiteral("hello there"))) mixed.push_back(a);
  for (const Arrival& a : Every(40000, 3000, 5, 2, QStringLiteral("ok"))) mixed.push_back(a);
  for (const auto& arrivals : {mixed, Every(0, 250, 80, 1, kFrame), Every(0, 4, 5000, 1, QStringLiteral("x"))}) {
    const std::vector<Said> said = Played(arrivals);
    ASSERT_FALSE(said.empty());
    for (std::size_t i = 1; i < said.size(); ++i) {
      const SpeechMs gap{said[i].at_ms - said[i - 1].at_ms};
      // Each gap must cover the previous text's speaking time, and at least kMinGap.
      EXPECT_GE(gap, std::max(Announcer::kMinGap, Announcer::SpeakingTime(said[i - 1].text))) << said[i];
    }
    const std::int64_t last_arrival = arrivals.back().at_ms;
    // The final announcement comes within kSettle plus kFloodGap of the last arrival and takes at
    // most 6 s to say.
    EXPECT_LE(said.back().at_ms, last_arrival + Announcer::kSettle.count() + Announcer::kFloodGap.count());
    EXPECT_LE(Announcer::SpeakingTime(said.back().text), SpeechMs{6000}) << said.back();
  }
}

}  // namespace
}  // namespace log_view
