// Siglent SDS captures: no magic number, so recognition is a set of
// plausibility tests on the fixed 2048-byte header, then the enabled channels.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "error.hpp"

namespace trazel {

struct SiglentChannel {
  std::uint64_t channel = 0;      // 1 to 4
  double volts_per_div = 0;
  double offset = 0;              // volts
  std::uint64_t data_offset = 0;  // file offset of the channel's first sample
};

struct SiglentHeader {
  std::vector<SiglentChannel> channels;  // enabled channels, ascending
  std::uint64_t n_points = 0;            // samples per enabled channel
  double sample_rate = 0;                // samples per second, within [1, 1e13]
  double time_shift = 0;                 // seconds
  double time_per_div = 0;               // seconds
};

namespace siglent {

inline constexpr std::uint64_t HEADER_SIZE = 2048;

// True when every plausibility test passes. Never fails.
bool looks_like_siglent(std::span<const std::uint8_t> data);

// The whole file in, its header out. Pure: no I/O, no state.
Result<SiglentHeader> parse(std::span<const std::uint8_t> data);

// A stored (value, magnitude code) pair: value × 10^(3 × code − 24).
double decode_value(double value, std::uint32_t magnitude_code);

}  // namespace siglent
}  // namespace trazel
