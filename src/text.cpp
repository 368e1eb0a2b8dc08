// Lossy UTF-8 decoding after the "maximal subpart" rule of Unicode (the one
// CPython and browsers use), and the White_Space set.
#include "text.hpp"

namespace trazel::text {

namespace {

// Length of the well-formed prefix of a sequence starting at bytes[i]:
// returns the sequence length when complete, else 0, and sets `consumed` to
// the number of bytes of the maximal subpart that is invalid (at least 1).
std::size_t sequence_at(std::span<const std::uint8_t> bytes, std::size_t i, std::size_t& consumed) {
  const std::uint8_t b0 = bytes[i];
  consumed = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= bytes.size()) return 0;
    const std::uint8_t b = bytes[i + k];
    const bool fits = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!fits) return 0;
    consumed = k + 1;
  }
  return need;
}

}  // namespace

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed;
    const std::size_t len = sequence_at(bytes, i, consumed);
    if (len != 0) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += consumed;
    }
  }
  return out;
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed;
    const std::size_t len = sequence_at(bytes, i, consumed);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string_view cut_at_nul(std::string_view text) {
  const std::size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

std::string_view trim_trailing_nuls(std::string_view text) {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return text;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

char32_t next_scalar(std::string_view utf8, std::size_t& pos) {
  const auto b0 = static_cast<std::uint8_t>(utf8[pos]);
  std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  if (pos + len > utf8.size()) len = utf8.size() - pos;  // only for invalid input
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<std::uint8_t>(utf8[pos + k]) & 0x3F);
  pos += len;
  return c;
}

std::string_view trim_white_space(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_scalar(utf8, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < utf8.size()) {
    const char32_t c = next_scalar(utf8, pos);
    if (!is_white_space(c)) end = pos;
  }
  return utf8.substr(begin, end - begin);
}

}  // namespace trazel::text
