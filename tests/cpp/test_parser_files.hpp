// Opened captures for the channel-read tests, built straight from builder
// bytes: each format's own header reader runs over the bytes and the result
// is paired with a private map of them, so tests can also edit a header field.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "builders/bytes.hpp"
#include "builders/dho.hpp"
#include "builders/isf.hpp"
#include "builders/keysight.hpp"
#include "builders/lecroy.hpp"
#include "builders/rigol.hpp"
#include "builders/siglent.hpp"
#include "builders/tektronix.hpp"
#include "mmap.hpp"
#include "parser.hpp"
#include "structs.hpp"

namespace trazel::test::files {

inline WfmFile make(std::string model, std::string firmware, WfmHeader header, const std::vector<std::uint8_t>& bytes) {
  return WfmFile(std::move(model), std::move(firmware), std::move(header), MappedFile::copy_of(bytes));
}

// The same capture over other bytes (a shorter or longer file, say).
inline WfmFile remapped(const WfmFile& f, const std::vector<std::uint8_t>& bytes) {
  return make(f.model, f.firmware, f.header, bytes);
}

template <class R>
auto must(R r) {
  if (!r.ok()) throw std::runtime_error("fixture does not parse: " + r.error().text());
  return std::move(r).value();
}

inline WfmFile ds1000z(const rigol::Ds1000z& o) {
  const Bytes b = rigol::ds1000z(o);
  RecordCursor c(b.data(), 64);
  return make(o.model, o.firmware, must(WfmHeader1000Z::read(c, ByteOrder::Little)), b.data());
}

inline WfmFile ds1000e(const rigol::Ds1000e& o) {
  const Bytes b = rigol::ds1000e(o);
  RecordCursor c(b.data(), 0);
  return make("DS1000E", "Unknown", must(WfmHeader1000E::read(c, ByteOrder::Little)), b.data());
}

inline WfmFile ds2000(const rigol::Ds2000& o) {
  const Bytes b = rigol::ds2000(o);
  RecordCursor c(b.data(), 56);
  return make(o.model, o.firmware, must(WfmHeader2000::read(c, ByteOrder::Little)), b.data());
}

inline WfmFile ds4000(const rigol::Ds4000& o) {
  const Bytes b = rigol::ds4000(o);
  RecordCursor c(b.data(), 44);
  return make(o.model, o.firmware, must(WfmHeader4000::read(c, ByteOrder::Little)), b.data());
}

inline WfmFile tektronix(const tektronix::Wfm& o) {
  const Bytes b = tektronix::wfm(o);
  const ByteOrder order = o.big_endian ? ByteOrder::Big : ByteOrder::Little;
  const tektronix::Layout at = tektronix::layout_of(o.version);
  TektronixWfm h;
  RecordCursor c(b.data(), 0);
  h.static_info = must(TektronixStaticFileInfo::read(c, order));
  RecordCursor e(b.data(), at.e);
  h.vertical_scale = must(e.read_f64(order));
  h.vertical_offset = must(e.read_f64(order));
  RecordCursor f(b.data(), at.f);
  h.data_start_offset = must(f.read_u32(order));
  h.postcharge_start_offset = must(f.read_u32(order));
  return make("Tektronix", h.static_info.version_number, h, b.data());
}

inline WfmFile isf(const Bytes& b) { return make("Tektronix ISF", "ISF", must(IsfHeader::parse(b.data())), b.data()); }

inline WfmFile dho(const DhoCapture& c) {
  const std::vector<std::uint8_t> b = build_dho(c);
  DhoHeader h = must(dho::parse(b));
  std::string model = h.model;
  return make(model, "Unknown", std::move(h), b);
}

inline WfmFile lecroy(const LecroySpec& s) {
  const Bytes b = lecroy_capture(s);
  return make("LeCroy", "Unknown", must(lecroy::parse(b.data())), b.data());
}

inline WfmFile keysight(const KeysightSpec& s) {
  const Bytes b = keysight_capture(s);
  KeysightHeader h = must(keysight::parse(b.data()));
  std::string vendor = h.vendor;
  return make(vendor, vendor, std::move(h), b.data());
}

inline WfmFile siglent(const SiglentSpec& s) {
  const Bytes b = siglent_capture(s);
  return make("Siglent SDS", "Unknown", must(siglent::parse(b.data())), b.data());
}

// A Rohde & Schwarz payload of `rows` rows of `row_bytes` bytes, the header
// built directly (the metadata file plays no part in a channel read).
inline WfmFile rohde_schwarz(RsHeader h, const std::vector<std::uint8_t>& payload) {
  return make("Rohde & Schwarz RTP/RTO/RTE", "Unknown", std::move(h), payload);
}

// A header whose listed channels carry the given numbers, columns 0, 1, ...;
// scale 1 (step factor 1, levels 1), offset 0, position 0.
inline RsHeader rs_header(std::uint32_t format_code, std::initializer_list<std::uint64_t> numbers,
                          std::uint64_t record_length, std::uint64_t leading = 0) {
  RsHeader h;
  std::uint64_t column = 0;
  for (std::uint64_t n : numbers) h.channels.push_back({n, column++, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f});
  h.format_code = format_code;
  h.bytes_per_sample = format_code == 0 ? 1 : format_code == 1 ? 2 : 4;
  h.row_prefix = format_code == 6 ? 8 : 0;
  h.row_bytes = h.channels.size() * h.bytes_per_sample + h.row_prefix;
  h.record_length = record_length;
  h.leading_settling_samples = leading;
  return h;
}

// The window as a plain vector, for comparisons.
inline std::vector<float> values(const ChannelData& d) { return d.to_vector(); }

// Bit-for-bit equality of two reads (NaN patterns and signed zeros count).
inline bool same_bits(const ChannelData& a, const ChannelData& b) {
  return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// What a read should give: values (compared exactly) or an error text.
struct Expect {
  std::optional<std::vector<float>> values;
  std::string error;
};
inline Expect gives(std::vector<float> v) { return {std::move(v), {}}; }
inline Expect fails(std::string message) { return {std::nullopt, std::move(message)}; }

inline void check(const Result<ChannelData>& r, const Expect& e) {
  if (e.values) {
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(values(*r), *e.values);
  } else {
    ASSERT_FALSE(r.ok()) << "expected: " << e.error;
    EXPECT_EQ(r.error().text(), e.error);
  }
}

// Bytes first, first + 1, ... (modulo 256).
inline std::vector<std::uint8_t> ramp(std::size_t n, unsigned first = 0) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

}  // namespace trazel::test::files
