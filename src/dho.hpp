// Rigol DHO captures: the parsed record of a capture's metadata blocks and
// data-section header, and the pure parser that builds it from the file bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "error.hpp"

namespace trazel {

// volts = raw unsigned 16-bit sample * scale + offset
struct DhoCalibration {
  float scale = 0;
  float offset = 0;

  friend bool operator==(const DhoCalibration&, const DhoCalibration&) = default;
};

struct DhoHeader {
  std::string model;  // never empty
  // Index = channel - 1; an entry is present exactly for channels up to n_ch.
  std::array<std::optional<DhoCalibration>, 4> calibrations;
  std::uint64_t n_pts = 0;        // samples per channel, at least 1
  std::uint64_t n_ch = 0;         // interleaved channels, 1 to 4
  std::uint64_t data_offset = 0;  // file offset of the first sample
  double x_increment = 0;         // seconds between samples
  double x_origin = 0;            // seconds of sample 0
};

namespace dho {

// Parses a whole capture (the file header at 0 is not read here). Pure: no
// I/O, no state. Returns a complete record or one Error.
Result<DhoHeader> parse(std::span<const std::uint8_t> data);

}  // namespace dho
}  // namespace trazel
