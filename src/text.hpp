// Text helpers shared by the record readers and the vendor parsers: lossy
// UTF-8 decoding, NUL handling, the Unicode White_Space set, numbers as text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace trazel::text {

// Decodes bytes as UTF-8, each maximal invalid subpart becoming one U+FFFD
// (the same result as Python's bytes.decode('utf-8', 'replace')).
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

// True when the bytes are well-formed UTF-8 as a whole.
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

// The text up to (not including) its first U+0000.
std::string_view cut_at_nul(std::string_view text);

// The text without the U+0000 characters at its end.
std::string_view trim_trailing_nuls(std::string_view text);

// Unicode White_Space property.
bool is_white_space(char32_t c);

// The valid UTF-8 text without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view utf8);

// A fixed-width text field: the bytes before the first NUL, decoded lossily,
// without surrounding White_Space.
std::string trimmed_field(std::span<const std::uint8_t> bytes);

// Decodes the next scalar of valid UTF-8 at pos and advances pos past it.
char32_t next_scalar(std::string_view utf8, std::size_t& pos);

inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Numbers written as text. Unsigned: an optional '+' then ASCII digits only,
// within T. Floats: an optional sign, then "inf", "infinity" or "nan" in any
// case, or digits with at most one '.' (at least one digit) and an optional
// exponent; no blanks. Rounded directly to the target precision; out of range
// gives an infinity or a zero, not a failure. Locale-independent.
template <class T>
std::optional<T> parse_unsigned(std::string_view s);
extern template std::optional<std::uint8_t> parse_unsigned<std::uint8_t>(std::string_view);
extern template std::optional<std::uint16_t> parse_unsigned<std::uint16_t>(std::string_view);
extern template std::optional<std::uint32_t> parse_unsigned<std::uint32_t>(std::string_view);
extern template std::optional<std::uint64_t> parse_unsigned<std::uint64_t>(std::string_view);
std::optional<float> parse_f32(std::string_view s);
std::optional<double> parse_f64(std::string_view s);

// The decimal text of a count, size or offset, as messages print it.
inline std::string dec(std::uint64_t v) { return std::to_string(v); }

}  // namespace trazel::text
