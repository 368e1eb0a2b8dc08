// LeCroy waveform files: the WAVEDESC descriptor, found near the start of the
// file, reduced to the one channel it describes and where its samples lie.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "error.hpp"

namespace trazel {

struct LecroyHeader {
  std::string template_name;        // trimmed; may be empty
  std::uint64_t channel = 1;        // 1 to 4
  std::uint64_t sample_count = 0;   // min(WAVE_ARRAY_1 / width, WAVE_ARRAY_COUNT)
  double horiz_interval = 0;        // seconds between samples
  double horiz_offset = 0;          // seconds of the first sample
  std::uint64_t data_offset = 0;    // absolute file offset of the first wave array
  std::uint64_t data_length = 0;    // WAVE_ARRAY_1, bytes
  float vertical_gain = 0;
  float vertical_offset = 0;        // as stored; readers subtract it
  bool big_endian = false;
  bool sixteen_bit = false;         // false: signed 8-bit samples
};

namespace lecroy {

// Descriptor length from "WAVEDESC" on; the search looks no further than this offset.
inline constexpr std::uint64_t DESCRIPTOR_SIZE = 346;
inline constexpr std::uint64_t MAX_DESCRIPTOR_OFFSET = 64;

// The whole file in, its header out. Pure: no I/O, no state.
Result<LecroyHeader> parse(std::span<const std::uint8_t> data);

}  // namespace lecroy
}  // namespace trazel
