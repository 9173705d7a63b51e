#include "shell/text_boundaries.h"

#include <QTextBoundaryFinder>

namespace shell {
namespace {

// The edges of words, sentences or graphemes in text: each step moves the
// finder one boundary in one direction, so a walk takes at most the text's
// length in steps.
class Edges {
 public:
  Edges(QTextBoundaryFinder::BoundaryType kind, const QString& text)
      : finder_(kind, text), length_(static_cast<int>(text.size())), kind_(kind) {}

  // The last edge at or before pos (at_pos), or before it.
  int Back(int pos, bool at_pos) {
    finder_.setPosition(pos);
    if (at_pos && (pos == length_ || IsEdge())) return pos;
    for (;;) {
      const auto p = static_cast<int>(finder_.toPreviousBoundary());
      if (p <= 0) return 0;
      if (IsEdge()) return p;
    }
  }

  // The first edge after pos.
  int Forward(int pos) {
    finder_.setPosition(pos);
    for (;;) {
      const auto p = static_cast<int>(finder_.toNextBoundary());
      if (p < 0 || p >= length_) return length_;
      if (IsEdge()) return p;
    }
  }

 private:
  // Every grapheme boundary is an edge; a word or sentence boundary is one
  // where an item starts or ends (not, say, inside a run of spaces).
  bool IsEdge() const {
    if (kind_ == QTextBoundaryFinder::Grapheme) return true;
    return (finder_.boundaryReasons() & (QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem)) != 0;
  }

  QTextBoundaryFinder finder_;
  int length_;
  QTextBoundaryFinder::BoundaryType kind_;
};

}  // namespace

TextSpan ItemAround(const QString& text, int offset, QAccessible::TextBoundaryType type, Item which) {
  const auto length = static_cast<int>(text.size());
  if (offset < 0 || offset > length) return {};

  // One line: a line, a paragraph and the whole text are the same.
  if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary ||
      type == QAccessible::NoBoundary) {
    if (type == QAccessible::NoBoundary || which == Item::kAt) return {0, length};
    return which == Item::kBefore ? TextSpan{0, 0} : TextSpan{length, length};
  }

  const auto kind = type == QAccessible::WordBoundary       ? QTextBoundaryFinder::Word
                    : type == QAccessible::SentenceBoundary ? QTextBoundaryFinder::Sentence
                                                            : QTextBoundaryFinder::Grapheme;
  Edges edges(kind, text);
  switch (which) {
    case Item::kBefore: {
      if (offset == 0) return {0, 0};
      const int end = edges.Back(offset, true);
      return {end == 0 ? 0 : edges.Back(end, false), end};
    }
    case Item::kAt: {
      if (offset == length) return {length, length};
      const int begin = edges.Back(offset, true);
      return {begin, edges.Forward(begin)};
    }
    case Item::kAfter: {
      if (offset == length) return {length, length};
      const int begin = edges.Forward(offset);
      return {begin, begin >= length ? length : edges.Forward(begin)};
    }
  }
  return {};
}

}  // namespace shell
