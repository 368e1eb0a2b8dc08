// lecroy::parse: every failure in the order of its checks and the fields of
// the header, in both byte orders, from captures built by builders/lecroy.hpp.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "builders/lecroy.hpp"
#include "lecroy.hpp"

namespace trazel {
namespace {

using test::Bytes;
using test::lecroy_capture;
using test::LecroySpec;

// Names the byte order in the trace, since every case runs in both orders.
const char* order_name(bool big) { return big ? "big-endian" : "little-endian"; }

// Passes the builder's bytes to lecroy::parse.
Result<LecroyHeader> parse(const Bytes& b) { return lecroy::parse(b.data()); }

// The valid base capture: eight signed 8-bit samples after a 346-byte descriptor, making the file
// 354 bytes. The expected header's data_offset of 346 and data_length of 8 rely on it.
LecroySpec spec(bool big) {
  LecroySpec s;
  s.big_endian = big;
  s.payload = test::lecroy_samples_i8({1, -2, 3, -4, 5, -6, 7, -8});
  return s;
}

// Runs a change of the valid capture in the given byte order.
Bytes changed(bool big, const std::function<void(LecroySpec&)>& change) {
  LecroySpec s = spec(big);
  change(s);
  return lecroy_capture(s);
}

// A failure case whose builder takes the byte order, so the same edit is checked little- and
// big-endian.
struct FailureCase {
  const char* what;
  std::function<Bytes(bool big)> build;
  std::string message;
};

// Cases run in the order of parse's checks. Pairs of bad fields show which check comes first.
TEST(LecroyParse, EachFailureInOrderOfChecks) {
  const std::int32_t most_negative = std::numeric_limits<std::int32_t>::min();
  const std::vector<FailureCase> cases = {
      {"magic first at offset 65", [](bool big) { return changed(big, [](LecroySpec& s) { s.prefix = 65; }); },
       "LeCroy: WAVEDESC magic not found in first 64 bytes"},
      {"span shorter than the magic", [](bool) { return Bytes().text(0, "WAVEDES"); },
       "LeCroy: WAVEDESC magic not found in first 64 bytes"},
      {"empty span", [](bool) { return Bytes(); }, "LeCroy: WAVEDESC magic not found in first 64 bytes"},
      {"magic in lower case",
       [](bool big) {
         Bytes b = changed(big, [](LecroySpec&) {});
         // The magic search is case-sensitive, so a lower-case magic is not found at all.
         return b.text(0, "wavedesc");
       },
       "LeCroy: WAVEDESC magic not found in first 64 bytes"},
      {"100-byte file",
       [](bool big) {
         Bytes b = changed(big, [](LecroySpec&) {});
         // 100 bytes holds the magic at offset 0 but not the 346-byte descriptor that must follow
         // it.
         b.resize(100);
         return b;
       },
       "LeCroy: WAVEDESC at offset 0 but file is only 100 bytes (need \u2265346)"},
      {"descriptor after a prefix one byte short",
       [](bool big) {
         Bytes b = changed(big, [](LecroySpec& s) { s.prefix = 10; s.payload.clear(); });
         // A prefix of 10 needs 10 + 346 = 356 bytes; the file is cut one byte short.
         b.resize(355);
         return b;
       },
       "LeCroy: WAVEDESC at offset 10 but file is only 355 bytes (need \u2265356)"},
      {"first magic too close to the end; a later one is not tried",
       [](bool big) {
         Bytes b = changed(big, [](LecroySpec&) {});
         b.resize(300);
         // A second magic is written at 64, but the error still names offset 0, so the search
         // stops at its first match.
         return b.text(64, "WAVEDESC");
       },
       "LeCroy: WAVEDESC at offset 0 but file is only 300 bytes (need \u2265346)"},
      {"magic at 3 and at 40: the first counts",
       [](bool big) {
         Bytes b = changed(big, [](LecroySpec& s) { s.prefix = 3; s.payload.clear(); });
         b.resize(348);
         // Magics sit at 3 and at 40. 3 + 346 = 349 exceeds 348, and the error names offset 3.
         return b.text(40, "WAVEDESC");
       },
       "LeCroy: WAVEDESC at offset 3 but file is only 348 bytes (need \u2265349)"},
      {"COMM_TYPE 2", [](bool big) { return changed(big, [](LecroySpec& s) { s.comm_type = 2; }); },
       "LeCroy: unknown COMM_TYPE=2"},
      {"COMM_TYPE FF FF prints signed",
       [](bool big) { return changed(big, [](LecroySpec& s) { s.comm_type = 0xFFFF; }); },
       "LeCroy: unknown COMM_TYPE=-1"},
      {"COMM_TYPE before the lengths",
       [](bool big) {
         // COMM_TYPE is rejected before the negative WAVE_DESCRIPTOR is looked at.
         return changed(big, [](LecroySpec& s) { s.comm_type = 7; s.wave_descriptor = -1; });
       },
       "LeCroy: unknown COMM_TYPE=7"},
      {"negative WAVE_DESCRIPTOR",
       [](bool big) { return changed(big, [](LecroySpec& s) { s.wave_descriptor = -1; s.user_text = -2; }); },
       "LeCroy: negative WAVE_DESCRIPTOR length (-1)"},
      {"most negative USER_TEXT before a negative WAVE_ARRAY_1",
       [=](bool big) {
         // [=] copies most_negative into both lambdas. USER_TEXT is reported although WAVE_ARRAY_1
         // is negative too, and the minimum prints without overflow.
         return changed(big, [=](LecroySpec& s) { s.user_text = most_negative; s.wave_array_1 = -5; });
       },
       "LeCroy: negative USER_TEXT length (-2147483648)"},
      {"negative TRIGTIME_ARRAY",
       [](bool big) { return changed(big, [](LecroySpec& s) { s.trigtime_array = -7; s.wave_array_count = -1; }); },
       "LeCroy: negative TRIGTIME_ARRAY length (-7)"},
      {"negative WAVE_ARRAY_1",
       [](bool big) { return changed(big, [](LecroySpec& s) { s.wave_array_1 = -1; s.wave_array_count = -1; }); },
       "LeCroy: negative WAVE_ARRAY_1 length (-1)"},
      {"negative WAVE_ARRAY_COUNT is called a length too",
       [](bool big) { return changed(big, [](LecroySpec& s) { s.wave_array_count = -300; }); },
       "LeCroy: negative WAVE_ARRAY_COUNT length (-300)"},
      {"wave array one byte longer than the file holds",
       [](bool big) { return changed(big, [](LecroySpec& s) { s.wave_array_1 = 9; }); },
       "LeCroy: sample payload (offset 346 + 9 bytes) overruns file (354 bytes)"},
      {"wave array after a prefix and blocks runs past the end",
       [](bool big) {
         return changed(big, [](LecroySpec& s) {
           // The data starts at 5 prefix + 346 + 20 user text + 16 trigger times = 387. The 8-byte
           // payload makes the file 395 bytes, so 9 bytes overruns.
           s.prefix = 5;
           s.user_text = 20;
           s.trigtime_array = 16;
           s.wave_array_1 = 9;
         });
       },
       "LeCroy: sample payload (offset 387 + 9 bytes) overruns file (395 bytes)"},
      {"data offset past the end with an empty wave array",
       [](bool big) {
         return changed(big, [](LecroySpec& s) {
           // 2147483647 + 346 = 2147483993 is summed without 32-bit wrap and lies past the
           // 346-byte file, even with an empty wave array.
           s.user_text = std::numeric_limits<std::int32_t>::max();
           s.payload.clear();
         });
       },
       "LeCroy: sample payload (offset 2147483993 + 0 bytes) overruns file (346 bytes)"},
  };
  // The outer loop over byte orders means every message must match in both.
  for (bool big : {false, true}) {
    for (const FailureCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + order_name(big));
      const Result<LecroyHeader> r = parse(c.build(big));
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(), c.message);
    }
  }
}

TEST(LecroyParse, CommTypeIsReadInTheDescriptorsOrder) {
  // Bytes 00 01: 16-bit samples when byte 34 says big-endian, 256 otherwise.
  Bytes big = lecroy_capture(spec(true));
  // COMM_TYPE sits at bytes 32-33 and is read in the order byte 34 gives, 0 here for big-endian.
  // 00 01 is then 1, meaning 16-bit; read little-endian it is 256, which is rejected.
  big.u8(32, 0).u8(33, 1).u8(34, 0);
  const Result<LecroyHeader> r = parse(big);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(r->sixteen_bit);
  EXPECT_TRUE(r->big_endian);

  Bytes little = big;
  little.u8(34, 1);
  const Result<LecroyHeader> l = parse(little);
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error().text(), "LeCroy: unknown COMM_TYPE=256");

  // Only the first byte of the order field counts.
  Bytes second_byte = lecroy_capture(spec(true));
  // Byte 35, the second byte of the order field, is ignored; the capture stays big-endian.
  second_byte.u8(35, 1);
  ASSERT_TRUE(parse(second_byte).ok());
  EXPECT_TRUE(parse(second_byte)->big_endian);
}

// expect edits the default header into what parse must return; a nonzero file_size truncates the
// built bytes.
struct FieldCase {
  const char* what;
  std::function<void(LecroySpec&)> change;
  std::function<void(LecroyHeader&)> expect;  // changes to the default capture's header
  std::size_t file_size = 0;                  // 0: as built
};

// The horizontal interval is stored as a float, so its expected double is the widened 2e-9f rather
// than 2e-9.
LecroyHeader default_header(bool big) {
  LecroyHeader h;
  h.template_name = "LECROY_2_3";
  h.channel = 1;
  h.sample_count = 8;
  h.horiz_interval = static_cast<double>(2e-9f);
  h.horiz_offset = -1.5e-6;
  h.data_offset = 346;
  h.data_length = 8;
  h.vertical_gain = 0.0125f;
  h.vertical_offset = -0.25f;
  h.big_endian = big;
  h.sixteen_bit = false;
  return h;
}

// From the cases: wave source 0-3 gives channel 1-4, and any other value, including FFFF, gives 1.
// The 16-byte template name is cut at NUL, trimmed, and has invalid UTF-8 replaced.
TEST(LecroyParse, HeaderFields) {
  const std::vector<FieldCase> cases = {
      {"8-bit capture", [](LecroySpec&) {}, [](LecroyHeader&) {}},
      {"16-bit words, count above what the array holds",
       [](LecroySpec& s) {
         s.comm_type = 1;
         s.payload.assign(1001, 0x5A);
         // 1001 bytes of 16-bit words hold 500 whole samples. A count of 1000 is capped to 500,
         // while data_length stays at the 1001 bytes.
         s.wave_array_count = 1000;
       },
       [](LecroyHeader& h) {
         h.sixteen_bit = true;
         h.data_length = 1001;
         h.sample_count = 500;
       }},
      {"16-bit words, count below what the array holds",
       [](LecroySpec& s) {
         s.comm_type = 1;
         s.payload.assign(1001, 0x5A);
         // A count below the 500 samples the array holds is kept as 300.
         s.wave_array_count = 300;
       },
       [](LecroyHeader& h) {
         h.sixteen_bit = true;
         h.data_length = 1001;
         h.sample_count = 300;
       }},
      {"descriptor past a prefix, user text and trigger times skipped",
       [](LecroySpec& s) {
         // The data starts at 3 + 346 + 10 + 6 = 365, since the blocks before the wave array are
         // skipped.
         s.prefix = 3;
         s.user_text = 10;
         s.trigtime_array = 6;
       },
       [](LecroyHeader& h) { h.data_offset = 3 + 346 + 10 + 6; }},
      {"descriptor at the last offset searched", [](LecroySpec& s) { s.prefix = 64; },
       [](LecroyHeader& h) { h.data_offset = 64 + 346; }},
      {"declared descriptor shorter than 346 bytes",
       [](LecroySpec& s) {
         // The declared descriptor length, not the 346 bytes read, sets data_offset to 300. There,
         // 40 bytes end at 340, inside the file.
         s.wave_descriptor = 300;
         s.payload.clear();
         s.wave_array_1 = 40;
         s.wave_array_count = 40;
       },
       [](LecroyHeader& h) {
         h.data_offset = 300;
         h.data_length = 40;
         h.sample_count = 40;
       }},
      {"file of exactly the descriptor, all lengths zero",
       [](LecroySpec& s) {
         // The file is exactly 7 + 346 = 353 bytes. Zero lengths put an empty wave array at 7,
         // with no overrun.
         s.prefix = 7;
         s.wave_descriptor = 0;
         s.payload.clear();
       },
       [](LecroyHeader& h) {
         h.data_offset = 7;
         h.data_length = 0;
         h.sample_count = 0;
       },
       7 + 346},
      {"wave source 1", [](LecroySpec& s) { s.wave_source = 1; }, [](LecroyHeader& h) { h.channel = 2; }},
      {"wave source 3", [](LecroySpec& s) { s.wave_source = 3; }, [](LecroyHeader& h) { h.channel = 4; }},
      {"wave source 9", [](LecroySpec& s) { s.wave_source = 9; }, [](LecroyHeader& h) { h.channel = 1; }},
      {"wave source FFFF is unsigned", [](LecroySpec& s) { s.wave_source = 0xFFFF; },
       [](LecroyHeader& h) { h.channel = 1; }},
      {"template name of 16 bytes without NUL", [](LecroySpec& s) { s.template_name = "ABCDEFGHIJKLMNOP"; },
       [](LecroyHeader& h) { h.template_name = "ABCDEFGHIJKLMNOP"; }},
      {"template name trimmed of blanks", [](LecroySpec& s) { s.template_name = std::string("  WAVE\t\0XY", 10); },
       [](LecroyHeader& h) { h.template_name = "WAVE"; }},
      {"template name beginning with NUL", [](LecroySpec& s) { s.template_name = std::string("\0LECROY", 7); },
       [](LecroyHeader& h) { h.template_name = ""; }},
      {"template name with invalid UTF-8", [](LecroySpec& s) { s.template_name = "LE\xFF" "CROY"; },
       [](LecroyHeader& h) { h.template_name = "LE\uFFFDCROY"; }},
      {"values are taken as stored, not judged",
       [](LecroySpec& s) {
         // -0.0f, infinity and a negative interval pass through unchanged.
         s.vertical_gain = -0.0f;
         s.vertical_offset = std::numeric_limits<float>::infinity();
         s.horiz_interval = -1e-3f;
         s.horiz_offset = 0.0;
       },
       [](LecroyHeader& h) {
         h.vertical_gain = -0.0f;
         h.vertical_offset = std::numeric_limits<float>::infinity();
         h.horiz_interval = static_cast<double>(-1e-3f);
         h.horiz_offset = 0.0;
       }},
  };
  for (bool big : {false, true}) {
    for (const FieldCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + order_name(big));
      LecroySpec s = spec(big);
      c.change(s);
      Bytes b = lecroy_capture(s);
      // Truncation applies only when a case sets a size.
      if (c.file_size != 0) b.resize(c.file_size);
      // Lengths the format defines but the data offset must not follow.
      const std::size_t w = s.prefix;
      // Writes 1000 at offsets 44, 52 and 56 past the descriptor start, in the capture's byte
      // order. Expectations still passing show data_offset ignores those fields.
      for (std::size_t off : {44, 52, 56}) big ? b.u32be(w + off, 1000) : b.u32le(w + off, 1000);
      const Result<LecroyHeader> r = parse(b);
      ASSERT_TRUE(r.ok()) << r.error().text();
      LecroyHeader want = default_header(big);
      c.expect(want);
      const LecroyHeader& got = *r;
      EXPECT_EQ(got.template_name, want.template_name);
      EXPECT_EQ(got.channel, want.channel);
      EXPECT_EQ(got.sample_count, want.sample_count);
      EXPECT_EQ(got.horiz_interval, want.horiz_interval);
      EXPECT_EQ(got.horiz_offset, want.horiz_offset);
      EXPECT_EQ(got.data_offset, want.data_offset);
      EXPECT_EQ(got.data_length, want.data_length);
      // Comparing bit patterns makes -0.0f differ from 0.0f and checks infinity exactly.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got.vertical_gain), std::bit_cast<std::uint32_t>(want.vertical_gain));
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got.vertical_offset), std::bit_cast<std::uint32_t>(want.vertical_offset));
      EXPECT_EQ(got.big_endian, want.big_endian);
      EXPECT_EQ(got.sixteen_bit, want.sixteen_bit);
    }
  }
}

}  // namespace
}  // namespace trazel
