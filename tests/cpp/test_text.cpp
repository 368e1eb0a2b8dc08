// Lossy UTF-8 decoding (Python's bytes.decode('utf-8', 'replace') as the
// oracle), NUL handling and White_Space trimming.
#include <gtest/gtest.h>

#include <string>

#include "text.hpp"

using namespace trazel;

namespace {

// Each row carries its byte count, because some inputs hold a NUL that strlen would stop at.
struct LossyCase {
  const char* input;
  std::size_t size;
  const char* expected;  // what Python's decoder gives, re-encoded as UTF-8
};

// Generated once with Python: b.decode('utf-8', 'replace').encode('utf-8').
const LossyCase kLossy[] = {
    {"", 0, ""},
    {"\x61\x62\x63", 3, "\x61\x62\x63"},
    {"\xff", 1, "\xef\xbf\xbd"},
    {"\xc0\x80", 2, "\xef\xbf\xbd\xef\xbf\xbd"},                      // overlong lead
    {"\xe0\x80\x80", 3, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},      // overlong 3-byte
    {"\xed\xa0\x80", 3, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},      // surrogate
    {"\xf0\x9f\x98", 3, "\xef\xbf\xbd"},                              // truncated: one subpart
    {"\xf0\x9f\x98\x80", 4, "\xf0\x9f\x98\x80"},
    {"\xf4\x90\x80\x80", 4, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
    {"\xe2\x82", 2, "\xef\xbf\xbd"},
    {"\xe2\x82\xac", 3, "\xe2\x82\xac"},
    {"\x61\xe2\x82\x62", 4, "\x61\xef\xbf\xbd\x62"},
    {"\xf5\x80", 2, "\xef\xbf\xbd\xef\xbf\xbd"},
    {"\xc2", 1, "\xef\xbf\xbd"},
    {"\xc2\x41", 2, "\xef\xbf\xbd\x41"},
    {"\x80\x80", 2, "\xef\xbf\xbd\xef\xbf\xbd"},
    {"\xe1\x80\xe1\x80\x80", 5, "\xef\xbf\xbd\xe1\x80\x80"},
    {"\x44\x53\x31\x31\x30\x34\x5a\x00\xff", 9, "\x44\x53\x31\x31\x30\x34\x5a\x00\xef\xbf\xbd"},
    {"\xf1\x80\x80\xc0", 4, "\xef\xbf\xbd\xef\xbf\xbd"},
    {"\xef\xbf\xbd", 3, "\xef\xbf\xbd"},
};

}  // namespace

TEST(Text, LossyDecodingMatchesPython) {
  for (const auto& c : kLossy) {
    // Building from pointer and size keeps an embedded NUL and every byte after it.
    const std::string input(c.input, c.size);
    const std::string got = text::decode_utf8_lossy(text::bytes_of(input));
    // Expected texts hold a NUL only in the one row that has it.
    const std::string expected = c.size == 9 ? std::string(c.expected, 11) : std::string(c.expected);
    EXPECT_EQ(got, expected) << "input of " << c.size << " bytes";
    // Validity is checked against decoding: input counts as valid UTF-8 exactly when lossy
    // decoding changes nothing. The last row shows that an encoded replacement character in the
    // input is itself valid.
    EXPECT_EQ(text::is_valid_utf8(text::bytes_of(input)), got == input);
  }
}

TEST(Text, NulCutAndTrim) {
  using namespace std::string_view_literals;
  // cut_at_nul keeps everything before the first NUL, or the whole text when there is none. The sv
  // literals are needed so the embedded NUL is not lost at construction.
  EXPECT_EQ(text::cut_at_nul("DS1104Z\0junk"sv), "DS1104Z");
  EXPECT_EQ(text::cut_at_nul("\0abc"sv), "");
  EXPECT_EQ(text::cut_at_nul("abc"sv), "abc");
  // trim_trailing_nuls removes only NULs at the end, so an inner NUL survives, as "A\0B\0\0"
  // becoming "A\0B" shows.
  EXPECT_EQ(text::trim_trailing_nuls("WFM#003\0"sv), "WFM#003");
  EXPECT_EQ(text::trim_trailing_nuls("\0\0\0\0\0\0\0\0"sv), "");
  EXPECT_EQ(text::trim_trailing_nuls("A\0B\0\0"sv), "A\0B"sv);
}

TEST(Text, WhiteSpaceSet) {
  // The set holds the ASCII controls 0x09 to 0x0D and the space, plus NEL, no-break space and the
  // wider Unicode spaces and separators.
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029,
                     0x202F, 0x205F, 0x3000})
    EXPECT_TRUE(text::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  // Format characters such as zero-width space and the byte order mark must not count as white
  // space.
  for (char32_t c : {0x00, 0x08, 0x0E, 0x1F, 0x21, 0x84, 0x200B, 0x180E, 0xFEFF, 0x3001})
    EXPECT_FALSE(text::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  // Trimming works on decoded code points, not single bytes: U+3000 and U+00A0 are multi-byte
  // sequences at the two ends.
  EXPECT_EQ(text::trim_white_space("\u3000 WaveAce\t\u00a0"), "WaveAce");
  EXPECT_EQ(text::trim_white_space(" a b "), "a b");
  EXPECT_EQ(text::trim_white_space("\u2028\u2029"), "");
  EXPECT_EQ(text::trim_white_space(""), "");
}

TEST(Text, NextScalarCountsUnicodeScalars) {
  // The four scalars take 1, 2, 3 and 4 bytes. Each call advances pos by the length of its scalar,
  // so pos ends at 1 + 2 + 3 + 4 = 10, the string's size.
  const std::string s = "D\u00e9\u20ac\U0001F600";
  std::size_t pos = 0;
  EXPECT_EQ(text::next_scalar(s, pos), U'D');
  EXPECT_EQ(text::next_scalar(s, pos), U'\u00e9');
  EXPECT_EQ(text::next_scalar(s, pos), U'\u20ac');
  EXPECT_EQ(text::next_scalar(s, pos), U'\U0001F600');
  EXPECT_EQ(pos, s.size());
}
