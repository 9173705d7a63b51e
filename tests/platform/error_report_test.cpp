#include "platform/error_report.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "platform/errors.h"
#include "tests/support/fakes.h"

namespace {

struct TextCase {
  std::string message;
  std::string shown;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.message); }

class ReportTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReportTextTest, AddsAFullStopOnlyAfterAByteAboveIt) {
  EXPECT_EQ(platform::ReportText(GetParam().message), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ReportTextTest,
    ::testing::Values(TextCase{"", ""}, TextCase{"Failed", "Failed."}, TextCase{"Failed.", "Failed."},
                      TextCase{"on API 'bind'", "on API 'bind'"},  // ' sorts below .
                      TextCase{"a-", "a-"}, TextCase{"a ", "a "}, TextCase{"a\n", "a\n"},
                      TextCase{std::string("a\0", 2), std::string("a\0", 2)}, TextCase{"a/", "a/."},
                      TextCase{"error 104", "error 104."}, TextCase{"a)", "a)"},
                      // Bytes above 7Fh sort above "." (compared unsigned).
                      TextCase{"a\xff", "a\xff."}, TextCase{"a\x80", "a\x80."}));

struct TitleCase {
  std::string path;
  std::string title;
};
void PrintTo(const TitleCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.path); }

class ApplicationTitleTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(ApplicationTitleTest, FileNameCutAtFirstDotLowerCasedAfterFirst) {
  EXPECT_EQ(platform::ApplicationTitle(GetParam().path), GetParam().title);
}

INSTANTIATE_TEST_SUITE_P(Rules, ApplicationTitleTest,
                         ::testing::Values(TitleCase{"/usr/bin/tcp-server", "tcp-server"},
                                           TitleCase{"C:/Tools/TCP.EXE", "Tcp"}, TitleCase{"TCP.exe", "Tcp"},
                                           TitleCase{"/opt/v1.2/MyTool.v2.bin", "Mytool"},
                                           TitleCase{"./ABC", "Abc"}, TitleCase{"/x/.hidden", ""},
                                           TitleCase{"tCP", "tcp"}, TitleCase{"", ""}));

struct GuardCase {
  const char* name;
  std::function<void()> fail;
  std::string shown;
};
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class GuardTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(GuardTest, ShowsTheMessageWithTheTitleAndSwallowsIt) {
  testing_support::CapturingDisplay display;
  platform::ErrorReport report("Tcp", display);
  bool after_failure = false;
  report.Guard([&] {
    GetParam().fail();
    after_failure = true;
  });
  EXPECT_FALSE(after_failure);
  ASSERT_EQ(display.shown.size(), 1u);
  EXPECT_EQ(display.shown[0].title, "Tcp");
  EXPECT_EQ(display.shown[0].text, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, GuardTest,
    ::testing::Values(
        GuardCase{"ConvertError", [] { throw platform::EConvertError("'' is not a valid integer value"); },
                  "'' is not a valid integer value."},
        GuardCase{"SocketError", [] { throw platform::SocketApiError(98, "bind"); },
                  "Windows socket error: Address already in use (98), on API 'bind'"},
        GuardCase{"StdException", [] { throw std::runtime_error("boom"); }, "boom."},
        GuardCase{"Other", [] { throw 42; }, "Unknown exception."}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
