// Builder of small Siglent SDS captures: the 2048-byte header of values with
// magnitude codes, then one block of unsigned 8-bit samples per enabled channel
// (written byte by byte: keep wave lengths small).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "builders/bytes.hpp"

namespace trazel::test {

// A stored value and its magnitude code: value × 10^(3 × code − 24).
struct SiglentValue {
  double value = 1.0;
  std::uint32_t code = 8;  // 8: the value as it is
};

struct SiglentSpec {
  std::array<std::uint32_t, 4> channel_on = {1, 0, 0, 0};
  std::array<SiglentValue, 4> volts_per_div = {{{500.0, 7}, {1.0, 8}, {200.0, 7}, {2.0, 8}}};
  std::array<SiglentValue, 4> offset = {{{-250.0, 7}, {0.5, 8}, {0.0, 8}, {-1.0, 8}}};
  SiglentValue time_per_div = {100.0, 5};  // 100 ns
  SiglentValue time_shift = {-20.0, 5};
  std::uint32_t wave_length = 16;
  SiglentValue sample_rate = {1.0, 11};  // 1 GSa/s
  // Samples of each enabled channel, in channel order; missing ones are a ramp.
  std::vector<std::vector<std::uint8_t>> samples;
  std::optional<std::size_t> file_size;  // default: 2048 + wave_length × enabled channels
};

inline Bytes siglent_capture(const SiglentSpec& s) {
  Bytes b(2048);
  const auto value = [&](std::size_t at, SiglentValue v) {
    b.f64le(at, v.value);
    b.u32le(at + 8, v.code);
  };
  for (std::size_t k = 0; k < 4; ++k) {
    b.u32le(4 * k, s.channel_on[k]);
    value(16 + 16 * k, s.volts_per_div[k]);
    value(80 + 16 * k, s.offset[k]);
  }
  value(212, s.time_per_div);
  value(228, s.time_shift);
  b.u32le(244, s.wave_length);
  value(248, s.sample_rate);
  std::size_t block = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    if (s.channel_on[k] != 1) continue;
    const std::size_t at = 2048 + block * s.wave_length;
    for (std::size_t i = 0; i < s.wave_length; ++i) {
      const bool given = block < s.samples.size() && i < s.samples[block].size();
      b.u8(at + i, given ? s.samples[block][i] : static_cast<std::uint8_t>(i + 40 * k));
    }
    ++block;
  }
  if (s.file_size) b.resize(*s.file_size);
  return b;
}

}  // namespace trazel::test
