// Siglent SDS captures: plausibility tests on the 2048-byte header (the
// format has no magic number), values with magnitude codes, channel layout.
#include "siglent.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <string>

#include "endian.hpp"

namespace trazel::siglent {

namespace {

constexpr std::uint64_t WAVE_LENGTH_OFFSET = 244;
constexpr std::uint64_t MAX_WAVE_LENGTH = 1'000'000'000;
constexpr double MIN_SAMPLE_RATE = 1.0;
constexpr double MAX_SAMPLE_RATE = 1e13;

// Little-endian reads inside the header, which the caller has found whole.
std::uint32_t u32(std::span<const std::uint8_t> d, std::uint64_t off) { return endian::load_le<std::uint32_t>(d, off); }
double f64(std::span<const std::uint8_t> d, std::uint64_t off) { return endian::load_le<double>(d, off); }

// A value stored as an f64 followed 8 bytes later by its u32 magnitude code.
double value_at(std::span<const std::uint8_t> d, std::uint64_t off) { return decode_value(f64(d, off), u32(d, off + 8)); }

std::uint64_t channel_on(std::span<const std::uint8_t> d, std::uint64_t k) { return u32(d, 4 * k); }

}  // namespace

double decode_value(double value, std::uint32_t magnitude_code) {
  // The exponent wraps in 32 bits like the instrument's own arithmetic, and
  // 10^e comes from square-and-multiply, whose rounding differs from pow's.
  const auto e = static_cast<std::int32_t>(magnitude_code * 3u - 24u);
  std::uint32_t bits = e < 0 ? 0u - static_cast<std::uint32_t>(e) : static_cast<std::uint32_t>(e);
  double power = (bits & 1u) != 0 ? 10.0 : 1.0;
  double base = 10.0;
  for (bits >>= 1; bits != 0; bits >>= 1) {
    base *= base;
    if ((bits & 1u) != 0) power *= base;
  }
  if (e < 0) power = 1.0 / power;
  return value * power;
}

bool looks_like_siglent(std::span<const std::uint8_t> data) {
  if (data.size() < HEADER_SIZE) return false;
  std::uint64_t enabled = 0;
  for (std::uint64_t k = 0; k < 4; ++k) {
    const std::uint64_t on = channel_on(data, k);
    if (on > 1) return false;
    enabled += on;
  }
  if (enabled == 0) return false;
  const std::uint64_t wave_length = u32(data, WAVE_LENGTH_OFFSET);
  if (wave_length < 1 || wave_length > MAX_WAVE_LENGTH) return false;
  // At most 4 × 10^9: no overflow.
  if (wave_length * enabled > data.size() - HEADER_SIZE) return false;
  if (!std::isfinite(f64(data, 248))) return false;
  const double rate = value_at(data, 248);
  return rate >= MIN_SAMPLE_RATE && rate <= MAX_SAMPLE_RATE;  // false for NaN
}

Result<SiglentHeader> parse(std::span<const std::uint8_t> data) {
  if (!looks_like_siglent(data)) {
    return Error::message("not a Siglent SDS .bin capture (header heuristics failed)");
  }
  const std::uint64_t length = data.size();
  SiglentHeader h;
  h.n_points = u32(data, WAVE_LENGTH_OFFSET);
  h.sample_rate = value_at(data, 248);
  h.time_shift = value_at(data, 228);
  h.time_per_div = value_at(data, 212);

  std::uint64_t cursor = HEADER_SIZE;
  for (std::uint64_t k = 0; k < 4; ++k) {
    if (channel_on(data, k) != 1) continue;
    std::uint64_t end = 0;
    if (__builtin_add_overflow(cursor, h.n_points, &end)) return Error::message("Siglent: cursor overflow");
    if (end > length) {
      return Error::message("Siglent: channel " + std::to_string(k + 1) + " payload (offset " +
                            std::to_string(cursor) + " + " + std::to_string(h.n_points) + " bytes) overruns file (" +
                            std::to_string(length) + " bytes)");
    }
    h.channels.push_back(SiglentChannel{
        .channel = k + 1,
        .volts_per_div = value_at(data, 16 + 16 * k),
        .offset = value_at(data, 80 + 16 * k),
        .data_offset = cursor,
    });
    cursor = end;
  }
  return h;
}

}  // namespace trazel::siglent
