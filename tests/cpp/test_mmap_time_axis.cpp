// The time axis of every format: exact doubles for known headers, the cases
// without an axis, the DS2000A firmware whose time offset is ignored, and
// rates that are not numbers flowing through instead of being refused.
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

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

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// Opens the bytes as an in-memory copy under a path that does not exist, so the axis can only come
// from the header bytes. A fixture that fails to open throws, so a broken builder cannot pass as a
// row expecting no axis.
std::optional<TimeAxis> axis_of(const Bytes& b) {
  auto r = WfmFile::from_mapping(MappedFile::copy_of(b.data()), "/nonexistent-trazel-dir/capture.bin");
  if (!r.ok()) throw std::runtime_error("fixture does not open: " + r.error().text());
  return r->time_axis();
}

// Wraps a plain byte vector by writing it into a Bytes at offset 0.
std::optional<TimeAxis> axis_of(const std::vector<std::uint8_t>& v) {
  Bytes b;
  b.raw(0, v.data(), v.size());
  return axis_of(b);
}

Bytes ds1000z(float rate_ghz, std::uint8_t flags, std::uint32_t depth, std::int64_t ps_offset = 0) {
  rigol::Ds1000z o;
  o.sample_rate_ghz = rate_ghz;
  o.flags = flags;
  o.memory_depth = depth;
  o.picoseconds_offset = ps_offset;
  return rigol::ds1000z(o);
}

// The defaults give a DS2202A on firmware 00.03.05.SP2, which is not the firmware whose time
// offset is ignored, so the offsets passed in are applied.
Bytes ds2000(float rate, std::string model = "DS2202A", std::string firmware = "00.03.05.SP2",
             std::int64_t ps_offset = 0, std::uint32_t z_pt = 0) {
  rigol::Ds2000 o;
  o.model = std::move(model);
  o.firmware = std::move(firmware);
  o.sample_rate_hz = rate;
  // With 1000 points, the 1 MHz row expects origin -(1000 / 2) * 1e-6 = -5e-4.
  o.wfm_len = 1000;
  o.time_offset_ps = ps_offset;
  o.z_pt_offset = z_pt;
  o.channel_offsets = std::array<std::uint32_t, 4>{};
  return rigol::ds2000(o);
}

Bytes ds4000(float rate) {
  rigol::Ds4000 o;
  o.sample_rate_hz = rate;
  // With 1400 points at 1 MHz, the expected origin is -700 * 1e-6 = -0.0007.
  o.mem_depth = 1400;
  return rigol::ds4000(o);
}

// The interval is passed as text so that "0", "-1.0E-6" and "nan" can be written into the
// preamble; xzero is fixed, and the rows expect it back as the origin -2e-6.
Bytes isf(std::string xincr) {
  test::isf::Preamble p;
  p.xincr = std::move(xincr);
  p.xzero = "-2.0E-6";
  return test::isf::capture(p, std::vector<std::uint8_t>(8, 0));
}

// Each pair is one waveform's increment and origin. The rows expect only the first waveform's
// timing to count, so the second waveform's values of 2e-9 and 1.0 must never appear.
Bytes keysight(std::vector<std::pair<double, double>> timings) {
  test::KeysightSpec s;
  for (const auto& [increment, origin] : timings) {
    auto w = test::keysight_waveform({0.5f, 1.0f});
    w.x_increment = increment;
    w.x_origin = origin;
    s.waveforms.push_back(w);
  }
  return test::keysight_capture(s);
}

Bytes siglent() {
  test::SiglentSpec s;
  s.time_per_div = {1.0, 7};   // 0.001 s
  s.time_shift = {0.0, 8};
  // The Siglent row expects this rate of 1e9 back as an increment of 1e-9.
  s.sample_rate = {1.0, 11};   // 1e9
  return test::siglent_capture(s);
}

Bytes lecroy(float interval) {
  test::LecroySpec s;
  // The interval is a float, so the row expects the widened value static_cast<double>(2e-9f), not
  // the double 2e-9.
  s.horiz_interval = interval;
  s.horiz_offset = -1.5e-6;
  s.payload = {1, 2};
  return test::lecroy_capture(s);
}

// Unlike the other fixtures, writes a real capture into a temporary directory and opens it by
// path. Start -0.5, stop 0.5 and 1000 records give an increment of (0.5 + 0.5) / 1000 = 0.001.
std::optional<TimeAxis> rohde_schwarz_axis(std::string x_start, std::string x_stop, std::string record_length) {
  rs::TempDir dir;
  rs::Metadata m;
  m.x_start = std::move(x_start);
  m.x_stop = std::move(x_stop);
  m.record_length = std::move(record_length);
  auto r = WfmFile::open(rs::write_capture(dir, "capture", rs::metadata_text(m), rs::payload(1, 1000, 2)));
  if (!r.ok()) throw std::runtime_error("fixture does not open: " + r.error().text());
  return r->time_axis();
}

// Exact comparison, NaN equal to NaN.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// A want of nullopt means the format must report no time axis at all.
struct Row {
  const char* name;
  std::optional<TimeAxis> got;
  std::optional<TimeAxis> want;
};

std::optional<TimeAxis> axis(double origin, double increment) { return TimeAxis{origin, increment}; }

TEST(MmapTimeAxis, PerFormat) {
  test::tektronix::Wfm tek;
  tek.samples = {1, 2, 3};

  // Worked cases: flags 0b0011 over depth 24000 give 12000 samples at 1e-9 s, so the origin is
  // -6000e-9 = -6e-6. Three channels divide the depth by four, giving 6000 samples, an origin of
  // -3e-6, plus 1,000,000 ps = 1e-6, so -2e-6 up to rounding. For DS2000, 2,000,000 ps shifts
  // -5e-4 to -0.000498, and a zero point of 100 adds 100 * 1e-6, giving -0.000398.
  const Row rows[] = {
      {"DS1000Z 12000 samples centred on 0", axis_of(ds1000z(1.0f, 0b0011, 24000)), axis(-6e-6, 1e-9)},
      {"DS1000Z three channels divide by four, plus offset", axis_of(ds1000z(1.0f, 0b0111, 24000, 1'000'000)),
       axis(-2.0000000000000003e-06, 1e-9)},
      {"DS1000Z rate 0", axis_of(ds1000z(0.0f, 0b0001, 24000)), std::nullopt},
      {"DS1000Z negative rate", axis_of(ds1000z(-1.0f, 0b0001, 24000)), std::nullopt},
      {"DS1000Z no channel flag", axis_of(ds1000z(1.0f, 0b1'0000, 24000)), std::nullopt},
      {"DS1000Z NaN rate", axis_of(ds1000z(kNaNf, 0b0001, 24000)), axis(kNaN, kNaN)},
      {"DS1000E never", axis_of(rigol::ds1000e({})), std::nullopt},
      {"DS2000 1000 samples at 1 MHz", axis_of(ds2000(1e6f)), axis(-5e-4, 1e-6)},
      {"DS2000 time and zero-point offsets", axis_of(ds2000(1e6f, "DS2202A", "x", 2'000'000, 100)),
       axis(-0.000398, 1e-6)},
      {"DS2000 rate 0", axis_of(ds2000(0.0f)), std::nullopt},
      {"DS2000 NaN rate", axis_of(ds2000(kNaNf)), axis(kNaN, kNaN)},
      {"DS2A firmware 00.03.00.01.03 ignores the time offset",
       axis_of(ds2000(1e6f, "DS2A02", "00.03.00.01.03", 2'000'000)), axis(-5e-4, 1e-6)},
      {"the same firmware with a trailing blank does not",
       axis_of(ds2000(1e6f, "DS2A02", "00.03.00.01.03 ", 2'000'000)), axis(-0.000498, 1e-6)},
      {"DS2102A does not begin with DS2A", axis_of(ds2000(1e6f, "DS2102A", "00.03.00.01.03", 2'000'000)),
       axis(-0.000498, 1e-6)},
      {"DS4000", axis_of(ds4000(1e6f)), axis(-0.0007, 1e-6)},
      {"DS4000 negative rate", axis_of(ds4000(-5.0f)), std::nullopt},
      {"Tektronix WFM never", axis_of(test::tektronix::wfm(tek)), std::nullopt},
      {"ISF", axis_of(isf("1.0E-6")), axis(-2e-6, 1e-6)},
      {"ISF zero interval", axis_of(isf("0")), std::nullopt},
      {"ISF negative interval", axis_of(isf("-1.0E-6")), std::nullopt},
      {"ISF NaN interval", axis_of(isf("nan")), axis(-2e-6, kNaN)},
      {"DHO", axis_of(test::build_dho(test::dho_capture(2, 16))), axis(-8e-08, 1e-8)},
      {"Keysight first waveform's timing", axis_of(keysight({{1e-9, -2.5e-6}, {2e-9, 1.0}})), axis(-2.5e-6, 1e-9)},
      {"Keysight first waveform without interval", axis_of(keysight({{0.0, 1.0}, {2e-9, 1.0}})), std::nullopt},
      {"Keysight NaN interval", axis_of(keysight({{kNaN, 1.0}})), axis(1.0, kNaN)},
      {"Keysight without waveforms", axis_of(keysight({})), std::nullopt},
      {"Siglent", axis_of(siglent()), axis(-0.007, 1e-9)},
      {"LeCroy interval widened from single", axis_of(lecroy(2e-9f)), axis(-1.5e-6, static_cast<double>(2e-9f))},
      {"LeCroy zero interval", axis_of(lecroy(0.0f)), std::nullopt},
      {"LeCroy NaN interval", axis_of(lecroy(kNaNf)), axis(-1.5e-6, kNaN)},
      {"R&S", rohde_schwarz_axis("-0.5", "0.5", "1000"), axis(-0.5, 0.001)},
      {"R&S start equals stop", rohde_schwarz_axis("0.5", "0.5", "1000"), std::nullopt},
      {"R&S start after stop", rohde_schwarz_axis("1", "0.5", "1000"), std::nullopt},
      {"R&S record length 0", rohde_schwarz_axis("-0.5", "0.5", "0"), std::nullopt},
      {"R&S NaN start", rohde_schwarz_axis("nan", "0.5", "1000"), axis(kNaN, kNaN)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Presence is asserted first, so both optionals can be dereferenced below.
    ASSERT_EQ(row.got.has_value(), row.want.has_value());
    if (!row.want) continue;
    // same() counts NaN as equal to NaN, so rows where a NaN rate flows through still compare
    // exactly; the got value is printed on failure.
    EXPECT_TRUE(same(row.got->x_origin, row.want->x_origin)) << row.got->x_origin;
    EXPECT_TRUE(same(row.got->x_increment, row.want->x_increment)) << row.got->x_increment;
  }
}

}  // namespace
}  // namespace trazel
