#pragma once

#include <QLineEdit>
#include <QPushButton>

#include "console/views.h"
#include "shell/latin1.h"

namespace shell {

// The Open/Close button's caption as the console sees it.
class ButtonCaption final : public console::CaptionView {
 public:
  explicit ButtonCaption(QPushButton& button) : button_(button) {}
  platform::ByteString Caption() const override { return ToLatin1(button_.text()); }
  void SetCaption(const platform::ByteString& caption) override { button_.setText(FromLatin1(caption)); }

 private:
  QPushButton& button_;
};

// The port box's text as the console sees it.
class LineEditText final : public console::TextView {
 public:
  explicit LineEditText(QLineEdit& edit) : edit_(edit) {}
  platform::ByteString Text() const override { return ToLatin1(edit_.text()); }
  // Characters outside Latin-1 are "?" in Text(); a message quotes them as typed.
  platform::ByteString TypedText() const override { return edit_.text().toStdString(); }

 private:
  QLineEdit& edit_;
};

}  // namespace shell
