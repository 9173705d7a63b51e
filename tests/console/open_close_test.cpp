// The Open/Close button: its caption is the only state, a failed open leaves
// "Close" with the listener inactive, and the next press restores "Open".
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>

#include "tests/support/console_rig.h"

namespace {

using namespace testing_support;

// Writes the port through a printf format into a 16-byte buffer, which snprintf truncates if
// needed; for example, 8051 with "$%X" gives "$1F73".
std::string Hex(int port, const char* format) {
  char text[16];
  std::snprintf(text, sizeof text, format, port);
  return text;
}

// free is a port nobody listens on, and held is one a HeldPort occupies, so binding to it fails.
struct Ports {
  int free;
  int held;
};

struct OpenCase {
  const char* name;
  std::function<std::string(const Ports&)> port_text;
  bool listens;
  // The report of the first press: the exact text, or (for a port out of
  // range) the number it must name. Empty: no report.
  std::function<std::string(const Ports&)> report;
  // When true, the shown text must equal the report; when false, the report is a number the text
  // must name, and the text must not be the conversion message.
  bool report_exact;
};
// Makes gtest print a case by its name.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

// An empty report means the first press must show nothing.
std::string NoReport(const Ports&) { return ""; }

// Whether `number` is in `text` as a whole: not inside a longer number, nor
// the digits of a negative one.
bool NamesNumber(const std::string& text, const std::string& number) {
  const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  // Every occurrence is tried, because an early match may be rejected while a later one counts;
  // for example, "70000" in "170000 or 70000" fails at the first hit (a '1' precedes it) and
  // passes at the second.
  for (auto at = text.find(number); at != std::string::npos; at = text.find(number, at + 1)) {
    const auto end = at + number.size();
    if ((at == 0 || !(digit(text[at - 1]) || text[at - 1] == '-')) && (end == text.size() || !digit(text[end]))) {
      return true;
    }
  }
  return false;
}
// Captures the text by value, so the case ignores the ports it is given.
std::function<std::string(const Ports&)> Fixed(std::string text) {
  return [text](const Ports&) { return text; };
}

const OpenCase kOpenCases[] = {
    {"Decimal", [](const Ports& p) { return std::to_string(p.free); }, true, NoReport, true},
    {"LeadingSpaces", [](const Ports& p) { return std::string("  ").append(std::to_string(p.free)); }, true, NoReport, true},
    {"DollarHex", [](const Ports& p) { return Hex(p.free, "$%X"); }, true, NoReport, true},
    {"ZeroXHexLowerCase", [](const Ports& p) { return Hex(p.free, "0x%x"); }, true, NoReport, true},
    {"TrailingSpace", [](const Ports& p) { return std::to_string(p.free) + " "; }, false,
     [](const Ports& p) {
       // Built by appending: GCC 12 at -O2 and above warns falsely (-Wrestrict)
       // on "..." + std::string&&.
       return std::string("'").append(std::to_string(p.free)).append(" ' is not a valid integer value.");
     }, true},
    {"Empty", Fixed(""), false, Fixed("'' is not a valid integer value."), true},
    {"Letters", Fixed("port"), false, Fixed("'port' is not a valid integer value."), true},
    {"PortInUse", [](const Ports& p) { return std::to_string(p.held); }, false,
     Fixed("Windows socket error: Address already in use (98), on API 'bind'"), true},
    {"PortZero", Fixed("0"), false, Fixed("0"), false},
    {"PortAboveRange", Fixed("70000"), false, Fixed("70000"), false},
    {"NegativePort", Fixed("-1"), false, Fixed("-1"), false},
    // 65536 + 8051: cut to 16 bits it would open 8051.
    {"PortThatWouldWrapTo16Bits", Fixed("73587"), false, Fixed("73587"), false},
};

class OpenCloseTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenCloseTest, FirstPressOpensOrFailsOpenSecondPressRestoresOpen) {
  const OpenCase& c = GetParam();
  HeldPort held;
  const Ports ports{FreePort(), held.Port()};
  ConsoleRig rig;
  // A value no case types, so a text that fails to convert can be shown to leave Port untouched.
  rig.server.Port = 1234;
  rig.port_box.text = c.port_text(ports);

  rig.PressOpenClose();
  EXPECT_EQ(rig.caption.caption, "Close");
  EXPECT_EQ(rig.server.Active(), c.listens);
  const std::string report = c.report(ports);
  // A report is a single box titled "Tcp", whether the open succeeded or not.
  if (report.empty()) {
    EXPECT_TRUE(rig.display.shown.empty());
  } else {
    ASSERT_EQ(rig.display.shown.size(), 1u);
    EXPECT_EQ(rig.display.shown[0].title, "Tcp");
    const std::string& shown = rig.display.shown[0].text;
    if (c.report_exact) {
      EXPECT_EQ(shown, report);
    } else {
      EXPECT_TRUE(NamesNumber(shown, report)) << shown;
      EXPECT_EQ(shown.find("valid integer"), std::string::npos) << shown;
    }
  }
  // A connect shows up as two log lines, which proves the listener really accepts on the free
  // port.
  if (c.listens) {
    EXPECT_EQ(rig.server.Socket()->LocalPort(), ports.free);
    LoopbackClient client(ports.free);
    EXPECT_TRUE(rig.RunUntilLines(2));
  } else if (report.find("valid integer") != std::string::npos) {
    EXPECT_EQ(rig.server.Port, 1234) << "a text that does not convert leaves the port alone";
  }

  // Taken before the second press, so that press is shown to add neither a report nor a log line.
  const std::size_t reports = rig.display.shown.size();
  const std::size_t lines = rig.log.lines.size();
  rig.PressOpenClose();
  EXPECT_EQ(rig.caption.caption, "Open");
  EXPECT_FALSE(rig.server.Active());
  EXPECT_EQ(rig.display.shown.size(), reports);
  EXPECT_EQ(rig.log.lines.size(), lines);
}

// Names each instance after its case, so a failure points at the input by name.
INSTANTIATE_TEST_SUITE_P(Cases, OpenCloseTest, ::testing::ValuesIn(kOpenCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(OpenClose, CloseDropsEveryClientAndLogsNothing) {
  ConsoleRig rig;
  const int port = rig.OpenOnFreePort();
  LoopbackClient a(port), b(port);
  // Four lines: two connects of two lines each.
  ASSERT_TRUE(rig.RunUntilLines(4));

  rig.PressOpenClose();
  EXPECT_EQ(rig.Connections(), 0);
  EXPECT_TRUE(a.WaitClosed());
  EXPECT_TRUE(b.WaitClosed());
  rig.Settle();
  // Closing drops the clients without logging their disconnects.
  EXPECT_EQ(rig.log.lines.size(), 4u);
  EXPECT_TRUE(rig.display.shown.empty());
}

TEST(OpenClose, CloseThenOpenTakesTheSamePortAtOnce) {
  ConsoleRig rig;
  const int port = rig.OpenOnFreePort();
  {
    // The server closes first, so these connections leave TIME_WAIT behind.
    LoopbackClient a(port), b(port);
    ASSERT_TRUE(rig.RunUntilLines(4));
    rig.PressOpenClose();
    EXPECT_TRUE(a.WaitClosed());
  }
  // Reopening at once must succeed on the same port despite the TIME_WAIT connections, with no
  // report.
  rig.PressOpenClose();
  EXPECT_TRUE(rig.display.shown.empty());
  ASSERT_TRUE(rig.server.Active());
  EXPECT_EQ(rig.server.Socket()->LocalPort(), port);
  LoopbackClient again(port);
  ASSERT_TRUE(rig.RunUntilLines(6));
  // The count line of the new connect reads 1, so the close reset the count of connections.
  EXPECT_EQ(rig.log.lines[5], "1");
}

}  // namespace
