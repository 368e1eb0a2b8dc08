// Every record's layout as a table of (file offset, width, frames, value):
// a full read over patterned bytes must find each field at its place and
// width, and every shorter file must fail at the first field it cuts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "builders/rigol.hpp"
#include "builders/tektronix.hpp"
#include "structs.hpp"

namespace trazel {
namespace {

// Puts a field's raw bytes into an integer for comparison. Floats copy their storage into an
// unsigned integer of the same width. Signed integers go through their unsigned type, so an int16
// of -2 becomes 0xFFFE and is not sign-extended.
template <class T>
std::uint64_t bits(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t> b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  } else {
    return static_cast<std::make_unsigned_t<T>>(v);
  }
}

struct Frame {
  std::string message;
  std::uint32_t line;
};

// One field (or one element of an array field) of record R.
template <class R>
struct Item {
  // Absolute offset in the file, already including the record's start.
  std::uint64_t offset;  // file offset
  std::uint64_t size;
  // The first entry is the innermost record's context, matching the order of
  // RecordReadError::frames.
  std::vector<Frame> frames;                      // innermost first
  // Empty for text fields, so expect_full_read checks only their place and width through the
  // truncation sweep.
  std::function<std::uint64_t(const R&)> value;   // empty for texts
};

template <class R>
struct Layout {
  const char* record;
  std::uint64_t start;
  // Data past the last item, such as a trailing gap, still lies before end.
  std::uint64_t end;  // the position after a full read
  std::vector<Item<R>> items;

  // Appends one item at start + rel with a single frame, in read order. The truncation sweep
  // relies on that order to find the first cut field.
  Layout& at(std::uint64_t rel, std::uint64_t size, const char* name, std::uint32_t line,
             std::function<std::uint64_t(const R&)> value = {}) {
    items.push_back({start + rel, size, {{std::string("While parsing field '") + name + "' in " + record, line}},
                     std::move(value)});
    return *this;
  }
  // An array field: one item per element, all with the field's frame.
  template <class Get>
  Layout& each(std::uint64_t rel, std::uint64_t count, std::uint64_t width, const char* name, std::uint32_t line,
               Get get) {
    for (std::uint64_t k = 0; k < count; ++k) {
      // Element k lies at rel + k × width and shares the field's frame and line. The getter
      // captures k by value.
      at(rel + k * width, width, name, line, [get, k](const R& r) { return get(r, k); });
    }
    return *this;
  }
  // Nested records: the channel layout repeated, its frames then this field's.
  template <class C, std::size_t N>
  Layout& nested(std::uint64_t rel, const Layout<C>& channel, std::array<C, N> R::*member, const char* name,
                 std::uint32_t line) {
    for (std::size_t k = 0; k < N; ++k) {
      for (const Item<C>& c : channel.items) {
        Item<R> item{start + rel + k * (channel.end - channel.start) + c.offset, c.size, c.frames, {}};
        item.frames.push_back({std::string("While parsing field '") + name + "' in " + record, line});
        // Composes the channel getter with element k of the member array, so the value is read out
        // of the outer record.
        if (c.value) item.value = [get = c.value, member, k](const R& r) { return get((r.*member)[k]); };
        items.push_back(std::move(item));
      }
    }
    return *this;
  }
};

// The file byte at offset p is p × 37 + 11 mod 256: offset 0 is 11 (0x0B) and offset 1 is 48
// (0x30). Because 37 is odd, any 256 consecutive offsets hold distinct bytes, so a misplaced field
// reads a different value.
std::uint8_t pattern(std::uint64_t p) { return static_cast<std::uint8_t>(p * 37 + 11); }

std::vector<std::uint8_t> patterned(std::uint64_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::uint64_t p = 0; p < n; ++p) out[p] = pattern(p);
  return out;
}

// The value a field of size bytes at offset should read as. Little order takes the last byte as
// the most significant, so offset 0, size 2 gives 0x300B, while big order gives 0x0B30.
std::uint64_t assembled(std::uint64_t offset, std::uint64_t size, ByteOrder order) {
  std::uint64_t v = 0;
  for (std::uint64_t i = 0; i < size; ++i) {
    const std::uint64_t p = order == ByteOrder::Little ? offset + size - 1 - i : offset + i;
    v = (v << 8) | pattern(p);
  }
  return v;
}

// Full read over patterned bytes: every field holds the bytes at its place.
template <class R>
void expect_full_read(const Layout<R>& layout, ByteOrder pass, ByteOrder layout_order) {
  // The data is patterned from offset 0 but read from start, so every field sees the bytes at its
  // absolute file offset.
  const std::vector<std::uint8_t> data = patterned(layout.end);
  RecordCursor cursor(data, layout.start);
  RecordRead<R> read = R::read(cursor, pass);
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(cursor.position, layout.end);
  for (const Item<R>& item : layout.items) {
    if (!item.value) continue;
    // layout_order is Little for records that ignore the requested order, whichever pass is given.
    EXPECT_EQ(item.value(*read), assembled(item.offset, item.size, layout_order))
        << layout.record << ": " << item.frames.front().message << " at " << item.offset;
  }
}

// Every file length from 0 to the record's end: the first item that does not
// fit fails the read with its frames; when none is cut the read succeeds.
template <class R>
void expect_truncation_sweep(const Layout<R>& layout, ByteOrder order) {
  const std::vector<std::uint8_t> full = patterned(layout.end);
  // Every length from 0 up to and including end, so both the last failing length and the first
  // succeeding one are covered.
  for (std::uint64_t length = 0; length <= layout.end; ++length) {
    SCOPED_TRACE(std::string(layout.record) + ", file length " + std::to_string(length));
    RecordCursor cursor{std::span(full).first(length), layout.start};
    RecordRead<R> read = R::read(cursor, order);
    const Item<R>* cut = nullptr;
    for (const Item<R>& item : layout.items) {
      // The first listed item whose last byte lies at or past length is the field the reader
      // should fail on. Bytes beyond every item never fail a read.
      if (item.offset + item.size > length) {
        cut = &item;
        break;
      }
    }
    if (!cut) {
      ASSERT_TRUE(read.ok()) << read.error().text();
      EXPECT_EQ(cursor.position, layout.end);
      continue;
    }
    ASSERT_FALSE(read.ok());
    // A failure anywhere, including inside a nested record, must leave the cursor at the outer
    // record's start.
    EXPECT_EQ(cursor.position, layout.start);
    const RecordReadError& error = read.error();
    EXPECT_EQ(error.cause.text(), "failed to fill whole buffer");
    // One frame for a plain field, and two for a field inside a nested channel.
    ASSERT_EQ(error.frames.size(), cut->frames.size());
    for (std::size_t k = 0; k < cut->frames.size(); ++k) {
      EXPECT_EQ(error.frames[k].message, cut->frames[k].message);
      EXPECT_EQ(error.frames[k].line, cut->frames[k].line);
      EXPECT_STREQ(error.frames[k].file, "src/structs");
    }
  }
}

template <class R>
void expect_layout(const Layout<R>& layout, bool honours_order) {
  // Both orders are tried for every layout. honours_order decides whether the expected values
  // follow the pass or are always little-endian.
  for (ByteOrder pass : {ByteOrder::Little, ByteOrder::Big}) {
    SCOPED_TRACE(pass == ByteOrder::Little ? "order Little" : "order Big");
    expect_full_read(layout, pass, honours_order ? pass : ByteOrder::Little);
    expect_truncation_sweep(layout, pass);
  }
}

// Generic lambdas, so one macro serves every record type. ELEMENT's extra k selects an array
// element.
#define FIELD(name) [](const auto& r) { return bits(r.name); }
#define ELEMENT(name) [](const auto& r, std::uint64_t k) { return bits(r.name[k]); }

// ---- DS1000Z -----------------------------------------------------------------------

Layout<ChannelHeader1000Z> channel_1000z() {
  // Fields reach only byte 18 of the 28-byte record. Bytes 5 to 7 and 18 to 27 are unread, which
  // is why short files past 18 still succeed.
  Layout<ChannelHeader1000Z> l{"ChannelHeader1000Z", 0, 28, {}};
  l.at(0, 1, "enabled_val", 55, FIELD(enabled_val))
      .at(1, 1, "coupling", 56, FIELD(coupling))
      .at(2, 1, "bandwidth_limit", 57, FIELD(bandwidth_limit))
      .at(3, 1, "probe_type", 58, FIELD(probe_type))
      .at(4, 1, "probe_ratio", 59, FIELD(probe_ratio))
      .at(8, 4, "scale", 61, FIELD(scale))
      .at(12, 4, "shift", 62, FIELD(shift))
      .at(16, 1, "inverted_val", 63, FIELD(inverted_val))
      .at(17, 1, "unit", 64, FIELD(unit));
  return l;
}

TEST(RecordLayouts, FileHeader) {
  // 52 bytes. The two 20-byte texts have no value, so only their placement and frames are checked.
  Layout<FileHeader> l{"FileHeader", 0, 52, {}};
  l.each(0, 4, 1, "magic", 8, ELEMENT(magic))
      .at(4, 2, "magic2", 9, FIELD(magic2))
      .at(6, 2, "structure_size", 10, FIELD(structure_size))
      .at(8, 20, "model_number", 12)
      .at(28, 20, "firmware_version", 14)
      .each(48, 2, 1, "block", 15, ELEMENT(block))
      .at(50, 2, "file_version", 16, FIELD(file_version));
  expect_layout(l, false);
}

TEST(RecordLayouts, ChannelHeader1000ZTrailingGapNeverFails) {
  // The record's last 10 bytes are a gap: 18 bytes suffice, and the
  // position still moves past the whole record.
  expect_layout(channel_1000z(), false);
}

TEST(RecordLayouts, WfmHeader1000Z) {
  // Starts at 64 and ends at 64 + 0xC8 = 264. Channels start at 0x3C with a 28-byte stride, and
  // setup_size follows at 0xB8.
  Layout<WfmHeader1000Z> l{"WfmHeader1000Z", 64, 264, {}};
  l.at(0x00, 8, "picoseconds_per_division", 24, FIELD(picoseconds_per_division))
      .at(0x08, 8, "picoseconds_offset", 25, FIELD(picoseconds_offset))
      .at(0x10, 4, "crc", 26, FIELD(crc))
      .each(0x14, 2, 1, "structure_size", 27, ELEMENT(structure_size))
      .at(0x16, 2, "structure_version", 28, FIELD(structure_version))
      .at(0x18, 1, "flags", 29, FIELD(flags))
      .at(0x1C, 4, "ch1_file_offset", 31, FIELD(ch1_file_offset))
      .at(0x20, 4, "ch2_file_offset", 32, FIELD(ch2_file_offset))
      .at(0x24, 4, "ch3_file_offset", 33, FIELD(ch3_file_offset))
      .at(0x28, 4, "ch4_file_offset", 34, FIELD(ch4_file_offset))
      .at(0x2C, 4, "la_offset", 35, FIELD(la_offset))
      .at(0x30, 1, "acq_mode", 36, FIELD(acq_mode))
      .at(0x31, 1, "average_time", 37, FIELD(average_time))
      .at(0x33, 1, "time_mode", 39, FIELD(time_mode))
      .at(0x34, 4, "memory_depth", 40, FIELD(memory_depth))
      .at(0x38, 4, "sample_rate_ghz", 41, FIELD(sample_rate_ghz))
      .nested(0x3C, channel_1000z(), &WfmHeader1000Z::channels, "channels", 43)
      .at(0xB8, 4, "setup_size", 45, FIELD(setup_size))
      .at(0xBC, 4, "setup_offset", 46, FIELD(setup_offset))
      .at(0xC0, 4, "horizontal_size", 47, FIELD(horizontal_size))
      .at(0xC4, 4, "horizontal_offset", 48, FIELD(horizontal_offset));
  expect_layout(l, false);
}

// ---- DS1000E -----------------------------------------------------------------------

TEST(RecordLayouts, WfmHeader1000E) {
  // A 24-byte channel record whose fields cover every byte from 0 to 23.
  Layout<ChannelHeader1000E> c{"ChannelHeader1000E", 0, 24, {}};
  c.at(0, 2, "unknown_0", 112, FIELD(unknown_0))
      .at(2, 4, "scale_display", 113, FIELD(scale_display))
      .at(6, 2, "shift_display", 114, FIELD(shift_display))
      .at(8, 1, "unknown_1", 115, FIELD(unknown_1))
      .at(9, 1, "unknown_2", 116, FIELD(unknown_2))
      .at(10, 4, "probe_value", 117, FIELD(probe_value))
      .at(14, 1, "invert_disp_val", 118, FIELD(invert_disp_val))
      .at(15, 1, "enabled_val", 119, FIELD(enabled_val))
      .at(16, 1, "inverted_m_val", 120, FIELD(inverted_m_val))
      .at(17, 1, "unknown_3", 121, FIELD(unknown_3))
      .at(18, 4, "scale_measured", 122, FIELD(scale_measured))
      .at(22, 2, "shift_measured", 123, FIELD(shift_measured));
  Layout<WfmHeader1000E> l{"WfmHeader1000E", 0, 83, {}};
  // The nested channels start at 34 with a 24-byte stride, and time_offset occupies the record's
  // final byte, 82.
  l.each(0, 4, 1, "magic", 86, ELEMENT(magic))
      .at(4, 2, "unknown_1", 87, FIELD(unknown_1))
      .at(16, 1, "adc_mode", 89, FIELD(adc_mode))
      .at(20, 4, "roll_stop", 91, FIELD(roll_stop))
      .at(28, 4, "ch1_memory_depth", 93, FIELD(ch1_memory_depth))
      .at(32, 1, "active_channel", 94, FIELD(active_channel))
      .nested(34, c, &WfmHeader1000E::channels, "channels", 96)
      .at(82, 1, "time_offset", 97, FIELD(time_offset));
  expect_layout(l, false);
}

// ---- DS2000 / DS4000 ---------------------------------------------------------------

TEST(RecordLayouts, FileHeader2000) {
  // The 4-byte magic is followed by two 20-byte texts, which make 44 bytes.
  Layout<FileHeader2000> l{"FileHeader2000", 0, 44, {}};
  l.each(0, 4, 1, "magic", 131, ELEMENT(magic))
      .at(4, 20, "model_number", 133)
      .at(24, 20, "firmware_version", 135);
  expect_layout(l, false);
}

// ChannelHeader2000 and ChannelHeader4000 share one layout under two sets of names.
template <class C>
Layout<C> channel_2000(const char* record, std::uint32_t first_line, const std::array<const char*, 16>& names) {
  Layout<C> l{record, 0, 28, {}};
  const std::uint64_t offsets[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 17, 18, 19, 20, 24};
  const std::uint64_t sizes[16] = {1, 1, 1, 1, 1, 1, 1, 1, 4, 4, 1, 1, 1, 1, 4, 4};
  for (std::size_t i = 0; i < 16; ++i) l.at(offsets[i], sizes[i], names[i], static_cast<std::uint32_t>(first_line + i));
  return l;
}

// The fold assigns getters to items 0, 1, 2... in argument order. The member pointers must follow
// the names' order and must not outnumber the items.
template <class C, class... Fields>
void attach_values(Layout<C>& l, Fields... fields) {
  std::size_t i = 0;
  ((l.items[i++].value = [fields](const C& c) { return bits(c.*fields); }), ...);
}

Layout<ChannelHeader2000> channel_2000_layout() {
  auto l = channel_2000<ChannelHeader2000>(
      "ChannelHeader2000", 182,
      {"enabled_temp", "coupling_raw", "bandwidth_limit", "probe_type", "probe_ratio_raw", "probe_diff",
       "probe_signal", "probe_impedance_raw", "volt_per_division", "volt_offset", "inverted_temp", "unit_temp",
       "filter_enabled", "filter_type", "filter_high", "filter_low"});
  using C = ChannelHeader2000;
  attach_values(l, &C::enabled_temp, &C::coupling_raw, &C::bandwidth_limit, &C::probe_type, &C::probe_ratio_raw,
                &C::probe_diff, &C::probe_signal, &C::probe_impedance_raw, &C::volt_per_division, &C::volt_offset,
                &C::inverted_temp, &C::unit_temp, &C::filter_enabled, &C::filter_type, &C::filter_high,
                &C::filter_low);
  return l;
}

Layout<ChannelHeader4000> channel_4000_layout() {
  auto l = channel_2000<ChannelHeader4000>(
      "ChannelHeader4000", 245,
      {"enabled_val", "coupling", "bandwidth_limit", "probe_type", "probe_ratio", "probe_diff", "probe_signal",
       "probe_impedance", "volt_per_division", "volt_offset", "inverted_val", "unit", "filter_enabled",
       "filter_type", "filter_high", "filter_low"});
  using C = ChannelHeader4000;
  attach_values(l, &C::enabled_val, &C::coupling, &C::bandwidth_limit, &C::probe_type, &C::probe_ratio,
                &C::probe_diff, &C::probe_signal, &C::probe_impedance, &C::volt_per_division, &C::volt_offset,
                &C::inverted_val, &C::unit, &C::filter_enabled, &C::filter_type, &C::filter_high, &C::filter_low);
  return l;
}

TEST(RecordLayouts, WfmHeader2000) {
  // Starts at 56 and ends at 56 + 0xC8 = 256. Four 28-byte channels from 0x40 would end at 0x40 +
  // 112 = 0xB0, which is where len_setup begins.
  Layout<WfmHeader2000> l{"WfmHeader2000", 56, 256, {}};
  l.at(0x00, 4, "crc", 142, FIELD(crc))
      .at(0x04, 2, "structure_size", 143, FIELD(structure_size))
      .at(0x06, 2, "structure_version", 144, FIELD(structure_version))
      .at(0x08, 2, "enabled_mask", 145, FIELD(enabled_mask))
      .each(0x0A, 2, 1, "extra_1a", 146, ELEMENT(extra_1a))
      .each(0x0C, 4, 4, "channel_offsets", 147, ELEMENT(channel_offsets))
      .at(0x1C, 2, "acquisition_mode", 148, FIELD(acquisition_mode))
      .at(0x1E, 2, "average_time", 149, FIELD(average_time))
      .at(0x20, 2, "sample_mode", 150, FIELD(sample_mode))
      .each(0x22, 2, 1, "extra_1b", 151, ELEMENT(extra_1b))
      .at(0x24, 4, "mem_depth", 152, FIELD(mem_depth))
      .at(0x28, 4, "sample_rate_hz", 153, FIELD(sample_rate_hz))
      .each(0x2C, 2, 1, "extra_1c", 154, ELEMENT(extra_1c))
      .at(0x2E, 2, "time_mode", 155, FIELD(time_mode))
      .at(0x30, 8, "time_scale_ps", 156, FIELD(time_scale_ps))
      .at(0x38, 8, "time_offset_ps", 157, FIELD(time_offset_ps))
      .nested(0x40, channel_2000_layout(), &WfmHeader2000::channels, "channels", 158)
      .at(0xB0, 4, "len_setup", 159, FIELD(len_setup))
      .at(0xB4, 4, "setup_offset", 160, FIELD(setup_offset))
      .at(0xB8, 4, "wfm_offset", 161, FIELD(wfm_offset))
      .at(0xBC, 4, "storage_depth", 162, FIELD(storage_depth))
      .at(0xC0, 4, "z_pt_offset", 163, FIELD(z_pt_offset))
      .at(0xC4, 4, "wfm_len", 164, FIELD(wfm_len));
  expect_layout(l, false);
}

TEST(RecordLayouts, WfmHeader4000) {
  // Starts at 44 and ends at 44 + 0xE4 = 272. Channels from 0x50 with a 28-byte stride reach 0xC0
  // after four records, where unknown_33 begins.
  Layout<WfmHeader4000> l{"WfmHeader4000", 44, 272, {}};
  l.each(0x00, 5, 4, "unknown_1", 218, ELEMENT(unknown_1))
      .at(0x14, 1, "enabled_mask", 219, FIELD(enabled_mask))
      .each(0x15, 3, 1, "unknown_2", 220, ELEMENT(unknown_2))
      .each(0x18, 4, 4, "channel_offsets", 221, ELEMENT(channel_offsets))
      .at(0x28, 4, "unknown_3", 222, FIELD(unknown_3))
      .at(0x2C, 4, "unknown_4", 223, FIELD(unknown_4))
      .at(0x30, 4, "unknown_5", 224, FIELD(unknown_5))
      .at(0x34, 4, "mem_depth_1", 225, FIELD(mem_depth_1))
      .at(0x38, 4, "sample_rate_hz", 226, FIELD(sample_rate_hz))
      .at(0x3C, 4, "unknown_8", 227, FIELD(unknown_8))
      .at(0x40, 8, "time_per_div_ps", 228, FIELD(time_per_div_ps))
      .each(0x48, 2, 4, "unknown_9", 229, ELEMENT(unknown_9))
      .nested(0x50, channel_4000_layout(), &WfmHeader4000::channels, "channels", 230)
      .each(0xC0, 6, 4, "unknown_33", 231, ELEMENT(unknown_33))
      .at(0xD8, 4, "mem_depth_2", 232, FIELD(mem_depth_2))
      .at(0xDC, 4, "unknown_37", 233, FIELD(unknown_37))
      .at(0xE0, 4, "mem_depth", 234, FIELD(mem_depth));
  expect_layout(l, false);
}

// ---- Tektronix -----------------------------------------------------------------------

TEST(RecordLayouts, TektronixStaticFileInfoHonoursTheByteOrder) {
  // The only layout checked with honours_order set, so each value must assemble in the order
  // passed to read().
  Layout<TektronixStaticFileInfo> l{"TektronixStaticFileInfo", 0, 20, {}};
  l.at(0, 2, "byte_order", 275, FIELD(byte_order))
      .at(2, 8, "version_number", 277)
      .at(10, 1, "num_digits_byte_count", 278, FIELD(num_digits_byte_count))
      .at(11, 4, "num_bytes_to_eof", 279, FIELD(num_bytes_to_eof))
      .at(15, 1, "num_bytes_per_point", 280, FIELD(num_bytes_per_point))
      .at(16, 4, "byte_offset_to_curve_buffer", 281, FIELD(byte_offset_to_curve_buffer));
  expect_layout(l, true);
}

TEST(TektronixStaticFileInfo, CurveOffsetInEitherOrder) {
  struct Case {
    std::uint8_t mark;
    ByteOrder order;
    std::array<std::uint8_t, 4> stored;
    std::uint32_t value;
  };
  // 800 is 0x320, stored as 00 00 03 20 big-endian or 20 03 00 00 little-endian. All-ones reads
  // 0xFFFFFFFF, which is -1 as int32.
  for (const Case& c : {Case{0xF0, ByteOrder::Big, {0x00, 0x00, 0x03, 0x20}, 800},
                        Case{0x0F, ByteOrder::Little, {0x20, 0x03, 0x00, 0x00}, 800},
                        Case{0x0F, ByteOrder::Little, {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu}}) {
    test::Bytes b(20);
    b.u8(0, c.mark).u8(1, c.mark).raw(16, c.stored.data(), 4);
    RecordCursor cursor(b.data());
    auto info = TektronixStaticFileInfo::read(cursor, c.order);
    ASSERT_TRUE(info.ok());
    // Both mark bytes are equal, so the 16-bit field is mark × 0x0101 in either order: 0x0F0F or
    // 0xF0F0.
    EXPECT_EQ(info->byte_order, c.mark * 0x0101u);
    EXPECT_EQ(info->byte_offset_to_curve_buffer, c.value);
    EXPECT_EQ(static_cast<std::int32_t>(info->byte_offset_to_curve_buffer), c.value == 800 ? 800 : -1);
  }
}

// ---- the builders write what the readers read ----------------------------------------

TEST(Builders, Ds1000zHeaderFields) {
  test::rigol::Ds1000z o;
  o.model = "MSO1104Z";
  o.flags = 0x05;
  o.channels[2].scale = 0.5f;
  o.channels[2].inverted_val = 1;
  o.channels[1].enabled_val = 0;
  o.picoseconds_offset = -1000;
  o.horizontal_size = 300;
  o.horizontal_offset = 20;
  o.area = {1, 2, 3, 4};
  test::Bytes file = test::rigol::ds1000z(o);
  // horizontal_size + horizontal_offset = 320 places the 4-byte area at 320 to 323, so 324 bytes
  // in all, starting with area[0] = 1.
  ASSERT_EQ(file.size(), 324u);
  EXPECT_EQ(file.data()[320], 1);
  RecordCursor cursor(file.data());
  auto fh = FileHeader::read(cursor, ByteOrder::Little);
  ASSERT_TRUE(fh.ok());
  EXPECT_EQ(fh->model_number, "MSO1104Z");
  EXPECT_EQ(fh->firmware_version, "00.04.04.SP4");
  // The waveform header starts at 64, after the file header.
  cursor.position = 64;
  auto h = WfmHeader1000Z::read(cursor, ByteOrder::Little);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->flags, 0x05);
  EXPECT_EQ(h->memory_depth, 4u);
  EXPECT_EQ(h->picoseconds_offset, -1000);
  EXPECT_EQ(h->channels[2].scale, 0.5f);
  EXPECT_EQ(h->channels[2].inverted_val, 1);
  EXPECT_EQ(h->channels[1].enabled_val, 0);
  // Channel 0 was not set, so the builder's default reads as enabled.
  EXPECT_EQ(h->channels[0].enabled_val, 1);
  EXPECT_EQ(h->horizontal_size + h->horizontal_offset, 320u);
}

TEST(Builders, Ds1000eBlocksFollowEachOther) {
  test::rigol::Ds1000e o;
  o.channels[1].scale_measured = -5;
  o.channels[1].shift_measured = -7;
  o.roll_stop = 3;
  o.blocks[0] = test::rigol::Samples(10, 0x11);
  o.blocks[1] = test::rigol::Samples(10, 0x22);
  // The two 10-byte blocks lie back to back at 276 and 286 and end the 296-byte file.
  test::Bytes file = test::rigol::ds1000e(o);
  ASSERT_EQ(file.size(), 296u);
  EXPECT_EQ(file.data()[276], 0x11);
  EXPECT_EQ(file.data()[286], 0x22);
  RecordCursor cursor(file.data());
  auto h = WfmHeader1000E::read(cursor, ByteOrder::Little);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->magic, (std::array<std::uint8_t, 4>{0xA5, 0xA5, 0, 0}));
  EXPECT_EQ(h->roll_stop, 3u);
  EXPECT_EQ(h->ch1_memory_depth, 10u);
  EXPECT_EQ(h->channels[1].scale_measured, -5);
  EXPECT_EQ(h->channels[1].shift_measured, -7);
  EXPECT_EQ(h->channels[0].probe_value, 1.0f);
}

TEST(Builders, Ds2000AndDs4000BlocksLieWhereTheOffsetsSay) {
  test::rigol::Ds2000 o2;
  o2.z_pt_offset = 1000;  // offsets below it wrap around 2^32
  o2.blocks[0] = test::rigol::Samples(4, 0x31);
  o2.blocks[1] = test::rigol::Samples(6, 0x32);
  o2.channels[1].volt_offset = 0.25f;
  test::Bytes f2 = test::rigol::ds2000(o2);
  RecordCursor c2(f2.data());
  auto fh = FileHeader2000::read(c2, ByteOrder::Little);
  ASSERT_TRUE(fh.ok());
  EXPECT_EQ(fh->model_number, "DS2202A");
  c2.position = 56;
  auto h2 = WfmHeader2000::read(c2, ByteOrder::Little);
  ASSERT_TRUE(h2.ok());
  EXPECT_EQ(h2->wfm_len, 6u);
  EXPECT_EQ(h2->z_pt_offset, 1000u);
  EXPECT_EQ(h2->channels[1].volt_offset, 0.25f);
  for (std::size_t ch = 0; ch < 2; ++ch) {
    // uint32 addition wraps, so offset + z_pt_offset gives the block's position even when the
    // stored offset lies below z_pt_offset. Block ch starts with byte 0x31 + ch.
    const std::uint32_t at = h2->channel_offsets[ch] + h2->z_pt_offset;
    EXPECT_EQ(f2.data().at(at), 0x31 + ch);
  }

  test::rigol::Ds4000 o4;
  // Mask 0x0A sets bits 1 and 3, matching the two blocks filled.
  o4.enabled_mask = 0x0A;
  o4.blocks[1] = test::rigol::Samples(5, 0x42);
  o4.blocks[3] = test::rigol::Samples(5, 0x44);
  test::Bytes f4 = test::rigol::ds4000(o4);
  RecordCursor c4(f4.data(), 44);
  auto h4 = WfmHeader4000::read(c4, ByteOrder::Little);
  ASSERT_TRUE(h4.ok());
  EXPECT_EQ(h4->enabled_mask, 0x0A);
  EXPECT_EQ(h4->mem_depth, 5u);
  EXPECT_EQ(f4.data().at(h4->channel_offsets[1]), 0x42);
  EXPECT_EQ(f4.data().at(h4->channel_offsets[3]), 0x44);
  EXPECT_EQ(f4.size(), 282u);
}

TEST(Builders, TektronixVersionsAndOrders) {
  struct Case {
    int version;
    bool big;
    std::size_t e, f;
  };
  // e is where the vertical scale and offset doubles sit, and f is where the two u32 values sit,
  // for each version and order.
  for (const Case& c : {Case{1, false, 166, 804}, Case{2, true, 168, 806}, Case{3, false, 168, 822},
                        Case{3, true, 168, 822}}) {
    test::tektronix::Wfm o;
    o.version = c.version;
    o.big_endian = c.big;
    o.vertical_scale = 0.125;
    o.vertical_offset = -2.0;
    o.data_start_offset = 4;
    o.samples = {1, -2, 300};
    test::Bytes file = test::tektronix::wfm(o);
    const ByteOrder order = c.big ? ByteOrder::Big : ByteOrder::Little;
    RecordCursor cursor(file.data());
    auto info = TektronixStaticFileInfo::read(cursor, order);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->version_number, "WFM#00" + std::to_string(c.version));
    EXPECT_EQ(info->byte_order, c.big ? 0xF0F0 : 0x0F0F);
    EXPECT_EQ(info->num_bytes_per_point, 2);
    cursor.position = c.e;
    EXPECT_EQ(*cursor.read_f64(order), 0.125);
    EXPECT_EQ(*cursor.read_f64(order), -2.0);
    cursor.position = c.f;
    EXPECT_EQ(*cursor.read_u32(order), 4u);
    // 10 is data_start_offset 4 plus three 2-byte samples.
    EXPECT_EQ(*cursor.read_u32(order), 10u);
    // The samples begin data_start_offset bytes into the curve buffer. The three i16 reads end
    // exactly at the file's end.
    cursor.position = info->byte_offset_to_curve_buffer + 4;
    EXPECT_EQ(*cursor.read_i16(order), 1);
    EXPECT_EQ(*cursor.read_i16(order), -2);
    EXPECT_EQ(*cursor.read_i16(order), 300);
    EXPECT_EQ(cursor.remaining(), 0u);
  }
}

}  // namespace
}  // namespace trazel
