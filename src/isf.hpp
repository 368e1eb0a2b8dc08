// Tektronix ISF: the text preamble of "KEY value;" pairs before the '#'
// block header, turned into the few values the channel read needs.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "error.hpp"

namespace trazel {

struct IsfHeader {
  std::string byte_order = "MSB";  // exactly "LSB" means little-endian 16-bit samples
  double xincr = 0.0;
  double xzero = 0.0;
  std::uint64_t data_offset = 0;  // first sample byte; may lie past the end of the file
  std::uint32_t nr_pt = 0;
  float ymult = 1.0f;
  float yoff = 0.0f;
  float yzero = 0.0f;
  std::uint8_t byt_nr = 2;

  // Parses the preamble of a whole ISF file's bytes. Pure.
  static Result<IsfHeader> parse(std::span<const std::uint8_t> bytes);
};

}  // namespace trazel
