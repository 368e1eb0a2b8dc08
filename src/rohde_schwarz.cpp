// Rohde & Schwarz metadata and payload. The metadata is not parsed as XML:
// the text is cut at every '<' and each piece is searched for a few
// attributes, the last occurrence of a setting winning.
#include "rohde_schwarz.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "endian.hpp"
#include "text.hpp"

namespace trazel::rohde_schwarz {

namespace {

// Size of the head that is_rs_xml searches for the "eRS_" marker; a text whose byte just past this
// head is a UTF-8 continuation byte is rejected outright.
constexpr std::size_t kHeadBytes = 4096;
// Exact value that switches multichannel export and each slot on; any other text, or none, counts
// as off.
constexpr std::string_view kOn = "eRS_ONOFF_ON";
// Number of multichannel slots, I_0 to I_3; it bounds every per-slot array and so caps the channel
// count that open multiplies into row_bytes.
constexpr std::size_t kSlots = 4;

// Every setting the metadata may carry, at its initial value.
struct XmlMeta {
  double x_start = 0.0;
  double x_stop = 0.0;
  std::uint64_t record_length = 0;
  std::uint64_t leading_settling_samples = 0;
  float levels = 0.0f;
  std::string source;
  float scale = 0.0f;
  // Starts at 1.0, and set_step_factor also falls back to 1.0 on an unparsable value, where the
  // other floats fall back to 0.
  float step_factor = 1.0f;
  float offset = 0.0f;
  float position = 0.0f;
  bool multi_channel = false;
  // Raw per-slot text; build_channels makes a channel only for a slot whose text equals kOn.
  std::array<std::string, kSlots> slot_state;
  std::array<std::string, kSlots> slot_source;
  float multi_step_factor = 1.0f;
  std::array<float, kSlots> slot_scale{};
  std::array<float, kSlots> slot_offset{};
  std::array<float, kSlots> slot_position{};
  // Filled by build_channels after the scan, in slot order; each entry's column is its index here.
  std::vector<RsChannel> channels;
};

constexpr std::array<std::string_view, kSlots> kSlotNames = {"I_0", "I_1", "I_2", "I_3"};

// An absent attribute leaves the setting as it was; a present but unparsable one stores the
// fallback, so a bad later value overwrites a good earlier one.
void set_f64(double& setting, std::string_view segment, std::string_view attr, double fallback) {
  if (const auto v = extract_attr(segment, attr)) setting = text::parse_f64(*v).value_or(fallback);
}

void set_f32(float& setting, std::string_view segment, std::string_view attr, float fallback) {
  if (const auto v = extract_attr(segment, attr)) setting = text::parse_f32(*v).value_or(fallback);
}

void set_u64(std::uint64_t& setting, std::string_view segment, std::string_view attr) {
  // An unparsable count becomes 0 rather than keeping the earlier value.
  if (const auto v = extract_attr(segment, attr)) setting = text::parse_unsigned<std::uint64_t>(*v).value_or(0);
}

void set_text(std::string& setting, std::string_view segment, std::string_view attr) {
  // Stores a copy, so the settings do not point into the scanned text.
  if (const auto v = extract_attr(segment, attr)) setting = std::string(*v);
}

// Instruments write the step factor as StepFactor; StepFactorValue, where a
// segment has it, takes precedence.
void set_step_factor(float& setting, std::string_view segment) {
  // When both attributes are present, StepFactorValue decides even if it fails to parse, giving
  // 1.0.
  const auto v = extract_attr(segment, "StepFactorValue");
  const auto w = v ? v : extract_attr(segment, "StepFactor");
  if (w) setting = text::parse_f32(*w).value_or(1.0f);
}

// A segment without a Name attribute is ignored, as is any Name not listed here; since segments
// arrive in document order, a later segment with the same Name overrides an earlier one.
void apply_segment(XmlMeta& m, std::string_view seg) {
  const auto name = extract_attr(seg, "Name");
  if (!name) return;
  const std::string_view n = *name;
  if (n == "XStart") {
    set_f64(m.x_start, seg, "Value", 0.0);
  } else if (n == "XStop") {
    set_f64(m.x_stop, seg, "Value", 0.0);
  } else if (n == "RecordLength") {
    set_u64(m.record_length, seg, "Value");
  } else if (n == "LeadingSettlingSamples") {
    set_u64(m.leading_settling_samples, seg, "Value");
  } else if (n == "NofQuantisationLevels") {
    set_f32(m.levels, seg, "Value", 0.0f);
  } else if (n == "Source") {
    set_text(m.source, seg, "Value");
  } else if (n == "VerticalScale") {
    set_f32(m.scale, seg, "Value", 0.0f);
    set_step_factor(m.step_factor, seg);
  } else if (n == "VerticalOffset") {
    set_f32(m.offset, seg, "Value", 0.0f);
  } else if (n == "VerticalPosition") {
    set_f32(m.position, seg, "Value", 0.0f);
  } else if (n == "MultiChannelExport") {
    // Any value but kOn turns multichannel off; a segment with no Value leaves the flag unchanged.
    if (const auto v = extract_attr(seg, "Value")) m.multi_channel = *v == kOn;
  } else if (n == "MultiChannelExportState") {
    // Each slot reads its own attribute I_0 to I_3 from the same segment; a slot missing from it
    // keeps its earlier text.
    for (std::size_t k = 0; k < kSlots; ++k) set_text(m.slot_state[k], seg, kSlotNames[k]);
  } else if (n == "MultiChannelSource") {
    for (std::size_t k = 0; k < kSlots; ++k) set_text(m.slot_source[k], seg, kSlotNames[k]);
  } else if (n == "MultiChannelVerticalScale") {
    // One step factor for the whole segment, shared by every slot's channel.
    set_step_factor(m.multi_step_factor, seg);
    for (std::size_t k = 0; k < kSlots; ++k) set_f32(m.slot_scale[k], seg, kSlotNames[k], 0.0f);
  } else if (n == "MultiChannelVerticalOffset") {
    for (std::size_t k = 0; k < kSlots; ++k) set_f32(m.slot_offset[k], seg, kSlotNames[k], 0.0f);
  } else if (n == "MultiChannelVerticalPosition") {
    for (std::size_t k = 0; k < kSlots; ++k) set_f32(m.slot_position[k], seg, kSlotNames[k], 0.0f);
  }
}

// Splits the text at each '<' and applies every piece, including the one before the first '<' and
// the tail after the last, e.g. two XStart pieces with Value "1" then "2" leave x_start at 2.
XmlMeta scan_settings(std::string_view text) {
  XmlMeta m;
  while (true) {
    const std::size_t lt = text.find('<');
    // With no '<' left, substr takes the remainder, so the final piece is still applied before the
    // loop ends.
    apply_segment(m, text.substr(0, lt));
    if (lt == std::string_view::npos) break;
    text.remove_prefix(lt + 1);
  }
  return m;
}

void build_channels(XmlMeta& m) {
  // NaN fails the comparison and so gives 1.0 as well.
  const float levels = m.levels > 1.0f ? m.levels : 1.0f;
  // Multichannel mode yields zero to four channels; columns count enabled slots only, e.g. slots 0
  // and 2 on give columns 0 and 1.
  if (m.multi_channel) {
    for (std::size_t k = 0; k < kSlots; ++k) {
      if (m.slot_state[k] != kOn) continue;
      RsChannel c;
      // A source without "CH" followed by digits falls back to the slot number, 1 to 4.
      c.channel = source_to_channel(m.slot_source[k]).value_or(k + 1);
      c.column = m.channels.size();
      c.scale = m.slot_scale[k];
      c.offset = m.slot_offset[k];
      c.position = m.slot_position[k];
      c.step_factor = m.multi_step_factor;
      c.levels = levels;
      m.channels.push_back(c);
    }
  } else {
    RsChannel c;
    // Single-channel mode always yields exactly one channel, numbered 1 when the source gives
    // none.
    c.channel = source_to_channel(m.source).value_or(1);
    c.column = 0;
    c.scale = m.scale;
    c.offset = m.offset;
    c.position = m.position;
    c.step_factor = m.step_factor;
    c.levels = levels;
    m.channels.push_back(c);
  }
}

// The whole file through read(2), so that a directory or another unreadable
// path fails with the system's own description.
Result<std::string> read_whole(std::string_view path) {
  auto fd = FileDescriptor::open_read_only(path);
  if (!fd) return std::move(fd).error();
  std::string out;
  struct stat st;
  // The reserve is only a hint; if fstat fails or reports no size, the loop still reads until end
  // of file.
  if (::fstat(fd->get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd->get(), buffer, sizeof buffer);
    if (got < 0) {
      // A read interrupted by a signal is retried instead of failing the whole file.
      if (errno == EINTR) continue;
      return Error::from_io(IoFailure::os(errno));
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

// Replaces each "{}" in order with the next argument; once arguments run out, further "{}" stay
// literal, and surplus arguments are dropped, e.g. "{} of {}" with one "a" gives "a of {}".
std::string format_message(std::string_view tmpl, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

using text::dec;

}  // namespace

bool is_rs_xml(std::string_view text) {
  // A head that would end inside a character is not taken.
  if (text.size() > kHeadBytes && (static_cast<std::uint8_t>(text[kHeadBytes]) & 0xC0) == 0x80) return false;
  const bool plain = text.starts_with("<?xml");
  const bool with_bom = text.starts_with("\xEF\xBB\xBF<?xml");
  if (!plain && !with_bom) return false;
  // Besides the XML declaration, with or without a UTF-8 byte order mark, the "eRS_" marker must
  // appear within the head.
  return text.substr(0, kHeadBytes).find("eRS_") != std::string_view::npos;
}

// Returns the text between the quotes of the first occurrence, e.g. name "Value" in `Prop
// Name="XStart" Value="1.5"/>` gives 1.5; an unclosed quote gives nothing, and so does an
// attribute at the very start of the segment, which has no blank before it.
std::optional<std::string_view> extract_attr(std::string_view segment, std::string_view name) {
  // The leading blank keeps "Value" from matching inside "StepFactorValue".
  std::string needle;
  needle.reserve(name.size() + 3);
  needle += ' ';
  needle += name;
  needle += "=\"";
  const std::size_t at = segment.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t begin = at + needle.size();
  const std::size_t end = segment.find('"', begin);
  if (end == std::string_view::npos) return std::nullopt;
  return segment.substr(begin, end - begin);
}

// Takes the digits right after the first "CH", e.g. "CH2WF1" gives 2; no "CH" or no digit after it
// gives nothing.
std::optional<std::uint64_t> source_to_channel(std::string_view source) {
  const std::size_t at = source.find("CH");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = source.substr(at + 2);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  return text::parse_unsigned<std::uint64_t>(rest.substr(0, digits));
}

Result<std::pair<RsHeader, MappedFile>> open(std::string_view path) {
  Result<std::string> read = read_whole(path);
  if (!read) return Error::message(format_message("R&S: failed to read XML metadata file {}: {}", {path, read.error().text()}));
  const std::string& text = *read;
  // The whole file must be valid UTF-8 before the head is tested, which lets is_rs_xml reason
  // about character boundaries.
  if (!text::is_valid_utf8(text::bytes_of(text)))
    return Error::message(format_message("R&S: metadata file {} is not valid UTF-8", {path}));
  if (!is_rs_xml(text))
    return Error::message(format_message("R&S: {} does not look like an R&S XML waveform metadata file", {path}));

  // Settings are scanned completely before channels are built, since a slot's state, source and
  // scale may come from separate segments in any order.
  XmlMeta meta = scan_settings(text);
  build_channels(meta);
  if (meta.channels.empty()) return Error::message("R&S: XML metadata declares no active channels");

  if (!path.ends_with(".bin"))
    return Error::message(format_message(
        "R&S: cannot derive sibling .Wfm.bin path from {} (expected '<base>.bin' + '<base>.Wfm.bin')", {path}));
  // Replaces the trailing ".bin", e.g. "trace.bin" becomes "trace.Wfm.bin".
  const std::string payload_path = std::string(path.substr(0, path.size() - 4)) + ".Wfm.bin";

  // The descriptor closes on every return below; the map outlives it.
  auto fd = FileDescriptor::open_read_only(payload_path);
  if (!fd)
    return Error::message(format_message("R&S: could not open payload file {}: {} (the XML at {} expects a sibling .Wfm.bin)",
                                         {payload_path, fd.error().text(), path}));
  Result<MappedFile> mapped = MappedFile::map(fd->get());
  if (!mapped) return std::move(mapped).error();
  MappedFile map = std::move(mapped).value();
  const std::span<const std::uint8_t> b = map.bytes();

  // The payload starts with an 8-byte header: a little-endian 32-bit format code at 0 and a row
  // count at 4.
  if (b.size() < 8)
    return Error::message(
        format_message("R&S: payload file {} is only {} bytes (need ≥8 for header)", {payload_path, dec(b.size())}));
  const std::uint32_t format_code = endian::load_le<std::uint32_t>(b, 0);
  const std::uint32_t rows = endian::load_le<std::uint32_t>(b, 4);
  if (rows == 0) return Error::message("R&S: payload header reports zero record length");

  std::uint64_t bytes_per_sample, row_prefix = 0;
  // Codes 0, 1 and 4 store plain 1-, 2- or 4-byte samples; code 6 stores 4-byte samples after an
  // 8-byte prefix on each row; any other code is refused.
  switch (format_code) {
    case 0: bytes_per_sample = 1; break;
    case 1: bytes_per_sample = 2; break;
    case 4: bytes_per_sample = 4; break;
    case 6: bytes_per_sample = 4; row_prefix = 8; break;
    default: {
      const std::string list = "[" + dec(b[0]) + ", " + dec(b[1]) + ", " + dec(b[2]) + ", " + dec(b[3]) + "]";
      return Error::message(
          format_message("R&S: unsupported format code {} (header bytes 0..4 = {})", {dec(format_code), list}));
    }
  }

  // At most four channels of four bytes plus an 8-byte prefix: no overflow.
  const std::uint64_t row_bytes = meta.channels.size() * bytes_per_sample + row_prefix;
  std::uint64_t payload_size;
  // E.g. two channels under code 6 give 2×4+8 = 16 bytes a row, so 1000 rows need 16000 bytes
  // after the header.
  if (__builtin_mul_overflow(row_bytes, std::uint64_t{rows}, &payload_size))
    return Error::message(format_message("R&S: payload size overflow ({}×{})", {dec(row_bytes), dec(rows)}));
  // Cannot wrap, as the size was checked to be at least 8 above.
  const std::uint64_t after_header = b.size() - 8;
  // Bytes beyond the declared rows are allowed; only a shortfall is an error.
  if (payload_size > after_header)
    return Error::message(
        format_message("R&S: payload too short — header says {} rows × {} bytes = {} bytes but file holds {} after header",
                       {dec(rows), dec(row_bytes), dec(payload_size), dec(after_header)}));

  RsHeader header;
  header.channels = std::move(meta.channels);
  header.bytes_per_sample = bytes_per_sample;
  header.row_prefix = row_prefix;
  header.row_bytes = row_bytes;
  // Both counts are clamped to the header's rows, and stay 0 when the metadata lacks them.
  header.record_length = std::min<std::uint64_t>(meta.record_length, rows);
  header.leading_settling_samples = std::min<std::uint64_t>(meta.leading_settling_samples, rows);
  header.x_start = meta.x_start;
  header.x_stop = meta.x_stop;
  header.format_code = format_code;
  // The mapping is handed back with the header, so the bytes stay readable after the descriptor
  // closes.
  return std::pair<RsHeader, MappedFile>(std::move(header), std::move(map));
}

}  // namespace trazel::rohde_schwarz
