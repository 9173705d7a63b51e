/*
 * Checks how platform error reporting turns failures into operator-facing text. ReportText decides
 * whether a closing full stop is added, and ApplicationTitle derives a dialog title from the
 * program path. ErrorReport::Guard runs a callback, catches whatever it throws and hands exactly
 * one titled message to a display; here that display is a CapturingDisplay that records each one.
 * The locale cases check that system error texts arrive as UTF-8 while operator-typed bytes are
 * still read one character per byte.
 */
#include "platform/error_report.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <functional>
#include <stdexcept>

#include "platform/errors.h"
#include "platform/conversions.h"
#include "tests/support/fakes.h"
#include "tests/support/test_locale.h"

namespace {

struct TextCase {
  std::string message;
  std::string shown;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.message); }

class ReportTextTest : public ::testing::TestWithParam<TextCase> {};

// A stop is added only when the last byte compares above '.' (2Eh) as unsigned. So '/', digits and
// letters get one, while space, '-', ')', a quote, newline and NUL do not. Empty text stays empty.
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

// The last path component is cut at its first dot. Dots in directories are ignored, and a leading
// dot leaves an empty title. The first character is kept as it is and the rest is lower-cased, so
// "tCP" stays "tcp".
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
  // after_failure must stay false, which shows the callback stopped at the throw and Guard
  // swallowed the exception instead of letting it escape.
  report.Guard([&] {
    GetParam().fail();
    after_failure = true;
  });
  EXPECT_FALSE(after_failure);
  ASSERT_EQ(display.shown.size(), 1u);
  EXPECT_EQ(display.shown[0].title, "Tcp");
  EXPECT_EQ(display.shown[0].text, GetParam().shown);
}

// Converter and std::exception messages gain a full stop by the ReportText rule. The socket
// message ends in a quote, which sorts below '.', so it gets none. A thrown non-exception value
// becomes a fixed text.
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

// Under the operator's locale the system's texts are translated and encoded
// in the locale's character set; the report holds them as UTF-8, in the same
// sentence as ever. The operator's port text is one character per byte
// whatever the locale.
struct LocaleCase {
  const char* locale;
  std::string in_use;  // EADDRINUSE's text in UTF-8
};
void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.locale; }

class ReportUnderLocaleTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(ReportUnderLocaleTest, SystemTextsAreDecodedFromTheLocaleAndTheOperatorsKeptAsTyped) {
  testing_support::ScopedLocale locale(GetParam().locale);
  // A locale missing from the machine skips the case and reports why, rather than failing it.
  if (!locale.Problem().empty()) GTEST_SKIP() << GetParam().locale << " is not available: " << locale.Problem();
  testing_support::CapturingDisplay display;
  platform::ErrorReport report("Tcp", display);
  report.Guard([] { throw platform::SocketApiError(EADDRINUSE, "bind"); });
  // These bytes are taken as Latin-1 whatever the locale, so the message carries their two-byte
  // UTF-8 forms followed by the added full stop.
  report.Guard([] { platform::StrToInt("\xE9t\xE9\xA0"); });  // "été" and a no-break space, typed
  ASSERT_EQ(display.shown.size(), 2u);
  // The errno number, 98 for EADDRINUSE here, stays beside the translated text.
  EXPECT_EQ(display.shown[0].text, "Windows socket error: " + GetParam().in_use + " (98), on API 'bind'");
  EXPECT_EQ(display.shown[1].text, "'\xC3\xA9t\xC3\xA9\xC2\xA0' is not a valid integer value.");
}

INSTANTIATE_TEST_SUITE_P(
    Locales, ReportUnderLocaleTest,
    ::testing::Values(LocaleCase{"fr_FR.UTF-8", "Adresse d\xC3\xA9j\xC3\xA0 utilis\xC3\xA9" "e"},
                      // Cyrillic, which one character per byte could not hold.
                      LocaleCase{"ru_RU.UTF-8",
                                 "\xD0\x90\xD0\xB4\xD1\x80\xD0\xB5\xD1\x81 \xD1\x83\xD0\xB6\xD0\xB5 "
                                 "\xD0\xB8\xD1\x81\xD0\xBF\xD0\xBE\xD0\xBB\xD1\x8C\xD0\xB7\xD1\x83\xD0\xB5\xD1\x82"
                                 "\xD1\x81\xD1\x8F"},
                      // The system's text in Latin-1 bytes, decoded all the same.
                      LocaleCase{"fr_FR.ISO-8859-1", "Adresse d\xC3\xA9j\xC3\xA0 utilis\xC3\xA9" "e"}),
    [](const auto& param_info) {
      std::string name = param_info.param.locale;
      for (char& c : name) {
        // Test names may hold only letters, digits and underscores, so "fr_FR.UTF-8" becomes
        // "fr_FR_UTF_8".
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

}  // namespace
