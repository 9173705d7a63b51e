// The log under a memory budget: text typed or pasted that would take it
// past the budget is refused with one report and the log stays as it was;
// text that fits goes in; received blocks stop short of the budget by the
// margin kept for notices, which still go in.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "console/log_budget.h"
#include "platform/error_report.h"
#include "shell/log_view/log_widget.h"

namespace log_view {
namespace {

class Reports : public platform::ErrorDisplay {
 public:
  void Show(const std::string& /*title*/, const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

constexpr std::size_t kBlock = 64 * 1024;
constexpr std::uint64_t kRoom = 3u << 20;  // above what the log holds at the start
constexpr std::uint64_t kMargin = 256 * 1024;

void AddBlock(LogWidget& log, char fill) {
  char* room = log.BlockRoom(kBlock);
  std::fill(room, room + kBlock, fill);
  log.AddBlock(kBlock);
}

struct Fixture {
  // room: what the budget leaves above what the log holds at the start (a
  // notice, a block and its hex line, the caret at the end of the hex line).
  explicit Fixture(std::uint64_t room = kRoom) {
    log.resize(400, 300);
    log.show();
    log.SetErrorReport(&report);
    log.Add("first");
    AddBlock(log, 'a');
    log.Flush();
    log.SetMemoryBudget(console::LogBudget(log.HeldBytes() + kMargin + room, kMargin));
    log.setFocus();
    QTest::keyClick(&log, Qt::Key_End, Qt::ControlModifier);
  }
  // Adds blocks until the next would not fit, as the console does.
  void Fill() {
    while (log.RoomForBlock(kBlock)) AddBlock(log, 'b');
    log.Flush();
  }
  Reports shown;
  platform::ErrorReport report{"Tcp", shown};
  LogWidget log;
};

void Paste(LogWidget& log, std::size_t chars) {
  QGuiApplication::clipboard()->setText(QString(static_cast<qsizetype>(chars), u'p'));
  QTest::keyClick(&log, Qt::Key_V, Qt::ControlModifier);
}

TEST(LogBudgetWidget, TextThatWouldCrossTheBudgetIsRefusedWithOneReport) {
  // Typing into the hex line of a 64 KiB block copies its 192 KiB of text
  // out to edit it: it needs some 600 KiB.
  constexpr std::uint64_t kTight = 300 * 1024;
  struct Case {
    const char* name;
    std::uint64_t room;
    std::function<void(LogWidget&)> act;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"a paste larger than the room", kRoom, [](LogWidget& log) { Paste(log, 4u << 20); }, true},
      {"a paste that fits", kRoom, [](LogWidget& log) { Paste(log, 1000); }, false},
      {"typing with room", kRoom, [](LogWidget& log) { QTest::keyClicks(&log, "typed"); }, false},
      {"typing without room", kTight, [](LogWidget& log) { QTest::keyClicks(&log, "t"); }, true},
      {"Enter without room", kTight, [](LogWidget& log) { QTest::keyClick(&log, Qt::Key_Return); }, true},
      {"a small paste without room", kTight, [](LogWidget& log) { Paste(log, 10); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.room);
    const QStringList before = f.log.Lines();
    const std::uint64_t held = f.log.HeldBytes();
    c.act(f.log);
    if (c.refused) {
      ASSERT_EQ(f.shown.texts.size(), 1u);
      EXPECT_EQ(f.shown.texts[0].rfind("The log has no room for ", 0), 0u) << f.shown.texts[0];
      EXPECT_EQ(f.log.Lines(), before);
      EXPECT_EQ(f.log.HeldBytes(), held);
    } else {
      EXPECT_TRUE(f.shown.texts.empty());
      EXPECT_NE(f.log.Lines(), before);
    }
  }
}

TEST(LogBudgetWidget, BlocksStopShortOfTheBudgetAndNoticesStillGoIn) {
  Fixture f;
  const std::uint64_t total = f.log.HeldBytes() + kMargin + kRoom;
  f.Fill();
  EXPECT_FALSE(f.log.RoomForBlock(kBlock));
  EXPECT_LE(f.log.HeldBytes(), total - kMargin);
  // Most of the room was used: the check is not overly careful.
  EXPECT_GE(f.log.HeldBytes(), total - kMargin - 2 * ByteArena::kChunk - kBlock);
  const QStringList before = f.log.Lines();
  f.log.Add("Some IP Connect!");
  f.log.Add("2");
  f.log.Flush();
  EXPECT_EQ(f.log.Lines().size(), before.size() + 2);
  EXPECT_LE(f.log.HeldBytes(), total);
  // Clear gives the room back.
  f.log.Clear();
  EXPECT_TRUE(f.log.RoomForBlock(kBlock));
  EXPECT_TRUE(f.shown.texts.empty());
}

TEST(LogBudgetWidget, ACopyThatOutlivesClearCountsUntilTheClipboardLetsGo) {
  Fixture f;
  f.Fill();
  const std::uint64_t full = f.log.HeldBytes();
  // A copy of everything: too long to be written out at Clear, it keeps the
  // log's bytes.
  QTest::keyClick(&f.log, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&f.log, Qt::Key_C, Qt::ControlModifier);
  f.log.Clear();
  EXPECT_GE(f.log.HeldBytes(), full - f.log.store().IndexBytes() - (1u << 20));
  EXPECT_FALSE(f.log.RoomForBlock(kBlock));
  QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
  EXPECT_LT(f.log.HeldBytes(), 1u << 20);
  EXPECT_TRUE(f.log.RoomForBlock(kBlock));
  EXPECT_TRUE(f.shown.texts.empty());
}


// What the document's observers hold for the log (an accessibility index)
// is the log's memory too: it counts in what is held, leaves less room for
// blocks and text, and goes with the observer.
TEST(LogBudgetDocument, WhatObserversHoldCountsInTheBudget) {
  class Holding : public LogObserver {
   public:
    void Changed(const LogChange& /*change*/) override {}
    std::size_t BytesHeld() const override { return bytes; }
    std::size_t bytes = 0;
  };
  LogDocument doc;
  doc.Add("first");
  doc.LayOut();
  const std::uint64_t alone = doc.HeldBytes();
  // Room for a block (with its chunk and index pages) and a little more.
  constexpr std::uint64_t kBudgetRoom = kBlock + ByteArena::kChunk + (256u << 10);
  doc.SetMemoryBudget(console::LogBudget(alone + kMargin + kBudgetRoom, kMargin));
  ASSERT_TRUE(doc.RoomForBlock(kBlock));
  ASSERT_NO_THROW(doc.CheckRoomForText({0, 0}, 1000));

  Holding index;
  index.bytes = kBudgetRoom / 2;
  doc.AddObserver(index);
  EXPECT_EQ(doc.MemoryBytes(), alone + index.bytes);
  EXPECT_EQ(doc.HeldBytes(), alone + index.bytes);
  EXPECT_FALSE(doc.RoomForBlock(kBlock));
  index.bytes = kBudgetRoom;
  EXPECT_THROW(doc.CheckRoomForText({0, 0}, 1000), console::ETextTooLarge);
  EXPECT_THROW(doc.Insert({0, 0}, "x"), console::ETextTooLarge);
  EXPECT_EQ(doc.store().Copy(doc.store().Begin(), doc.store().End()), "first");

  doc.RemoveObserver(index);
  EXPECT_EQ(doc.HeldBytes(), alone);
  EXPECT_TRUE(doc.RoomForBlock(kBlock));
}

}  // namespace
}  // namespace log_view
