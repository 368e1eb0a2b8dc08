// The header-only queries on an opened capture of every format: which
// channels are listed, how many samples a channel declares (with each
// format's own texts), and the channel metadata with its code tables.
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builders/dho.hpp"
#include "builders/isf.hpp"
#include "builders/keysight.hpp"
#include "builders/lecroy.hpp"
#include "builders/rigol.hpp"
#include "builders/rohde_schwarz.hpp"
#include "builders/siglent.hpp"
#include "builders/tektronix.hpp"
#include "mmap.hpp"

namespace trazel {
namespace {

using test::Bytes;
namespace rigol = test::rigol;
namespace rs = test::rohde_schwarz;

// Throws instead of asserting because it returns a value, where gtest's ASSERT macros cannot be
// used. It also runs while Captures is built. The text says which fixture failed to open.
WfmFile must_open(const Bytes& b) {
  auto r = WfmFile::from_mapping(MappedFile::copy_of(b.data()), "/nonexistent-trazel-dir/capture.bin");
  if (!r.ok()) throw std::runtime_error("fixture does not open: " + r.error().text());
  // Moves the opened file out of the result.
  return std::move(r).value();
}

// Takes the vector the DHO builder returns.
WfmFile must_open(const std::vector<std::uint8_t>& v) {
  Bytes b;
  b.raw(0, v.data(), v.size());
  return must_open(b);
}

// Goes through WfmFile::open on a real path, which R&S fixtures need for their sibling payload
// file.
WfmFile must_open_path(const std::string& path) {
  auto r = WfmFile::open(path);
  if (!r.ok()) throw std::runtime_error("fixture does not open: " + r.error().text());
  return std::move(r).value();
}

// ---- One capture per situation the tables need ---------------------------------

WfmFile ds1000z(std::uint8_t flags) {
  // Records 0 and 2 are set against the flags so that the flags, not the enable bytes, decide what
  // is on. Record 0 has enable 0 yet is reported from flag bit 0. A depth of 24000 over two
  // enabled channels gives 12000 each; three channels count as four, giving 6000.
  rigol::Ds1000z o;
  o.flags = flags;
  o.memory_depth = 24000;
  o.channels[0] = {.enabled_val = 0, .coupling = 1, .probe_ratio = 9, .scale = 0.5f, .shift = 0.25f, .inverted_val = 0};
  o.channels[2] = {.enabled_val = 1, .coupling = 3, .probe_ratio = 16, .scale = 2.0f, .shift = 0.5f, .inverted_val = 1};
  return must_open(rigol::ds1000z(o));
}

// A zero roll_stop gives the count as the depth. Otherwise the count is depth minus (roll_stop +
// 2), clamped at 0: 100 − 12 = 88, and 5 − 12 gives 0. With 0xFFFFFFFF, the sum wraps to 1 in 32
// bits, giving 99.
WfmFile ds1000e(std::uint32_t roll_stop, std::uint32_t depth) {
  rigol::Ds1000e o;
  o.roll_stop = roll_stop;
  o.ch1_memory_depth = depth;
  // An inverted_m_val of 255 is reported as inverted.
  o.channels[0] = {.enabled_val = 1, .probe_value = 10.0f, .inverted_m_val = 255, .scale_measured = 1234567,
                   .shift_measured = 37};
  o.channels[1].enabled_val = 0;
  return must_open(rigol::ds1000e(o));
}

WfmFile ds2000() {
  rigol::Ds2000 o;
  o.wfm_len = 1000;
  // The inversion byte counts only when the enable byte is exactly 1.
  o.channels[0] = {.enabled = 2, .coupling = 0, .probe_ratio = 0, .volt_per_division = 0.5f, .volt_offset = -1.5f,
                   .inverted = 0, .unit = 1};
  // Enable 1 takes the inversion byte, and 2 reads as not inverted. Coupling code 2 is GND and
  // probe code 15 is 1000.
  o.channels[1] = {.enabled = 1, .coupling = 2, .probe_ratio = 15, .volt_per_division = 1.0f, .volt_offset = 0.0f,
                   .inverted = 2, .unit = 1};
  // Coupling 3 and probe 16 lie past their tables, so both come back empty.
  o.channels[2] = {.enabled = 1, .coupling = 3, .probe_ratio = 16, .volt_per_division = 2.0f, .volt_offset = 0.0f,
                   .inverted = 1, .unit = 0};
  o.channels[3].enabled = 0;
  return must_open(rigol::ds2000(o));
}

WfmFile ds4000() {
  rigol::Ds4000 o;
  // Mask bits 0, 1 and 3 list channels 1, 2 and 4.
  o.enabled_mask = 0b1011;
  o.mem_depth = 1400;
  o.channels[0] = {.enabled = 1, .coupling = 0, .probe_ratio = 0, .volt_per_division = 0.2f, .volt_offset = 0.1f,
                   .inverted = 0, .unit = 0};
  o.channels[1] = {.enabled = 1, .coupling = 2, .probe_ratio = 15, .volt_per_division = 5.0f, .volt_offset = 0.0f,
                   .inverted = 0, .unit = 0};
  o.channels[2].enabled = 1;  // on by its record, off by the mask
  // This record's enable byte is 0, but the mask's bit 3 lists channel 4 anyway. An inversion byte
  // of 7 reads as inverted.
  o.channels[3] = {.enabled = 0, .coupling = 3, .probe_ratio = 16, .volt_per_division = 1.0f, .volt_offset = 0.0f,
                   .inverted = 7, .unit = 0};
  return must_open(rigol::ds4000(o));
}

WfmFile tektronix(std::uint8_t width, std::uint32_t data_start, std::uint32_t postcharge,
                  std::optional<std::uint32_t> curve = std::nullopt) {
  test::tektronix::Wfm o;
  o.bytes_per_point = width;
  o.vertical_scale = 0.1;
  o.vertical_offset = -0.3;
  o.data_start_offset = data_start;
  o.postcharge_start = postcharge;
  o.curve_offset = curve;
  o.curve_bytes = std::vector<std::uint8_t>(16, 0);
  return must_open(test::tektronix::wfm(o));
}

WfmFile isf(unsigned byt_nr, std::uint64_t nr_pt, std::size_t curve_bytes) {
  // The count is nr_pt limited by the curve bytes divided by byt_nr. Eight bytes of width 2 give
  // 4, even when nr_pt says 10.
  test::isf::Preamble p;
  p.byt_nr = byt_nr;
  p.nr_pt = nr_pt;
  p.ymult = "4.0E-3";
  p.yzero = "0.5";
  return must_open(test::isf::capture(p, std::vector<std::uint8_t>(curve_bytes, 0)));
}

WfmFile keysight(std::size_t waveforms) {
  test::KeysightSpec s;
  // Each waveform holds 400 floats. The first declares 1000 points, and its count reports that
  // declared number.
  for (std::size_t i = 0; i < waveforms; ++i) s.waveforms.push_back(test::keysight_waveform(std::vector<float>(400, 0.5f)));
  if (waveforms > 0) s.waveforms[0].n_points = 1000;  // declared beyond what its buffer holds
  return must_open(test::keysight_capture(s));
}

WfmFile siglent() {
  test::SiglentSpec s;
  // The on-flags list channels 1 and 3 in that order.
  s.channel_on = {1, 0, 1, 0};
  return must_open(test::siglent_capture(s));
}

WfmFile lecroy() {
  test::LecroySpec s;
  // Source 2 is reported as channel 3. The four payload bytes give it four samples.
  s.wave_source = 2;
  s.payload = {1, 2, 3, 4};
  return must_open(test::lecroy_capture(s));
}

// Slots 1 and 2 both report CH2 (the first one's settings count), slot 3 CH5.
WfmFile rohde_schwarz() {
  rs::TempDir dir;
  rs::Metadata m;
  m.multi_channel = true;
  // Slot 0 is off and stays out of the list.
  m.slot_state = {"eRS_ONOFF_OFF", "eRS_ONOFF_ON", "eRS_ONOFF_ON", "eRS_ONOFF_ON"};
  m.slot_source = {"", "eRS_SIGNAL_SOURCE_CH2", "eRS_SIGNAL_SOURCE_CH2", "eRS_SIGNAL_SOURCE_CH5"};
  // The 0.05 offset in slot 1 is what CH2 reports, because the first slot naming a channel wins.
  m.slot_offset = {"0", "0.05", "0", "0"};
  m.record_length = "4";
  return must_open_path(rs::write_capture(dir, "capture", rs::metadata_text(m), rs::payload(1, 4, 6)));
}

struct Captures {
  // One fixture per situation, shared by every test below.
  WfmFile z = ds1000z(0b0101);
  WfmFile z_three = ds1000z(0b0111);
  WfmFile z_high_bit = ds1000z(0b0001'0000);
  WfmFile e = ds1000e(0, 600);
  WfmFile e_roll_past_depth = ds1000e(10, 5);
  WfmFile e_roll = ds1000e(10, 100);
  WfmFile e_roll_wraps = ds1000e(0xFFFFFFFFu, 100);
  WfmFile ds2 = ds2000();
  WfmFile ds4 = ds4000();
  WfmFile tek = tektronix(2, 0, 6);
  WfmFile tek_width_0 = tektronix(0, 0, 6);
  WfmFile tek_width_3 = tektronix(3, 2, 9);
  WfmFile tek_empty = tektronix(2, 4, 4);
  WfmFile tek_negative_curve = tektronix(1, 20, 30, static_cast<std::uint32_t>(-10));
  WfmFile tek_reversed_across_zero = tektronix(1, 150, 60, static_cast<std::uint32_t>(-100));
  WfmFile tek_start_below_zero = tektronix(1, 20, 130, static_cast<std::uint32_t>(-100));
  WfmFile isf_full = isf(2, 4, 8);
  WfmFile isf_short = isf(2, 10, 8);
  WfmFile isf_width_0 = isf(0, 1000, 99);  // 100 bytes follow, the closing line feed included
  WfmFile isf_offset_past_end = must_open(Bytes().append(":WFMP:BYT_N 2;NR_P 5;#9"));
  WfmFile dho = must_open(test::build_dho(test::dho_capture(2, 16)));
  WfmFile ks = keysight(2);
  WfmFile ks_none = keysight(0);
  WfmFile sig = siglent();
  WfmFile lc = lecroy();
  WfmFile rs = rohde_schwarz();
};

const Captures& captures() {
  // Built on the first call and kept for the process. A fixture that fails to open throws from the
  // first test that asks for it.
  static const Captures c;
  return c;
}

// ---- Enabled channels ------------------------------------------------------------

TEST(MmapEnabledChannels, PerFormat) {
  const Captures& c = captures();
  struct Row {
    const char* name;
    const WfmFile& file;
    std::vector<std::uint64_t> want;
  };
  const Row rows[] = {
      {"DS1000Z flag bits 0 and 2", c.z, {1, 3}},
      {"DS1000Z bit 4 only", c.z_high_bit, {}},
      {"DS1000E CH2 off", c.e, {1}},
      {"DS2000 by enable byte", c.ds2, {1, 2, 3}},
      {"DS4000 by mask", c.ds4, {1, 2, 4}},
      {"Tektronix WFM", c.tek, {1}},
      {"ISF", c.isf_full, {1}},
      {"DHO calibrated channels", c.dho, {1, 2}},
      {"Keysight waveforms", c.ks, {1, 2}},
      {"Keysight without waveforms", c.ks_none, {}},
      {"Siglent list order", c.sig, {1, 3}},
      {"LeCroy wave source", c.lc, {3}},
      {"R&S list, repeats and 5 included", c.rs, {2, 2, 5}},
  };
  // Compares whole vectors, so order and repeats count, as in R&S's {2, 2, 5}.
  for (const Row& row : rows) EXPECT_EQ(row.file.enabled_channels(), row.want) << row.name;
}

// ---- Sample counts -----------------------------------------------------------------

TEST(MmapSampleCount, PerFormatWithItsTexts) {
  const Captures& c = captures();
  struct Want {
    // Implicit constructors let a row give either a count or an error text as written.
    Want(int n) : count(static_cast<std::uint64_t>(n)) {}  // NOLINT: rows read best without casts
    Want(std::string text) : error(std::move(text)) {}    // NOLINT
    Want(const char* text) : error(text) {}               // NOLINT
    std::optional<std::uint64_t> count;
    std::string error;
  };
  struct Row {
    const char* name;
    const WfmFile& file;
    std::uint64_t channel;
    Want want;
  };
  // Shared by every format that checks the lower bound or the four-channel limit.
  const std::string index = "Channel index must be >= 1";
  const std::string range = "Channel must be between 1 and 4";
  const Row rows[] = {
      {"DS1000Z channel 0", c.z, 0, index},
      {"DS1000Z two channels share memory", c.z, 1, 12000},
      {"DS1000Z flag clear", c.z, 2, "Channel 2 is not enabled"},
      {"DS1000Z limit", c.z, 4, "Channel 4 is not enabled"},
      {"DS1000Z past the limit says not enabled", c.z, 5, "Channel 5 is not enabled"},
      {"DS1000Z three channels count as four", c.z_three, 1, 6000},
      {"DS1000E channel 0", c.e, 0, index},
      {"DS1000E CH1", c.e, 1, 600},
      {"DS1000E CH2 off", c.e, 2, "Channel 2 is not enabled"},
      {"DS1000E past the limit", c.e, 3, "DS1000E only has 2 channels"},
      {"DS1000E roll stop beyond depth", c.e_roll_past_depth, 1, 0},
      {"DS1000E roll stop drops roll_stop + 2", c.e_roll, 1, 88},
      {"DS1000E roll stop sum wraps", c.e_roll_wraps, 1, 99},
      {"DS2000 channel 0", c.ds2, 0, index},
      {"DS2000 enabled", c.ds2, 1, 1000},
      {"DS2000 limit, off", c.ds2, 4, "Channel 4 is not enabled"},
      {"DS2000 past the limit", c.ds2, 5, range},
      {"DS4000 channel 0", c.ds4, 0, index},
      {"DS4000 limit, on", c.ds4, 4, 1400},
      {"DS4000 mask clear", c.ds4, 3, "Channel 3 is not enabled"},
      {"DS4000 past the limit", c.ds4, 5, range},
      {"Tektronix channel 0", c.tek, 0, index},
      {"Tektronix channel 1", c.tek, 1, 3},
      {"Tektronix channel 2", c.tek, 2, "Tektronix WFM has only 1 channel"},
      {"Tektronix width 0", c.tek_width_0, 1, "Invalid curve buffer offsets"},
      {"Tektronix width 3", c.tek_width_3, 1, 2},
      {"Tektronix end at start", c.tek_empty, 1, "Invalid curve buffer offsets"},
      {"Tektronix negative curve offset", c.tek_negative_curve, 1, 10},
      {"Tektronix end below zero, start above", c.tek_reversed_across_zero, 1, "Invalid curve buffer offsets"},
      // Start -80 and end 30 compare as unsigned: the start is the larger.
      {"Tektronix start below zero, end above", c.tek_start_below_zero, 1, "Invalid curve buffer offsets"},
      {"ISF channel 0", c.isf_full, 0, index},
      {"ISF declared count", c.isf_full, 1, 4},
      {"ISF channel 2", c.isf_full, 2, "ISF has only 1 channel"},
      {"ISF limited by the file", c.isf_short, 1, 4},
      {"ISF width 0 counts as 1", c.isf_width_0, 1, 100},
      {"ISF data offset past the end", c.isf_offset_past_end, 1, 0},
      {"DHO channel 0", c.dho, 0, index},
      {"DHO calibrated", c.dho, 2, 16},
      {"DHO uncalibrated", c.dho, 3, "Channel 3 is not enabled"},
      {"DHO past the limit", c.dho, 5, range},
      {"Keysight channel 0", c.ks, 0, index},
      {"Keysight declared points, not buffer size", c.ks, 1, 1000},
      {"Keysight last waveform", c.ks, 2, 400},
      {"Keysight past the waveforms", c.ks, 3, "Keysight: only 2 waveform(s) in file"},
      {"Keysight without waveforms", c.ks_none, 1, "Keysight: only 0 waveform(s) in file"},
      {"Siglent channel 0", c.sig, 0, index},
      {"Siglent listed", c.sig, 3, 16},
      {"Siglent not listed", c.sig, 2, "Channel 2 is not enabled"},
      {"Siglent has no range test", c.sig, 7, "Channel 7 is not enabled"},
      {"LeCroy channel 0", c.lc, 0, index},
      {"LeCroy its channel", c.lc, 3, 4},
      {"LeCroy another channel", c.lc, 1, "Channel 1 is not enabled"},
      {"R&S channel 0", c.rs, 0, index},
      {"R&S listed", c.rs, 2, 4},
      {"R&S listed above 4", c.rs, 5, 4},
      {"R&S not listed", c.rs, 1, "Channel 1 is not enabled"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto got = row.file.channel_sample_count(row.channel);
    if (row.want.count) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(*got, *row.want.count);
    } else {
      // *got is evaluated only when the assertion fails, which is exactly when got holds a count.
      ASSERT_FALSE(got.ok()) << *got;
      EXPECT_EQ(got.error().text(), row.want.error);
    }
  }
}

// ---- Channel metadata -----------------------------------------------------------

using Meta = std::optional<ChannelMetadata>;

Meta meta(std::uint64_t channel, float scale, float offset, bool inverted = false,
          std::optional<std::string_view> coupling = std::nullopt, std::optional<float> probe = std::nullopt) {
  // Coupling and probe default to empty, which is what codes past their tables produce.
  return ChannelMetadata{channel, scale, offset, inverted, coupling, probe};
}

// Bit-exact float comparison: the values are single-precision results.
bool same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_meta(const Meta& got, const Meta& want) {
  // Stops before dereferencing when presence differs.
  ASSERT_EQ(got.has_value(), want.has_value());
  if (!want) return;
  EXPECT_EQ(got->channel, want->channel);
  EXPECT_TRUE(same(got->vertical_scale, want->vertical_scale)) << got->vertical_scale << " vs " << want->vertical_scale;
  EXPECT_TRUE(same(got->vertical_offset, want->vertical_offset)) << got->vertical_offset << " vs " << want->vertical_offset;
  EXPECT_EQ(got->inverted, want->inverted);
  // Compares the optional coupling texts by content, and their presence too.
  EXPECT_EQ(got->coupling, want->coupling);
  ASSERT_EQ(got->probe_ratio.has_value(), want->probe_ratio.has_value());
  if (want->probe_ratio) {
    EXPECT_TRUE(same(*got->probe_ratio, *want->probe_ratio)) << *got->probe_ratio;
  }
}

TEST(MmapChannelMetadata, PerFormat) {
  const Captures& c = captures();
  struct Row {
    const char* name;
    const WfmFile& file;
    std::uint64_t channel;
    Meta want;
  };
  // nullopt rows cover channel 0, channels that are off, and channels past each format's limit,
  // where metadata gives no value instead of an error.
  const Row rows[] = {
      {"DS1000Z channel 0", c.z, 0, std::nullopt},
      {"DS1000Z by flags, not enable byte", c.z, 1, meta(1, 0.5f, 0.25f, false, "AC", 10.0f)},
      {"DS1000Z inverted offset as stored; codes 3 and 16", c.z, 3, meta(3, 2.0f, 0.5f, true)},
      {"DS1000Z flag clear", c.z, 2, std::nullopt},
      {"DS1000Z past 4", c.z, 5, std::nullopt},
      // Single precision: in double the scale would round to 12.34567.
      {"DS1000E single-precision formulas", c.e, 1, meta(1, 0x1.8b0fbcp+3f, 0x1.245872p+4f, true, std::nullopt, 10.0f)},
      {"DS1000E CH2 off", c.e, 2, std::nullopt},
      {"DS1000E past 2", c.e, 3, std::nullopt},
      {"DS2000 enable 2 takes the unit byte", c.ds2, 1, meta(1, 0.5f, -1.5f, true, "DC", 0.01f)},
      {"DS2000 enable 1 takes the inversion byte", c.ds2, 2, meta(2, 1.0f, 0.0f, false, "GND", 1000.0f)},
      {"DS2000 codes past the tables", c.ds2, 3, meta(3, 2.0f, 0.0f, true)},
      {"DS2000 off", c.ds2, 4, std::nullopt},
      {"DS4000 codes 0", c.ds4, 1, meta(1, 0.2f, 0.1f, false, "DC", 0.01f)},
      {"DS4000 coupling 2, probe 15", c.ds4, 2, meta(2, 5.0f, 0.0f, false, "GND", 1000.0f)},
      {"DS4000 mask clear", c.ds4, 3, std::nullopt},
      {"DS4000 coupling 3, probe 16", c.ds4, 4, meta(4, 1.0f, 0.0f, true)},
      {"DS4000 past 4", c.ds4, 5, std::nullopt},
      {"Tektronix rounded to single", c.tek, 1, meta(1, 0.1f, -0.3f)},
      {"Tektronix channel 2", c.tek, 2, std::nullopt},
      {"ISF ymult and yzero", c.isf_full, 1, meta(1, 0.004f, 0.5f)},
      {"ISF channel 0", c.isf_full, 0, std::nullopt},
      {"ISF channel 2", c.isf_full, 2, std::nullopt},
      {"DHO scale times 8192", c.dho, 2, meta(2, 16.0f, -64.0f)},
      {"DHO uncalibrated", c.dho, 3, std::nullopt},
      {"Keysight never", c.ks, 1, std::nullopt},
      {"Siglent decoded values", c.sig, 1, meta(1, 0.5f, -0.25f)},
      {"Siglent third channel", c.sig, 3, meta(3, 0.2f, 0.0f)},
      {"Siglent not listed", c.sig, 2, std::nullopt},
      {"LeCroy offset as stored", c.lc, 3, meta(3, 0.0125f, -0.25f)},
      {"LeCroy another channel", c.lc, 1, std::nullopt},
      {"R&S first entry of a repeated channel", c.rs, 2, meta(2, 0.2f, 0.05f)},
      {"R&S listed above 4", c.rs, 5, std::nullopt},
      {"R&S not listed", c.rs, 1, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    expect_meta(row.file.channel_metadata(row.channel), row.want);
  }
}

TEST(MmapChannelMetadata, ProbeRatioCodesAreTheNearestFloats) {
  const float ratios[] = {0.01f, 0.02f, 0.05f, 0.1f, 0.2f, 0.5f, 1.0f, 2.0f,
                          5.0f, 10.0f, 20.0f, 50.0f, 100.0f, 200.0f, 500.0f, 1000.0f};
  // Codes 16 and 17 lie past the 16 probe ratios, and codes 3 and up lie past the three couplings.
  // One code drives both fields, so a single loop checks both table edges.
  for (std::uint8_t code = 0; code < 18; ++code) {
    rigol::Ds1000z o;
    o.channels[0].probe_ratio = code;
    o.channels[0].coupling = code;
    const Meta got = must_open(rigol::ds1000z(o)).channel_metadata(1);
    ASSERT_TRUE(got.has_value());
    const std::optional<float> want = code < 16 ? std::optional<float>(ratios[code]) : std::nullopt;
    ASSERT_EQ(got->probe_ratio.has_value(), want.has_value()) << int(code);
    if (want) {
      EXPECT_TRUE(same(*got->probe_ratio, *want)) << int(code);
    }
    const char* couplings[] = {"DC", "AC", "GND"};
    EXPECT_EQ(got->coupling, code < 3 ? std::optional<std::string_view>(couplings[code]) : std::nullopt) << int(code);
  }
}

TEST(MmapChannelMetadata, DhoScaleIsMadeNonNegative) {
  test::DhoCapture capture;
  // The calibration block stores a negative scale, yet the expected scale is positive.
  capture.blocks = {test::dho_text_block("DHO804"), test::dho_type9_calibration(1, -75'000'000, 0)};
  capture.n_pts_u64 = 4;
  capture.samples = {0, 1, 2, 3};
  const Meta got = must_open(test::build_dho(capture)).channel_metadata(1);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(same(got->vertical_scale, 0.8192f)) << got->vertical_scale;
}

}  // namespace
}  // namespace trazel
