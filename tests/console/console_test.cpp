/*
 * Builds a ServerConsole by hand from fakes, a poll loop and a server socket, presses the open
 * button while the caption reads "Open", and checks that one loopback client's connect and two
 * bytes give the four expected log lines.
 */
#include "console/server_console.h"

#include <gtest/gtest.h>

#include "platform/poll_loop.h"
#include "tests/support/fakes.h"
#include "tests/support/loopback.h"

namespace {

using namespace testing_support;

TEST(ConsoleSmoke, LogsAConnect) {
  CapturingDisplay display;
  platform::ErrorReport report("test", display);
  platform::PollLoop loop(report);
  platform::TServerSocket server(loop);
  FakeCaption caption("Open");
  FakeText port(std::to_string(FreePort()));
  FakeLog log;
  console::ServerConsole console(caption, port, log, server);
  console.BindClientEvents();
  // The click runs inside report.Guard, so an opening failure would be shown as a report, and
  // Active() confirms the server is listening.
  report.Guard([&] { console.BitBtn7Click(nullptr); });
  ASSERT_TRUE(server.Active());
  LoopbackClient client(std::stoi(port.text));
  client.Send("AB");
  ASSERT_TRUE(loop.RunUntil([&] { return log.lines.size() >= 4; }));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Some IP Connect!", "1", "AB", "41 42 "}));
}

}  // namespace
