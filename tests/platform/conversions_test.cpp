/*
 * Checks the platform conversion helpers against tables of cases. Each StrToInt case either yields
 * a 32-bit value or must throw EConvertError with a message that quotes the text. That message is
 * UTF-8, so input bytes above 7Fh appear re-encoded unless the caller passes its own text to
 * quote. IntToStr, ByteToHex and EncodeUtf8 are checked at their boundary values.
 */
#include "platform/conversions.h"
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/errors.h"

namespace {

struct ConversionCase {
  std::string text;
  std::optional<std::int32_t> value;  // nullopt: must fail
  std::string named = "";              // the text in the message (UTF-8), where it differs
};
// Failure output names each case by its text escaped through PrintToString, so embedded NULs and
// high bytes stay readable.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class StrToIntTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(StrToIntTest, ConvertsOrNamesTheTextAsTyped) {
  const ConversionCase& c = GetParam();
  if (c.value) {
    EXPECT_EQ(platform::StrToInt(c.text), *c.value);
    // The same rules whatever a failure would quote.
    EXPECT_EQ(platform::StrToInt(c.text, "\xD0\xBF"), *c.value);
    return;
  }
  try {
    // If StrToInt returns at all, the case fails and the accepted text is reported.
    platform::StrToInt(c.text);
    FAIL() << "'" << c.text << "' converted";
  } catch (const platform::EConvertError& e) {
    // An empty named field means the message must quote the input unchanged; the Latin-1 cases
    // instead give the UTF-8 form the message has to carry.
    EXPECT_EQ(e.Message(), "'" + (c.named.empty() ? c.text : c.named) + "' is not a valid integer value");
  }
  // Text with characters that no byte stands for is quoted as the caller
  // gives it.
  try {
    // The second argument replaces the quoted text. A failure caused by c.text must therefore
    // quote this caller string byte for byte, with its high bytes left as given rather than
    // re-encoded.
    platform::StrToInt(c.text, "8051\xD0\xBF");
    FAIL() << "'" << c.text << "' converted";
  } catch (const platform::EConvertError& e) {
    EXPECT_EQ(e.Message(), "'8051\xD0\xBF' is not a valid integer value");
  }
}

// Worked hex case: $1F73 is 4096 + 15·256 + 7·16 + 3 = 8051. $FFFFFFFF fills 32 bits and reads as
// -1, so -$FFFFFFFF gives 1. $100000000 needs a 33rd bit and fails, while $000000000001 passes
// because leading zeros add no bits. A bare prefix or sign, a trailing space, a tab and a second
// prefix all fail.
INSTANTIATE_TEST_SUITE_P(
    Rules, StrToIntTest,
    ::testing::Values(ConversionCase{"8051", 8051}, ConversionCase{" 8051", 8051}, ConversionCase{"  8051", 8051}, ConversionCase{"8051 ", {}},
                      ConversionCase{"", {}}, ConversionCase{"   ", {}}, ConversionCase{"+", {}}, ConversionCase{"-", {}}, ConversionCase{"$", {}}, ConversionCase{"0x", {}},
                      ConversionCase{"x", {}}, ConversionCase{"+$", {}}, ConversionCase{"$1F73", 8051}, ConversionCase{"0x1F73", 8051},
                      ConversionCase{"0X1f73", 8051}, ConversionCase{"x1F73", 8051}, ConversionCase{"X1f73", 8051}, ConversionCase{"-$1", -1},
                      ConversionCase{"+8051", 8051}, ConversionCase{"-0", 0}, ConversionCase{"0", 0}, ConversionCase{"08051", 8051},
                      ConversionCase{"2147483647", 2147483647}, ConversionCase{"-2147483648", INT32_MIN}, ConversionCase{"2147483648", {}},
                      ConversionCase{"-2147483649", {}}, ConversionCase{"99999999999999999999", {}}, ConversionCase{"$FFFFFFFF", -1},
                      ConversionCase{"$80000000", INT32_MIN}, ConversionCase{"-$FFFFFFFF", 1}, ConversionCase{"$100000000", {}},
                      ConversionCase{"$000000000001", 1}, ConversionCase{"00000000002147483647", 2147483647}, ConversionCase{"$1G", {}}, ConversionCase{"1F73", {}}, ConversionCase{"80 51", {}}, ConversionCase{"\t8051", {}},
                      ConversionCase{"- 1", {}}, ConversionCase{"--1", {}}, ConversionCase{"0x$1", {}}, ConversionCase{"$0x1", {}},
                      ConversionCase{std::string("80\0" "51", 5), {}},
                      // Bytes beyond ASCII are the operator's Latin-1 characters; the message is UTF-8.
                      ConversionCase{"\xff", {}, "\xC3\xBF"}, ConversionCase{"80\xA0", {}, "80\xC2\xA0"},
                      ConversionCase{"\xE9t\xE9", {}, "\xC3\xA9t\xC3\xA9"}));

TEST(IntToStrTest, WritesDecimal) {
  EXPECT_EQ(platform::IntToStr(0), "0");
  EXPECT_EQ(platform::IntToStr(10000), "10000");
  // The most negative 32-bit value must come out with its sign and all ten digits.
  EXPECT_EQ(platform::IntToStr(-2147483648LL), "-2147483648");
}

TEST(ByteToHexTest, TwoUpperCaseDigitsWithLeadingZero) {
  EXPECT_EQ(platform::ByteToHex(0x00), "00");
  EXPECT_EQ(platform::ByteToHex(0x0A), "0A");
  EXPECT_EQ(platform::ByteToHex(0x41), "41");
  EXPECT_EQ(platform::ByteToHex(0xFF), "FF");
}

// Each length's first and last character, and what cannot be encoded.
TEST(EncodeUtf8Test, LengthBoundariesAndReplacement) {
  // Each row pairs a code point with its exact encoding. The explicit-length string_view lets the
  // first row hold a single NUL byte. Surrogates and values above 10FFFFh all map to the same
  // three-byte replacement.
  const struct {
    char32_t c;
    std::string_view bytes;
  } cases[] = {
      {0x00, std::string_view("\0", 1)}, {0x7F, "\x7F"}, {0x80, "\xC2\x80"}, {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"}, {0xD800, "\xEF\xBF\xBD"}, {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const platform::Utf8Char u = platform::EncodeUtf8(c.c);
    // Utf8Char carries a fixed byte array and a used length, so only the first size bytes are
    // compared; a mismatch prints the code point in hex.
    EXPECT_EQ(std::string_view(u.bytes.data(), u.size), c.bytes) << std::hex << static_cast<unsigned>(c.c);
  }
}

}  // namespace
