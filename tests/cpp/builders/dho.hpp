// Builder of Rigol DHO test captures: a file header, a chain of metadata
// blocks (stored or zlib-compressed), the terminator, the data section.
// `dho_capture` gives a small valid capture; tests vary its fields.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "builders/bytes.hpp"

namespace trazel::test {

struct DhoBlock {
  std::uint16_t block_id = 0;
  std::uint16_t block_type = 0;
  std::vector<std::uint8_t> content;  // the content as the parser should see it
  bool compressed = false;            // store `content` as a zlib stream
  // The bytes stored after the header; derived from `content` unless set.
  std::optional<std::vector<std::uint8_t>> stored;
  // Header fields; derived from the stored bytes unless set.
  std::optional<std::uint16_t> raw_size;
  std::optional<std::uint16_t> packed_size;
  std::optional<std::uint16_t> stored_size;
};

inline std::vector<std::uint8_t> zlib_compress(const std::vector<std::uint8_t>& content, int level = Z_DEFAULT_COMPRESSION) {
  uLongf size = compressBound(static_cast<uLong>(content.size()));
  std::vector<std::uint8_t> out(size);
  if (compress2(out.data(), &size, content.data(), static_cast<uLong>(content.size()), level) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

inline std::vector<std::uint8_t> bytes_of_text(std::string_view text) { return {text.begin(), text.end()}; }

// Content of a type-9 calibration block (46 bytes): gain word at 1, offset word at 38.
// scale = gain / 7.5e11, offset = -32768 * scale - offset_word / 1e8.
inline DhoBlock dho_type9_calibration(std::uint16_t channel, std::int64_t gain, std::int64_t offset_word,
                                      bool compressed = false) {
  Bytes b(46);
  b.u64le(1, static_cast<std::uint64_t>(gain)).u64le(38, static_cast<std::uint64_t>(offset_word));
  return {channel, 9, b.data(), compressed, {}, {}, {}, {}};
}

// Content of a type-5 calibration block (42 bytes): gain word at 1, 32-bit offset word at 38.
// scale = gain / 7.5e12, offset = -32768 * scale - offset_word / 1e9.
inline DhoBlock dho_type5_calibration(std::uint16_t channel, std::int64_t gain, std::int32_t offset_word,
                                      bool compressed = false) {
  Bytes b(42);
  b.u64le(1, static_cast<std::uint64_t>(gain)).u32le(38, static_cast<std::uint32_t>(offset_word));
  return {channel, 5, b.data(), compressed, {}, {}, {}, {}};
}

// Fallback offset block: 40 bytes of type 6 with the 32-bit offset word at 36.
inline DhoBlock dho_type6_offset(std::int32_t offset_word, std::uint16_t block_id = 0) {
  Bytes b(40);
  b.u32le(36, static_cast<std::uint32_t>(offset_word));
  return {block_id, 6, b.data(), false, {}, {}, {}, {}};
}

// A block carrying free text, e.g. the instrument's model string.
inline DhoBlock dho_text_block(std::string_view text, bool compressed = false, std::uint16_t block_type = 1) {
  return {0, block_type, bytes_of_text(text), compressed, {}, {}, {}, {}};
}

struct DhoCapture {
  std::vector<DhoBlock> blocks;
  std::size_t zero_gap = 0;  // zero bytes between the terminator and the data section
  std::uint64_t n_pts_u64 = 0;
  std::uint32_t interval_multiplier = 1;
  std::uint32_t n_pts_hint = 0;
  std::vector<std::uint16_t> samples;  // interleaved, written from the data section's end
};

struct DhoLayout {
  std::size_t terminator = 0;    // offset of the terminator header
  std::size_t data_section = 0;  // offset of the data-section header
};

inline std::vector<std::uint8_t> build_dho(const DhoCapture& c, DhoLayout* layout = nullptr) {
  Bytes b(24);
  b.u32le(0, 2);  // the opener's signature: 2 at 0, bytes 10 to 15 zero
  std::size_t p = 24;
  for (const DhoBlock& block : c.blocks) {
    const std::vector<std::uint8_t> stored =
        block.stored ? *block.stored : (block.compressed ? zlib_compress(block.content) : block.content);
    const auto stored_size = static_cast<std::uint16_t>(stored.size());
    const std::uint16_t packed = block.packed_size.value_or(stored_size);
    const std::uint16_t raw = block.raw_size.value_or(static_cast<std::uint16_t>(block.content.size()));
    if (block.compressed && !block.raw_size && raw == packed) {
      throw std::logic_error("compressed block whose packed size equals its raw size reads as stored");
    }
    b.u16le(p, block.block_id).u16le(p + 2, block.block_type).u16le(p + 4, raw).u16le(p + 6, packed);
    b.u16le(p + 8, block.stored_size.value_or(stored_size));
    if (!stored.empty()) b.raw(p + 12, stored.data(), stored.size());
    p += 12 + stored.size();
  }
  b.resize(p + 12);  // terminator: all zero
  if (layout) layout->terminator = p;
  const std::size_t d = p + 12 + c.zero_gap;
  if (layout) layout->data_section = d;
  b.u64le(d, c.n_pts_u64).u32le(d + 16, c.interval_multiplier).u32le(d + 24, c.n_pts_hint);
  b.resize(d + 40);
  for (std::size_t i = 0; i < c.samples.size(); ++i) b.u16le(d + 40 + 2 * i, c.samples[i]);
  return b.data();
}

// Exact calibrations for tests: m times these gains gives scale m / 1024
// (type 9) or m / 2048 (type 5), and an offset word of 1e8 * v (type 9) or
// 1e9 * v (type 5) subtracts v volts, so small m and v give float32 values.
inline constexpr std::int64_t kDhoType9Gain = 732'421'875;     // 7.5e11 / 2^10
inline constexpr std::int64_t kDhoType5Gain = 3'662'109'375;   // 7.5e12 / 2^11

// A valid type-9 capture: n_ch channels of n_pts samples, channel k calibrated
// with scale k / 1024 and offset -32 k (offset word 0), a model block, samples numbered
// 0, 1, 2, ... in interleaved order (modulo 65536).
inline DhoCapture dho_capture(unsigned n_ch = 2, std::uint32_t n_pts = 16, std::string_view model = "DHO1204") {
  DhoCapture c;
  c.blocks.push_back(dho_text_block(model));
  for (unsigned k = 1; k <= n_ch; ++k) {
    c.blocks.push_back(dho_type9_calibration(static_cast<std::uint16_t>(k), kDhoType9Gain * k, 0));
  }
  c.n_pts_u64 = static_cast<std::uint64_t>(n_ch) * n_pts;
  c.n_pts_hint = n_ch == 1 ? 0 : n_pts;
  c.interval_multiplier = 1;
  c.samples.resize(c.n_pts_u64);
  for (std::size_t i = 0; i < c.samples.size(); ++i) c.samples[i] = static_cast<std::uint16_t>(i);
  return c;
}

}  // namespace trazel::test
