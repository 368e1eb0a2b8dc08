// Byte-buffer builder for test captures: write little- or big-endian values
// at fixed offsets, growing the buffer as needed.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace trazel::test {

// Every writer returns *this so calls chain, and writing past the end grows the buffer with zero
// bytes, so fields can be written in any order.
class Bytes {
 public:
  explicit Bytes(std::size_t size = 0) : data_(size, 0) {}

  std::vector<std::uint8_t>& data() { return data_; }
  const std::vector<std::uint8_t>& data() const { return data_; }
  std::size_t size() const { return data_.size(); }
  void resize(std::size_t n) { data_.resize(n, 0); }

  Bytes& u8(std::size_t at, std::uint8_t v) { return raw(at, &v, 1); }
  Bytes& u16le(std::size_t at, std::uint16_t v) { return le(at, v, 2); }
  Bytes& u32le(std::size_t at, std::uint32_t v) { return le(at, v, 4); }
  Bytes& u64le(std::size_t at, std::uint64_t v) { return le(at, v, 8); }
  Bytes& u16be(std::size_t at, std::uint16_t v) { return be(at, v, 2); }
  Bytes& u32be(std::size_t at, std::uint32_t v) { return be(at, v, 4); }
  Bytes& u64be(std::size_t at, std::uint64_t v) { return be(at, v, 8); }
  // A float is stored by its bit pattern: 1.0f is 0x3F800000, written little-endian as 00 00 80
  // 3F.
  Bytes& f32le(std::size_t at, float v) { return le(at, bits32(v), 4); }
  Bytes& f32be(std::size_t at, float v) { return be(at, bits32(v), 4); }
  Bytes& f64le(std::size_t at, double v) { return le(at, bits64(v), 8); }
  Bytes& f64be(std::size_t at, double v) { return be(at, bits64(v), 8); }
  Bytes& text(std::size_t at, std::string_view s) { return raw(at, s.data(), s.size()); }
  Bytes& raw(std::size_t at, const void* p, std::size_t n) {
    // Grows to exactly at + n, zero-filling any gap; it never shrinks, and bytes already written
    // stay.
    if (data_.size() < at + n) data_.resize(at + n, 0);
    // The copy is skipped when empty, since an empty string_view may carry a null pointer, which
    // memcpy must not get.
    if (n != 0) std::memcpy(data_.data() + at, p, n);
    return *this;
  }
  Bytes& append(std::string_view s) { return text(data_.size(), s); }

 private:
  static std::uint32_t bits32(float v) { std::uint32_t b; std::memcpy(&b, &v, 4); return b; }
  static std::uint64_t bits64(double v) { std::uint64_t b; std::memcpy(&b, &v, 8); return b; }
  // Byte i takes bits 8i to 8i+7, low byte first: u16le(0, 0x1234) gives 34 12.
  Bytes& le(std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) u8(at + i, static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& be(std::size_t at, std::uint64_t v, int n) {
    // The same bytes in reverse order: u16be(0, 0x1234) gives 12 34.
    for (int i = 0; i < n; ++i) u8(at + i, static_cast<std::uint8_t>(v >> (8 * (n - 1 - i))));
    return *this;
  }
  std::vector<std::uint8_t> data_;
};

}  // namespace trazel::test
