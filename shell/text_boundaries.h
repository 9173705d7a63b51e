#pragma once

// Characters, words, sentences and lines of a single-line text, as the text
// interface of assistive technology asks for them. Every lookup walks the
// text once at most, in one direction, and ends: nothing here can loop.

#include <QAccessible>
#include <QString>

namespace shell {

// [begin, end) of a piece of text; both -1 for an offset outside it.
struct TextSpan {
  int begin = -1;
  int end = -1;
  bool operator==(const TextSpan&) const = default;
};

// Which item, relative to the one at the offset.
enum class Item { kBefore, kAt, kAfter };

// The item of `type` before, at or after `offset` in a one-line text, as
// Qt's text widgets give them: characters are graphemes; words and
// sentences are the runs between the edges QTextBoundaryFinder finds (so the
// spaces between two words are an item of their own); a line, a paragraph
// and "no boundary" are the whole text. At the end of the text there is no
// item at or after it (an empty span there); before the start, none either.
TextSpan ItemAround(const QString& text, int offset, QAccessible::TextBoundaryType type, Item which);

}  // namespace shell
