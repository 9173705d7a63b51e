#pragma once

// The port box as assistive technology sees it: an editable one-line text
// served from the box itself, its characters, words and sentences found by
// our own lookups (text_boundaries.h). Qt's stock interface for a line edit
// answers word and sentence questions with a search that, in some Qt
// versions, never ends for some offsets; this one cannot reach it.

#include <QAccessibleEditableTextInterface>
#include <QAccessibleTextInterface>
#include <QAccessibleWidget>

#include "shell/text_boundaries.h"

namespace shell {

class PortBox;

class PortBoxAccessible final : public QAccessibleWidget,
                                public QAccessibleTextInterface,
                                public QAccessibleEditableTextInterface {
 public:
  explicit PortBoxAccessible(PortBox* box);

  void* interface_cast(QAccessible::InterfaceType type) override;
  QAccessible::State state() const override;
  QString text(QAccessible::Text t) const override;
  void setText(QAccessible::Text t, const QString& text) override;

  // QAccessibleTextInterface
  void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
  int selectionCount() const override;
  void addSelection(int startOffset, int endOffset) override;
  void removeSelection(int selectionIndex) override;
  void setSelection(int selectionIndex, int startOffset, int endOffset) override;
  int cursorPosition() const override;
  void setCursorPosition(int position) override;
  QString text(int startOffset, int endOffset) const override;
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                           int* endOffset) const override;
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                          int* endOffset) const override;
  QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                       int* endOffset) const override;
  int characterCount() const override;
  QRect characterRect(int offset) const override;
  int offsetAtPoint(const QPoint& point) const override;
  void scrollToSubstring(int startIndex, int endIndex) override;
  QString attributes(int offset, int* startOffset, int* endOffset) const override;

  // QAccessibleEditableTextInterface: each edit passes the box's own limit.
  void deleteText(int startOffset, int endOffset) override;
  void insertText(int offset, const QString& text) override;
  void replaceText(int startOffset, int endOffset, const QString& text) override;

 private:
  PortBox* box() const;
  // What is read out: the text, or the masked text of a password box.
  QString Shown() const;
  QString Around(int offset, QAccessible::TextBoundaryType type, Item which, int* startOffset, int* endOffset) const;
};

// Registers the factory that makes PortBoxAccessible for every PortBox; once.
void InstallPortBoxAccessibility();

}  // namespace shell
