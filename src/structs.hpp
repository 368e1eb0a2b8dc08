// Fixed-layout record reading (a cursor over the mapped file, typed reads,
// field frames on failure) and the Rigol DS-series and Tektronix WFM header
// records built on it. Readers only test that a field's bytes are present.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "endian.hpp"
#include "error.hpp"

namespace trazel {

// Chooses the swap flag given to endian::load in reads of 2, 4 or 8 bytes; single bytes and byte
// groups ignore it.
enum class ByteOrder { Little, Big };

// A record read's outcome: the value, or the failure with its field frames.
template <class T>
using RecordRead = Result<T, RecordReadError>;

// The read position over one mapped file. The position may lie beyond the
// end (after a skipped gap); every read compares against what remains, so
// no arithmetic on the position can overflow or reach past `bytes`.
struct RecordCursor {
  // A view; the mapped bytes must outlive the cursor.
  std::span<const std::uint8_t> bytes;
  // Can exceed bytes.size() after skip; reads then fail with unexpected_eof.
  std::uint64_t position = 0;

  RecordCursor() = default;
  // at is taken as given, even beyond the data's end.
  explicit RecordCursor(std::span<const std::uint8_t> data, std::uint64_t at = 0) : bytes(data), position(at) {}

  // Size 10 with position 4 gives 6; with position 12 it gives 0 instead of wrapping.
  std::uint64_t remaining() const {
    const std::uint64_t size = bytes.size();
    return position < size ? size - position : 0;
  }

  // Single byte.
  RecordRead<std::uint8_t> read_u8();

  // Whole-width values: one presence test for all w bytes.
  template <class T>
  RecordRead<T> read_whole(ByteOrder order);
  // Each fails without moving the position when fewer bytes than its width remain.
  RecordRead<std::uint16_t> read_u16(ByteOrder order) { return read_whole<std::uint16_t>(order); }
  RecordRead<std::int16_t> read_i16(ByteOrder order) { return read_whole<std::int16_t>(order); }
  RecordRead<std::uint32_t> read_u32(ByteOrder order) { return read_whole<std::uint32_t>(order); }
  RecordRead<std::int32_t> read_i32(ByteOrder order) { return read_whole<std::int32_t>(order); }
  RecordRead<std::uint64_t> read_u64(ByteOrder order) { return read_whole<std::uint64_t>(order); }
  RecordRead<std::int64_t> read_i64(ByteOrder order) { return read_whole<std::int64_t>(order); }
  RecordRead<float> read_f32(ByteOrder order) { return read_whole<float>(order); }
  RecordRead<double> read_f64(ByteOrder order) { return read_whole<double>(order); }

  // Byte group: one presence test per byte, in file order.
  template <std::size_t N>
  RecordRead<std::array<std::uint8_t, N>> read_group();

  // Array of whole-width integers, element by element.
  template <class T, std::size_t N>
  RecordRead<std::array<T, N>> read_array(ByteOrder order);

  // Moves the position without testing the length; fails only when the
  // position would pass the largest 64-bit value (frameless failure).
  RecordRead<std::monostate> skip(std::uint64_t n);

  // The failure starts with no frames; Fields appends the field frame.
  static RecordReadError unexpected_eof() { return RecordReadError{IoFailure::unexpected_eof(), {}}; }
};

// ---- DS1000Z: FileHeader at 0, WfmHeader1000Z at 64 -------------------------

struct FileHeader {
  std::array<std::uint8_t, 4> magic{};
  std::uint16_t magic2 = 0;
  std::uint16_t structure_size = 0;
  std::string model_number;
  std::string firmware_version;
  std::array<std::uint8_t, 2> block{};
  std::uint16_t file_version = 0;

  // Ignores order; every field is read little-endian.
  static RecordRead<FileHeader> read(RecordCursor& cursor, ByteOrder order);
};

// Takes 28 bytes in the file: gaps of 3 after probe_ratio and 10 after unit are skipped, not
// stored.
struct ChannelHeader1000Z {
  std::uint8_t enabled_val = 0;
  std::uint8_t coupling = 0;
  std::uint8_t bandwidth_limit = 0;
  std::uint8_t probe_type = 0;
  std::uint8_t probe_ratio = 0;
  float scale = 0;
  float shift = 0;
  std::uint8_t inverted_val = 0;
  std::uint8_t unit = 0;

  static RecordRead<ChannelHeader1000Z> read(RecordCursor& cursor, ByteOrder order);
};

// Takes 200 bytes; gaps of 3, 1 and 12 bytes are skipped, not stored.
struct WfmHeader1000Z {
  std::uint64_t picoseconds_per_division = 0;
  std::int64_t picoseconds_offset = 0;
  std::uint32_t crc = 0;
  // A raw byte pair read through read_group, so no byte order applies, unlike
  // FileHeader::structure_size.
  std::array<std::uint8_t, 2> structure_size{};
  std::uint16_t structure_version = 0;
  std::uint8_t flags = 0;
  std::uint32_t ch1_file_offset = 0;
  std::uint32_t ch2_file_offset = 0;
  std::uint32_t ch3_file_offset = 0;
  std::uint32_t ch4_file_offset = 0;
  std::uint32_t la_offset = 0;
  std::uint8_t acq_mode = 0;
  std::uint8_t average_time = 0;
  std::uint8_t time_mode = 0;
  std::uint32_t memory_depth = 0;
  float sample_rate_ghz = 0;
  // Four consecutive 28-byte records, each read by ChannelHeader1000Z::read.
  std::array<ChannelHeader1000Z, 4> channels{};
  std::uint32_t setup_size = 0;
  std::uint32_t setup_offset = 0;
  std::uint32_t horizontal_size = 0;
  std::uint32_t horizontal_offset = 0;

  static RecordRead<WfmHeader1000Z> read(RecordCursor& cursor, ByteOrder order);
};

// ---- DS1000E: WfmHeader1000E at 0 -------------------------------------------

struct ChannelHeader1000E {
  // Takes 24 bytes with no gaps.
  std::uint16_t unknown_0 = 0;
  std::uint32_t scale_display = 0;
  std::uint16_t shift_display = 0;
  std::uint8_t unknown_1 = 0;
  std::uint8_t unknown_2 = 0;
  float probe_value = 0;
  std::uint8_t invert_disp_val = 0;
  std::uint8_t enabled_val = 0;
  std::uint8_t inverted_m_val = 0;
  std::uint8_t unknown_3 = 0;
  std::int32_t scale_measured = 0;
  std::int16_t shift_measured = 0;

  static RecordRead<ChannelHeader1000E> read(RecordCursor& cursor, ByteOrder order);
};

struct WfmHeader1000E {
  std::array<std::uint8_t, 4> magic{};
  std::uint16_t unknown_1 = 0;
  std::uint8_t adc_mode = 0;
  std::uint32_t roll_stop = 0;
  std::uint32_t ch1_memory_depth = 0;
  std::uint8_t active_channel = 0;
  // Two channel records, where the other Rigol headers hold four.
  std::array<ChannelHeader1000E, 2> channels{};
  std::uint8_t time_offset = 0;

  static RecordRead<WfmHeader1000E> read(RecordCursor& cursor, ByteOrder order);
};

// ---- DS2000 / DS4000: FileHeader2000 at 0, WfmHeader2000 at 56, WfmHeader4000 at 44

struct FileHeader2000 {
  // 44 bytes, the offset the section heading gives for WfmHeader4000.
  std::array<std::uint8_t, 4> magic{};
  std::string model_number;
  std::string firmware_version;

  static RecordRead<FileHeader2000> read(RecordCursor& cursor, ByteOrder order);
};

// 28 bytes, with the same widths and order as ChannelHeader4000.
struct ChannelHeader2000 {
  std::uint8_t enabled_temp = 0;
  std::uint8_t coupling_raw = 0;
  std::uint8_t bandwidth_limit = 0;
  std::uint8_t probe_type = 0;
  std::uint8_t probe_ratio_raw = 0;
  std::uint8_t probe_diff = 0;
  std::uint8_t probe_signal = 0;
  std::uint8_t probe_impedance_raw = 0;
  float volt_per_division = 0;
  float volt_offset = 0;
  std::uint8_t inverted_temp = 0;
  std::uint8_t unit_temp = 0;
  std::uint8_t filter_enabled = 0;
  std::uint8_t filter_type = 0;
  std::uint32_t filter_high = 0;
  std::uint32_t filter_low = 0;

  static RecordRead<ChannelHeader2000> read(RecordCursor& cursor, ByteOrder order);
};

struct WfmHeader2000 {
  std::uint32_t crc = 0;
  std::uint16_t structure_size = 0;
  std::uint16_t structure_version = 0;
  std::uint16_t enabled_mask = 0;
  // extra_1a, extra_1b and extra_1c are raw byte pairs with no byte order.
  std::array<std::uint8_t, 2> extra_1a{};
  // Read by read_array as four little-endian words, all or none.
  std::array<std::uint32_t, 4> channel_offsets{};
  std::uint16_t acquisition_mode = 0;
  std::uint16_t average_time = 0;
  std::uint16_t sample_mode = 0;
  std::array<std::uint8_t, 2> extra_1b{};
  std::uint32_t mem_depth = 0;
  float sample_rate_hz = 0;
  std::array<std::uint8_t, 2> extra_1c{};
  std::uint16_t time_mode = 0;
  std::uint64_t time_scale_ps = 0;
  std::int64_t time_offset_ps = 0;
  std::array<ChannelHeader2000, 4> channels{};
  std::uint32_t len_setup = 0;
  std::uint32_t setup_offset = 0;
  std::uint32_t wfm_offset = 0;
  std::uint32_t storage_depth = 0;
  std::uint32_t z_pt_offset = 0;
  std::uint32_t wfm_len = 0;

  static RecordRead<WfmHeader2000> read(RecordCursor& cursor, ByteOrder order);
};

struct ChannelHeader4000 {
  std::uint8_t enabled_val = 0;
  std::uint8_t coupling = 0;
  std::uint8_t bandwidth_limit = 0;
  std::uint8_t probe_type = 0;
  std::uint8_t probe_ratio = 0;
  std::uint8_t probe_diff = 0;
  std::uint8_t probe_signal = 0;
  std::uint8_t probe_impedance = 0;
  float volt_per_division = 0;
  float volt_offset = 0;
  std::uint8_t inverted_val = 0;
  std::uint8_t unit = 0;
  std::uint8_t filter_enabled = 0;
  std::uint8_t filter_type = 0;
  std::uint32_t filter_high = 0;
  std::uint32_t filter_low = 0;

  static RecordRead<ChannelHeader4000> read(RecordCursor& cursor, ByteOrder order);
};

struct WfmHeader4000 {
  // Five words read as one array; if any is missing the array rewinds before the record does.
  std::array<std::uint32_t, 5> unknown_1{};
  // One byte, where WfmHeader2000's enabled_mask is a two-byte word.
  std::uint8_t enabled_mask = 0;
  std::array<std::uint8_t, 3> unknown_2{};
  std::array<std::uint32_t, 4> channel_offsets{};
  std::uint32_t unknown_3 = 0;
  std::uint32_t unknown_4 = 0;
  std::uint32_t unknown_5 = 0;
  std::uint32_t mem_depth_1 = 0;
  float sample_rate_hz = 0;
  std::uint32_t unknown_8 = 0;
  std::uint64_t time_per_div_ps = 0;
  std::array<std::uint32_t, 2> unknown_9{};
  std::array<ChannelHeader4000, 4> channels{};
  std::array<std::uint32_t, 6> unknown_33{};
  std::uint32_t mem_depth_2 = 0;
  std::uint32_t unknown_37 = 0;
  std::uint32_t mem_depth = 0;

  static RecordRead<WfmHeader4000> read(RecordCursor& cursor, ByteOrder order);
};

// ---- Tektronix WFM: the static file information at 0, in the file's order ----

struct TektronixStaticFileInfo {
  // Read in the order handed to read.
  std::uint16_t byte_order = 0;
  std::string version_number;
  std::uint8_t num_digits_byte_count = 0;
  std::uint32_t num_bytes_to_eof = 0;
  std::uint8_t num_bytes_per_point = 0;
  std::uint32_t byte_offset_to_curve_buffer = 0;  // taken as signed by its readers

  static RecordRead<TektronixStaticFileInfo> read(RecordCursor& cursor, ByteOrder order);
};

// ---- RecordCursor templates ---------------------------------------------------

template <class T>
RecordRead<T> RecordCursor::read_whole(ByteOrder order) {
  // Single bytes go through read_u8 and arrays through read_group or read_array; bool and one-byte
  // types fail here.
  static_assert((std::is_integral_v<T> || std::is_floating_point_v<T>) &&
                (sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8));
  // On failure the position is unchanged.
  if (sizeof(T) > remaining()) return unexpected_eof();
  // All sizeof(T) bytes lie inside bytes, since remaining() counted them.
  const T value = endian::load<T>(bytes.data() + position, order == ByteOrder::Big);
  position += sizeof(T);
  return value;
}

// All or nothing: N = 20 with 5 bytes left reads 5, fails at i = 5 and restores the group's start
// position.
template <std::size_t N>
RecordRead<std::array<std::uint8_t, N>> RecordCursor::read_group() {
  const std::uint64_t start = position;
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    RecordRead<std::uint8_t> b = read_u8();
    if (!b) {
      position = start;
      return std::move(b).error();
    }
    out[i] = *b;
  }
  return out;
}

// Same rule per element: std::array<std::uint32_t, 4> with 10 bytes left reads two words, fails on
// the third and restores the position, returning that element's unexpected_eof.
template <class T, std::size_t N>
RecordRead<std::array<T, N>> RecordCursor::read_array(ByteOrder order) {
  const std::uint64_t start = position;
  std::array<T, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    RecordRead<T> v = read_whole<T>(order);
    if (!v) {
      position = start;
      return std::move(v).error();
    }
    out[i] = *v;
  }
  return out;
}

}  // namespace trazel
