// Keysight/Agilent (and Rigol-written "RG10") waveform files: the file,
// waveform and buffer headers, reduced to one readable data buffer per waveform.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "error.hpp"

namespace trazel {

struct KeysightWaveform {
  std::uint64_t n_points = 0;
  double x_increment = 0;
  double x_origin = 0;
  std::uint64_t data_offset = 0;   // first data byte of the chosen buffer
  std::uint64_t data_size = 0;
  std::int64_t bytes_per_point = 0;  // 4 or 1
  std::uint16_t buffer_type = 0;     // 1 (float32) or 6 (unsigned bytes)
};

struct KeysightHeader {
  std::string vendor;  // "Agilent/Keysight" or "Rigol"
  std::string model;   // first non-empty waveform model text, else empty
  std::vector<KeysightWaveform> waveforms;  // only waveforms with a readable buffer
};

namespace keysight {

// The whole file in, its header out. Pure: no I/O, no state.
Result<KeysightHeader> parse(std::span<const std::uint8_t> data);

// A fixed-width text field: bytes up to the first NUL, lossy UTF-8, trimmed
// of white space at both ends.
std::string read_string(std::span<const std::uint8_t> bytes);

}  // namespace keysight
}  // namespace trazel
