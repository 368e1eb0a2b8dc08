// Builders of small Rigol DS1000Z, DS1000E, DS2000 and DS4000 captures for
// tests: the header fields tests vary are parameters, everything else is
// zero. Each returns the whole file's bytes, samples placed where the header says.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "builders/bytes.hpp"

namespace trazel::test::rigol {

using Samples = std::vector<std::uint8_t>;

// Writes a 20-byte text field (longer texts are cut, shorter ones NUL-padded).
inline void text20(Bytes& b, std::size_t at, const std::string& s) {
  b.raw(at, std::string(20, '\0').data(), 20);
  b.text(at, s.substr(0, 20));
}

// Writes samples at `at` unless there are none (a test that points the
// header at a bogus offset passes no samples, so nothing huge is allocated).
inline void place(Bytes& b, std::uint64_t at, const Samples& samples) {
  if (!samples.empty()) b.raw(static_cast<std::size_t>(at), samples.data(), samples.size());
}

// ---- DS1000Z -----------------------------------------------------------------
// FileHeader at 0 (52 bytes), WfmHeader1000Z at 64 (200 bytes, ends at 264),
// then the interleaved sample area at (horizontal_size + horizontal_offset)
// mod 2^32. With k channel slots per group (k = number of flags bits 0-3,
// 3 counted as 4) each group holds one byte per slot: for k = 4, channel n
// lies in slot 4 - n; for k = 2 the lower-numbered channel takes slot 1.

struct Ds1000zChannel {
  std::uint8_t enabled_val = 1;
  std::uint8_t coupling = 0;
  std::uint8_t probe_ratio = 0;
  float scale = 1.0f;
  float shift = 0.0f;
  std::uint8_t inverted_val = 0;
};

struct Ds1000z {
  std::array<std::uint8_t, 4> magic{0x01, 0xFF, 0xFF, 0xFF};
  std::string model = "DS1104Z";
  std::string firmware = "00.04.04.SP4";
  std::uint8_t flags = 0x01;
  std::array<Ds1000zChannel, 4> channels{};
  std::optional<std::uint32_t> memory_depth;  // default: area.size()
  float sample_rate_ghz = 1.0f;
  std::int64_t picoseconds_offset = 0;
  std::uint32_t horizontal_size = 264;
  std::uint32_t horizontal_offset = 0;
  Samples area;  // the interleaved sample area, as stored
};

inline Bytes ds1000z(const Ds1000z& o) {
  Bytes b(264);
  b.raw(0, o.magic.data(), 4);
  text20(b, 8, o.model);
  text20(b, 28, o.firmware);
  b.u64le(72, static_cast<std::uint64_t>(o.picoseconds_offset));
  b.u8(88, o.flags);
  b.u32le(116, o.memory_depth.value_or(static_cast<std::uint32_t>(o.area.size())));
  b.f32le(120, o.sample_rate_ghz);
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t c = 124 + 28 * i;
    const Ds1000zChannel& ch = o.channels[i];
    b.u8(c + 0, ch.enabled_val).u8(c + 1, ch.coupling).u8(c + 4, ch.probe_ratio);
    b.f32le(c + 8, ch.scale).f32le(c + 12, ch.shift).u8(c + 16, ch.inverted_val);
  }
  b.u32le(256, o.horizontal_size);
  b.u32le(260, o.horizontal_offset);
  place(b, static_cast<std::uint32_t>(o.horizontal_size + o.horizontal_offset), o.area);
  return b;
}

// ---- DS1000E -----------------------------------------------------------------
// WfmHeader1000E at 0 (83 bytes, channel records at 34 and 58); the file is
// padded to 276, where CH1's block starts; CH2's block follows CH1's (or
// starts at 276 when CH1 has no block, as for a capture with CH1 off).

struct Ds1000eChannel {
  std::uint8_t enabled_val = 1;
  float probe_value = 1.0f;
  std::uint8_t inverted_m_val = 0;
  std::int32_t scale_measured = 1000000;
  std::int16_t shift_measured = 0;
};

struct Ds1000e {
  std::array<Ds1000eChannel, 2> channels{};
  std::uint32_t roll_stop = 0;
  std::optional<std::uint32_t> ch1_memory_depth;  // default: size of the first non-empty block
  std::array<Samples, 2> blocks;                  // CH1, CH2
};

inline Bytes ds1000e(const Ds1000e& o) {
  Bytes b(276);
  b.u8(0, 0xA5).u8(1, 0xA5);
  b.u32le(20, o.roll_stop);
  const std::size_t depth = o.blocks[0].empty() ? o.blocks[1].size() : o.blocks[0].size();
  b.u32le(28, o.ch1_memory_depth.value_or(static_cast<std::uint32_t>(depth)));
  for (std::size_t i = 0; i < 2; ++i) {
    const std::size_t c = 34 + 24 * i;
    const Ds1000eChannel& ch = o.channels[i];
    b.f32le(c + 10, ch.probe_value).u8(c + 15, ch.enabled_val).u8(c + 16, ch.inverted_m_val);
    b.u32le(c + 18, static_cast<std::uint32_t>(ch.scale_measured));
    b.u16le(c + 22, static_cast<std::uint16_t>(ch.shift_measured));
  }
  place(b, 276, o.blocks[0]);
  place(b, 276 + o.blocks[0].size(), o.blocks[1]);
  return b;
}

// ---- DS2000 and DS4000 ----------------------------------------------------------
// FileHeader2000 at 0 (44 bytes, magic A5 A5 38 00). DS2000: WfmHeader2000 at
// 56, headers end at 256; channel n's block at channel_offsets[n] + z_pt_offset
// (mod 2^32); with bit 8 of enabled_mask set, entries 0 and 1 locate the two
// interwoven banks. DS4000: WfmHeader4000 at 44, headers end at 272; block n
// at channel_offsets[n]. Without explicit offsets the non-empty blocks are laid
// out one after another from the end of the headers (z_pt_offset then 0).

struct Ds2000Channel {
  std::uint8_t enabled = 1;        // enabled_temp / enabled_val
  std::uint8_t coupling = 0;       // coupling_raw / coupling
  std::uint8_t probe_ratio = 0;    // probe_ratio_raw / probe_ratio
  float volt_per_division = 1.0f;
  float volt_offset = 0.0f;
  std::uint8_t inverted = 0;       // inverted_temp / inverted_val
  std::uint8_t unit = 0;           // unit_temp / unit
};

struct Ds2000 {
  std::string model = "DS2202A";
  std::string firmware = "00.03.05.SP2";
  std::uint16_t enabled_mask = 0x0001;
  std::array<Ds2000Channel, 4> channels{};
  std::optional<std::array<std::uint32_t, 4>> channel_offsets;
  std::uint32_t z_pt_offset = 0;
  std::optional<std::uint32_t> wfm_len;  // default: size of the largest block
  float sample_rate_hz = 1e6f;
  std::int64_t time_offset_ps = 0;
  std::array<Samples, 4> blocks;         // CH1..CH4 (banks A and B in 0 and 1 when interwoven)
};

struct Ds4000 {
  std::string model = "DS4024";
  std::string firmware = "00.02.03.00.01";
  std::uint8_t enabled_mask = 0x01;
  std::array<Ds2000Channel, 4> channels{};
  std::optional<std::array<std::uint32_t, 4>> channel_offsets;
  std::optional<std::uint32_t> mem_depth;  // default: size of the largest block
  float sample_rate_hz = 1e6f;
  std::array<Samples, 4> blocks;
};

inline void file_header_2000(Bytes& b, const std::string& model, const std::string& firmware) {
  b.u8(0, 0xA5).u8(1, 0xA5).u8(2, 0x38).u8(3, 0x00);
  text20(b, 4, model);
  text20(b, 24, firmware);
}

// The shared 28-byte channel record layout of DS2000 and DS4000.
inline void channel_2000(Bytes& b, std::size_t at, const Ds2000Channel& ch) {
  b.u8(at + 0, ch.enabled).u8(at + 1, ch.coupling).u8(at + 4, ch.probe_ratio);
  b.f32le(at + 8, ch.volt_per_division).f32le(at + 12, ch.volt_offset);
  b.u8(at + 16, ch.inverted).u8(at + 17, ch.unit);
}

inline std::array<std::uint32_t, 4> consecutive(const std::array<Samples, 4>& blocks, std::uint32_t from) {
  std::array<std::uint32_t, 4> at{};
  for (std::size_t i = 0; i < 4; ++i) {
    at[i] = from;
    from += static_cast<std::uint32_t>(blocks[i].size());
  }
  return at;
}

inline std::uint32_t largest(const std::array<Samples, 4>& blocks) {
  std::size_t n = 0;
  for (const Samples& s : blocks) n = std::max(n, s.size());
  return static_cast<std::uint32_t>(n);
}

inline Bytes ds2000(const Ds2000& o) {
  Bytes b(256);
  file_header_2000(b, o.model, o.firmware);
  const auto offsets = o.channel_offsets.value_or(consecutive(o.blocks, 256 - o.z_pt_offset));
  b.u16le(0x40, o.enabled_mask);
  for (std::size_t i = 0; i < 4; ++i) b.u32le(0x44 + 4 * i, offsets[i]);
  b.f32le(0x60, o.sample_rate_hz);
  b.u64le(0x70, static_cast<std::uint64_t>(o.time_offset_ps));
  for (std::size_t i = 0; i < 4; ++i) channel_2000(b, 0x78 + 28 * i, o.channels[i]);
  b.u32le(0xF8, o.z_pt_offset);
  b.u32le(0xFC, o.wfm_len.value_or(largest(o.blocks)));
  for (std::size_t i = 0; i < 4; ++i) place(b, static_cast<std::uint32_t>(offsets[i] + o.z_pt_offset), o.blocks[i]);
  return b;
}

inline Bytes ds4000(const Ds4000& o) {
  Bytes b(272);
  file_header_2000(b, o.model, o.firmware);
  const auto offsets = o.channel_offsets.value_or(consecutive(o.blocks, 272));
  b.u8(0x40, o.enabled_mask);
  for (std::size_t i = 0; i < 4; ++i) b.u32le(0x44 + 4 * i, offsets[i]);
  b.f32le(0x64, o.sample_rate_hz);
  for (std::size_t i = 0; i < 4; ++i) channel_2000(b, 0x7C + 28 * i, o.channels[i]);
  b.u32le(0x10C, o.mem_depth.value_or(largest(o.blocks)));
  for (std::size_t i = 0; i < 4; ++i) place(b, offsets[i], o.blocks[i]);
  return b;
}

}  // namespace trazel::test::rigol
