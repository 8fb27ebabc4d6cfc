/*
 * Checks the helpers that turn digit text into numbers, mostly through tables of inputs and
 * expected results. naturalNumber must accept the whole string in the given base or give nullopt,
 * numberIn adds the range of a chosen integer type, and takeDigits splits a leading run of digits
 * off a longer text. An empty optional marks a refusal, so a valid 0 stays distinct from no
 * number.
 */
#include "platform/number_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace micwho::platform {
namespace {

TEST(NumberText, TakesDigitsAndNothingElse) {
  const struct {
    std::string_view text;
    int base;
    std::optional<std::uint64_t> number;
  } cases[] = {
      {"0", 10, 0},
      {"4242", 10, 4242},
      {"007", 10, 7},
      {"18446744073709551615", 10, UINT64_MAX},
      // An object.id the server left empty is none, not object 0.
      {"", 10, std::nullopt},
      {"-1", 10, std::nullopt},
      {"+1", 10, std::nullopt},
      {" 1", 10, std::nullopt},
      {"1 ", 10, std::nullopt},
      {"1\n", 10, std::nullopt},
      {"12x", 10, std::nullopt},
      {"1.5", 10, std::nullopt},
      {"18446744073709551616", 10, std::nullopt},
      // fdinfo's flags are octal.
      {"0100002", 8, 0100002},
      {"8", 8, std::nullopt},
      {"0x10", 16, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(naturalNumber(c.text, c.base), c.number) << '"' << c.text << "\" base " << c.base;
  }
}

TEST(NumberText, RefusesWhatItsTypeCannotHold) {
  // Each limit is tried with its neighbour: 65535 fits 16 bits, and 65536 must be refused rather
  // than wrap to 0.
  EXPECT_EQ(numberIn<std::uint16_t>("65535"), 65535);
  EXPECT_EQ(numberIn<std::uint16_t>("65536"), std::nullopt);  // a port
  EXPECT_EQ(numberIn<std::int32_t>("2147483647"), INT32_MAX);
  EXPECT_EQ(numberIn<std::int32_t>("2147483648"), std::nullopt);  // a pid
  EXPECT_EQ(numberIn<std::int32_t>("-5"), std::nullopt);
  EXPECT_EQ(numberIn<std::uint32_t>("4294967295"), UINT32_MAX);
  EXPECT_EQ(numberIn<std::uint32_t>("4294967296"), std::nullopt);  // an object id
}

TEST(NumberText, TakesTheDigitsThatOtherTextFollows) {
  const struct {
    std::string_view text;
    std::string_view digits;
    std::string_view rest;
  } cases[] = {
      {"12]", "12", "]"}, {"3 [Loopback", "3", " [Loopback"},
      {"42", "42", ""},   {"-3", "", "-3"},
      {" 3", "", " 3"},   {"", "", ""},
  };
  for (const auto& c : cases) {
    // takeDigits shortens the view it is given, so each case works on a copy: "12]" returns "12"
    // and leaves "]", while "-3" returns nothing and stays whole.
    std::string_view text = c.text;
    EXPECT_EQ(takeDigits(text), c.digits) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
  }
}

}  // namespace
}  // namespace micwho::platform
