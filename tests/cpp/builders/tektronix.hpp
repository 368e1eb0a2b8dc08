// Builder of small Tektronix WFM captures (versions 1 to 3, either byte
// order) for tests: the static file information at 0, the vertical values and
// curve offsets at their version's places, and the samples in the curve buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "builders/bytes.hpp"

namespace trazel::test::tektronix {

// File offsets of the vertical scale/offset pair (e) and of the data-start /
// postcharge-start pair (f) for versions 1, 2 and 3.
struct Layout {
  std::size_t e;
  std::size_t f;
};
inline Layout layout_of(int version) {
  switch (version) {
    case 1: return {166, 804};
    case 2: return {168, 806};
    default: return {168, 822};
  }
}

struct Wfm {
  bool big_endian = false;                  // byte-order word F0 F0 and big-endian fields
  int version = 3;                          // 1, 2 or 3: the layout and the default version text
  std::optional<std::string> version_text;  // the 8 version bytes as stored (NUL-padded); default "WFM#00<v>"
  std::uint8_t bytes_per_point = 2;
  double vertical_scale = 1.0;
  double vertical_offset = 0.0;
  std::optional<std::uint32_t> curve_offset;      // byte_offset_to_curve_buffer; default: f + 8
  std::uint32_t data_start_offset = 0;            // relative to the curve buffer
  std::optional<std::uint32_t> postcharge_start;  // default: data start + the curve bytes' count
  std::vector<std::int32_t> samples;              // each stored in bytes_per_point bytes (two's complement)
  std::optional<std::vector<std::uint8_t>> curve_bytes;  // stored as they are instead of samples
};

inline Bytes wfm(const Wfm& o) {
  const Layout at = layout_of(o.version);
  Bytes b(at.f + 8);
  auto u32 = [&](std::size_t pos, std::uint32_t v) { o.big_endian ? b.u32be(pos, v) : b.u32le(pos, v); };
  auto f64 = [&](std::size_t pos, double v) { o.big_endian ? b.f64be(pos, v) : b.f64le(pos, v); };

  // The curve bytes: each sample's low w bytes in the file's order.
  std::vector<std::uint8_t> curve;
  if (o.curve_bytes) {
    curve = *o.curve_bytes;
  } else {
    const std::size_t w = o.bytes_per_point;
    for (std::int32_t s : o.samples) {
      const auto v = static_cast<std::uint64_t>(std::int64_t{s});
      for (std::size_t k = 0; k < w; ++k) {
        const std::size_t shift = 8 * (o.big_endian ? w - 1 - k : k);
        curve.push_back(static_cast<std::uint8_t>(shift < 64 ? v >> shift : (s < 0 ? 0xFF : 0)));
      }
    }
  }

  // The curve goes in first so that header fields win where a test makes
  // the two overlap (a negative curve offset, say).
  const std::uint32_t curve_at = o.curve_offset.value_or(static_cast<std::uint32_t>(at.f + 8));
  const std::int64_t first = std::int64_t{static_cast<std::int32_t>(curve_at)} + o.data_start_offset;
  if (!curve.empty() && first >= 0) b.raw(static_cast<std::size_t>(first), curve.data(), curve.size());

  const std::uint8_t mark = o.big_endian ? 0xF0 : 0x0F;
  b.u8(0, mark).u8(1, mark);
  const std::string version = o.version_text.value_or("WFM#00" + std::to_string(o.version));
  b.raw(2, std::string(8, '\0').data(), 8);
  b.text(2, version.substr(0, 8));
  u32(11, static_cast<std::uint32_t>(b.size()));  // num_bytes_to_eof: stored, never read
  b.u8(15, o.bytes_per_point);
  u32(16, curve_at);
  f64(at.e, o.vertical_scale);
  f64(at.e + 8, o.vertical_offset);
  u32(at.f, o.data_start_offset);
  u32(at.f + 4, o.postcharge_start.value_or(o.data_start_offset + static_cast<std::uint32_t>(curve.size())));
  return b;
}

}  // namespace trazel::test::tektronix
