#pragma once

// What a listener hears of arriving lines, and when: a rule with no timers
// of its own. The caller tells it what arrived and asks what is due at a
// time it chooses (a timer set to NextDue(), or a test's table), so the
// same rule can be checked without any clock running.
//
// - Each announcement waits until the one before it has been said (its
//   length estimated in speaking time), so a screen reader's queue never
//   grows however fast lines come.
// - A few short lines are said as they are, in order.
// - More than that, or lines arriving while a flood is being counted, are
//   said as a count ("412 lines arrived"), at most one every kFloodGap.
// - Once nothing has arrived for kSettle, a flood ends with its last count
//   and the newest line, cut short; after that nothing more is said.

#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace log_view {

class Announcer {
 public:
  using Clock = std::chrono::steady_clock;
  using Time = Clock::time_point;
  using Ms = std::chrono::milliseconds;

  // Said lines are cut after this many characters, their length said.
  static constexpr int kSpokenChars = 120;
  // Lines said as they are, at most, when no flood is being counted, and
  // the most characters those may hold together.
  static constexpr int kTextLines = 5;
  static constexpr int kTextChars = 240;
  // Announcements start at least this far apart.
  static constexpr Ms kMinGap{500};
  // During a flood, counts at least this far apart.
  static constexpr Ms kFloodGap{5000};
  // A flood has ended when nothing arrived for this long.
  static constexpr Ms kSettle{1500};
  // The newest line closing a flood is cut to about this much speech.
  static constexpr Ms kNewestSpeech{3000};

  // A line as it is said: its first characters (at most kSpokenChars + 1)
  // and how many it has in all.
  struct Line {
    QString head;
    std::uint64_t chars = 0;
  };

  struct Speech {
    enum class Kind : std::uint8_t { kLines, kCount };
    // kLines: the lines themselves; kCount: how many, and maybe the newest.
    Kind kind = Kind::kLines;
    QString text;
    // Lines this announcement stands for.
    std::uint64_t lines = 0;
    friend bool operator==(const Speech&, const Speech&) = default;
  };

  // `lines` lines arrived at `now`: the first of them as Lines (as many as
  // WantedLines() asked for, or fewer), and the newest.
  void Arrived(Time now, std::uint64_t lines, std::vector<Line> first, Line newest);
  // How many of the next lines' texts Arrived wants; the rest are counted.
  std::size_t WantedLines() const;

  // What to say at `now`, if anything is due; then it is said.
  std::optional<Speech> Due(Time now);
  // When something is next due (nothing waits: none).
  std::optional<Time> NextDue() const;
  // Lines waiting to be announced.
  std::uint64_t Waiting() const { return waiting_; }
  // Whether a flood is being counted: lines go unsaid until its next count.
  bool Flooding() const { return flooding_; }

  // The announcement just due was said as `text` instead (the text of the
  // lines inserted, which a screen reader reads whole): it is paced by that.
  void SaidInstead(Time now, const QString& text);

  // What waits was told some other way (or went with a clear): forgotten.
  void Drop();

  // About how long a text takes to say, with a screen reader's default
  // voice and punctuation: digits and signs take far longer than letters.
  static Ms SpeakingTime(const QString& text);
  // One line as said: line breaks as spaces, cut after kSpokenChars with
  // its length said; "empty line" when there is nothing to say.
  static QString Said(const Line& line);

 private:
  std::uint64_t waiting_ = 0;
  std::vector<Line> first_;
  Line newest_;
  std::optional<Time> last_arrival_;
  // When the last announcement is estimated to have been said.
  std::optional<Time> quiet_at_;
  std::optional<Time> last_count_;
  bool flooding_ = false;
};

}  // namespace log_view
