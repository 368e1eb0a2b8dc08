// Numbers written as text: the accepted grammar, the widths of unsigned
// integers, and rounding, overflow and underflow of floats.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "text.hpp"

namespace trazel::text {
namespace {

// show renders an optional result as text, so a failed comparison prints both sides readably, and
// "none" stands for a rejected parse.
template <class T>
std::string show(const std::optional<T>& v) {
  if (!v) return "none";
  if constexpr (std::is_floating_point_v<T>) {
    char b[64];
    // Floats print in %a hex notation, which shows every bit, so no decimal rounding can hide a
    // difference. Widening a float to double is exact.
    std::snprintf(b, sizeof b, "%a", static_cast<double>(*v));
    return b;
  } else {
    // Integers go through uint64_t so that a uint8_t prints as a number rather than as a
    // character.
    return std::to_string(static_cast<std::uint64_t>(*v));
  }
}

// Each case holds one text and its expected result at three widths, with nullopt where the text is
// rejected or the value does not fit.
struct UnsignedCase {
  const char* text;
  std::optional<std::uint64_t> u64;
  std::optional<std::uint32_t> u32;
  std::optional<std::uint8_t> u8;
};

TEST(ParseUnsigned, GrammarAndWidth) {
  // Accepted grammar: one optional '+', then ASCII digits only, with leading zeros allowed.
  // Anything else is refused: a minus sign (even on "-0"), surrounding spaces, a fraction, an
  // exponent, hex or a non-ASCII digit. Width example: "256" fits the 64- and 32-bit types but is
  // over the 8-bit maximum of 255.
  const UnsignedCase cases[] = {
      {"0", 0, 0, 0},
      {"+5", 5, 5, 5},
      {"007", 7, 7, 7},
      {"255", 255, 255, 255},
      {"256", 256, 256, std::nullopt},
      {"4294967295", 4294967295u, 4294967295u, std::nullopt},
      {"4294967296", 4294967296u, std::nullopt, std::nullopt},
      {"18446744073709551615", 18446744073709551615u, std::nullopt, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt, std::nullopt},
      {"-5", std::nullopt, std::nullopt, std::nullopt},
      {"-0", std::nullopt, std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt, std::nullopt},
      {"5 ", std::nullopt, std::nullopt, std::nullopt},
      {"5.0", std::nullopt, std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt, std::nullopt},
      {"\xD9\xA3", std::nullopt, std::nullopt, std::nullopt},  // ARABIC-INDIC DIGIT THREE
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(show(parse_unsigned<std::uint64_t>(c.text)), show(c.u64));
    EXPECT_EQ(show(parse_unsigned<std::uint32_t>(c.text)), show(c.u32));
    EXPECT_EQ(show(parse_unsigned<std::uint8_t>(c.text)), show(c.u8));
  }
  // The 16-bit width is checked on its own at the edge of its range, 65535 against 65536.
  EXPECT_EQ(show(parse_unsigned<std::uint16_t>("65535")), "65535");
  EXPECT_EQ(show(parse_unsigned<std::uint16_t>("65536")), "none");
}

constexpr double kInf = std::numeric_limits<double>::infinity();

struct FloatCase {
  const char* text;
  std::optional<double> f64;
  std::optional<float> f32;
};

TEST(ParseFloat, GrammarAndRounding) {
  // Accepted grammar: an optional sign, digits with an optional point but at least one digit, and
  // an optional e or E exponent with its own digits. Inf and Infinity are matched in any case.
  // Values out of range saturate: "1e39" is above the float maximum of about 3.4e38, so float
  // gives infinity while double still holds it.
  const FloatCase cases[] = {
      {"1", 1.0, 1.0f},
      {"1.", 1.0, 1.0f},
      {".5", 0.5, 0.5f},
      {"+1.5", 1.5, 1.5f},
      {"-1.5", -1.5, -1.5f},
      {"2e-6", 2e-6, 2e-6f},
      {"1E+3", 1000.0, 1000.0f},
      {"4.0000E-3", 4e-3, 4e-3f},
      {"00012.50e1", 125.0, 125.0f},
      // Rounded directly to the target, not through double: this decimal
      // lies just above a float halfway point that double would round onto.
      {"1.00000005960464477539062500000000001", 1.0000000596046448, 1.00000012f},
      {"0.1", 0.1, 0.1f},
      {"inf", kInf, std::numeric_limits<float>::infinity()},
      {"-Infinity", -kInf, -std::numeric_limits<float>::infinity()},
      {"+INF", kInf, std::numeric_limits<float>::infinity()},
      // Out of range: an infinity or a zero, never a failure.
      {"1e39", 1e39, std::numeric_limits<float>::infinity()},
      {"-1e39", -1e39, -std::numeric_limits<float>::infinity()},
      {"1e400", kInf, std::numeric_limits<float>::infinity()},
      {"-1e400", -kInf, -std::numeric_limits<float>::infinity()},
      {"123456789e99999999999999999999", kInf, std::numeric_limits<float>::infinity()},
      {"1e-50", 1e-50, 0.0f},
      {"1e-400", 0.0, 0.0f},
      {"0.000001e-99999999999999999999", 0.0, 0.0f},
      {"0e99999", 0.0, 0.0f},
      {"1e-45", 1e-45, 1.40129846e-45f},  // rounds to the least subnormal
      // Not numbers.
      {"", std::nullopt, std::nullopt},
      {".", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-.", std::nullopt, std::nullopt},
      {"1..2", std::nullopt, std::nullopt},
      {"1.2.3", std::nullopt, std::nullopt},
      {"e5", std::nullopt, std::nullopt},
      {"1e", std::nullopt, std::nullopt},
      {"1e+", std::nullopt, std::nullopt},
      {"1e5.0", std::nullopt, std::nullopt},
      {"1e3 ", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"1d", std::nullopt, std::nullopt},
      {"nan(1)", std::nullopt, std::nullopt},
      {"infinit", std::nullopt, std::nullopt},
      {"infinityy", std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
      {"1,5", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Both widths are compared through show, so results must match bit for bit, not merely compare
    // equal.
    EXPECT_EQ(show(parse_f64(c.text)), show(c.f64));
    EXPECT_EQ(show(parse_f32(c.text)), show(c.f32));
  }
}

TEST(ParseFloat, SignedZeroAndNan) {
  // A negative zero keeps its sign, and "-1e-999" underflows to -0.0f rather than +0.0f.
  EXPECT_TRUE(std::signbit(*parse_f64("-0.0")));
  EXPECT_TRUE(std::signbit(*parse_f32("-1e-999")));
  EXPECT_FALSE(std::signbit(*parse_f32("1e-999")));
  // NaN never equals itself, so it is tested with isnan. The sign and any mix of case are
  // accepted, and the ASSERT guards the dereference that follows it.
  for (const char* t : {"nan", "NaN", "+nAn", "-NAN"}) {
    SCOPED_TRACE(t);
    ASSERT_TRUE(parse_f64(t).has_value());
    EXPECT_TRUE(std::isnan(*parse_f64(t)));
    EXPECT_TRUE(std::isnan(*parse_f32(t)));
  }
}

}  // namespace
}  // namespace trazel::text
