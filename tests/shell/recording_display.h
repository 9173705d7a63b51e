#pragma once

#include <QCoreApplication>
#include <QString>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "shell/message_box_display.h"

// The window's real report display, with the box itself replaced by a record
// of what it would show and of how deeply boxes would be nested.
class RecordingDisplay final : public shell::MessageBoxDisplay {
 public:
  std::vector<QString> texts;
  int depth = 0;
  int deepest = 0;
  // Runs while the first box is open, as the operator would take a while.
  std::function<void()> while_open;

 protected:
  void Present(const QString&, const QString& text) override {
    ++depth;
    deepest = std::max(deepest, depth);
    texts.push_back(text);
    if (while_open) std::exchange(while_open, nullptr)();
    // A modal box keeps the event loop running.
    QCoreApplication::processEvents();
    --depth;
  }
};
