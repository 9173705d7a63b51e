// A connection that fails under a handler leaves one loop pass later; the
// operator must still find its disconnect line in the log by the time the
// report's box opens, and the connection gone from the list once it closes.
#include <poll.h>

#include <gtest/gtest.h>

#include <QTest>
#include <functional>

#include "shell/qt_event_loop.h"
#include "shell/tcp.h"
#include "tests/shell/qt_printers.h"
#include "tests/shell/recording_display.h"
#include "tests/support/loopback.h"

namespace {

using namespace testing_support;

// Waits, without running the loop, until the server's side of a connection
// has taken the peer's reset.
bool WaitForReset(int server_side) {
  pollfd reset{server_side, 0, 0};  // POLLERR and POLLHUP are always reported
  return ::poll(&reset, 1, 5000) == 1;
}

struct FailureCase {
  const char* name;
  // Resets the client and lets the failure surface.
  std::function<void(shell::TForm1&, LoopbackClient&)> fail;
  QString report;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class DisconnectBeforeTheBox : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DisconnectBeforeTheBox, TheLineIsLoggedWhenTheBoxOpensAndTheConnectionHasLeft) {
  RecordingDisplay display;
  platform::ErrorReport report("Tcp-server", display);
  shell::QtEventLoop loop(report);
  shell::TForm1 form(loop);
  const auto lines = [&] {
    form.Memo3->Flush();
    return form.Memo3->Lines();
  };
  form.Edit1->setText(QString::number(FreePort()));
  form.BitBtn7->click();
  LoopbackClient client(form.Edit1->text().toInt());
  ASSERT_TRUE(QTest::qWaitFor([&] { return lines().size() == 2; }, 5000));

  QStringList at_box;
  int connections_at_box = -1;
  display.while_open = [&] {
    at_box = lines();
    connections_at_box = form.ServerSocket.Socket()->ActiveConnections();
  };
  GetParam().fail(form, client);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !display.texts.empty(); }, 5000));
  EXPECT_EQ(at_box, (QStringList{"Some IP Connect!", "1", "Some IP Disonnect!"}));
  EXPECT_EQ(connections_at_box, 0);
  ASSERT_EQ(display.texts.size(), 1u);
  EXPECT_EQ(display.texts[0], GetParam().report);

  form.BitBtn8->click();
  EXPECT_EQ(lines().back(), QStringLiteral("No IP Connect!!!!!!"));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DisconnectBeforeTheBox,
    ::testing::Values(FailureCase{"ResetNoticedByTheLoop", [](shell::TForm1&, LoopbackClient& c) { c.Reset(); },
                                  QStringLiteral("Asynchronous socket error 104.")},
                      FailureCase{"SendFailsOnTx",
                                  [](shell::TForm1& form, LoopbackClient& c) {
                                    const int server_side = form.ServerSocket.Socket()->Connections(0)->SocketHandle();
                                    c.Reset();
                                    ASSERT_TRUE(WaitForReset(server_side));
                                    form.BitBtn8->click();
                                  },
                                  QStringLiteral("Windows socket error: Connection reset by peer (104), on API 'send'")}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
