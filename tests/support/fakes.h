/*
 * Test doubles for the console's views and the error display. Each keeps what it is given in a
 * public member, so a test can set inputs and read outputs directly. CapturingDisplay records
 * reports in order, FakeCaption and FakeText hold the button caption and the port text, and
 * FakeLog stores entries as lines.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "console/views.h"
#include "platform/error_report.h"

namespace testing_support {

// Keeps every report instead of showing it.
class CapturingDisplay : public platform::ErrorDisplay {
 public:
  struct Shown {
    std::string title;
    std::string text;
  };
  void Show(const std::string& title, const std::string& text) override { shown.push_back({title, text}); }
  std::vector<Shown> shown;
};

class FakeCaption : public console::CaptionView {
 public:
  explicit FakeCaption(std::string initial) : caption(std::move(initial)) {}
  std::string Caption() const override { return caption; }
  void SetCaption(const std::string& text) override { caption = text; }
  std::string caption;
};

class FakeText : public console::TextView {
 public:
  explicit FakeText(std::string initial) : text(std::move(initial)) {}
  std::string Text() const override { return text; }
  std::string text;
};

// A log that keeps its entries as a list of lines.
class FakeLog : public console::LogView {
 public:
  std::vector<std::string> lines;

 protected:
  // Each entry becomes one element of lines, in the order it arrives; DoClear empties the list.
  void DoAdd(const std::string& entry) override { lines.push_back(entry); }
  void DoClear() override { lines.clear(); }
};

}  // namespace testing_support
