// siglent::looks_like_siglent, siglent::parse and the value-with-magnitude
// rule: the plausibility tests at their boundaries and the decoded header.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "builders/siglent.hpp"
#include "siglent.hpp"

namespace trazel {
namespace {

using test::Bytes;
using test::siglent_capture;
using test::SiglentSpec;

// Checks the Siglent header reader against captures built from a default SiglentSpec, where each
// case changes a few fields first. Each plausibility case asks both looks_like_siglent and parse,
// so the quick check and the full parser must agree. When parse rejects a capture, its error must
// be the single kRejected text. The value cases pin decode_value bit for bit, including wrapped
// and overflowing magnitude codes. The parse cases check that enabled channels are listed in
// order, each with its own data offset.
const std::string kRejected = "not a Siglent SDS .bin capture (header heuristics failed)";
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Magnitude code whose exponent 3m - 24 wraps to the most negative 32-bit value.
constexpr std::uint32_t kMostNegativeExponentCode = 0x80000008u;

// One named change to the default spec, and whether the quick check and the parser should both
// accept the resulting capture.
struct PlausibilityCase {
  const char* what;
  std::function<void(SiglentSpec&)> change;
  bool accepted;
};

TEST(SiglentPlausibility, Boundaries) {
  const std::vector<PlausibilityCase> cases = {
      {"default capture", [](SiglentSpec&) {}, true},
      {"2047 bytes", [](SiglentSpec& s) { s.file_size = 2047; }, false},
      {"channels 1 and 3, exact length",
       [](SiglentSpec& s) {
         s.channel_on = {1, 0, 1, 0};
         s.wave_length = 1000;
       },
       true},
      {"channels 1 and 3, one byte short",
       [](SiglentSpec& s) {
         s.channel_on = {1, 0, 1, 0};
         s.wave_length = 1000;
         // Two enabled channels of 1000 one-byte samples follow the 2048-byte header, so 4048
         // bytes is exact and this 4047-byte file must be rejected.
         s.file_size = 2048 + 2 * 1000 - 1;
       },
       false},
      {"bytes after the last block", [](SiglentSpec& s) { s.file_size = 2048 + 16 + 100; }, true},
      {"a channel word of 2 beside a 1", [](SiglentSpec& s) { s.channel_on = {1, 2, 0, 0}; }, false},
      {"no channel enabled", [](SiglentSpec& s) { s.channel_on = {0, 0, 0, 0}; }, false},
      {"wave length 0", [](SiglentSpec& s) { s.wave_length = 0; }, false},
      {"wave length 1", [](SiglentSpec& s) { s.wave_length = 1; }, true},
      {"rate 1 Sa/s", [](SiglentSpec& s) { s.sample_rate = {1.0, 8}; }, true},
      {"rate 0.999 Sa/s", [](SiglentSpec& s) { s.sample_rate = {0.999, 8}; }, false},
      {"rate 1e13 Sa/s", [](SiglentSpec& s) { s.sample_rate = {10.0, 12}; }, true},
      {"rate 1.0001e13 Sa/s", [](SiglentSpec& s) { s.sample_rate = {10.001, 12}; }, false},
      {"negative rate", [](SiglentSpec& s) { s.sample_rate = {-1.0, 11}; }, false},
      {"infinite rate value", [](SiglentSpec& s) { s.sample_rate = {kInf, 8}; }, false},
      {"infinite rate value scaled to nothing", [](SiglentSpec& s) { s.sample_rate = {kInf, 0}; }, false},
      {"NaN rate value", [](SiglentSpec& s) { s.sample_rate = {kNaN, 8}; }, false},
      {"zero times an overflowing power is NaN", [](SiglentSpec& s) { s.sample_rate = {0.0, 111}; }, false},
      {"rate scaled by the most negative exponent",
       [](SiglentSpec& s) { s.sample_rate = {5.0, kMostNegativeExponentCode}; }, false},
      {"volts, offsets and times are not judged",
       [](SiglentSpec& s) {
         s.volts_per_div[0] = {kNaN, 8};
         s.offset[0] = {kInf, 8};
         // Code 0xFFFFFFFF is used here only to show that an odd time magnitude does not cause
         // rejection.
         s.time_per_div = {-1.0, 0xFFFFFFFFu};
       },
       true},
  };
  for (const PlausibilityCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh default spec for each case, so one case's change never carries into the next.
    SiglentSpec s;
    c.change(s);
    const Bytes b = siglent_capture(s);
    EXPECT_EQ(siglent::looks_like_siglent(b.data()), c.accepted);
    const Result<SiglentHeader> r = siglent::parse(b.data());
    EXPECT_EQ(r.ok(), c.accepted);
    if (!r.ok()) {
      EXPECT_EQ(r.error().text(), kRejected);
    }
  }
}

// The largest accepted wave length needs a gigabyte of file; an untouched
// anonymous mapping provides it without using the memory.
TEST(SiglentPlausibility, WaveLengthLimit) {
  constexpr std::uint64_t limit = 1'000'000'000;
  const std::size_t size = 2048 + limit + 1;
  // MAP_NORESERVE and leaving the data pages untouched keep the memory cost near one page, even
  // though the capture claims a gigabyte.
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) GTEST_SKIP() << "no address space for a 1 GB mapping";
  const std::span<std::uint8_t> file(static_cast<std::uint8_t*>(p), size);
  for (const auto& [wave_length, accepted] : {std::pair{limit, true}, std::pair{limit + 1, false}}) {
    SCOPED_TRACE(wave_length);
    Bytes header = siglent_capture(SiglentSpec{});
    // Only the 2048-byte header is kept, and the wave length at byte 244 is overwritten in
    // little-endian order; the mapping's other bytes stay zero.
    header.resize(2048);
    header.u32le(244, static_cast<std::uint32_t>(wave_length));
    std::memcpy(file.data(), header.data().data(), header.size());
    EXPECT_EQ(siglent::looks_like_siglent(file), accepted);
    const Result<SiglentHeader> r = siglent::parse(file);
    ASSERT_EQ(r.ok(), accepted);
    if (accepted) {
      EXPECT_EQ(r->n_points, limit);
    }
  }
  munmap(p, size);
}

struct MagnitudeCase {
  double value;
  std::uint32_t code;
  double expected;
};

// decode_value scales by ten to the power 3·code − 24. Code 7 gives −3, so 500 becomes 0.5; code 8
// gives 0, so the value is unchanged. Negative powers are applied by multiplying by a reciprocal,
// so the results are not always the nearest double to the exact quotient.
TEST(SiglentValue, MagnitudeCodes) {
  const std::vector<MagnitudeCase> cases = {
      {500.0, 7, 0.5},                      // thousandths
      {9.0, 7, 0x1.26e978d4fdf3cp-7},       // times the reciprocal, not divided by 1000
      {3.0, 5, 0x1.9c511dc3a41e0p-29},      // billionths
      {1.5, 8, 1.5},                        // unchanged
      {-2.5, 10, -2.5e6},                   // millions
      {10.0, 12, 1e13},
      {1.0, 0, 0x1.357c299a88ea8p-80},      // 1 / 10^24 by squaring: one ulp above 1e-24
      {1.0, 19, 0x1.8a6e32246c99dp+109},    // 10^33 by squaring: one ulp above 1e33
      {2.0, 0xFFFFFFFFu, 0x1.3ce9a36f23c10p-89},  // 3m - 24 wraps to -27
      {4.0, kMostNegativeExponentCode, 0.0},      // 10^(2^31) overflows, its reciprocal is 0
  };
  // Exact equality on doubles is intended: any change to the order of operations or the rounding
  // would show up here.
  for (const MagnitudeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " code " + std::to_string(c.code));
    EXPECT_EQ(siglent::decode_value(c.value, c.code), c.expected);
  }
  // The zero reciprocal keeps the value's sign, and infinity times that zero gives NaN.
  EXPECT_TRUE(std::signbit(siglent::decode_value(-4.0, kMostNegativeExponentCode)));
  EXPECT_TRUE(std::isnan(siglent::decode_value(kInf, kMostNegativeExponentCode)));
}

TEST(SiglentParse, EnabledChannelsAndTiming) {
  SiglentSpec s;
  s.channel_on = {1, 0, 1, 0};
  s.wave_length = 1000;
  const Result<SiglentHeader> r = siglent::parse(siglent_capture(s).data());
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->n_points, 1000u);
  EXPECT_EQ(r->sample_rate, 1e9);
  EXPECT_EQ(r->time_per_div, 100.0 * 1e-9);
  EXPECT_EQ(r->time_shift, -20.0 * 1e-9);
  ASSERT_EQ(r->channels.size(), 2u);
  EXPECT_EQ(r->channels[0].channel, 1u);
  EXPECT_EQ(r->channels[0].volts_per_div, 0.5);
  EXPECT_EQ(r->channels[0].offset, -0.25);
  // Enabled channels are packed in channel order after the 2048-byte header; disabled channel 2
  // takes no bytes, so channel 3 starts 1000 bytes later.
  EXPECT_EQ(r->channels[0].data_offset, 2048u);
  EXPECT_EQ(r->channels[1].channel, 3u);
  EXPECT_EQ(r->channels[1].volts_per_div, 200.0 * 0.001);
  EXPECT_EQ(r->channels[1].offset, 0.0);
  EXPECT_EQ(r->channels[1].data_offset, 2048u + 1000);

  // When only the fourth channel is on, it is reported as channel 4 but its block still starts
  // right after the header.
  s.channel_on = {0, 0, 0, 1};
  const Result<SiglentHeader> last = siglent::parse(siglent_capture(s).data());
  ASSERT_TRUE(last.ok()) << last.error().text();
  ASSERT_EQ(last->channels.size(), 1u);
  EXPECT_EQ(last->channels[0].channel, 4u);
  EXPECT_EQ(last->channels[0].volts_per_div, 2.0);
  EXPECT_EQ(last->channels[0].offset, -1.0);
  EXPECT_EQ(last->channels[0].data_offset, 2048u);
}

}  // namespace
}  // namespace trazel
