// Channel reads of the Tektronix WFM and ISF, DHO, LeCroy, Rohde & Schwarz,
// Keysight/Agilent and Siglent captures: checks in order with their messages,
// the span and position each format hands the decoder, scales giving exact volts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "builders/rohde_schwarz.hpp"
#include "test_parser_files.hpp"

namespace trazel {
namespace {

using namespace test;
using files::check;
using files::Expect;
using files::fails;
using files::gives;
using Window = Parser::Window;
// The largest 64-bit value, set into offsets and lengths so that adding to them or multiplying
// them would wrap; the rows check that the parser reports this rather than reading.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Decimal text of kMax, for messages that print an overflowed end or a width of -1 read as
// unsigned.
const std::string kMaxText = "18446744073709551615";

// ---- Tektronix WFM --------------------------------------------------------------
// Scale 0.5 and offset -1: a sample reads raw / 2 - 1 volts.

tektronix::Wfm tek(std::uint8_t width, std::vector<std::int32_t> samples, bool big_endian = false) {
  // Only width, byte order, scale, offset and samples are set; curve position, data start and
  // postcharge start stay as the struct leaves them unless a row edits them.
  tektronix::Wfm o;
  o.big_endian = big_endian;
  o.bytes_per_point = width;
  o.vertical_scale = 0.5;
  o.vertical_offset = -1.0;
  o.samples = std::move(samples);
  return o;
}

// Each row builds a capture, reads its header and reads one channel; the expected errors also show
// which check runs first.
TEST(TektronixRead, EncodingsAreaChecksAndMessages) {
  struct Row {
    const char* name;
    tektronix::Wfm capture;
    // Zero-based channel index; messages and checks speak of channels counted from 1.
    std::uint64_t ch0;
    Window start;
    Expect want;
  };
  // Copies the capture, applies the edit and returns it, so a row can change one field inline.
  auto with = [](tektronix::Wfm o, auto edit) {
    edit(o);
    return o;
  };
  // Worked values with scale 0.5 and offset -1: byte -128 gives -65, 16-bit 300 gives 149, and
  // 32-bit 100000 gives 49999. The ten-byte curve at width 4 holds two whole samples (2 and 4 give
  // 0 and 1), and its last two bytes are dropped. In the width error the flag is true for a
  // little-endian file. A start equal to the sample count gives an empty read, not an error.
  const Row rows[] = {
      {"channel 2", tek(2, {1, 2}), 1, std::nullopt, fails("Tektronix WFM typically contains only 1 channel")},
      {"signed bytes", tek(1, {-128, 127, 0}), 0, std::nullopt, gives({-65.0f, 62.5f, -1.0f})},
      {"16-bit little-endian", tek(2, {-2, 0, 300}), 0, std::nullopt, gives({-2.0f, -1.0f, 149.0f})},
      {"16-bit big-endian (F0F0 file)", tek(2, {-2, 0, 300}, true), 0, std::nullopt, gives({-2.0f, -1.0f, 149.0f})},
      {"32-bit little-endian", tek(4, {100000, -3}), 0, std::nullopt, gives({49999.0f, -2.5f})},
      {"32-bit big-endian", tek(4, {100000, -3}, true), 0, std::nullopt, gives({49999.0f, -2.5f})},
      {"window", tek(2, {1, 3, 5, 7}), 0, 1, gives({0.5f, 1.5f, 2.5f})},
      {"start past the end", tek(2, {1, 3}), 0, 2, gives({})},
      {"last incomplete sample not read",
       with(tek(4, {}), [](auto& o) { o.curve_bytes = std::vector<std::uint8_t>{2, 0, 0, 0, 4, 0, 0, 0, 9, 9}; }), 0,
       std::nullopt, gives({0.0f, 1.0f})},
      {"empty area", with(tek(2, {1, 2}), [](auto& o) { o.postcharge_start = 0; }), 0, std::nullopt,
       fails("Invalid curve buffer offsets")},
      {"area ending one byte past the file", with(tek(2, {1, 2}), [](auto& o) { o.postcharge_start = 5; }), 0,
       std::nullopt, fails("Invalid curve buffer offsets")},
      {"area ending at the end of the file", with(tek(2, {1, 2}), [](auto& o) { o.postcharge_start = 4; }), 0,
       std::nullopt, gives({-0.5f, 0.0f})},
      {"area test before the width test",
       with(tek(3, {}), [](auto& o) { o.curve_bytes = std::vector<std::uint8_t>{}; }), 0, std::nullopt,
       fails("Invalid curve buffer offsets")},
      {"width 3", with(tek(3, {1, 2}), [](auto&) {}), 0, std::nullopt,
       fails("Unsupported Tektronix byte width/order: (3, true)")},
      {"width 0 in a little-endian file",
       with(tek(0, {}), [](auto& o) { o.curve_bytes = std::vector<std::uint8_t>{1, 2}; }), 0, std::nullopt,
       fails("Unsupported Tektronix byte width/order: (0, true)")},
      {"width 0 in a big-endian file",
       with(tek(0, {}, true), [](auto& o) { o.curve_bytes = std::vector<std::uint8_t>{1, 2}; }), 0, std::nullopt,
       fails("Unsupported Tektronix byte width/order: (0, false)")},
  };
  // SCOPED_TRACE adds the row name to any failure, because all rows share one test.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const WfmFile f = files::tektronix(r.capture);
    // The length is left open, so every sample from the start onward is read.
    check(Parser::get_channel_data_tektronix(f, std::get<TektronixWfm>(f.header), r.ch0, r.start, std::nullopt),
          r.want);
  }
}

TEST(TektronixRead, NegativeCurveOffset) {
  // Curve at -16: data start 16 puts the first sample at file offset 0.
  tektronix::Wfm o = tek(2, {});
  // 0xFFFFFFF0 stands for -16 as a signed 32-bit offset.
  o.curve_offset = 0xFFFFFFF0u;
  o.data_start_offset = 16;
  // From -16 to 116 there are 100 curve bytes after the 16-byte data start, which makes the 50
  // 16-bit samples checked below.
  o.postcharge_start = 116;
  WfmFile f = files::tektronix(o);
  // A length of 1 reads only the first sample, the one at file offset 0.
  auto r = Parser::get_channel_data_tektronix(f, std::get<TektronixWfm>(f.header), 0, std::nullopt, 1);
  check(r, gives({0x0F0F / 2.0f - 1.0f}));  // the byte-order word itself
  EXPECT_EQ(Parser::get_channel_data_tektronix(f, std::get<TektronixWfm>(f.header), 0, std::nullopt, std::nullopt)->size(),
            50u);

  // A data start of 8 puts the first sample at -16 + 8 = -8, before the file begins, so the read
  // is refused.
  std::get<TektronixWfm>(f.header).data_start_offset = 8;
  check(Parser::get_channel_data_tektronix(f, std::get<TektronixWfm>(f.header), 0, std::nullopt, std::nullopt),
        fails("Invalid curve buffer offsets"));
}

// ---- ISF ----------------------------------------------------------------------------

TEST(IsfRead, EncodingsCountsAndMessages) {
  struct Row {
    const char* name;
    isf::Preamble preamble;
    std::vector<std::uint8_t> curve;
    std::uint64_t ch0;
    // When set, only the size of the read is checked and want is ignored.
    std::optional<std::uint64_t> count;  // samples expected, when only the count matters
    Expect want;
  };
  // Every preamble gets ymult 0.5; yoff and yzero keep their defaults unless set afterwards.
  auto pre = [](unsigned byt_nr, std::string order, std::uint64_t nr_pt) {
    isf::Preamble p;
    p.byt_nr = byt_nr;
    p.byte_order = std::move(order);
    p.nr_pt = nr_pt;
    p.ymult = "0.5";
    return p;
  };
  // Worked value: raw 20 gives (20 - 10) * 0.5 + 1 = 6 V, so yoff is subtracted before the
  // multiply and yzero is added after it.
  isf::Preamble scaled = pre(1, "MSB", 1);
  scaled.yoff = "10";
  scaled.yzero = "1";
  // 16-bit FF FE is -2 and 01 00 is 256, so these read -1 and 128 after ymult 0.5. Only the exact
  // text LSB selects little-endian, and the width error's flag is true just in that case. The
  // declared point count is a ceiling: it is cut down to the whole samples the file holds, but a
  // larger file does not raise it.
  const Row rows[] = {
      {"channel 2", pre(2, "MSB", 1), {0, 1}, 1, std::nullopt, fails("ISF files typically contain only 1 channel")},
      {"ymult, yoff and yzero", scaled, {20}, 0, std::nullopt, gives({6.0f})},
      {"16-bit big-endian by default", pre(2, "MSB", 2), {0xFF, 0xFE, 0x01, 0x00}, 0, std::nullopt,
       gives({-1.0f, 128.0f})},
      {"exactly LSB is little-endian", pre(2, "LSB", 2), {0xFE, 0xFF, 0x00, 0x01}, 0, std::nullopt,
       gives({-1.0f, 128.0f})},
      {"lower-case lsb is big-endian", pre(2, "lsb", 1), {0xFF, 0xFE}, 0, std::nullopt, gives({-1.0f})},
      {"bytes are signed, order plays no part", pre(1, "LSB", 2), {0xFF, 0x80}, 0, std::nullopt,
       gives({-0.5f, -64.0f})},
      {"count cut to the whole samples after the offset", pre(2, "MSB", 1000), std::vector<std::uint8_t>(1499, 1), 0,
       750, {}},
      {"count as declared when the file holds more", pre(2, "MSB", 100), std::vector<std::uint8_t>(1499, 1), 0, 100,
       {}},
      {"width 4 with LSB", pre(4, "LSB", 1), {0, 0, 0, 1}, 0, std::nullopt,
       fails("Unsupported ISF byte width/order: (4, true)")},
      {"width 4 otherwise", pre(4, "MSB", 1), {0, 0, 0, 1}, 0, std::nullopt,
       fails("Unsupported ISF byte width/order: (4, false)")},
      {"width 0", pre(0, "MSB", 1), {0, 0}, 0, std::nullopt, fails("Unsupported ISF byte width/order: (0, false)")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const WfmFile f = files::isf(isf::capture(r.preamble, r.curve));
    const auto got = Parser::get_channel_data_isf(f, std::get<IsfHeader>(f.header), r.ch0, std::nullopt, std::nullopt);
    // Count rows have an empty want, so only the size is compared.
    if (r.count) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(got->size(), *r.count);
    } else {
      check(got, r.want);
    }
  }
}

TEST(IsfRead, DataOffsetAtAndPastTheEnd) {
  WfmFile f = files::isf(isf::capture(isf::Preamble{}, {1, 2, 3, 4}));
  IsfHeader& h = std::get<IsfHeader>(f.header);
  const std::uint64_t size = f.mapping.size();
  // A data offset equal to the file size leaves no bytes and reads as empty, not as an error.
  h.data_offset = size;
  check(Parser::get_channel_data_isf(f, h, 0, std::nullopt, std::nullopt), gives({}));
  // One byte past the end is refused; the message prints the offset and the file size.
  h.data_offset = size + 1;
  h.byt_nr = 4;  // the offset test comes first
  check(Parser::get_channel_data_isf(f, h, 0, std::nullopt, std::nullopt),
        fails("ISF data offset " + std::to_string(size + 1) + " past end of file (" + std::to_string(size) + " bytes)"));
}

// ---- DHO -------------------------------------------------------------------------------
// The builder numbers the interleaved samples 0, 1, 2, ...; channel k reads
// raw * k / 1024 - 32 k volts.

std::vector<float> dho_values(unsigned k, std::initializer_list<unsigned> raws) {
  std::vector<float> out;
  // Channel 2 with raw 21 gives 42 / 1024 - 64, matching the decoder's gain and offset for this
  // builder.
  for (unsigned raw : raws) out.push_back(static_cast<float>(raw * k) / 1024.0f - static_cast<float>(32 * k));
  return out;
}

TEST(DhoRead, StridedChannelsAndMessages) {
  // Two channels of 16 points, interleaved: point i of channel c (0-based) is the value 2i + c.
  const WfmFile two = files::dho(dho_capture(2, 16));
  DhoCapture centred = dho_capture(1, 4);
  // Four explicit codes for a single channel, including the centre code 32768 and both extremes.
  centred.samples = {32768, 0, 1024, 65535};
  const WfmFile one = files::dho(centred);
  struct Row {
    const char* name;
    // A pointer, so each row refers to the files built above without copying them.
    const WfmFile* file;
    std::uint64_t ch0;
    Window start, length;
    Expect want;
  };
  // Channel 3 fails as not enabled because the two-channel capture has no calibration for it,
  // while channel 5 fails the 1-to-4 range test. From point 10, channel 2 reads values 21 to 31,
  // six points. A start of 16 equals the point count, so the read is empty.
  const Row rows[] = {
      {"channel 1 takes the even values", &two, 0, std::nullopt, 3, gives(dho_values(1, {0, 2, 4}))},
      {"channel 2 from sample 10 takes 21, 23, ...", &two, 1, 10, std::nullopt,
       gives(dho_values(2, {21, 23, 25, 27, 29, 31}))},
      {"one channel: 32768 with a zero offset word is 0 V", &one, 0, std::nullopt, std::nullopt,
       gives(dho_values(1, {32768, 0, 1024, 65535}))},
      {"channel 3 has no calibration", &two, 2, std::nullopt, std::nullopt, fails("Channel 3 is not enabled")},
      {"channel 5", &two, 4, std::nullopt, std::nullopt, fails("Channel must be between 1 and 4")},
      {"start past the end", &two, 1, 16, std::nullopt, gives({})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    check(Parser::get_channel_data_dho(*r.file, std::get<DhoHeader>(r.file->header), r.ch0, r.start, r.length), r.want);
  }
}

TEST(DhoRead, DataSectionBound) {
  const WfmFile f = files::dho(dho_capture(2, 4));
  const auto& bytes = f.mapping.bytes();
  const std::vector<std::uint8_t> all(bytes.begin(), bytes.end());
  // Dropping the last byte makes the data section one byte longer than the mapping, and the bound
  // check rejects it.
  const WfmFile short_by_one = files::remapped(f, std::vector<std::uint8_t>(all.begin(), all.end() - 1));
  check(Parser::get_channel_data_dho(short_by_one, std::get<DhoHeader>(f.header), 0, std::nullopt, std::nullopt),
        fails("DHO data section overruns mmap"));

  WfmFile huge = files::remapped(f, all);
  std::get<DhoHeader>(huge.header).n_pts = std::uint64_t{1} << 62;  // 2 * n_ch * n_pts overflows
  // A length of 0 still fails, so the section bound is checked before the window is applied.
  check(Parser::get_channel_data_dho(huge, std::get<DhoHeader>(huge.header), 0, std::nullopt, 0),
        fails("DHO data section overruns mmap"));
}

// ---- LeCroy -------------------------------------------------------------------------------
// Gain 0.5 and offset 0.25: a sample reads raw / 2 - 0.25 volts.

LecroySpec lecroy_spec(std::uint16_t comm_type, bool big_endian, std::vector<std::uint8_t> payload) {
  LecroySpec s;
  s.comm_type = comm_type;
  s.big_endian = big_endian;
  s.vertical_gain = 0.5f;
  s.vertical_offset = 0.25f;
  s.payload = std::move(payload);
  return s;
}

TEST(LecroyRead, EncodingsChannelAndMessages) {
  struct Row {
    const char* name;
    LecroySpec spec;
    std::uint64_t ch0;
    Window start;
    Expect want;
  };
  LecroySpec ch2 = lecroy_spec(0, false, {1, 2});
  // Source 1 makes the file hold CH2, so only ch0 1 is accepted.
  ch2.wave_source = 1;
  LecroySpec behind = lecroy_spec(0, false, {4, 5});
  // The prefix and user text move the sample array further into the file; raws 4 and 5 still read
  // 1.75 and 2.25.
  behind.prefix = 10;
  behind.user_text = 6;
  // Worked values: byte -1 reads -0.75, 127 reads 63.25 and -128 reads -64.25. A window starting
  // at 1 over {2, 4, 6} reads 1.75 and 2.75. Asking for any channel other than the file's own
  // fails with a 1-based number and names the channel the file holds.
  const Row rows[] = {
      {"signed bytes", lecroy_spec(0, false, lecroy_samples_i8({-1, 0, 127, -128})), 0, std::nullopt,
       gives({-0.75f, -0.25f, 63.25f, -64.25f})},
      {"16-bit little-endian", lecroy_spec(1, false, lecroy_samples_i16({-2, 1000}, false)), 0, std::nullopt,
       gives({-1.25f, 499.75f})},
      {"16-bit big-endian", lecroy_spec(1, true, lecroy_samples_i16({-2, 1000}, true)), 0, std::nullopt,
       gives({-1.25f, 499.75f})},
      {"window", lecroy_spec(0, false, {2, 4, 6}), 0, 1, gives({1.75f, 2.75f})},
      {"array behind a prefix and user text", behind, 0, std::nullopt, gives({1.75f, 2.25f})},
      {"the file's own channel", ch2, 1, std::nullopt, gives({0.25f, 0.75f})},
      {"another channel", ch2, 0, std::nullopt, fails("Channel 1 is not present (this file holds CH2)")},
      {"channel 5", ch2, 4, std::nullopt, fails("Channel 5 is not present (this file holds CH2)")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const WfmFile f = files::lecroy(r.spec);
    check(Parser::get_channel_data_lecroy(f, std::get<LecroyHeader>(f.header), r.ch0, r.start, std::nullopt), r.want);
  }
}

TEST(LecroyRead, ArrayBoundAndOverflow) {
  WfmFile f = files::lecroy(lecroy_spec(0, false, {1, 2, 3}));
  LecroyHeader& h = std::get<LecroyHeader>(f.header);
  const std::uint64_t size = f.mapping.size();
  // One byte more than the three payload bytes: the array starts at offset 346, so the end at 350
  // is past the file.
  h.data_length += 1;
  check(Parser::get_channel_data_lecroy(f, h, 0, std::nullopt, std::nullopt),
        fails("LeCroy: sample payload (offset 346 + 4 bytes) overruns file (" + std::to_string(size) + " bytes)"));
  // The offset alone makes offset plus length wrap, and this is reported as an overflow before any
  // bound test.
  h.data_offset = kMax;
  check(Parser::get_channel_data_lecroy(f, h, 0, std::nullopt, std::nullopt), fails("LeCroy: data offset overflow"));
}

// ---- Rohde & Schwarz ------------------------------------------------------------------------

std::vector<std::uint8_t> rs_payload(std::uint32_t format_code, std::uint32_t rows, const Bytes& body) {
  // Wraps the rows in the payload builder, which adds an 8-byte header in front, and returns a
  // plain byte vector.
  return test::rohde_schwarz::payload(format_code, rows, body.data()).data();
}

TEST(RohdeSchwarzRead, ColumnsRowsAndScales) {
  // Three 16-bit channels, 4 rows: column c of row r holds 100 c + r.
  Bytes i16;
  // Rows are 6 bytes, three little-endian 16-bit columns each, so column c of row r sits at byte
  // 6r + 2c.
  for (std::size_t r = 0; r < 4; ++r)
    for (std::size_t c = 0; c < 3; ++c) i16.u16le(6 * r + 2 * c, static_cast<std::uint16_t>(100 * c + r));
  // Two float channels behind an 8-byte row prefix (the prefix holds junk).
  Bytes f32;
  // 16-byte rows: 8 prefix bytes, then column 0 holding 1.5 + r and column 1 holding -2.25 (r +
  // 1).
  for (std::size_t r = 0; r < 3; ++r) {
    f32.u64le(16 * r, 0xDEADBEEFDEADBEEFull);
    f32.f32le(16 * r + 8, 1.5f + static_cast<float>(r)).f32le(16 * r + 12, -2.25f * static_cast<float>(r + 1));
  }
  Bytes i8;
  i8.u8(0, 0xFC).u8(1, 8);  // -4, 8

  // One 8-bit channel with two records. With scale 2 * 0.5 / 4 = 0.25 and offset 2, code -4 reads
  // -4 * 0.25 + 2 = 1 and code 8 reads 4.
  RsHeader scaled = files::rs_header(0, {1}, 2);
  scaled.channels[0].step_factor = 2.0f;
  scaled.channels[0].scale = 0.5f;
  scaled.channels[0].levels = 4.0f;
  scaled.channels[0].offset = 3.0f;
  scaled.channels[0].position = 2.0f;  // offset 3 - 0.5 * 2 = 2; scale 2 * 0.5 / 4

  struct Row {
    const char* name;
    RsHeader header;
    std::vector<std::uint8_t> payload;
    std::uint64_t ch0;
    Window start;
    Expect want;
  };
  // Data begins after the 8-byte header plus leading rows times row bytes. With 2 leading rows and
  // 3 records: 8 + 12 = 20, plus 18 bytes, ends at 38, past the 32-byte payload; with 2 records it
  // ends exactly at 32 and is accepted. ch0 is a channel number minus 1, found in the header's
  // list rather than used as a column, and the first match wins.
  const Row rows[] = {
      {"column 2 of three 16-bit channels", files::rs_header(1, {1, 2, 3}, 4), rs_payload(1, 4, i16), 2, std::nullopt,
       gives({200, 201, 202, 203})},
      {"column 0 from row 1", files::rs_header(1, {1, 2, 3}, 4), rs_payload(1, 4, i16), 0, 1, gives({1, 2, 3})},
      {"leading rows are skipped", files::rs_header(1, {1, 2, 3}, 2, 1), rs_payload(1, 4, i16), 1, std::nullopt,
       gives({101, 102})},
      {"column 1 of two float channels behind the prefix", files::rs_header(6, {1, 2}, 3), rs_payload(6, 3, f32), 1,
       std::nullopt, gives({-2.25f, -4.5f, -6.75f})},
      {"column 0 of the float channels", files::rs_header(6, {1, 2}, 3), rs_payload(6, 3, f32), 0, 1,
       gives({2.5f, 3.5f})},
      {"channel numbers, not columns, are looked up", files::rs_header(1, {4, 2, 3}, 4), rs_payload(1, 4, i16), 3,
       std::nullopt, gives({0, 1, 2, 3})},
      {"a repeated number reads its first entry", files::rs_header(1, {2, 2, 3}, 4), rs_payload(1, 4, i16), 1, 2,
       gives({2, 3})},
      {"8-bit samples scaled", scaled, rs_payload(0, 2, i8), 0, std::nullopt, gives({1.0f, 4.0f})},
      {"number not listed", files::rs_header(1, {1, 2, 3}, 4), rs_payload(1, 4, i16), 3, std::nullopt,
       fails("Channel 4 is not enabled")},
      {"no range test, only the list", files::rs_header(1, {1, 2, 3}, 4), rs_payload(1, 4, i16), 9, std::nullopt,
       fails("Channel 10 is not enabled")},
      {"window past the rows", files::rs_header(1, {1, 2, 3}, 3, 2), rs_payload(1, 4, i16), 0, std::nullopt,
       fails("R&S: payload window (offset 20 + 18 bytes) overruns mmap (32 bytes)")},
      {"window ending at the last row", files::rs_header(1, {1, 2, 3}, 2, 2), rs_payload(1, 4, i16), 0, std::nullopt,
       gives({2, 3})},
  };
  // A fresh file per row, so each header reads its own payload.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const WfmFile f = files::rohde_schwarz(r.header, r.payload);
    check(Parser::get_channel_data_rs(f, std::get<RsHeader>(f.header), r.ch0, r.start, std::nullopt), r.want);
  }
}

TEST(RohdeSchwarzRead, ArithmeticAndFormatChecksInOrder) {
  // Twelve zero bytes: the sample values play no part, only the checks that fail.
  Bytes body;
  body.resize(12);
  const std::vector<std::uint8_t> payload = rs_payload(1, 2, body);  // 2 rows of 6 bytes
  struct Row {
    const char* name;
    // A captureless lambda converts to this function pointer.
    void (*edit)(RsHeader&);
    std::string message;
  };
  // Each row changes one field of a valid three-channel header. 2^62 times 6 overflows; with row
  // bytes 1, kMax - 3 plus the 8-byte header wraps; kMax - 4 records ending after start 8 wraps
  // too. Format codes 2, 5 and 7 are refused by code, while 0, 1, 4 and 6 are read elsewhere.
  const Row rows[] = {
      {"leading rows times row bytes", [](RsHeader& h) { h.leading_settling_samples = std::uint64_t{1} << 62; },
       "R&S: leading-settling offset overflow"},
      {"adding the 8-byte header",
       [](RsHeader& h) {
         h.row_bytes = 1;
         h.leading_settling_samples = kMax - 3;
       },
       "R&S: data_start overflow"},
      {"record rows times row bytes", [](RsHeader& h) { h.record_length = std::uint64_t{1} << 62; },
       "R&S: payload size overflow"},
      {"start plus size",
       [](RsHeader& h) {
         h.row_bytes = 1;
         h.record_length = kMax - 4;
       },
       "R&S: data end overflow"},
      {"zero bytes per sample", [](RsHeader& h) { h.bytes_per_sample = 0; },
       "R&S: zero bytes_per_sample (format unsupported)"},
      {"format code 2", [](RsHeader& h) { h.format_code = 2; }, "R&S: unsupported format code 2"},
      {"format code 5", [](RsHeader& h) { h.format_code = 5; }, "R&S: unsupported format code 5"},
      {"format code 7", [](RsHeader& h) { h.format_code = 7; }, "R&S: unsupported format code 7"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RsHeader h = files::rs_header(1, {1, 2, 3}, 2);
    // The edit runs before the file is made, so the header stored in it carries the change.
    r.edit(h);
    const WfmFile f = files::rohde_schwarz(h, payload);
    check(Parser::get_channel_data_rs(f, std::get<RsHeader>(f.header), 0, std::nullopt, std::nullopt),
          fails(r.message));
  }
}

TEST(RohdeSchwarzRead, FloatSamplesPassAsStored) {
  Bytes body;
  // Infinity, negative zero and a NaN go in as raw 32-bit floats under format 4.
  body.f32le(0, std::numeric_limits<float>::infinity()).f32le(4, -0.0f).f32le(8, std::nanf(""));
  const WfmFile f = files::rohde_schwarz(files::rs_header(4, {1}, 3), rs_payload(4, 3, body));
  const auto r = Parser::get_channel_data_rs(f, std::get<RsHeader>(f.header), 0, std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok());
  // A NaN cannot be matched with equality, so each value is checked on its own.
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0], std::numeric_limits<float>::infinity());
  EXPECT_FALSE(std::signbit((*r)[1]));  // the value rule still applies: -0 * 1 + 0 is +0
  EXPECT_TRUE(std::isnan((*r)[2]));
}

// ---- Keysight/Agilent ------------------------------------------------------------------------

TEST(KeysightRead, ListEntriesCountsAndMessages) {
  // The file's second waveform has no readable buffer: the list holds two.
  KeysightSpec three = keysight_spec({keysight_waveform(std::vector<float>{1.5f, -2.0f}),
                                      keysight_waveform({keysight_buffer(2, 2, {1, 2, 3, 4})}),
                                      keysight_waveform(std::vector<float>{7.0f, 8.0f, 9.0f})});
  // Declares 1000 points but stores 100, so the read is cut to the stored buffer.
  KeysightWaveformSpec short_buffer = keysight_waveform(std::vector<float>(100, 0.25f));
  short_buffer.n_points = 1000;
  // Stores four values but declares two, so only the first two are read.
  KeysightWaveformSpec few_points = keysight_waveform(std::vector<float>{1, 2, 3, 4});
  few_points.n_points = 2;
  struct Row {
    const char* name;
    KeysightSpec spec;
    std::uint64_t ch0;
    Window start;
    Expect want;
  };
  // ch0 indexes the list of readable waveforms, so ch0 1 is the file's third waveform, and start 1
  // gives 8 and 9. The error counts list entries, not waveforms in the file. Byte buffers are
  // returned as raw codes with no scaling.
  const Row rows[] = {
      {"first entry", three, 0, std::nullopt, gives({1.5f, -2.0f})},
      {"entry 2 is the file's third waveform", three, 1, 1, gives({8.0f, 9.0f})},
      {"entry 3 does not exist", three, 2, std::nullopt, fails("Keysight: only 2 waveform(s) in file")},
      {"no waveforms", keysight_spec({}), 0, std::nullopt, fails("Keysight: only 0 waveform(s) in file")},
      {"bytes are unscaled", keysight_spec({keysight_waveform({keysight_byte_buffer({200, 0, 255})})}), 0,
       std::nullopt, gives({200.0f, 0.0f, 255.0f})},
      {"count cut to the buffer", keysight_spec({short_buffer}), 0, std::nullopt,
       gives(std::vector<float>(100, 0.25f))},
      {"count cut to the points", keysight_spec({few_points}), 0, std::nullopt, gives({1.0f, 2.0f})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const WfmFile f = files::keysight(r.spec);
    check(Parser::get_channel_data_keysight(f, std::get<KeysightHeader>(f.header), r.ch0, r.start, std::nullopt),
          r.want);
  }
}

TEST(KeysightRead, PayloadBoundAndBufferPair) {
  // One float waveform of two points; each row below breaks one field of it.
  const WfmFile base = files::keysight(keysight_spec({keysight_waveform(std::vector<float>{1, 2})}));
  const std::string size = std::to_string(base.mapping.size());
  // A copy taken before any edit, used to work out the expected end offset in messages.
  const KeysightWaveform w = std::get<KeysightHeader>(base.header).waveforms[0];
  struct Row {
    const char* name;
    void (*edit)(KeysightWaveform&);
    std::string message;
  };
  // The message prints offset plus size against the file size; an end that wraps is printed as
  // kMax. An out-of-bounds payload is reported even when the type and width pair is also bad.
  // 0xFFFF in buffer_type prints as -1, and -1 in bytes_per_point prints as kMax.
  const Row rows[] = {
      {"one byte past the file", [](KeysightWaveform& x) { x.data_size += 1; },
       "Keysight: waveform payload overruns file (" + std::to_string(w.data_offset + w.data_size + 1) + " > " + size +
           ")"},
      {"an overflowing end counts as the largest value", [](KeysightWaveform& x) { x.data_offset = kMax; },
       "Keysight: waveform payload overruns file (" + kMaxText + " > " + size + ")"},
      {"bound before the pair", [](KeysightWaveform& x) { x.data_size += 1, x.buffer_type = 2; },
       "Keysight: waveform payload overruns file (" + std::to_string(w.data_offset + w.data_size + 1) + " > " + size +
           ")"},
      {"float type with byte width", [](KeysightWaveform& x) { x.bytes_per_point = 1; },
       "Keysight: buffer_type=1 bytes_per_point=1 not supported"},
      {"type printed signed, width unsigned",
       [](KeysightWaveform& x) {
         x.buffer_type = 0xFFFF;
         x.bytes_per_point = -1;
       },
       "Keysight: buffer_type=-1 bytes_per_point=" + kMaxText + " not supported"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh copy of the base file per row, so edits do not pile up on one header.
    WfmFile f = files::remapped(base, std::vector<std::uint8_t>(base.mapping.bytes().begin(), base.mapping.bytes().end()));
    r.edit(std::get<KeysightHeader>(f.header).waveforms[0]);
    check(Parser::get_channel_data_keysight(f, std::get<KeysightHeader>(f.header), 0, std::nullopt, std::nullopt),
          fails(r.message));
  }
}

// ---- Siglent ------------------------------------------------------------------------------
// 25 V/div is one volt per count around 128.

SiglentSpec siglent_spec() {
  SiglentSpec s;
  // Channels 1 and 3 are on, so the file holds two sample blocks, one each in channel order.
  s.channel_on = {1, 0, 1, 0};
  s.volts_per_div = {{{25.0, 8}, {1.0, 8}, {12.5, 8}, {1.0, 8}}};
  s.offset = {{{0.5, 8}, {0.0, 8}, {-0.25, 8}, {0.0, 8}}};
  s.wave_length = 4;
  // The first block belongs to channel 1 and the second to channel 3.
  s.samples = {{128, 153, 0, 255}, {128, 130, 126, 0}};
  return s;
}

TEST(SiglentRead, BlocksScalesAndMessages) {
  const WfmFile f = files::siglent(siglent_spec());
  const auto& h = std::get<SiglentHeader>(f.header);
  struct Row {
    const char* name;
    std::uint64_t ch0;
    Window start;
    Expect want;
  };
  // Volts are (code - 128) * volts per div / 25 - offset. Channel 1: 153 reads 25 - 0.5 = 24.5.
  // Channel 3 from point 1: 130 reads 2 * 0.5 + 0.25 = 1.25, and 0 reads -64 + 0.25 = -63.75.
  // Channel 2 is off and fails as not enabled; channel 5 fails the range test first.
  const Row rows[] = {
      {"centre code reads minus the offset", 0, std::nullopt, gives({-0.5f, 24.5f, -128.5f, 126.5f})},
      {"channel 3 is the second block", 2, 1, gives({1.25f, -0.75f, -63.75f})},
      {"channel 2 is off", 1, std::nullopt, fails("Channel 2 is not enabled")},
      {"channel 5", 4, std::nullopt, fails("Channel must be between 1 and 4")},
      {"start past the end", 0, 4, gives({})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    check(Parser::get_channel_data_siglent(f, h, r.ch0, r.start, std::nullopt), r.want);
  }

  const std::vector<std::uint8_t> all(f.mapping.bytes().begin(), f.mapping.bytes().end());
  // One byte short: channel 3's block at 2052 now needs 4 bytes but the file holds 2055.
  const WfmFile cut = files::remapped(f, std::vector<std::uint8_t>(all.begin(), all.end() - 1));
  check(Parser::get_channel_data_siglent(cut, h, 2, std::nullopt, std::nullopt),
        fails("Siglent: channel 3 payload (offset 2052 + 4 bytes) overruns file (2055 bytes)"));
  WfmFile far = files::remapped(f, all);
  // Offset plus 4 would wrap here, yet the error is the overrun message with the offset as stored,
  // not an overflow message.
  std::get<SiglentHeader>(far.header).channels[0].data_offset = kMax - 1;
  check(Parser::get_channel_data_siglent(far, std::get<SiglentHeader>(far.header), 0, std::nullopt, std::nullopt),
        fails("Siglent: channel 1 payload (offset " + std::to_string(kMax - 1) + " + 4 bytes) overruns file (2056 bytes)"));
}

}  // namespace
}  // namespace trazel
