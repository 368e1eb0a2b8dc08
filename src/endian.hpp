// Loading a whole-width integer or float from unaligned bytes in either byte
// order. Callers test the bounds first: these read exactly sizeof(T) bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace trazel::endian {

template <class T>
T load(const std::uint8_t* p, bool big_endian) {
  static_assert((std::is_integral_v<T> || std::is_floating_point_v<T>) &&
                (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8));
  using Bits = std::conditional_t<sizeof(T) == 1, std::uint8_t,
               std::conditional_t<sizeof(T) == 2, std::uint16_t,
               std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
  Bits bits;
  std::memcpy(&bits, p, sizeof bits);
  if (big_endian != (std::endian::native == std::endian::big)) {
    if constexpr (sizeof(T) == 2) bits = __builtin_bswap16(bits);
    if constexpr (sizeof(T) == 4) bits = __builtin_bswap32(bits);
    if constexpr (sizeof(T) == 8) bits = __builtin_bswap64(bits);
  }
  return std::bit_cast<T>(bits);
}

template <class T>
T load_le(std::span<const std::uint8_t> bytes, std::uint64_t at) {
  return load<T>(bytes.data() + at, false);
}

}  // namespace trazel::endian
