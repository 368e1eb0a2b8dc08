// ISF preamble: keys and their spellings, value syntax and fallbacks, the
// command headers before a key, the '#' block header and data_offset.
#include <cstdio>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "builders/isf.hpp"
#include "isf.hpp"
#include "text.hpp"

namespace trazel {
namespace {

Result<IsfHeader> parse_text(std::string_view file) { return IsfHeader::parse(text::bytes_of(file)); }

// Parses a preamble followed by "#0".
IsfHeader preamble(std::string_view text) {
  const std::string file = std::string(text) + "#0";
  auto r = parse_text(file);
  if (!r) ADD_FAILURE() << r.error().text();
  return std::move(r).value();
}

void expect_defaults(const IsfHeader& h) {
  EXPECT_EQ(h.byte_order, "MSB");
  EXPECT_EQ(h.byt_nr, 2);
  EXPECT_EQ(h.nr_pt, 0u);
  EXPECT_EQ(h.ymult, 1.0f);
  EXPECT_EQ(h.yoff, 0.0f);
  EXPECT_EQ(h.yzero, 0.0f);
  EXPECT_EQ(h.xincr, 0.0);
  EXPECT_EQ(h.xzero, 0.0);
}

TEST(IsfPreamble, NothingSetGivesDefaults) {
  for (const char* text : {" \n\t ", ";;;", "WFID \"Ch1\";PT_FMT Y;ENCDG BIN", "BYT_NR", ":WFMP: BYT_N 1"}) {
    SCOPED_TRACE(text);
    expect_defaults(preamble(text));
  }
}

// A rendering of every field, so one table can pin which field a key sets.
std::string fields(const IsfHeader& h) {
  char b[256];
  std::snprintf(b, sizeof b, "order=%s byt=%u pts=%u ymult=%g yoff=%g yzero=%g xincr=%g xzero=%g",
                h.byte_order.c_str(), h.byt_nr, h.nr_pt, double(h.ymult), double(h.yoff), double(h.yzero), h.xincr,
                h.xzero);
  return b;
}

TEST(IsfPreamble, KeysAndValues) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      // The sixteen spellings.
      {"BYT_NR 1", "order=MSB byt=1 pts=0 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      {"BYT_N 1", "order=MSB byt=1 pts=0 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      {"BYT_OR LSB", "order=LSB byt=2 pts=0 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      {"BYT_O LSB", "order=LSB byt=2 pts=0 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      {"NR_PT 500", "order=MSB byt=2 pts=500 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      {"NR_P 500", "order=MSB byt=2 pts=500 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      {"YMULT 0.5", "order=MSB byt=2 pts=0 ymult=0.5 yoff=0 yzero=0 xincr=0 xzero=0"},
      {"YMU 0.5", "order=MSB byt=2 pts=0 ymult=0.5 yoff=0 yzero=0 xincr=0 xzero=0"},
      {"YOFF 10", "order=MSB byt=2 pts=0 ymult=1 yoff=10 yzero=0 xincr=0 xzero=0"},
      {"YOF 10", "order=MSB byt=2 pts=0 ymult=1 yoff=10 yzero=0 xincr=0 xzero=0"},
      {"YZERO -1", "order=MSB byt=2 pts=0 ymult=1 yoff=0 yzero=-1 xincr=0 xzero=0"},
      {"YZE -1", "order=MSB byt=2 pts=0 ymult=1 yoff=0 yzero=-1 xincr=0 xzero=0"},
      {"XINCR 2E-9", "order=MSB byt=2 pts=0 ymult=1 yoff=0 yzero=0 xincr=2e-09 xzero=0"},
      {"XIN 2E-9", "order=MSB byt=2 pts=0 ymult=1 yoff=0 yzero=0 xincr=2e-09 xzero=0"},
      {"XZERO -5e-6", "order=MSB byt=2 pts=0 ymult=1 yoff=0 yzero=0 xincr=0 xzero=-5e-06"},
      {"XZE -5e-6", "order=MSB byt=2 pts=0 ymult=1 yoff=0 yzero=0 xincr=0 xzero=-5e-06"},
      // Other spellings are passed over.
      {"YMUL 5;BYT 1;NR_POINTS 9;XZEROS 1", "order=MSB byt=2 pts=0 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      // Keys are matched after upper-casing, also through the two non-ASCII
      // letters whose upper case is ASCII (U+0131, U+FB00).
      {"byt_nr 1;nr_Pt 7", "order=MSB byt=1 pts=7 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      {"x\xC4\xB1ncr 1;yo\xEF\xAC\x80 3", "order=MSB byt=2 pts=0 ymult=1 yoff=3 yzero=0 xincr=1 xzero=0"},
      {"YOFF\xC3\xA9 3", "order=MSB byt=2 pts=0 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      // Command headers before the key.
      {":WFMP:BYT_N 1;BYT_O LSB;NR_P 500", "order=LSB byt=1 pts=500 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      {":WFMPRE:NR_PT 10000;:WFMPRE:BYT_NR 1", "order=MSB byt=1 pts=10000 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      {":WFMOUTPRE:YMULT 2", "order=MSB byt=2 pts=0 ymult=2 yoff=0 yzero=0 xincr=0 xzero=0"},
      {":CURVE:YOF 4;:CURV:YZE 5;:NR_PT 6", "order=MSB byt=2 pts=6 ymult=1 yoff=4 yzero=5 xincr=0 xzero=0"},
      {":WFMP::CURV:NR_P 3", "order=MSB byt=2 pts=3 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      {"::NR_PT 3;:wfmpre:NR_PT 4", "order=MSB byt=2 pts=0 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      // Splitting at the first white space of any kind; the value is trimmed
      // and loses its surrounding double quotes.
      {"  NR_PT\t12  ", "order=MSB byt=2 pts=12 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      {"NR_PT\xE3\x80\x80 12", "order=MSB byt=2 pts=12 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      {"BYT_OR \"LSB\"", "order=LSB byt=2 pts=0 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      {"BYT_OR \"\"LSB\"\"", "order=LSB byt=2 pts=0 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      {"BYT_OR L\"S B", "order=L\"S B byt=2 pts=0 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      {"BYT_OR \"\"", "order= byt=2 pts=0 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      {"BYT_OR lsb", "order=lsb byt=2 pts=0 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      // Values that do not parse take the key's fallback.
      {"NR_PT +5", "order=MSB byt=2 pts=5 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      {"NR_PT 9;NR_PT -5", "order=MSB byt=2 pts=0 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      {"NR_PT 9;NR_PT 5.0", "order=MSB byt=2 pts=0 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      {"NR_PT 9;NR_PT \"\"", "order=MSB byt=2 pts=0 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      {"NR_PT 4294967296", "order=MSB byt=2 pts=0 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      {"BYT_NR 1;BYT_NR 256", "order=MSB byt=2 pts=0 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      {"YMULT 2.0;YMULT 2,0", "order=MSB byt=2 pts=0 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      {"YOFF 3;YZERO 3;XINCR 3;XZERO 3;YOFF x;YZERO x;XINCR x;XZERO x",
       "order=MSB byt=2 pts=0 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      {"YMULT 1e39;XINCR -1e999", "order=MSB byt=2 pts=0 ymult=inf yoff=0 yzero=0 xincr=-inf xzero=0"},
      // A key with only blanks after it has no value and changes nothing.
      {"NR_PT 7;NR_PT    ", "order=MSB byt=2 pts=7 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
      // Undecodable bytes are replaced, not fatal.
      {"\xFF\xFE;NR_PT 3;WFID \x80", "order=MSB byt=2 pts=3 ymult=1 yoff=0 yzero=0 xincr=0 xzero=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fields(preamble(c.text)), c.expected);
  }
}

TEST(IsfPreamble, WrittenCaptureRoundTrips) {
  test::isf::Preamble p;
  p.byt_nr = 1;
  p.byte_order = "LSB";
  p.nr_pt = 10000;
  p.ymult = "4.0000E-3";
  p.yoff = "-2.5E+1";
  p.yzero = "1.0E-1";
  p.xincr = "4.0000E-10";
  p.xzero = "-2.0000E-6";
  const auto bytes = test::isf::capture(p, std::vector<std::uint8_t>(12, 7));
  const std::string text = test::isf::preamble_text(p);
  auto r = IsfHeader::parse(bytes.data());
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->byt_nr, 1);
  EXPECT_EQ(r->byte_order, "LSB");
  EXPECT_EQ(r->nr_pt, 10000u);
  EXPECT_EQ(r->ymult, 4.0e-3f);
  EXPECT_EQ(r->yoff, -25.0f);
  EXPECT_EQ(r->yzero, 0.1f);
  EXPECT_EQ(r->xincr, 4.0e-10);
  EXPECT_EQ(r->xzero, -2.0e-6);
  // "#", "2", "12", then the curve.
  EXPECT_EQ(r->data_offset, text.size() + 4);
}

TEST(IsfBlockHeader, DataOffsetFollowsTheDigitCount) {
  const struct {
    std::string file;
    std::uint64_t data_offset;
  } cases[] = {
      {"NR_PT 1;#5100002", 8 + 7},
      {"NR_PT 1;#0", 8 + 2},
      {"x#9", 1 + 11},
      // The byte is not judged: below '0' it wraps.
      {"x# 1", 1 + 2 + 240},
      {std::string("x#\xFF"), 1 + 2 + 207},
      // Only the first '#' counts, also when a later one would look better.
      {"A#2#3", 1 + 4},
      // A '#' far beyond the recognition window is found all the same.
      {std::string(2000, 'x') + "#1", 2000 + 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.substr(0, 20));
    auto r = parse_text(c.file);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->data_offset, c.data_offset);
  }
}

TEST(IsfBlockHeader, Failures) {
  const struct {
    std::string file;
    const char* message;
  } cases[] = {
      {"", "Invalid ISF file: '#' not found"},
      {"NR_PT 5;BYT_NR 1", "Invalid ISF file: '#' not found"},
      {"#5", "Invalid ISF file: '#' not found"},
      {"#NR_PT 5;#0", "Invalid ISF file: '#' not found"},
      {"NR_PT 5;#", "ISF file truncated before digit-count byte"},
      {"x#", "ISF file truncated before digit-count byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = parse_text(c.file);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.message);
  }
}

}  // namespace
}  // namespace trazel
