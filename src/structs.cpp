// Cursor reads and the record readers of the Rigol DS-series and Tektronix
// WFM headers. Each reader lists its fields in file order with the frame
// name and line its failures print; the lines are part of the error text.
#include "structs.hpp"

#include <optional>

#include "text.hpp"

namespace trazel {

// Tests remaining() before indexing, so a position already past the end (left by a skip) yields
// unexpected_eof rather than an out-of-range index; the position advances only when a byte is
// returned.
RecordRead<std::uint8_t> RecordCursor::read_u8() {
  if (remaining() < 1) return unexpected_eof();
  return bytes[position++];
}

// The gap is not compared with the data length, so the position may land beyond the end and only
// the next read notices. The failure has no field frames, and Fields::skip stores it without
// adding one.
RecordRead<std::monostate> RecordCursor::skip(std::uint64_t n) {
  std::uint64_t next = 0;
  // The position changes only when the sum fits: position 10 with n = 2^64 - 5 would wrap, so the
  // call fails and the position stays at 10.
  if (__builtin_add_overflow(position, n, &next)) return RecordReadError{IoFailure::invalid_seek(), {}};
  position = next;
  return std::monostate{};
}

namespace {

// Matches byte arrays, which Fields::field reads through read_group.
template <class T>
struct IsByteArray : std::false_type {};
template <std::size_t N>
struct IsByteArray<std::array<std::uint8_t, N>> : std::true_type {};

// Matches arrays of integers wider than one byte, read through read_array; an array of float
// matches neither trait and falls through to read_whole, whose static_assert rejects it.
template <class T>
struct IsWordArray : std::false_type {};
template <class T, std::size_t N>
  requires(std::is_integral_v<T> && sizeof(T) > 1)
struct IsWordArray<std::array<T, N>> : std::true_type {};

// Reads one record field by field. After the first failure every further
// call does nothing; finish() then rewinds the cursor to the record's first
// byte and returns the failure with the failing field's frame attached.
class Fields {
 public:
  // start_ is the position at construction, so the Fields object must be built before the record's
  // first field is read.
  Fields(RecordCursor& cursor, const char* record, ByteOrder order)
      : cursor_(cursor), record_(record), order_(order), start_(cursor.position) {}

  // A field whose kind follows from its type: single byte, whole-width
  // value, byte group or word array.
  template <class T>
  void field(T& out, const char* name, std::uint32_t line) {
    // Skipped fields keep the defaults of the record object.
    if (error_) return;
    // A lone byte and byte arrays are handled before the whole-width fallback; any other T must be
    // a 2, 4 or 8 byte integer or float. Example: std::array<std::uint32_t, 4> takes the
    // IsWordArray branch and reads 16 bytes as four words.
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      take(cursor_.read_u8(), out, name, line);
    } else if constexpr (IsByteArray<T>::value) {
      take(cursor_.read_group<std::tuple_size_v<T>>(), out, name, line);
    } else if constexpr (IsWordArray<T>::value) {
      take(cursor_.read_array<typename T::value_type, std::tuple_size_v<T>>(order_), out, name, line);
    } else {
      take(cursor_.read_whole<T>(order_), out, name, line);
    }
  }

  // Rigol 20-byte text: lossy UTF-8, then cut before the first NUL.
  void text20(std::string& out, const char* name, std::uint32_t line) {
    // out is written only when all 20 bytes were present. Example: bytes A, B, NUL, C and then
    // NULs give "AB", since everything from the first NUL is dropped.
    std::array<std::uint8_t, 20> raw{};
    field(raw, name, line);
    if (!error_) out = std::string(text::cut_at_nul(text::decode_utf8_lossy(raw)));
  }

  // Tektronix 8-byte text: lossy UTF-8, then only the trailing NULs dropped.
  void text8(std::string& out, const char* name, std::uint32_t line) {
    // Unlike text20, an inner NUL survives: bytes A, NUL, B followed by five NULs give the three
    // characters A, NUL, B.
    std::array<std::uint8_t, 8> raw{};
    field(raw, name, line);
    if (!error_) out = std::string(text::trim_trailing_nuls(text::decode_utf8_lossy(raw)));
  }

  // A fixed count of nested records, each by its own reader. The nested
  // failure keeps its frames; this field's frame goes after them.
  template <class R, std::size_t N>
  void records(std::array<R, N>& out, const char* name, std::uint32_t line) {
    // A failure in element k leaves element k and later ones at their defaults. The nested reader
    // has already pushed its own frame, so the frames read, for example, scale in
    // ChannelHeader1000Z, then channels in WfmHeader1000Z.
    for (R& element : out) {
      if (error_) return;
      take(R::read(cursor_, order_), element, name, line);
    }
  }

  // A gap that is never read nor tested against the length.
  void skip(std::uint64_t n) {
    // Only a 64-bit wraparound fails here; because a successful skip is never checked against the
    // length, a record ending in a gap can succeed without its trailing bytes.
    if (error_) return;
    RecordRead<std::monostate> moved = cursor_.skip(n);
    if (!moved) error_ = std::move(moved).error();
  }

  template <class T>
  RecordRead<T> finish(T&& record) {
    // On success the position stays after the record's last field or gap, which may lie past the
    // end.
    if (error_) {
      cursor_.position = start_;
      return std::move(*error_);
    }
    return std::move(record);
  }

 private:
  template <class V, class T>
  void take(RecordRead<V>&& read, T& out, const char* name, std::uint32_t line) {
    // On failure the error may already hold nested frames; this field's frame is appended last.
    if (read) {
      out = std::move(read).value();
      return;
    }
    error_ = std::move(read).error();
    error_->frames.push_back(FieldFrame::of(name, record_, line));
  }

  // Borrowed; the cursor must outlive this object.
  RecordCursor& cursor_;
  // Passed to FieldFrame::of for every frame; the readers here pass string literals.
  const char* record_;
  ByteOrder order_;
  std::uint64_t start_;
  // Holds only the first failure.
  std::optional<RecordReadError> error_;
};

// Each Rigol reader ignores its ByteOrder parameter and uses this, also for its nested channel
// records, so a caller's order matters only to the Tektronix reader.
constexpr ByteOrder kRigol = ByteOrder::Little;  // Rigol layouts are little-endian whatever is passed

}  // namespace

// Spans 52 bytes: 4 + 2 + 2 + 20 + 20 + 2 + 2. Example: with 30 bytes left, model_number fits at
// offset 8 but firmware_version at offset 28 finds only 2, so the result is unexpected_eof with
// one frame for firmware_version.
RecordRead<FileHeader> FileHeader::read(RecordCursor& cursor, ByteOrder) {
  FileHeader h;
  Fields f(cursor, "FileHeader", kRigol);
  f.field(h.magic, "magic", 8);
  f.field(h.magic2, "magic2", 9);
  f.field(h.structure_size, "structure_size", 10);
  f.text20(h.model_number, "model_number", 12);
  f.text20(h.firmware_version, "firmware_version", 14);
  f.field(h.block, "block", 15);
  f.field(h.file_version, "file_version", 16);
  return f.finish(std::move(h));
}

// Spans 200 bytes: 60 up to the end of sample_rate_ghz, counting gaps of 3 after flags and 1 after
// average_time, then four 28-byte channel records to 172, a 12-byte gap, and four words to 200.
RecordRead<WfmHeader1000Z> WfmHeader1000Z::read(RecordCursor& cursor, ByteOrder) {
  WfmHeader1000Z h;
  Fields f(cursor, "WfmHeader1000Z", kRigol);
  f.field(h.picoseconds_per_division, "picoseconds_per_division", 24);
  f.field(h.picoseconds_offset, "picoseconds_offset", 25);
  f.field(h.crc, "crc", 26);
  f.field(h.structure_size, "structure_size", 27);
  f.field(h.structure_version, "structure_version", 28);
  f.field(h.flags, "flags", 29);
  f.skip(3);
  f.field(h.ch1_file_offset, "ch1_file_offset", 31);
  f.field(h.ch2_file_offset, "ch2_file_offset", 32);
  f.field(h.ch3_file_offset, "ch3_file_offset", 33);
  f.field(h.ch4_file_offset, "ch4_file_offset", 34);
  f.field(h.la_offset, "la_offset", 35);
  f.field(h.acq_mode, "acq_mode", 36);
  f.field(h.average_time, "average_time", 37);
  f.skip(1);
  f.field(h.time_mode, "time_mode", 39);
  f.field(h.memory_depth, "memory_depth", 40);
  f.field(h.sample_rate_ghz, "sample_rate_ghz", 41);
  f.records(h.channels, "channels", 43);
  f.skip(12);
  f.field(h.setup_size, "setup_size", 45);
  f.field(h.setup_offset, "setup_offset", 46);
  f.field(h.horizontal_size, "horizontal_size", 47);
  f.field(h.horizontal_offset, "horizontal_offset", 48);
  return f.finish(std::move(h));
}

// Spans 28 bytes but reads only 18; the closing 10-byte gap is never tested, so a channel record
// at the very end of the data succeeds with the position past the end.
RecordRead<ChannelHeader1000Z> ChannelHeader1000Z::read(RecordCursor& cursor, ByteOrder) {
  ChannelHeader1000Z c;
  Fields f(cursor, "ChannelHeader1000Z", kRigol);
  f.field(c.enabled_val, "enabled_val", 55);
  f.field(c.coupling, "coupling", 56);
  f.field(c.bandwidth_limit, "bandwidth_limit", 57);
  f.field(c.probe_type, "probe_type", 58);
  f.field(c.probe_ratio, "probe_ratio", 59);
  f.skip(3);
  f.field(c.scale, "scale", 61);
  f.field(c.shift, "shift", 62);
  f.field(c.inverted_val, "inverted_val", 63);
  f.field(c.unit, "unit", 64);
  f.skip(10);
  return f.finish(std::move(c));
}

// Spans 83 bytes: 34 header bytes with gaps of 10, 3, 4 and 1, two 24-byte channel records, then
// time_offset at offset 82.
RecordRead<WfmHeader1000E> WfmHeader1000E::read(RecordCursor& cursor, ByteOrder) {
  WfmHeader1000E h;
  Fields f(cursor, "WfmHeader1000E", kRigol);
  f.field(h.magic, "magic", 86);
  f.field(h.unknown_1, "unknown_1", 87);
  f.skip(10);
  f.field(h.adc_mode, "adc_mode", 89);
  f.skip(3);
  f.field(h.roll_stop, "roll_stop", 91);
  f.skip(4);
  f.field(h.ch1_memory_depth, "ch1_memory_depth", 93);
  f.field(h.active_channel, "active_channel", 94);
  f.skip(1);
  f.records(h.channels, "channels", 96);
  f.field(h.time_offset, "time_offset", 97);
  return f.finish(std::move(h));
}

RecordRead<ChannelHeader1000E> ChannelHeader1000E::read(RecordCursor& cursor, ByteOrder) {
  ChannelHeader1000E c;
  Fields f(cursor, "ChannelHeader1000E", kRigol);
  f.field(c.unknown_0, "unknown_0", 112);
  f.field(c.scale_display, "scale_display", 113);
  f.field(c.shift_display, "shift_display", 114);
  f.field(c.unknown_1, "unknown_1", 115);
  f.field(c.unknown_2, "unknown_2", 116);
  f.field(c.probe_value, "probe_value", 117);
  f.field(c.invert_disp_val, "invert_disp_val", 118);
  f.field(c.enabled_val, "enabled_val", 119);
  f.field(c.inverted_m_val, "inverted_m_val", 120);
  f.field(c.unknown_3, "unknown_3", 121);
  f.field(c.scale_measured, "scale_measured", 122);
  f.field(c.shift_measured, "shift_measured", 123);
  return f.finish(std::move(c));
}

// Spans 44 bytes: 4 + 20 + 20.
RecordRead<FileHeader2000> FileHeader2000::read(RecordCursor& cursor, ByteOrder) {
  FileHeader2000 h;
  Fields f(cursor, "FileHeader2000", kRigol);
  f.field(h.magic, "magic", 131);
  f.text20(h.model_number, "model_number", 133);
  f.text20(h.firmware_version, "firmware_version", 135);
  return f.finish(std::move(h));
}

// Spans 200 bytes with no gaps: 64 bytes up to time_offset_ps, four 28-byte channel records to
// 176, then six words.
RecordRead<WfmHeader2000> WfmHeader2000::read(RecordCursor& cursor, ByteOrder) {
  WfmHeader2000 h;
  Fields f(cursor, "WfmHeader2000", kRigol);
  f.field(h.crc, "crc", 142);
  f.field(h.structure_size, "structure_size", 143);
  f.field(h.structure_version, "structure_version", 144);
  f.field(h.enabled_mask, "enabled_mask", 145);
  f.field(h.extra_1a, "extra_1a", 146);
  f.field(h.channel_offsets, "channel_offsets", 147);
  f.field(h.acquisition_mode, "acquisition_mode", 148);
  f.field(h.average_time, "average_time", 149);
  f.field(h.sample_mode, "sample_mode", 150);
  f.field(h.extra_1b, "extra_1b", 151);
  f.field(h.mem_depth, "mem_depth", 152);
  f.field(h.sample_rate_hz, "sample_rate_hz", 153);
  f.field(h.extra_1c, "extra_1c", 154);
  f.field(h.time_mode, "time_mode", 155);
  f.field(h.time_scale_ps, "time_scale_ps", 156);
  f.field(h.time_offset_ps, "time_offset_ps", 157);
  f.records(h.channels, "channels", 158);
  f.field(h.len_setup, "len_setup", 159);
  f.field(h.setup_offset, "setup_offset", 160);
  f.field(h.wfm_offset, "wfm_offset", 161);
  f.field(h.storage_depth, "storage_depth", 162);
  f.field(h.z_pt_offset, "z_pt_offset", 163);
  f.field(h.wfm_len, "wfm_len", 164);
  return f.finish(std::move(h));
}

RecordRead<ChannelHeader2000> ChannelHeader2000::read(RecordCursor& cursor, ByteOrder) {
  ChannelHeader2000 c;
  Fields f(cursor, "ChannelHeader2000", kRigol);
  f.field(c.enabled_temp, "enabled_temp", 182);
  f.field(c.coupling_raw, "coupling_raw", 183);
  f.field(c.bandwidth_limit, "bandwidth_limit", 184);
  f.field(c.probe_type, "probe_type", 185);
  f.field(c.probe_ratio_raw, "probe_ratio_raw", 186);
  f.field(c.probe_diff, "probe_diff", 187);
  f.field(c.probe_signal, "probe_signal", 188);
  f.field(c.probe_impedance_raw, "probe_impedance_raw", 189);
  f.field(c.volt_per_division, "volt_per_division", 190);
  f.field(c.volt_offset, "volt_offset", 191);
  f.field(c.inverted_temp, "inverted_temp", 192);
  f.field(c.unit_temp, "unit_temp", 193);
  f.field(c.filter_enabled, "filter_enabled", 194);
  f.field(c.filter_type, "filter_type", 195);
  f.field(c.filter_high, "filter_high", 196);
  f.field(c.filter_low, "filter_low", 197);
  return f.finish(std::move(c));
}

// Spans 228 bytes: 80 before the channels, four 28-byte records to 192, then unknown_33's six
// words and three more words.
RecordRead<WfmHeader4000> WfmHeader4000::read(RecordCursor& cursor, ByteOrder) {
  WfmHeader4000 h;
  Fields f(cursor, "WfmHeader4000", kRigol);
  f.field(h.unknown_1, "unknown_1", 218);
  f.field(h.enabled_mask, "enabled_mask", 219);
  f.field(h.unknown_2, "unknown_2", 220);
  f.field(h.channel_offsets, "channel_offsets", 221);
  f.field(h.unknown_3, "unknown_3", 222);
  f.field(h.unknown_4, "unknown_4", 223);
  f.field(h.unknown_5, "unknown_5", 224);
  f.field(h.mem_depth_1, "mem_depth_1", 225);
  f.field(h.sample_rate_hz, "sample_rate_hz", 226);
  f.field(h.unknown_8, "unknown_8", 227);
  f.field(h.time_per_div_ps, "time_per_div_ps", 228);
  f.field(h.unknown_9, "unknown_9", 229);
  f.records(h.channels, "channels", 230);
  f.field(h.unknown_33, "unknown_33", 231);
  f.field(h.mem_depth_2, "mem_depth_2", 232);
  f.field(h.unknown_37, "unknown_37", 233);
  f.field(h.mem_depth, "mem_depth", 234);
  return f.finish(std::move(h));
}

RecordRead<ChannelHeader4000> ChannelHeader4000::read(RecordCursor& cursor, ByteOrder) {
  ChannelHeader4000 c;
  Fields f(cursor, "ChannelHeader4000", kRigol);
  f.field(c.enabled_val, "enabled_val", 245);
  f.field(c.coupling, "coupling", 246);
  f.field(c.bandwidth_limit, "bandwidth_limit", 247);
  f.field(c.probe_type, "probe_type", 248);
  f.field(c.probe_ratio, "probe_ratio", 249);
  f.field(c.probe_diff, "probe_diff", 250);
  f.field(c.probe_signal, "probe_signal", 251);
  f.field(c.probe_impedance, "probe_impedance", 252);
  f.field(c.volt_per_division, "volt_per_division", 253);
  f.field(c.volt_offset, "volt_offset", 254);
  f.field(c.inverted_val, "inverted_val", 255);
  f.field(c.unit, "unit", 256);
  f.field(c.filter_enabled, "filter_enabled", 257);
  f.field(c.filter_type, "filter_type", 258);
  f.field(c.filter_high, "filter_high", 259);
  f.field(c.filter_low, "filter_low", 260);
  return f.finish(std::move(c));
}

// Uses the order it is given for every multi-byte field, byte_order included; 20 bytes in all.
RecordRead<TektronixStaticFileInfo> TektronixStaticFileInfo::read(RecordCursor& cursor, ByteOrder order) {
  TektronixStaticFileInfo s;
  Fields f(cursor, "TektronixStaticFileInfo", order);
  f.field(s.byte_order, "byte_order", 275);
  f.text8(s.version_number, "version_number", 277);
  f.field(s.num_digits_byte_count, "num_digits_byte_count", 278);
  f.field(s.num_bytes_to_eof, "num_bytes_to_eof", 279);
  f.field(s.num_bytes_per_point, "num_bytes_per_point", 280);
  f.field(s.byte_offset_to_curve_buffer, "byte_offset_to_curve_buffer", 281);
  return f.finish(std::move(s));
}

}  // namespace trazel
