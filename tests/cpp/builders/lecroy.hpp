// Builder of small LeCroy captures: an optional prefix, the 346-byte WAVEDESC
// descriptor in either byte order, zeroed user text and trigger times, the wave array.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "builders/bytes.hpp"

namespace trazel::test {

struct LecroySpec {
  std::size_t prefix = 0;  // bytes before "WAVEDESC"
  bool big_endian = false;
  std::uint16_t comm_type = 0;  // 0: signed bytes, 1: 16-bit words
  std::string template_name = "LECROY_2_3";
  std::int32_t wave_descriptor = 346;
  std::int32_t user_text = 0;
  std::int32_t trigtime_array = 0;
  std::optional<std::int32_t> wave_array_1;      // default: payload size
  std::optional<std::int32_t> wave_array_count;  // default: payload size / sample width
  float vertical_gain = 0.0125f;
  float vertical_offset = -0.25f;
  float horiz_interval = 2e-9f;
  double horiz_offset = -1.5e-6;
  std::uint16_t wave_source = 0;  // 0 to 3: channels 1 to 4
  std::vector<std::uint8_t> payload;  // the first wave array, written at its data offset
};

// Wave-array bytes of signed 8-bit samples.
inline std::vector<std::uint8_t> lecroy_samples_i8(const std::vector<std::int8_t>& samples) {
  std::vector<std::uint8_t> out;
  for (std::int8_t s : samples) out.push_back(static_cast<std::uint8_t>(s));
  return out;
}

// Wave-array bytes of 16-bit samples in the given byte order.
inline std::vector<std::uint8_t> lecroy_samples_i16(const std::vector<std::int16_t>& samples, bool big_endian) {
  Bytes b;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto v = static_cast<std::uint16_t>(samples[i]);
    big_endian ? b.u16be(2 * i, v) : b.u16le(2 * i, v);
  }
  return b.data();
}

// The capture's bytes; the file ends right after the payload (never before
// the descriptor's end).
inline Bytes lecroy_capture(const LecroySpec& s) {
  const std::size_t w = s.prefix;
  Bytes b(w + 346);
  for (std::size_t i = 0; i < w; ++i) b.u8(i, static_cast<std::uint8_t>('p'));
  const auto u16 = [&](std::size_t off, std::uint16_t v) { s.big_endian ? b.u16be(w + off, v) : b.u16le(w + off, v); };
  const auto u32 = [&](std::size_t off, std::uint32_t v) { s.big_endian ? b.u32be(w + off, v) : b.u32le(w + off, v); };
  const auto i32 = [&](std::size_t off, std::int32_t v) { u32(off, static_cast<std::uint32_t>(v)); };
  b.text(w, "WAVEDESC");
  b.text(w + 8, "WAVEACE");
  b.text(w + 16, s.template_name.substr(0, 16));
  u16(32, s.comm_type);
  u16(34, s.big_endian ? 0 : 1);  // COMM_ORDER: 0 high byte first, 1 low byte first
  const std::size_t width = s.comm_type == 1 ? 2 : 1;
  i32(36, s.wave_descriptor);
  i32(40, s.user_text);
  i32(48, s.trigtime_array);
  i32(60, s.wave_array_1.value_or(static_cast<std::int32_t>(s.payload.size())));
  i32(116, s.wave_array_count.value_or(static_cast<std::int32_t>(s.payload.size() / width)));
  u32(156, std::bit_cast<std::uint32_t>(s.vertical_gain));
  u32(160, std::bit_cast<std::uint32_t>(s.vertical_offset));
  u32(176, std::bit_cast<std::uint32_t>(s.horiz_interval));
  s.big_endian ? b.f64be(w + 180, s.horiz_offset) : b.f64le(w + 180, s.horiz_offset);
  u16(344, s.wave_source);
  const std::int64_t data_offset = static_cast<std::int64_t>(w) + s.wave_descriptor + s.user_text + s.trigtime_array;
  if (data_offset >= 0 && !s.payload.empty()) b.raw(static_cast<std::size_t>(data_offset), s.payload.data(), s.payload.size());
  return b;
}

}  // namespace trazel::test
