// The three text helpers of the Rohde & Schwarz reader: recognition of the
// metadata, attribute extraction and the channel number of a source text.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "rohde_schwarz.hpp"

namespace trazel::rohde_schwarz {
namespace {

// Grows or cuts head to exactly size bytes, so text appended afterwards starts at a known offset.
// For example, padded("<?xml", 4092) + "eRS_" puts the marker at bytes 4092..4095.
std::string padded(std::string head, std::size_t size, char fill = ' ') {
  head.resize(size, fill);
  return head;
}

// Each case names a text and whether is_rs_xml should accept it. The text must start with exactly
// "<?xml", with case kept and nothing before it except one accepted three-byte prefix. It must
// also hold "eRS_", in that case, ending within the first 4096 bytes. "eRS_" may follow "<?xml"
// directly.
TEST(RsRecognition, IsRsXml) {
  const std::string xml = "<?xml version=\"1.0\"?><Prop Name=\"Source\" Value=\"eRS_SIGNAL_SOURCE_CH1\"/>";
  // "eRS_" ending exactly at byte 4095, and one byte later.
  const std::string last_fits = padded("<?xml", 4092) + "eRS_";
  // With 4093 bytes of padding the marker spans bytes 4093..4096, so its last byte lies outside
  // the 4096-byte window.
  const std::string one_late = padded("<?xml", 4093) + "eRS_";
  // The marker is early, but byte 4095 is the first byte of a two-byte sequence. The window
  // therefore ends inside a character, and the text is expected to be rejected.
  std::string cut_char = padded("<?xml eRS_", 4095) + "\xC3\xA9";  // byte 4096 continues a character
  // Here the whole window ends just before the two-byte sequence, so the same text is accepted.
  std::string whole_char = padded("<?xml eRS_", 4096) + "\xC3\xA9";
  const struct {
    std::string text;
    bool expected;
  } cases[] = {
      {"", false},
      {"<?xm", false},
      {"<?xml", false},
      {"<?xmleRS_", true},
      {xml, true},
      {"<?xml version=\"1.0\"?><Database/>", false},
      {"<?xml ers_ ERS_", false},
      {" " + xml, false},
      {"\n" + xml, false},
      {"\xEF\xBB\xBF" + xml, true},
      {"\xEF\xBB\xBF<?xm", false},
      {"\xEF\xBB<?xml eRS_", false},
      {"<?XML eRS_", false},
      {last_fits, true},
      {one_late, false},
      {cut_char, false},
      {whole_char, true},
  };
  for (const auto& c : cases) {
    // Only the first 40 bytes are traced, so the padded 4 KiB cases stay readable in failure
    // output.
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(is_rs_xml(c.text), c.expected);
  }
}

// extract_attr is expected to match the name only after a space and only when '="' follows it
// directly. It returns the text up to the next double quote, and nothing when that quote is
// missing. Tabs, newlines, spaces around '=', single quotes and a different case all miss.
TEST(RsAttributes, ExtractAttr) {
  const struct {
    const char* segment;
    const char* name;
    std::optional<std::string> expected;
  } cases[] = {
      {"Prop Name=\"XStop\" Value=\"2e-6\"/>", "Value", "2e-6"},
      {"Prop Name=\"XStop\" Value=\"2e-6\"/>", "Name", "XStop"},
      {"Prop Name=\"VerticalScale\" StepFactorValue=\"10\"/>", "Value", std::nullopt},
      {"Prop Name=\"VerticalScale\" StepFactorValue=\"10\"/>", "StepFactorValue", "10"},
      // Neither step-factor spelling matches the other.
      {"Prop Name=\"VerticalScale\" StepFactor=\"10\"/>", "StepFactorValue", std::nullopt},
      {"Prop Name=\"VerticalScale\" StepFactorValue=\"10\"/>", "StepFactor", std::nullopt},
      {"Prop Name=\"X\" Value=\"\"/>", "Value", ""},
      {"Prop Name=\"X\" Value=\"1.5/>", "Value", std::nullopt},
      {"Prop\tValue=\"1\"", "Value", std::nullopt},
      {"Prop\nValue=\"1\"", "Value", std::nullopt},
      {"Prop Value = \"1\"", "Value", std::nullopt},
      {"Prop Value='1'", "Value", std::nullopt},
      {"Prop value=\"1\"", "Value", std::nullopt},
      {"Value=\"1\"", "Value", std::nullopt},  // no blank before it
      // The first occurrence counts.
      {"P Value=\"1\" Value=\"2\"", "Value", "1"},
      {"P I_1=\"a b\" I_10=\"c\"", "I_1", "a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.segment) + " / " + c.name);
    const auto got = extract_attr(c.segment, c.name);
    // The result is turned into an optional string, so an empty value ("") stays distinct from a
    // missing attribute (nullopt).
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.expected);
  }
}

// Only the first "CH" is used, and the decimal digits right after it form the result. Leading
// zeros and trailing text are allowed ("CH3W1" gives 3). No digits, a sign, lower case or a value
// above 2^64-1 give nullopt.
TEST(RsAttributes, SourceToChannel) {
  const struct {
    const char* source;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"SOURCE_CH2", 2},
      {"CH12", 12},
      {"CH01", 1},
      {"CH0", 0},
      {"eRS_SIGNAL_SOURCE_CH3W1", 3},
      {"CHX", std::nullopt},
      {"ch1", std::nullopt},
      {"C1W1", std::nullopt},
      {"", std::nullopt},
      {"CH", std::nullopt},
      {"XCH+1", std::nullopt},
      {"CHX CH4", std::nullopt},  // only the first "CH" is looked at
      {"CH18446744073709551615", 18446744073709551615u},
      {"CH18446744073709551616", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(source_to_channel(c.source), c.expected);
  }
}

}  // namespace
}  // namespace trazel::rohde_schwarz
