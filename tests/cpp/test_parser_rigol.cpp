// Channel reads of the Rigol DS1000Z, DS1000E, DS2000 and DS4000 captures:
// the checks in order with their messages, the interleave and bank layouts,
// the float32 scale/offset quirks (with scales chosen so volts are exact).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "test_parser_files.hpp"

namespace trazel {
namespace {

using namespace test;
using files::check;
using files::Expect;
using files::fails;
using files::gives;
using files::ramp;
using Window = Parser::Window;
// The largest 64-bit value, used both as a channel index and as a window start, so the rows check
// that a huge value is refused or clamped rather than wrapped back into range.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Bytes of `area` at the given indices, each minus `less` (the volts when the
// scale is 1 and the offset -less).
std::vector<float> at(const std::vector<std::uint8_t>& area, std::initializer_list<std::size_t> idx, float less) {
  std::vector<float> out;
  // Each index picks one byte the channel is expected to read, so an interleave slot is written as
  // its byte positions, e.g. {1, 3, 5, 7} for slot 1 of a stride of 2; less is 107 for the DS1000Z
  // rows and 127 for the DS2000 ones.
  for (std::size_t i : idx) out.push_back(static_cast<float>(area[i]) - less);
  return out;
}

// ---- DS1000Z ------------------------------------------------------------------
// Scale 20 and shift 0 make every sample raw - 107 volts.

rigol::Ds1000z z_capture(std::uint8_t flags, std::vector<std::uint8_t> area) {
  rigol::Ds1000z o;
  o.flags = flags;
  // Every channel record gets the scale, not only the first, since rows read any of channels 1 to
  // 4 and each must come out in whole volts.
  for (auto& c : o.channels) c.scale = 20.0f;
  o.area = std::move(area);
  return o;
}

// Each row sets the flag byte and reads one channel. The expected slots fit this rule: the channel
// of rank r among the set bits, counted from channel 1, takes slot stride - 1 - r. The stride is 1
// for one bit, 2 for two bits and 4 for three or four. With 0x07, channels 1 to 3 therefore take
// slots 3, 2 and 1, and slot 0 of each group of four is never read.
TEST(Ds1000zRead, InterleaveSlotsFollowTheFlagBits) {
  // One capture serves every row; only the flag byte and the channel index change between them.
  const std::vector<std::uint8_t> a = ramp(8, 10);
  struct Row {
    const char* name;
    std::uint8_t flags;
    std::uint64_t ch0;
    std::vector<float> want;
  };
  const Row rows[] = {
      {"one channel reads every byte", 0x01, 0, at(a, {0, 1, 2, 3, 4, 5, 6, 7}, 107)},
      {"1+2: channel 1 takes slot 1", 0x03, 0, at(a, {1, 3, 5, 7}, 107)},
      {"1+2: channel 2 takes slot 0", 0x03, 1, at(a, {0, 2, 4, 6}, 107)},
      {"2+4: channel 2 takes slot 1", 0x0A, 1, at(a, {1, 3, 5, 7}, 107)},
      {"2+4: channel 4 takes slot 0", 0x0A, 3, at(a, {0, 2, 4, 6}, 107)},
      {"2+3: channel 2 takes slot 1", 0x06, 1, at(a, {1, 3, 5, 7}, 107)},
      {"three bits: stride 4, channel 1 slot 3", 0x07, 0, at(a, {3, 7}, 107)},
      {"three bits: channel 2 slot 2", 0x07, 1, at(a, {2, 6}, 107)},
      {"three bits: channel 3 slot 1", 0x07, 2, at(a, {1, 5}, 107)},
      {"four bits: channel 4 slot 0", 0x0F, 3, at(a, {0, 4}, 107)},
      {"four bits: channel 1 slot 3", 0x0F, 0, at(a, {3, 7}, 107)},
      {"bits 4 to 7 play no part", 0xF4, 2, at(a, {0, 1, 2, 3, 4, 5, 6, 7}, 107)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh file per row, built from the row's flags over the same area.
    const WfmFile f = files::ds1000z(z_capture(r.flags, a));
    // The header variant must hold the DS1000Z alternative; std::get throws
    // std::bad_variant_access if it holds any other.
    const auto& h = std::get<WfmHeader1000Z>(f.header);
    // The channel index is zero-based, and std::nullopt for both start and length asks for the
    // whole channel.
    check(Parser::get_channel_data_1000z(f, h, r.ch0, std::nullopt, std::nullopt), gives(r.want));
  }
}

// The rows fix the order of the checks: channel range first, then enablement, which needs both the
// record's enabled value and the flag bit, then the bound of the sample area. A row that breaks
// two checks expects the earlier message.
TEST(Ds1000zRead, ChecksInOrderAndTheAreaBound) {
  const std::vector<std::uint8_t> a = ramp(8, 10);
  struct Row {
    const char* name;
    rigol::Ds1000z capture;
    std::uint64_t ch0;
    Expect want;
  };
  // Builds each row's capture from the shared area and a flag byte, then applies the row's edit;
  // the edits set several fields in one statement with comma expressions.
  auto with = [&](std::uint8_t flags, auto edit) {
    rigol::Ds1000z o = z_capture(flags, a);
    edit(o);
    return o;
  };
  auto same = [](rigol::Ds1000z&) {};
  // Worked bounds: the eight-byte area starts at 264, so the file is 272 bytes and a depth of 9
  // passes its end by one. 0xFFFFFFFF + 265 wraps in 32 bits to 264, the area's start, so all
  // eight bytes still read. Under 0x07 the stride is 4, and a depth of 7 holds one whole group, so
  // only slot 3, byte 3, is read.
  const Row rows[] = {
      {"channel 5", with(0x0F, same), 4, fails("Channel must be between 1 and 4")},
      {"largest index", with(0x0F, same), kMax, fails("Channel must be between 1 and 4")},
      {"record disabled although its flag is set", with(0x03, [](auto& o) { o.channels[1].enabled_val = 0; }), 1,
       fails("Channel 2 is not enabled")},
      {"record enabled but its flag clear (no slot of its own)", with(0x01, same), 1,
       fails("Channel 2 is not enabled")},
      {"no flag at all", with(0x00, same), 0, fails("Channel 1 is not enabled")},
      {"enabled test before the area test",
       with(0x03, [](auto& o) { o.channels[1].enabled_val = 0, o.memory_depth = 9; }), 1,
       fails("Channel 2 is not enabled")},
      {"area ends exactly at the end of the file", with(0x01, same), 0, gives(at(a, {0, 1, 2, 3, 4, 5, 6, 7}, 107))},
      {"area one byte past the end", with(0x01, [](auto& o) { o.memory_depth = 9; }), 0,
       fails("DS1000Z sample payload (offset 264 + 9 bytes) overruns file (272 bytes)")},
      {"offset past the end", with(0x01, [](auto& o) { o.horizontal_offset = 1000000, o.area.clear(), o.memory_depth = 0; }),
       0, fails("DS1000Z sample payload (offset 1000264 + 0 bytes) overruns file (264 bytes)")},
      {"offset sum wraps at 2^32", with(0x01, [](auto& o) { o.horizontal_size = 0xFFFFFFFFu, o.horizontal_offset = 265; }),
       0, gives(at(a, {0, 1, 2, 3, 4, 5, 6, 7}, 107))},
      {"depth not a multiple of the stride truncates", with(0x07, [](auto& o) { o.memory_depth = 7; }), 0,
       gives(at(a, {3}, 107))},
      {"empty depth", with(0x01, [](auto& o) { o.area.clear(), o.memory_depth = 0; }), 0, gives({})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const WfmFile f = files::ds1000z(r.capture);
    // want is an Expect, holding values from gives or a message from fails, so success rows and
    // failure rows share one loop.
    check(Parser::get_channel_data_1000z(f, std::get<WfmHeader1000Z>(f.header), r.ch0, std::nullopt, std::nullopt),
          r.want);
  }
}

// With scale 20 and raw 200 (93 V plain), the expected values fit raw - 107 - shift for other
// firmware. For "00.04.04.SP3" with exactly two channels they fit raw - 107 - 20 + A - shift,
// where A is scale / 5 for a negative shift and 0 otherwise; e.g. shift -2 gives 93 - 20 + 4 + 2 =
// 79.
TEST(Ds1000zRead, ScaleAndOffsetQuirks) {
  // Every stored byte is 200; the value shows the offset the quirks give.
  struct Row {
    const char* name;
    std::string firmware;
    std::uint8_t flags;
    float shift;
    std::uint8_t inverted;
    float want;
  };
  // Compared as a whole string: a trailing blank or a missing last character sends the rows back
  // to the plain reading of 95.
  const std::string sp3 = "00.04.04.SP3";
  // Negative zero counts as not negative, so -0.0f takes A = 0 like 0.0f and gives 73. When
  // inverted, the scale and A change sign: -93 + 20 - 4 + 2 = -75.
  const Row rows[] = {
      {"plain: raw - 107", "00.04.04.SP4", 0x01, 0.0f, 0, 93.0f},
      {"inverted: 107 - raw", "00.04.04.SP4", 0x01, 0.0f, 1, -93.0f},
      {"shift subtracts", "00.04.04.SP4", 0x01, 3.0f, 0, 90.0f},
      {"other firmware, two channels, negative shift", "00.04.04.SP4", 0x03, -2.0f, 0, 95.0f},
      {"SP3, two channels, negative shift: A = sc / 5", sp3, 0x03, -2.0f, 0, 79.0f},
      {"SP3, two channels, positive shift: A = 0", sp3, 0x03, 2.0f, 0, 71.0f},
      {"SP3, two channels, zero shift: A = 0", sp3, 0x03, 0.0f, 0, 73.0f},
      {"SP3, two channels, negative zero shift: A = 0", sp3, 0x03, -0.0f, 0, 73.0f},
      {"SP3, two channels, inverted: A from the negated scale", sp3, 0x03, -2.0f, 1, -75.0f},
      {"SP3, one channel keeps A = sc", sp3, 0x01, -2.0f, 0, 95.0f},
      {"SP3, three channels keep A = sc", sp3, 0x07, -2.0f, 0, 95.0f},
      {"SP3, four channels keep A = sc", sp3, 0x0F, -2.0f, 0, 95.0f},
      {"SP3 with a trailing blank is another firmware", sp3 + " ", 0x03, -2.0f, 0, 95.0f},
      {"a prefix of SP3 is another firmware", "00.04.04.SP", 0x03, -2.0f, 0, 95.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Eight bytes of 200, so every slot of every channel holds the same value and only the sample
    // count depends on the stride.
    rigol::Ds1000z o = z_capture(r.flags, std::vector<std::uint8_t>(8, 200));
    o.firmware = r.firmware;
    // Only channel 1's record is edited, and channel 1 is the one read.
    o.channels[0].shift = r.shift;
    o.channels[0].inverted_val = r.inverted;
    const WfmFile f = files::ds1000z(o);
    // Samples per channel from the eight bytes: one flag bit gives stride 1 and 8 samples, two
    // bits stride 2 and 4, and the three- and four-bit rows stride 4 and 2.
    const std::size_t n = r.flags == 0x01 ? 8 : r.flags == 0x03 ? 4 : 2;
    check(Parser::get_channel_data_1000z(f, std::get<WfmHeader1000Z>(f.header), 0, std::nullopt, std::nullopt),
          gives(std::vector<float>(n, r.want)));
  }
}

// Start and length count samples of the channel, not bytes of the area. Channel 1 here has four
// samples, so start 1 with length 2 gives bytes 3 and 5. A length past the end, or a start at or
// beyond 4, shortens the read instead of failing.
TEST(Ds1000zRead, WindowsAreClampedNeverRefused) {
  const std::vector<std::uint8_t> a = ramp(8, 10);
  const WfmFile f = files::ds1000z(z_capture(0x03, a));  // channel 1: bytes 1, 3, 5, 7
  const auto& h = std::get<WfmHeader1000Z>(f.header);
  struct Row {
    const char* name;
    // A Window takes a count or std::nullopt, which leaves that bound open.
    Window start, length;
    std::vector<float> want;
  };
  const Row rows[] = {
      {"start and length", 1, 2, at(a, {3, 5}, 107)},
      {"length cut to what remains", 2, 100, at(a, {5, 7}, 107)},
      {"start at the end", 4, std::nullopt, {}},
      {"start beyond the end", kMax, 3, {}},
      {"length 0", 0, 0, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // ch0 0 is channel 1, the slot-1 channel under 0x03.
    check(Parser::get_channel_data_1000z(f, h, 0, r.start, r.length), gives(r.want));
  }
}

// ---- DS1000E ------------------------------------------------------------------
// scale_measured 1e6 with probe 6.25 is 6.25 V/div, a quarter volt per count:
// a sample reads (125 - raw - shift) / 4 volts.

rigol::Ds1000e e_capture(std::vector<std::uint8_t> ch1, std::vector<std::uint8_t> ch2) {
  rigol::Ds1000e o;
  // Both records get the probe, so CH1 and CH2 rows read on the same quarter-volt scale.
  for (auto& c : o.channels) c.probe_value = 6.25f;
  // CH1's block comes first, then CH2's; one row gives an empty CH1 block with CH1 disabled and
  // expects CH2's bytes at 276.
  o.blocks = {std::move(ch1), std::move(ch2)};
  return o;
}

std::vector<float> quarters(const std::vector<std::uint8_t>& raw, std::size_t from, std::size_t n, int shift = 0) {
  std::vector<float> out;
  // 125 - raw is computed in int after promotion, so codes above 125 give negative volts. For
  // example, raw 120 with no shift is 5 / 4 = 1.25 V, the first value of the
  // block-ending-at-the-end row.
  for (std::size_t i = from; i < from + n; ++i) out.push_back(static_cast<float>(125 - raw[i] - shift) / 4.0f);
  return out;
}

// The channel-count check comes before the enabled check, so channel 3 fails the same way when
// channel 2 is off. CH2 starts after CH1's whole block, at 276 + 1000 = 1276, even when a roll
// stop shortens both channels.
TEST(Ds1000eRead, BlocksChecksAndMessages) {
  const std::vector<std::uint8_t> one = ramp(1000, 3);
  const std::vector<std::uint8_t> two = ramp(1000, 100);
  struct Row {
    const char* name;
    rigol::Ds1000e capture;
    std::uint64_t ch0;
    Expect want;
  };
  // Takes the capture by value and returns it edited, so each row starts from its own e_capture.
  auto with = [](rigol::Ds1000e o, auto edit) {
    edit(o);
    return o;
  };
  auto same = [](rigol::Ds1000e&) {};
  // The roll-stop rows fit a skip of roll_stop + 2, taken mod 2^32 and cut from the end of each
  // channel: 98 drops 100 of 1000, 0xFFFFFFFE wraps to no skip and 0xFFFFFFFF to 1. With depth 10
  // and roll stop 8 the skip is 10, leaving CH1 empty while CH2 still begins at 276 + 10 = 286,
  // past the 280-byte file.
  const Row rows[] = {
      {"channel 3", e_capture(one, two), 2, fails("DS1000E only has 2 channels")},
      {"channel 3 even when disabled", with(e_capture(one, two), [](auto& o) { o.channels[1].enabled_val = 0; }), 2,
       fails("DS1000E only has 2 channels")},
      {"disabled channel 2", with(e_capture(one, two), [](auto& o) { o.channels[1].enabled_val = 0; }), 1,
       fails("Channel 2 is not enabled")},
      {"CH1 at 276", e_capture(one, two), 0, gives(quarters(one, 0, 1000))},
      {"CH2 after CH1's whole block at 1276", e_capture(one, two), 1, gives(quarters(two, 0, 1000))},
      {"CH2 at 276 when CH1 is off",
       with(e_capture({}, two), [](auto& o) { o.channels[0].enabled_val = 0; }), 1, gives(quarters(two, 0, 1000))},
      {"roll stop 98 drops 100: CH1 keeps 900", with(e_capture(one, two), [](auto& o) { o.roll_stop = 98; }), 0,
       gives(quarters(one, 0, 900))},
      {"roll stop 98: CH2 still at 1276", with(e_capture(one, two), [](auto& o) { o.roll_stop = 98; }), 1,
       gives(quarters(two, 0, 900))},
      {"roll stop 2^32 - 2 wraps to no skip", with(e_capture(one, two), [](auto& o) { o.roll_stop = 0xFFFFFFFEu; }),
       1, gives(quarters(two, 0, 1000))},
      {"roll stop 2^32 - 1 wraps to a skip of 1", with(e_capture(one, two), [](auto& o) { o.roll_stop = 0xFFFFFFFFu; }),
       1, gives(quarters(two, 0, 999))},
      {"skip at or past the depth: empty channel",
       with(e_capture(ramp(4), {}), [](auto& o) { o.ch1_memory_depth = 10, o.roll_stop = 8; }), 0, gives({})},
      {"empty CH2 still needs its offset inside the file",
       with(e_capture(ramp(4), {}), [](auto& o) { o.ch1_memory_depth = 10, o.roll_stop = 8; }), 1,
       fails("DS1000E sample payload (offset 286 + 0 bytes) overruns file (280 bytes)")},
      {"block one byte past the end", with(e_capture(ramp(4), {}), [](auto& o) { o.ch1_memory_depth = 5; }), 0,
       fails("DS1000E sample payload (offset 276 + 5 bytes) overruns file (280 bytes)")},
      {"block ending at the end", with(e_capture(ramp(4, 120), {}), same), 0, gives({1.25f, 1.0f, 0.75f, 0.5f})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const WfmFile f = files::ds1000e(r.capture);
    // Every row reads its whole channel; only the capture and channel differ.
    check(Parser::get_channel_data_1000e(f, std::get<WfmHeader1000E>(f.header), r.ch0, std::nullopt, std::nullopt),
          r.want);
  }
}

// Worked values: raw 100 is 25 counts under 125 and reads 6.25 V at a quarter volt per count.
// Doubling the measured scale gives half a volt per count, so raw 121 reads 4 * 0.5 = 2 V. Shift 5
// gives (25 - 5) / 4 = 5 V, and shift -4 gives 29 / 4 = 7.25 V.
TEST(Ds1000eRead, ScaleFromProbeShiftAndInversion) {
  struct Row {
    const char* name;
    std::int32_t scale_measured;
    float probe;
    std::int16_t shift;
    std::uint8_t inverted;
    std::uint8_t raw;
    float want;
  };
  const Row rows[] = {
      {"centre code reads 0 V", 1000000, 6.25f, 0, 0, 125, 0.0f},
      {"centre code reads 0 V at 1 V/div too", 1000000, 1.0f, 0, 0, 125, 0.0f},
      {"25 counts below centre", 1000000, 6.25f, 0, 0, 100, 6.25f},
      {"inverted", 1000000, 6.25f, 0, 1, 100, -6.25f},
      {"inverted by any non-zero byte", 1000000, 6.25f, 0, 255, 100, -6.25f},
      {"negative measured scale", -1000000, 6.25f, 0, 0, 100, -6.25f},
      {"positive shift", 1000000, 6.25f, 5, 0, 100, 5.0f},
      {"negative shift", 1000000, 6.25f, -4, 0, 100, 7.25f},
      {"probe multiplies", 2000000, 6.25f, 0, 0, 121, 2.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Two stored samples; the read starts at 1, so only the second comes back, one value per row.
    rigol::Ds1000e o = e_capture({r.raw, r.raw}, {});
    // Replaces the whole record, enabled included, so no field set by e_capture carries into the
    // row.
    o.channels[0] = {1, r.probe, r.inverted, r.scale_measured, r.shift};
    const WfmFile f = files::ds1000e(o);
    check(Parser::get_channel_data_1000e(f, std::get<WfmHeader1000E>(f.header), 0, 1, std::nullopt), gives({r.want}));
  }
}

// ---- DS2000 -------------------------------------------------------------------
// 25 V/div is one volt per count: a sample reads raw - 127 - volt_offset.

rigol::Ds2000 d2_capture(std::array<std::vector<std::uint8_t>, 4> blocks) {
  rigol::Ds2000 o;
  // Every channel record gets 25 V/div, so any channel's block reads in whole volts.
  for (auto& c : o.channels) c.volt_per_division = 25.0f;
  o.blocks = std::move(blocks);
  return o;
}

// Which byte drives inversion depends on the enabled byte: with enabled 1 only inverted == 1
// inverts, and with enabled 2 only the unit byte does. The expected 7 and 8 V from start 4 mean b0
// holds 134 and 135 there, giving -7 and -8 when inverted.
TEST(Ds2000Read, PlanarBlocksChecksAndInversion) {
  const std::vector<std::uint8_t> b0 = ramp(6, 130);
  const std::vector<std::uint8_t> b1 = ramp(6, 200);
  struct Row {
    const char* name;
    rigol::Ds2000 capture;
    std::uint64_t ch0;
    Window start;
    Expect want;
  };
  // Each row starts from b0 and b1 as channels 1 and 2, with the other two blocks empty.
  auto with = [&](auto edit) {
    rigol::Ds2000 o = d2_capture({b0, b1, {}, {}});
    edit(o);
    return o;
  };
  auto same = [](rigol::Ds2000&) {};
  // wfm_len 7 makes a block one byte longer than the six stored, so channel 2's block ends past
  // the file; start 7 on six samples returns nothing.
  const Row rows[] = {
      {"channel 5", with(same), 4, std::nullopt, fails("Channel must be between 1 and 4")},
      {"disabled", with([](auto& o) { o.channels[1].enabled = 0; }), 1, std::nullopt,
       fails("Channel 2 is not enabled")},
      {"channel 1", with(same), 0, std::nullopt, gives(at(b0, {0, 1, 2, 3, 4, 5}, 127))},
      {"channel 2 at its own offset", with(same), 1, std::nullopt, gives(at(b1, {0, 1, 2, 3, 4, 5}, 127))},
      {"volt offset subtracts", with([](auto& o) { o.channels[0].volt_offset = 0.5f; }), 0, 4,
       gives({7.0f - 0.5f, 8.0f - 0.5f})},
      {"enabled 1, inverted 1: inverted", with([](auto& o) { o.channels[0].inverted = 1; }), 0, 4,
       gives({-7.0f, -8.0f})},
      {"enabled 1, inverted 2: not inverted", with([](auto& o) { o.channels[0].inverted = 2; }), 0, 4,
       gives({7.0f, 8.0f})},
      {"enabled 1 ignores the unit byte", with([](auto& o) { o.channels[0].unit = 1; }), 0, 4, gives({7.0f, 8.0f})},
      {"enabled 2, unit 1: inverted", with([](auto& o) { o.channels[0].enabled = 2, o.channels[0].unit = 1; }), 0, 4,
       gives({-7.0f, -8.0f})},
      {"enabled 2 ignores the inversion byte",
       with([](auto& o) { o.channels[0].enabled = 2, o.channels[0].inverted = 1; }), 0, 4, gives({7.0f, 8.0f})},
      {"block ending one byte past the file", with([](auto& o) { o.wfm_len = 7; }), 1, std::nullopt,
       fails("Invalid channel data offset")},
      {"offset sum wraps at 2^32",
       with([&](auto& o) {
         o.blocks = {b1, {}, {}, {}};
         // 0xFFFFFF00 + 0x200 wraps in 32 bits to 0x100, and b1, now channel 1's block, is
         // expected to be read from there.
         o.channel_offsets = std::array<std::uint32_t, 4>{0xFFFFFF00u, 0, 0, 0};
         o.z_pt_offset = 0x200;
       }),
       0, std::nullopt, gives(at(b1, {0, 1, 2, 3, 4, 5}, 127))},
      {"start beyond the block", with(same), 0, 7, gives({})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const WfmFile f = files::ds2000(r.capture);
    // Length is left open in every row; only start varies.
    check(Parser::get_channel_data_2000(f, std::get<WfmHeader2000>(f.header), r.ch0, r.start, std::nullopt), r.want);
  }
}

// Samples alternate between bank A and bank B: 137 and 138 read 10 and 11, and 147 and 148 read 20
// and 21, so the channel runs 10, 20, 11, 21. Start 1 begins in bank B. Start 3 with length 5 is
// clamped to the one sample left. Channel 3 reads the same banks at two volts per count.
TEST(Ds2000Read, InterwovenBanks) {
  // wfm_len 5: two banks of 2, the fifth stored sample is not part of the channel.
  const std::vector<std::uint8_t> bank_a = {137, 138};
  const std::vector<std::uint8_t> bank_b = {147, 148};
  struct Row {
    const char* name;
    std::uint32_t wfm_len;
    std::uint64_t ch0;
    Window start, length;
    Expect want;
  };
  // With wfm_len 6 each bank would hold three samples. The rows expect that to fail even for an
  // empty window, so the bank bound is checked before the window is applied.
  const Row rows[] = {
      {"A0 B0 A1 B1", 5, 0, std::nullopt, std::nullopt, gives({10, 20, 11, 21})},
      {"odd start begins in bank B", 5, 0, 1, std::nullopt, gives({20, 11, 21})},
      {"odd start and length", 5, 0, 3, 5, gives({21})},
      {"start past the channel", 5, 0, 4, std::nullopt, gives({})},
      {"channel 3 reads channel 1's banks under its own scale", 5, 2, std::nullopt, std::nullopt,
       gives({20, 40, 22, 42})},
      {"a bank past the end fails", 6, 0, std::nullopt, std::nullopt, fails("Invalid channel data offset (interwoven)")},
      {"a bank past the end fails for an empty window too", 6, 0, 0, 0,
       fails("Invalid channel data offset (interwoven)")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    rigol::Ds2000 o = d2_capture({bank_a, bank_b, {}, {}});
    o.enabled_mask = 0x0105;
    o.wfm_len = r.wfm_len;
    o.channels[2].volt_per_division = 50.0f;  // two volts per count
    // The planar test is not made: channel 3's own offset points nowhere.
    o.channel_offsets = std::array<std::uint32_t, 4>{256, 258, 0xFFFFFFF0u, 0};
    const WfmFile f = files::ds2000(o);
    check(Parser::get_channel_data_2000(f, std::get<WfmHeader2000>(f.header), r.ch0, r.start, r.length), r.want);
  }
}

// Each bank holds half samples and wfm_len is 2 * half + 1, so the odd last sample is dropped and
// the channel has 600002 samples. Starting at 3 leaves 599999, each compared with the bank and
// position the interleave gives.
TEST(Ds2000Read, InterwovenLongWindowMatchesTheBanks) {
  // Long enough to spread over many pool leaves; odd length, odd start.
  const std::uint32_t half = 300001;
  rigol::Ds2000 o = d2_capture({ramp(half, 0), ramp(half, 77), {}, {}});
  // Rewrites every seventh byte of bank B with i * 13 truncated to a byte, so bank B no longer
  // follows its ramp and a sample read from the wrong position can show.
  for (std::size_t i = 0; i < half; i += 7) o.blocks[1][i] = static_cast<std::uint8_t>(i * 13);
  o.enabled_mask = 0x0101;
  o.wfm_len = 2 * half + 1;
  const WfmFile f = files::ds2000(o);
  const auto r = Parser::get_channel_data_2000(f, std::get<WfmHeader2000>(f.header), 0, 3, std::nullopt);
  // Stops with the parser's message when the read fails, before the size and values are checked.
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(r->size(), 2 * half - 3);
  for (std::uint64_t i = 0; i < r->size(); ++i) {
    const std::uint64_t s = 3 + i;
    // Sample s of the channel is sample s / 2 of bank s % 2, even samples from bank A and odd ones
    // from bank B; e.g. s = 3 is bank B's second byte.
    const std::uint8_t raw = o.blocks[s % 2][s / 2];
    // A byte minus 127 is exact in float, so the values are compared for equality.
    ASSERT_EQ((*r)[i], static_cast<float>(raw) - 127.0f) << "sample " << s;
  }
}

// ---- DS4000 -------------------------------------------------------------------

TEST(Ds4000Read, ChecksAndBlocks) {
  // Four bytes per block. The mask-set row's 18.25 to 19 V fit b1 holding 200 to 203, read as (200
  // - 127) / 4 = 18.25 at a quarter volt per count.
  const std::vector<std::uint8_t> b0 = ramp(4, 130);
  const std::vector<std::uint8_t> b1 = ramp(4, 200);
  struct Row {
    const char* name;
    std::uint8_t mask;
    std::uint8_t enabled_val;
    std::optional<std::uint32_t> depth;
    std::optional<std::array<std::uint32_t, 4>> offsets;
    std::uint64_t ch0;
    Expect want;
  };
  // The mask bit alone decides enablement; the record's enabled byte is ignored either way. An
  // offset of 0xFFFFFFFF plus four bytes must fail rather than wrap in 32 bits to 3.
  const Row rows[] = {
      {"channel 5", 0x0F, 1, std::nullopt, std::nullopt, 4, fails("Channel must be between 1 and 4")},
      {"mask bit clear although the record says enabled", 0x01, 1, std::nullopt, std::nullopt, 1,
       fails("Channel 2 is not enabled")},
      {"mask bit set although the record says disabled", 0x02, 0, std::nullopt, std::nullopt, 1,
       gives({18.25f, 18.5f, 18.75f, 19.0f})},
      {"block ending one byte past the file", 0x03, 1, 5, std::nullopt, 1, fails("Invalid channel data offset")},
      {"offset near 2^32 does not wrap", 0x03, 1, std::nullopt, std::array<std::uint32_t, 4>{272, 0xFFFFFFFFu, 0, 0},
       1, fails("Invalid channel data offset")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    rigol::Ds4000 o;
    o.enabled_mask = r.mask;
    for (auto& c : o.channels) {
      c.volt_per_division = 8.0f;  // "DS4024" divides by 32: a quarter volt per count
      c.enabled = r.enabled_val;
    }
    o.blocks = {b0, b1, {}, {}};
    if (r.offsets) o.blocks[1].clear();  // nothing to place at a bogus offset
    // A depth of 5 on four-byte blocks makes a block end one byte past the file.
    o.mem_depth = r.depth;
    o.channel_offsets = r.offsets;
    const WfmFile f = files::ds4000(o);
    check(Parser::get_channel_data_4000(f, std::get<WfmHeader4000>(f.header), r.ch0, std::nullopt, std::nullopt),
          r.want);
  }
}

// The third UTF-8 character of the model picks the divisor: '2' gives 25, so 800 V/div reads 32 V
// per count. Anything else gives 32 and so 25 V, including a '2' that is only the third byte and a
// model shorter than three characters.
TEST(Ds4000Read, DivisorFromTheThirdCharacterOfTheModel) {
  // 800 V/div: 32 V per count with divisor 25, 25 V with divisor 32.
  struct Row {
    const char* model;
    std::uint8_t inverted;
    float volt_offset;
    float want;
  };
  // Inversion negates the volts (-32 for "DS2"), and a volt offset of 1.5 is subtracted from 25 to
  // give 23.5.
  const Row rows[] = {
      {"DS4024", 0, 0.0f, 25.0f},
      {"DS2", 0, 0.0f, 32.0f},
      {"DS42", 0, 0.0f, 25.0f},
      {"\xC3\xA9\xE2\x88\x9A" "2", 0, 0.0f, 32.0f},  // é √ 2: the '2' is the third character
      {"\xC3\xA9" "2", 0, 0.0f, 25.0f},              // é 2: the third byte is '2', the third character absent
      {"ab", 0, 0.0f, 25.0f},
      {"", 0, 0.0f, 25.0f},
      {"DS2", 1, 0.0f, -32.0f},
      {"DS4", 0, 1.5f, 23.5f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.model);
    rigol::Ds4000 o;
    o.model = r.model;
    // Only channel 1's record is edited, and channel 1 is the one read.
    o.channels[0].volt_per_division = 800.0f;
    o.channels[0].inverted = r.inverted;
    o.channels[0].volt_offset = r.volt_offset;
    // One stored sample of 128, one count above the centre of 127, so each row's value is the
    // volts of a single count.
    o.blocks = {std::vector<std::uint8_t>{128}, {}, {}, {}};
    const WfmFile f = files::ds4000(o);
    check(Parser::get_channel_data_4000(f, std::get<WfmHeader4000>(f.header), 0, std::nullopt, std::nullopt),
          gives({r.want}));
  }
}

}  // namespace
}  // namespace trazel
