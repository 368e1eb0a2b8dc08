// Lossy UTF-8 decoding after the "maximal subpart" rule of Unicode (the one
// CPython and browsers use), the White_Space set, and the number syntax of
// texts read from files, checked here before std::from_chars rounds.
#include "text.hpp"

#include <charconv>
#include <limits>

#include "error.hpp"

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

std::string trimmed_field(std::span<const std::uint8_t> bytes) {
  return std::string(trim_white_space(cut_at_nul(decode_utf8_lossy(bytes))));
}

}  // namespace trazel::text

// ---- Numbers written as text ----
// std::from_chars does the rounding (correctly rounded, locale-free); our own
// check fixes the grammar first, because from_chars takes no '+', accepts
// "nan(...)" and stops early without complaint, and reports range errors instead of
// giving an infinity or a zero.

namespace trazel::text {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The shape of a decimal float text that passed the grammar check.
struct DecimalShape {
  bool negative = false;
  bool special = false;       // "inf", "infinity" or "nan"
  bool is_nan = false;
  std::string_view unsigned_text;  // without the sign
  // Decimal order of magnitude of the first non-zero digit plus the
  // exponent, saturated; only its sign matters (>= 0 means |value| >= 1).
  std::int64_t order = 0;
};

std::optional<DecimalShape> float_shape(std::string_view s) {
  DecimalShape shape;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    shape.negative = s[i] == '-';
    ++i;
  }
  shape.unsigned_text = s.substr(i);
  const std::string_view rest = shape.unsigned_text;
  if (equals_ignoring_ascii_case(rest, "inf") || equals_ignoring_ascii_case(rest, "infinity")) {
    shape.special = true;
    return shape;
  }
  if (equals_ignoring_ascii_case(rest, "nan")) {
    shape.special = true;
    shape.is_nan = true;
    return shape;
  }
  std::size_t digits = 0, integer_digits = 0, points = 0;
  std::int64_t first_nonzero = -1;  // index among all mantissa digits
  std::size_t j = 0;
  for (; j < rest.size(); ++j) {
    const char c = rest[j];
    if (is_digit(c)) {
      if (c != '0' && first_nonzero < 0) first_nonzero = static_cast<std::int64_t>(digits);
      ++digits;
      if (points == 0) ++integer_digits;
    } else if (c == '.') {
      if (++points > 1) return std::nullopt;
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (j < rest.size()) {
    if (rest[j] != 'e' && rest[j] != 'E') return std::nullopt;
    ++j;
    bool exponent_negative = false;
    if (j < rest.size() && (rest[j] == '+' || rest[j] == '-')) {
      exponent_negative = rest[j] == '-';
      ++j;
    }
    if (j == rest.size()) return std::nullopt;
    constexpr std::int64_t kCap = 1'000'000'000;
    for (; j < rest.size(); ++j) {
      if (!is_digit(rest[j])) return std::nullopt;
      if (exponent < kCap) exponent = exponent * 10 + (rest[j] - '0');
    }
    if (exponent_negative) exponent = -exponent;
  }
  if (first_nonzero >= 0) shape.order = static_cast<std::int64_t>(integer_digits) - 1 - first_nonzero + exponent;
  return shape;
}

template <class F>
std::optional<F> parse_float(std::string_view s) {
  const std::optional<DecimalShape> shape = float_shape(s);
  if (!shape) return std::nullopt;
  F magnitude;
  if (shape->special) {
    magnitude = shape->is_nan ? std::numeric_limits<F>::quiet_NaN() : std::numeric_limits<F>::infinity();
  } else {
    const std::string_view u = shape->unsigned_text;
    const auto [end, ec] = std::from_chars(u.data(), u.data() + u.size(), magnitude, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
      magnitude = shape->order >= 0 ? std::numeric_limits<F>::infinity() : F(0);
    } else if (ec != std::errc() || end != u.data() + u.size()) {
      throw InternalFault("number grammar and from_chars disagree");
    }
  }
  return shape->negative ? -magnitude : magnitude;
}

}  // namespace

template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (const char c : s) {
    if (!is_digit(c)) return std::nullopt;
  }
  T value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 10);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

template std::optional<std::uint8_t> parse_unsigned<std::uint8_t>(std::string_view);
template std::optional<std::uint16_t> parse_unsigned<std::uint16_t>(std::string_view);
template std::optional<std::uint32_t> parse_unsigned<std::uint32_t>(std::string_view);
template std::optional<std::uint64_t> parse_unsigned<std::uint64_t>(std::string_view);

std::optional<float> parse_f32(std::string_view s) { return parse_float<float>(s); }
std::optional<double> parse_f64(std::string_view s) { return parse_float<double>(s); }

}  // namespace trazel::text
