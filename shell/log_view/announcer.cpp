/*
 * Keeps the pacing rule as plain state: Arrived adds to the waiting count and keeps up to
 * kTextLines texts plus the newest line; NextDue derives the next time from the last arrival, the
 * estimated end of the last speech and the last count; Due builds the speech, entering or leaving
 * flood counting, and resets what waits.
 */
#include "shell/log_view/announcer.h"

#include <algorithm>

namespace log_view {

namespace {

QString Counted(std::uint64_t lines) {
  return lines == 1 ? QStringLiteral("1 line arrived") : QStringLiteral("%1 lines arrived").arg(lines);
}

// The start of a line that takes about `most` to say.
QString CutToSpeech(const QString& text, Announcer::Ms most) {
  if (Announcer::SpeakingTime(text) <= most) return text;
  // Grows the prefix one character at a time while it still fits; at least one character is kept
  // even if that alone is too long.
  qsizetype n = 1;
  while (n < text.size() && Announcer::SpeakingTime(text.left(n + 1)) <= most) ++n;
  return text.left(n) + u'\u2026';
}

}  // namespace

Announcer::Ms Announcer::SpeakingTime(const QString& text) {
  // Measured with espeak-ng at 175 words a minute, punctuation spoken: a
  // letter or space about 1/15 s; a digit or a sign most of half a second
  // ("one hundred twenty three thousand", "comma").
  std::int64_t ms = 300;
  // For "ok 12": 300 + 3 * 67 (o, k, space) + 2 * 350 = 1201 ms.
  for (const QChar c : text) ms += c.isLetter() || c.isSpace() ? 67 : 350;
  return Ms{ms};
}

QString Announcer::Said(const Line& line) {
  QString said = line.head.left(kSpokenChars);
  said.replace(u'\n', u' ');
  said = said.trimmed();
  // line.chars counts the whole line, so a 500-character line ends with an ellipsis and "500
  // characters".
  if (line.chars > static_cast<std::uint64_t>(kSpokenChars)) said += QStringLiteral("\u2026 %1 characters").arg(line.chars);
  if (said.isEmpty()) said = QStringLiteral("empty line");
  return said;
}

void Announcer::Arrived(Time now, std::uint64_t lines, std::vector<Line> first, Line newest) {
  if (lines == 0) return;
  waiting_ += lines;
  for (Line& line : first) {
    if (first_.size() >= static_cast<std::size_t>(kTextLines)) break;
    first_.push_back(std::move(line));
  }
  newest_ = std::move(newest);
  last_arrival_ = now;
}

std::size_t Announcer::WantedLines() const {
  // During a flood, or once more than kTextLines wait, texts would only be counted, so none are
  // wanted.
  if (flooding_ || waiting_ > static_cast<std::uint64_t>(kTextLines)) return 0;
  return static_cast<std::size_t>(kTextLines) - first_.size();
}

std::optional<Announcer::Time> Announcer::NextDue() const {
  if (!last_arrival_) return std::nullopt;
  const Time free = quiet_at_ ? std::max(*quiet_at_, *last_arrival_) : *last_arrival_;
  if (!flooding_) {
    if (waiting_ == 0) return std::nullopt;
    return free;
  }
  const Time closing = std::max(free, *last_arrival_ + kSettle);
  if (waiting_ == 0) return closing;
  // With lines waiting, the next count is kFloodGap after the last one unless closing comes
  // sooner: a count at 0 s and an arrival at 4 s give 5 s against 5.5 s, so 5 s.
  const Time count = last_count_ ? std::max(free, *last_count_ + kFloodGap) : free;
  return std::min(count, closing);
}

std::optional<Announcer::Speech> Announcer::Due(Time now) {
  const std::optional<Time> due = NextDue();
  if (!due || now < *due) return std::nullopt;
  Speech speech;
  speech.lines = waiting_;
  if (!flooding_) {
    // Lines are read out only if the text of every waiting line is held; otherwise a count is
    // said.
    if (waiting_ <= static_cast<std::uint64_t>(kTextLines) && first_.size() == waiting_) {
      for (const Line& line : first_) {
        if (!speech.text.isEmpty()) speech.text += QStringLiteral(". ");
        speech.text += Said(line);
      }
    }
    if (speech.text.isEmpty() || speech.text.size() > kTextChars) {
      // Too many to say: counted from here on, until it settles.
      flooding_ = true;
      speech.kind = Speech::Kind::kCount;
      speech.text = Counted(waiting_);
      last_count_ = now;
    }
  } else {
    speech.kind = Speech::Kind::kCount;
    if (waiting_ > 0) speech.text = Counted(waiting_);
    // Nothing arrived for kSettle: the flood ends with the count, if any, and the newest line.
    if (now >= *last_arrival_ + kSettle) {
      QString newest = Said(newest_);
      if (!speech.text.isEmpty()) speech.text += QStringLiteral(". ");
      speech.text += QStringLiteral("Last line: ") + CutToSpeech(newest, kNewestSpeech);
      flooding_ = false;
      last_count_.reset();
    } else {
      last_count_ = now;
    }
  }
  quiet_at_ = now + std::max(kMinGap, SpeakingTime(speech.text));
  waiting_ = 0;
  first_.clear();
  return speech;
}

void Announcer::SaidInstead(Time now, const QString& text) {
  quiet_at_ = now + std::max(kMinGap, SpeakingTime(text));
}

void Announcer::Drop() {
  waiting_ = 0;
  first_.clear();
  flooding_ = false;
  last_count_.reset();
  // Without a last arrival NextDue returns none until lines arrive again; quiet_at_ is kept, so
  // pacing after what was said still holds.
  last_arrival_.reset();
}

}  // namespace log_view
