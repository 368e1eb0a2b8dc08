// Tektronix ISF preamble: "KEY value" segments separated by ';' up to the
// first '#', which opens the block header "#<k><k digits><curve bytes>".
// Only the keys the channel read needs are taken; the rest are passed over.
#include "isf.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "text.hpp"

namespace trazel {

namespace {

enum class Field { ByteCount, ByteOrder, Points, YMult, YOff, YZero, XIncr, XZero };

struct KeySpelling {
  std::string_view key;
  Field field;
};

constexpr KeySpelling kKeys[] = {
    {"BYT_NR", Field::ByteCount}, {"BYT_N", Field::ByteCount}, {"BYT_OR", Field::ByteOrder},
    {"BYT_O", Field::ByteOrder},  {"NR_PT", Field::Points},    {"NR_P", Field::Points},
    {"YMULT", Field::YMult},      {"YMU", Field::YMult},       {"YOFF", Field::YOff},
    {"YOF", Field::YOff},         {"YZERO", Field::YZero},     {"YZE", Field::YZero},
    {"XINCR", Field::XIncr},      {"XIN", Field::XIncr},       {"XZERO", Field::XZero},
    {"XZE", Field::XZero},
};

// Command headers that may stand before a key. The short forms come first,
// as the instrument abbreviates; the long preamble headers (":WFMPRE:",
// ":WFMOUTPRE:") open real files and would otherwise hide their first key.
std::string_view strip_headers(std::string_view s) {
  for (const std::string_view header : {std::string_view(":WFMP:"), std::string_view(":WFMPRE:"),
                                        std::string_view(":WFMOUTPRE:")}) {
    if (s.starts_with(header)) {
      s.remove_prefix(header.size());
      break;
    }
  }
  if (s.starts_with(":CURVE:")) s.remove_prefix(7);
  if (s.starts_with(":CURV:")) s.remove_prefix(6);
  if (s.starts_with(':')) s.remove_prefix(1);
  return s;
}

// The key in upper case, or nothing when it holds a character whose upper
// case cannot be part of any key we know. Besides ASCII only U+0131 (dotless
// i, upper case "I") and U+FB00 (ligature ff, upper case "FF") map into the
// letters of the known keys.
std::optional<std::string> upper_key(std::string_view key) {
  std::string out;
  std::size_t pos = 0;
  while (pos < key.size()) {
    const char32_t c = text::next_scalar(key, pos);
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c == 0x0131) {
      out += 'I';
    } else if (c == 0xFB00) {
      out += "FF";
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string_view strip_quotes(std::string_view v) {
  while (v.starts_with('"')) v.remove_prefix(1);
  while (v.ends_with('"')) v.remove_suffix(1);
  return v;
}

void apply(IsfHeader& h, Field field, std::string_view value) {
  switch (field) {
    case Field::ByteCount: h.byt_nr = text::parse_unsigned<std::uint8_t>(value).value_or(2); break;
    case Field::ByteOrder: h.byte_order = std::string(value); break;
    case Field::Points: h.nr_pt = text::parse_unsigned<std::uint32_t>(value).value_or(0); break;
    case Field::YMult: h.ymult = text::parse_f32(value).value_or(1.0f); break;
    case Field::YOff: h.yoff = text::parse_f32(value).value_or(0.0f); break;
    case Field::YZero: h.yzero = text::parse_f32(value).value_or(0.0f); break;
    case Field::XIncr: h.xincr = text::parse_f64(value).value_or(0.0); break;
    case Field::XZero: h.xzero = text::parse_f64(value).value_or(0.0); break;
  }
}

void parse_segment(IsfHeader& h, std::string_view segment) {
  const std::string_view s = strip_headers(text::trim_white_space(segment));
  // Split at the first white-space character; without one there is no value.
  std::size_t pos = 0;
  std::size_t split = std::string_view::npos, value_begin = 0;
  while (pos < s.size()) {
    const std::size_t at = pos;
    if (text::is_white_space(text::next_scalar(s, pos))) {
      split = at;
      value_begin = pos;
      break;
    }
  }
  if (split == std::string_view::npos) return;
  const std::optional<std::string> key = upper_key(text::trim_white_space(s.substr(0, split)));
  if (!key) return;
  const auto spelling = std::find_if(std::begin(kKeys), std::end(kKeys),
                                     [&](const KeySpelling& k) { return k.key == *key; });
  if (spelling == std::end(kKeys)) return;
  apply(h, spelling->field, strip_quotes(text::trim_white_space(s.substr(value_begin))));
}

}  // namespace

Result<IsfHeader> IsfHeader::parse(std::span<const std::uint8_t> bytes) {
  const auto hash = std::find(bytes.begin(), bytes.end(), std::uint8_t{'#'});
  if (hash == bytes.end() || hash == bytes.begin()) return Error::message("Invalid ISF file: '#' not found");
  const auto h = static_cast<std::uint64_t>(hash - bytes.begin());

  IsfHeader header;
  const std::string preamble = text::decode_utf8_lossy(bytes.first(h));
  std::string_view rest = preamble;
  while (true) {
    const std::size_t semicolon = rest.find(';');
    parse_segment(header, rest.substr(0, semicolon));
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }

  if (h + 1 >= bytes.size()) return Error::message("ISF file truncated before digit-count byte");
  // The digit-count byte is taken as a digit without testing it (a wrapped
  // value only moves data_offset, which the channel read checks).
  const auto digits = static_cast<std::uint8_t>(bytes[h + 1] - '0');
  header.data_offset = h + 2 + digits;
  return header;
}

}  // namespace trazel
