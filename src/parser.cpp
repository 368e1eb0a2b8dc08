// The channel readers, one per capture format: each checks the channel, finds
// and bounds-checks its samples in the map, derives its float32 scale and
// offset, and hands the window to the decoder. Also the all-channels read.
#include "parser.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "pool.hpp"
#include "sample.hpp"
#include "text.hpp"

namespace trazel {
namespace {

using Window = Parser::Window;
using Bytes = std::span<const std::uint8_t>;

using text::dec;

// "(w, true)" as the width/order messages show the pair.
std::string width_order(std::uint64_t w, bool flag) {
  // Builds the text of the pair: for w = 3 and flag true it returns "(3, true)", with the number
  // rendered by dec.
  std::string pair = "(";
  pair += dec(w);
  pair += flag ? ", true)" : ", false)";
  return pair;
}

// Bytes [from, end of file). The caller has checked from <= size.
Bytes tail(const WfmFile& file, std::uint64_t from) { return file.mapping.bytes().subspan(from); }

// Bytes [from, from + count). The caller has checked the range lies inside.
Bytes area(const WfmFile& file, std::uint64_t from, std::uint64_t count) {
  // Unlike tail, the span is cut to exactly count bytes, so the decoder cannot read past the
  // checked payload even when the file goes on.
  return file.mapping.bytes().subspan(from, count);
}

// The Rohde & Schwarz read for one listed entry: its own column, scale and
// offset. The public reader finds the entry by channel number first.
Result<ChannelData> read_rs_entry(const WfmFile& file, const RsHeader& h, const RsChannel& c, Window start,
                                  Window length) {
  const std::uint64_t size_of_file = file.mapping.size();
  // The payload starts 8 bytes past the leading settling rows and spans record_length rows of
  // row_bytes each. Every product and sum is overflow-checked before the end > size test, because
  // a wrapped end could pass that test. Example: 10 settling rows of 16 bytes and 1000 rows give
  // first_byte 168, size 16000 and end 16168, which must not exceed the file size.
  std::uint64_t skipped = 0;
  if (__builtin_mul_overflow(h.leading_settling_samples, h.row_bytes, &skipped))
    return Error::message("R&S: leading-settling offset overflow");
  std::uint64_t first_byte = 0;
  if (__builtin_add_overflow(skipped, std::uint64_t{8}, &first_byte))
    return Error::message("R&S: data_start overflow");
  std::uint64_t size = 0;
  if (__builtin_mul_overflow(h.record_length, h.row_bytes, &size)) return Error::message("R&S: payload size overflow");
  std::uint64_t end = 0;
  if (__builtin_add_overflow(first_byte, size, &end)) return Error::message("R&S: data end overflow");
  if (end > size_of_file)
    return Error::message("R&S: payload window (offset " + dec(first_byte) + " + " + dec(size) +
                          " bytes) overruns mmap (" + dec(size_of_file) + " bytes)");
  // Checked ahead of the switch, so a zero width is reported even for a format code that the
  // switch would reject.
  if (h.bytes_per_sample == 0) return Error::message("R&S: zero bytes_per_sample (format unsupported)");

  SampleEncoding encoding = SampleEncoding::F32Le;
  float scale = 1.0f;
  float offset = 0.0f;
  // Codes 0 and 1 are signed integers of 8 or 16 bits. Their scale is step_factor * scale /
  // levels, and their offset is offset - scale * position. Example: step_factor 10, scale 0.5 and
  // levels 25600 give 5 / 25600. Codes 4 and 6 keep float32 with scale 1 and offset 0, and every
  // other code is an error.
  switch (h.format_code) {
    case 0:
    case 1: {
      encoding = h.format_code == 0 ? SampleEncoding::I8 : SampleEncoding::I16Le;
      const float stepped = c.step_factor * c.scale;
      scale = stepped / c.levels;
      const float shifted = c.scale * c.position;  // the stored scale, not the derived one
      offset = c.offset - shifted;
      break;
    }
    case 4:
    case 6:
      break;
    default:
      return Error::message("R&S: unsupported format code " + dec(h.format_code));
  }

  // Each row holds one sample of every column. This channel's sample sits column *
  // bytes_per_sample + row_prefix bytes into the row, counting from row w.first. Example: column 2
  // with 2-byte samples and a 4-byte prefix reads byte 8 of each row.
  const SampleWindow w = sample_window(h.record_length, start, length);
  const ScaledPosition position{w.first, h.row_bytes, c.column * h.bytes_per_sample + h.row_prefix,
                                h.bytes_per_sample};
  return sample::decode_with(area(file, first_byte, size), w.count, encoding, position, scale, offset);
}

// The interwoven DS2000 layout: even samples in bank A, odd ones in bank B,
// each bank `bank_len` bytes. Always on the pool, whatever the window.
ChannelData read_two_banks(Bytes bank_a, Bytes bank_b, std::uint64_t bank_len, SampleWindow w, float scale,
                           float offset) {
  // The leaves index the banks through raw pointers, and their one bound check (last / 2 <
  // bank_len) is enough only because both spans hold at least bank_len bytes.
  if (bank_a.size() < bank_len || bank_b.size() < bank_len) throw InternalFault("DS2000 bank shorter than its length");
  // Left uninitialized because every index of [0, count) is written by the leaf whose range holds
  // it. If a leaf throws, parallel_for rethrows, so out is returned only when it is fully written.
  ChannelData out = ChannelData::uninitialized(w.count);
  float* const dst = out.data();
  const std::uint8_t* const a = bank_a.data();
  const std::uint8_t* const b = bank_b.data();
  // Converts one raw byte to byte * scale + offset.
  const auto volts = [scale, offset](std::uint8_t byte) {
    const float scaled = static_cast<float>(byte) * scale;
    return scaled + offset;
  };
  // Output index i is capture sample s = w.first + i. Sample s lives in bank A when s is even and
  // in bank B when odd, at byte s / 2 of that bank.
  pool::parallel_for(w.count, [&](std::uint64_t begin, std::uint64_t end) {
    if (begin >= end) return;
    // Sample positions grow with the index: the last one bounds the leaf.
    const std::uint64_t last = w.first + (end - 1);
    // Reports the leaf's first sample, or 2 * bank_len if that is larger, which is the first
    // sample past the banks.
    if (last / 2 >= bank_len)
      throw InternalFault("DS2000 interwoven read outside a bank at sample " +
                          dec(std::max(w.first + begin, 2 * bank_len)));
    std::uint64_t i = begin;
    std::uint64_t s = w.first + i;
    // An odd first sample comes from bank B. Taking it alone leaves s even, so the pair loop
    // always starts in bank A. Example: w.first 5, leaf [0, 6): s = 5 reads b[2]. Then 2 pairs
    // read a[3], b[3], a[4], b[4] for samples 6 to 9, and the trailing sample 10 reads a[5].
    if (s & 1) dst[i++] = volts(b[s++ / 2]);
    // Whole pairs from here: bank A then bank B, byte j of each.
    const std::uint64_t pairs = (end - i) / 2;
    const std::uint8_t* const pa = a + s / 2;
    const std::uint8_t* const pb = b + s / 2;
    float* const d = dst + i;
    for (std::uint64_t j = 0; j < pairs; ++j) {
      d[2 * j] = volts(pa[j]);
      d[2 * j + 1] = volts(pb[j]);
    }
    i += 2 * pairs;
    s += 2 * pairs;
    // An odd number of samples left after the pairs ends on an even sample, which lies in bank A.
    if (i < end) dst[i] = volts(a[s / 2]);
  });
  return out;
}

// Turns an Error into an empty slot and drops its message, so get_all_channels never fails because
// of one channel.
std::optional<ChannelData> present(Result<ChannelData> r) {
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

// Slot reads of the formats with several slots, run as one map over the slots.
template <class Read>
std::vector<std::optional<ChannelData>> map_slots(std::uint64_t count, Read read) {
  // Calls read(i) for every slot index in [0, count) on the pool and wraps each result through
  // present.
  return pool::parallel_map(count, [&](std::uint64_t i) { return present(read(i)); });
}

}  // namespace

namespace Parser {

Result<ChannelData> get_channel_data_1000z(const WfmFile& file, const WfmHeader1000Z& h, std::uint64_t ch0,
                                           Window start, Window length) {
  // ch0 is the zero-based channel, so only channels 1 to 4 are accepted.
  if (ch0 > 3) return channel_out_of_range();
  const auto& c = h.channels[ch0];
  // Both the channel's own enabled value and its bit in flags must be set; either one alone gives
  // channel_not_enabled.
  if (c.enabled_val == 0) return channel_not_enabled(ch0 + 1);
  // The interleave is laid out by `flags`: a channel without its bit has no
  // slot of its own, and reading it would return another channel's bytes.
  if (((h.flags >> ch0) & 1u) == 0) return channel_not_enabled(ch0 + 1);

  // stride is the number of interleaved bytes per time step, and n_samples is memory_depth /
  // stride. Example: memory_depth 12000 with stride 4 gives 3000 samples. A zero stride yields no
  // samples rather than a division by zero.
  const std::uint32_t stride = ds1000z_divisor(h.flags);
  const std::uint32_t n_samples = stride == 0 ? 0 : h.memory_depth / stride;
  std::uint64_t phase = 0;
  // phase is the byte of this channel within each group of stride bytes. With stride 4, CH1 is at
  // byte 3 and CH4 at byte 0. With stride 2, the lower of the two enabled channels takes byte 1.
  // Example: flags 0b0101 (CH1 and CH3) give CH1 phase 1 and CH3 phase 0. Any other stride leaves
  // phase 0.
  if (stride == 4) {
    phase = 3 - ch0;  // channels lie in reverse order within each group of four
  } else if (stride == 2) {
    const unsigned below = h.flags & ((1u << ch0) - 1u) & 0x0Fu;
    phase = below == 0 ? 1 : 0;
  }

  const std::uint64_t size_of_file = file.mapping.size();
  // The sum is truncated to 32 bits before it is used. The check covers memory_depth bytes from
  // off, which is the whole interleave every channel reads from.
  const std::uint64_t off = static_cast<std::uint32_t>(h.horizontal_size + h.horizontal_offset);
  if (off + h.memory_depth > size_of_file)
    return Error::message("DS1000Z sample payload (offset " + dec(off) + " + " + dec(h.memory_depth) +
                          " bytes) overruns file (" + dec(size_of_file) + " bytes)");

  // scale comes out as sc / 20 and offset as -127 * sc / 20 - (shift - a), where sc is negated for
  // an inverted channel. Example: sc 1, shift 0 and a = sc give scale 0.05 and offset -6.35 + 1 =
  // -5.35. For that one firmware string at stride 2, a becomes sc / 5 when shift is negative and 0
  // otherwise.
  float sc = c.scale;
  if (c.inverted_val != 0) sc = -sc;
  float a = sc;
  // This firmware stores the two-channel offset differently.
  if (file.firmware == "00.04.04.SP3" && stride == 2) a = c.shift < 0 ? sc / 5.0f : 0.0f;
  const float q = sc / -20.0f;
  const float scale = -q;
  const float centre = q * 127.0f;
  const float shifted = c.shift - a;
  const float offset = centre - shifted;

  const SampleWindow w = sample_window(n_samples, start, length);
  return sample::decode_with(tail(file, off), w.count, SampleEncoding::U8, StridedPosition{w.first, stride, phase},
                             scale, offset);
}

Result<ChannelData> get_channel_data_1000e(const WfmFile& file, const WfmHeader1000E& h, std::uint64_t ch0,
                                           Window start, Window length) {
  if (ch0 > 1) return Error::message("DS1000E only has 2 channels");
  const auto& c = h.channels[ch0];
  if (c.enabled_val == 0) return channel_not_enabled(ch0 + 1);

  // A nonzero roll_stop removes roll_stop + 2 samples from the count, and the count is floored at
  // 0. Example: depth 16384 with roll_stop 100 gives skip 102 and 16282 samples.
  const std::uint32_t skip = h.roll_stop == 0 ? 0u : static_cast<std::uint32_t>(h.roll_stop + 2u);
  const std::uint64_t n_samples = h.ch1_memory_depth >= skip ? h.ch1_memory_depth - skip : 0;
  std::uint64_t data_offset = 276;
  // Both channels start at byte 276 unless CH2 is read while CH1 is enabled. In that case CH2
  // follows CH1's skip + n_samples bytes.
  if (ch0 == 1 && h.channels[0].enabled_val != 0) data_offset = 276 + std::uint64_t{skip} + n_samples;

  const std::uint64_t size_of_file = file.mapping.size();
  if (data_offset + n_samples > size_of_file)
    return Error::message("DS1000E sample payload (offset " + dec(data_offset) + " + " + dec(n_samples) +
                          " bytes) overruns file (" + dec(size_of_file) + " bytes)");

  // v is scale_measured / 1e6 times probe_value, negated when inverted. Then k = v / 25, scale =
  // -k, and offset = 125k - shift_measured * k. Example: v 1 and shift 0 give scale -0.04 and
  // offset 5.
  const float measured = static_cast<float>(c.scale_measured);
  const float volts = measured / 1000000.0f;
  float v = volts * c.probe_value;
  if (c.inverted_m_val != 0) v = -v;
  const float k = v / 25.0f;
  const float scale = -k;
  const float centre = 125.0f * k;
  const float shifted = static_cast<float>(c.shift_measured) * k;
  const float offset = centre - shifted;

  const SampleWindow w = sample_window(n_samples, start, length);
  return sample::decode_with(tail(file, data_offset), w.count, SampleEncoding::U8, ContiguousPosition{w.first},
                             scale, offset);
}

Result<ChannelData> get_channel_data_2000(const WfmFile& file, const WfmHeader2000& h, std::uint64_t ch0,
                                          Window start, Window length) {
  if (ch0 > 3) return channel_out_of_range();
  const auto& c = h.channels[ch0];
  if (c.enabled_temp == 0) return channel_not_enabled(ch0 + 1);

  // scale is volt_per_division / 25, negated when inverted, and offset is -127 * scale -
  // volt_offset. Example: 1 V per division gives scale 0.04 and offset -5.08 - volt_offset.
  float v = c.volt_per_division;
  if (ds2000_inverted(c)) v = -v;
  const float scale = v / 25.0f;
  const float centre = -127.0f * scale;
  const float offset = centre - c.volt_offset;

  const std::uint64_t size_of_file = file.mapping.size();
  // When bit 0x100 of enabled_mask is clear, each channel has its own wfm_len-byte block at
  // channel_offsets[ch0] + z_pt_offset, with the sum truncated to 32 bits.
  if ((h.enabled_mask & 0x100u) == 0) {
    const std::uint64_t n_samples = h.wfm_len;
    const std::uint64_t data_offset = static_cast<std::uint32_t>(h.channel_offsets[ch0] + h.z_pt_offset);
    if (data_offset + n_samples > size_of_file) return Error::message("Invalid channel data offset");
    const SampleWindow w = sample_window(n_samples, start, length);
    return sample::decode_with(area(file, data_offset, n_samples), w.count, SampleEncoding::U8,
                               ContiguousPosition{w.first}, scale, offset);
  }

  // Interwoven: every channel reads the same two banks.
  const std::uint64_t half = h.wfm_len / 2;
  // In the interwoven layout, the banks always come from the offsets of channels 1 and 2, whatever
  // ch0 is, and hold wfm_len / 2 bytes each. An odd wfm_len loses its last sample: 1001 gives
  // banks of 500 and 1000 samples.
  const std::uint64_t bank_a = static_cast<std::uint32_t>(h.channel_offsets[0] + h.z_pt_offset);
  const std::uint64_t bank_b = static_cast<std::uint32_t>(h.channel_offsets[1] + h.z_pt_offset);
  if (bank_a + half > size_of_file || bank_b + half > size_of_file)
    return Error::message("Invalid channel data offset (interwoven)");
  const SampleWindow w = sample_window(2 * half, start, length);
  // Only scale and offset differ between channels here, since they come from the requested
  // channel's settings.
  return read_two_banks(area(file, bank_a, half), area(file, bank_b, half), half, w, scale, offset);
}

Result<ChannelData> get_channel_data_4000(const WfmFile& file, const WfmHeader4000& h, std::uint64_t ch0,
                                          Window start, Window length) {
  if (ch0 > 3) return channel_out_of_range();
  // Channel presence here is only the bit in enabled_mask.
  if (((h.enabled_mask >> ch0) & 1u) == 0) return channel_not_enabled(ch0 + 1);

  const std::uint64_t n_samples = h.mem_depth;
  const std::uint64_t data_offset = h.channel_offsets[ch0];
  const std::uint64_t size_of_file = file.mapping.size();
  if (data_offset + n_samples > size_of_file) return Error::message("Invalid channel data offset");

  // The third character of the model (counted in scalars) tells the ADC span.
  char32_t scalar = 0;
  int counted = 0;
  // next_scalar advances pos, and counted reaches 3 only when the model holds at least three
  // scalars. The divisor is 25 when the third scalar is '2'. Otherwise it is 32, which includes
  // models shorter than three scalars.
  for (std::size_t pos = 0; counted < 3 && pos < file.model.size(); ++counted)
    scalar = text::next_scalar(file.model, pos);
  const float divisor = counted == 3 && scalar == U'2' ? 25.0f : 32.0f;

  const auto& c = h.channels[ch0];
  float v = c.volt_per_division;
  if (c.inverted_val != 0) v = -v;
  const float scale = v / divisor;
  const float centre = -127.0f * scale;
  const float offset = centre - c.volt_offset;

  const SampleWindow w = sample_window(n_samples, start, length);
  return sample::decode_with(area(file, data_offset, n_samples), w.count, SampleEncoding::U8,
                             ContiguousPosition{w.first}, scale, offset);
}

Result<ChannelData> get_channel_data_tektronix(const WfmFile& file, const TektronixWfm& h, std::uint64_t ch0,
                                               Window start, Window length) {
  if (ch0 != 0) return Error::message("Tektronix WFM typically contains only 1 channel");

  // The curve offset is reinterpreted as a signed 32-bit value and widened. So a value with its
  // top bit set turns negative, and the first >= 0 test rejects it. The window [first, end) must
  // be non-empty and inside the file.
  const std::int64_t curve = static_cast<std::int32_t>(h.static_info.byte_offset_to_curve_buffer);
  const std::int64_t first = curve + std::int64_t{h.data_start_offset};
  const std::int64_t end = curve + std::int64_t{h.postcharge_start_offset};
  const auto size_of_file = static_cast<std::int64_t>(file.mapping.size());
  if (!(first >= 0 && first < end && end <= size_of_file)) return Error::message("Invalid curve buffer offsets");

  const std::uint64_t w_bytes = h.static_info.num_bytes_per_point;
  // The byte order value 0x0F0F means little-endian; any other value is read as big-endian. Widths
  // 1, 2 and 4 are accepted.
  const bool little = h.static_info.byte_order == 0x0F0F;
  SampleEncoding encoding{};
  switch (w_bytes) {
    case 1: encoding = SampleEncoding::I8; break;
    case 2: encoding = little ? SampleEncoding::I16Le : SampleEncoding::I16Be; break;
    case 4: encoding = little ? SampleEncoding::I32Le : SampleEncoding::I32Be; break;
    default:
      return Error::message("Unsupported Tektronix byte width/order: " + width_order(w_bytes, little));
  }

  const auto bytes = static_cast<std::uint64_t>(end - first);
  // A trailing partial sample is dropped: 1001 bytes of 2-byte points give 500 samples.
  const std::uint64_t n_samples = bytes / w_bytes;
  const SampleWindow w = sample_window(n_samples, start, length);
  const auto scale = static_cast<float>(h.vertical_scale);
  const auto offset = static_cast<float>(h.vertical_offset);
  return sample::decode_with(area(file, static_cast<std::uint64_t>(first), bytes), w.count, encoding,
                             ContiguousPosition{w.first}, scale, offset);
}

Result<ChannelData> get_channel_data_isf(const WfmFile& file, const IsfHeader& h, std::uint64_t ch0, Window start,
                                         Window length) {
  if (ch0 != 0) return Error::message("ISF files typically contain only 1 channel");
  const std::uint64_t size_of_file = file.mapping.size();
  // An offset equal to the file size passes and leaves zero samples held.
  if (h.data_offset > size_of_file)
    return Error::message("ISF data offset " + dec(h.data_offset) + " past end of file (" + dec(size_of_file) +
                          " bytes)");

  // Only the exact text "LSB" selects little-endian; anything else reads big-endian.
  const bool little = h.byte_order == "LSB";
  SampleEncoding encoding{};
  switch (h.byt_nr) {
    case 1: encoding = SampleEncoding::I8; break;
    case 2: encoding = little ? SampleEncoding::I16Le : SampleEncoding::I16Be; break;
    default: return Error::message("Unsupported ISF byte width/order: " + width_order(h.byt_nr, little));
  }

  // byt_nr is 1 or 2 here, so the division is safe. nr_pt is capped by what the file holds: 1000
  // bytes at width 2 with nr_pt 600 give 500 samples.
  const std::uint64_t held = (size_of_file - h.data_offset) / h.byt_nr;
  const std::uint64_t n_samples = std::min<std::uint64_t>(h.nr_pt, held);
  const SampleWindow w = sample_window(n_samples, start, length);
  // scale is ymult and offset is yzero - yoff * ymult.
  const float scale = h.ymult;
  const float shift = h.yoff * h.ymult;
  const float offset = h.yzero - shift;
  return sample::decode_with(tail(file, h.data_offset), w.count, encoding, ContiguousPosition{w.first}, scale,
                             offset);
}

Result<ChannelData> get_channel_data_dho(const WfmFile& file, const DhoHeader& h, std::uint64_t ch0, Window start,
                                         Window length) {
  if (ch0 >= 4) return channel_out_of_range();
  const auto& calibration = h.calibrations[ch0];
  // A channel without a calibration entry counts as not enabled.
  if (!calibration) return channel_not_enabled(ch0 + 1);

  std::uint64_t values = 0;
  std::uint64_t bytes = 0;
  std::uint64_t end = 0;
  // The section holds n_ch * n_pts 16-bit values, interleaved with n_ch values per point. Each
  // product and sum is overflow-checked in turn, stopping at the first failure. Example: n_ch 2
  // and n_pts 1000 give 4000 bytes. The channel's phase within each point is ch0.
  if (__builtin_mul_overflow(h.n_ch, h.n_pts, &values) || __builtin_mul_overflow(values, std::uint64_t{2}, &bytes) ||
      __builtin_add_overflow(h.data_offset, bytes, &end) || end > file.mapping.size())
    return Error::message("DHO data section overruns mmap");

  const SampleWindow w = sample_window(h.n_pts, start, length);
  return sample::decode_with(area(file, h.data_offset, bytes), w.count, SampleEncoding::U16Le,
                             StridedPosition{w.first, h.n_ch, ch0}, calibration->scale, calibration->offset);
}

Result<ChannelData> get_channel_data_keysight(const WfmFile& file, const KeysightHeader& h, std::uint64_t ch0,
                                              Window start, Window length) {
  // Channels index the listed waveforms, so the count of entries bounds ch0.
  if (ch0 >= h.waveforms.size()) return keysight_count(h.waveforms.size());
  const auto& wf = h.waveforms[ch0];
  std::uint64_t end = 0;
  // An overflowing end saturates to UINT64_MAX, so the size test below rejects it and reports that
  // value.
  if (__builtin_add_overflow(wf.data_offset, wf.data_size, &end)) end = UINT64_MAX;
  const std::uint64_t size_of_file = file.mapping.size();
  if (end > size_of_file)
    return Error::message("Keysight: waveform payload overruns file (" + dec(end) + " > " + dec(size_of_file) + ")");

  SampleEncoding encoding{};
  std::uint64_t n_samples = 0;
  // Two buffer and width pairs are accepted: type 1 with 4-byte floats and type 6 with 1-byte
  // unsigned values. The count is the lesser of the bytes held over the width and n_points. Both
  // are decoded with scale 1 and offset 0.
  if (wf.buffer_type == 1 && wf.bytes_per_point == 4) {
    encoding = SampleEncoding::F32Le;
    n_samples = std::min<std::uint64_t>(wf.data_size / 4, wf.n_points);
  } else if (wf.buffer_type == 6 && wf.bytes_per_point == 1) {
    encoding = SampleEncoding::U8;
    n_samples = std::min<std::uint64_t>(wf.data_size, wf.n_points);
  } else {
    // buffer_type is printed as a signed 16-bit number.
    return Error::message("Keysight: buffer_type=" + std::to_string(static_cast<std::int16_t>(wf.buffer_type)) +
                          " bytes_per_point=" + dec(static_cast<std::uint64_t>(wf.bytes_per_point)) +
                          " not supported");
  }

  const SampleWindow w = sample_window(n_samples, start, length);
  return sample::decode_with(area(file, wf.data_offset, wf.data_size), w.count, encoding, ContiguousPosition{w.first},
                             1.0f, 0.0f);
}

Result<ChannelData> get_channel_data_siglent(const WfmFile& file, const SiglentHeader& h, std::uint64_t ch0,
                                             Window start, Window length) {
  if (ch0 > 3) return channel_out_of_range();
  const SiglentChannel* c = nullptr;
  // The first entry carrying channel number ch0 + 1 is used. No entry means the channel is
  // reported as not enabled.
  for (const auto& entry : h.channels) {
    if (entry.channel == ch0 + 1) {
      c = &entry;
      break;
    }
  }
  if (c == nullptr) return channel_not_enabled(ch0 + 1);

  std::uint64_t end = 0;
  const std::uint64_t size_of_file = file.mapping.size();
  // Each channel holds n_points one-byte samples from its own data_offset.
  if (__builtin_add_overflow(c->data_offset, h.n_points, &end) || end > size_of_file)
    return Error::message("Siglent: channel " + dec(ch0 + 1) + " payload (offset " + dec(c->data_offset) + " + " +
                          dec(h.n_points) + " bytes) overruns file (" + dec(size_of_file) + " bytes)");

  // 25 counts per division around the centre code 128.
  const auto scale = static_cast<float>(c->volts_per_div / 25.0);
  const float centre = -128.0f * scale;
  const float offset = centre - static_cast<float>(c->offset);

  const SampleWindow w = sample_window(h.n_points, start, length);
  return sample::decode_with(area(file, c->data_offset, h.n_points), w.count, SampleEncoding::U8,
                             ContiguousPosition{w.first}, scale, offset);
}

Result<ChannelData> get_channel_data_lecroy(const WfmFile& file, const LecroyHeader& h, std::uint64_t ch0,
                                            Window start, Window length) {
  // A file holds one channel, h.channel, and any other number is refused with that channel's name
  // in the message.
  if (ch0 + 1 != h.channel)
    return Error::message("Channel " + dec(ch0 + 1) + " is not present (this file holds CH" + dec(h.channel) + ")");
  std::uint64_t end = 0;
  if (__builtin_add_overflow(h.data_offset, h.data_length, &end)) return Error::message("LeCroy: data offset overflow");
  const std::uint64_t size_of_file = file.mapping.size();
  if (end > size_of_file)
    return Error::message("LeCroy: sample payload (offset " + dec(h.data_offset) + " + " + dec(h.data_length) +
                          " bytes) overruns file (" + dec(size_of_file) + " bytes)");

  SampleEncoding encoding = SampleEncoding::I8;
  // Samples are signed 8-bit unless sixteen_bit is set; big_endian matters only for 16-bit
  // samples. The stored vertical offset is passed negated.
  if (h.sixteen_bit) encoding = h.big_endian ? SampleEncoding::I16Be : SampleEncoding::I16Le;
  // The window is drawn from sample_count, while the bytes handed over are data_length.
  const SampleWindow w = sample_window(h.sample_count, start, length);
  return sample::decode_with(area(file, h.data_offset, h.data_length), w.count, encoding, ContiguousPosition{w.first},
                             h.vertical_gain, -h.vertical_offset);
}

Result<ChannelData> get_channel_data_rs(const WfmFile& file, const RsHeader& h, std::uint64_t ch0, Window start,
                                        Window length) {
  // Takes the first entry with the channel number. get_all_channels instead reads every entry,
  // duplicates included.
  for (const auto& c : h.channels)
    if (c.channel == ch0 + 1) return read_rs_entry(file, h, c, start, length);
  return channel_not_enabled(ch0 + 1);
}

std::vector<std::optional<ChannelData>> get_all_channels(const WfmFile& file, Window start, Window length) {
  using Slots = std::vector<std::optional<ChannelData>>;
  const WfmHeader& header = file.header;
  // Slot counts per format: 4 for DS1000Z, DS2000, DS4000, DHO and Siglent, 2 for DS1000E, and the
  // list length for Keysight and R&S. Tektronix, ISF and LeCroy have a single slot, read on the
  // calling thread.
  switch (file.kind()) {
    case WfmKind::Ds1000Z: {
      const auto& h = std::get<WfmHeader1000Z>(header);
      return map_slots(4, [&](std::uint64_t i) { return get_channel_data_1000z(file, h, i, start, length); });
    }
    case WfmKind::Ds1000E: {
      const auto& h = std::get<WfmHeader1000E>(header);
      return map_slots(2, [&](std::uint64_t i) { return get_channel_data_1000e(file, h, i, start, length); });
    }
    case WfmKind::Ds2000: {
      const auto& h = std::get<WfmHeader2000>(header);
      return map_slots(4, [&](std::uint64_t i) { return get_channel_data_2000(file, h, i, start, length); });
    }
    case WfmKind::Ds4000: {
      const auto& h = std::get<WfmHeader4000>(header);
      return map_slots(4, [&](std::uint64_t i) { return get_channel_data_4000(file, h, i, start, length); });
    }
    case WfmKind::TektronixWfm: {
      Slots slots;
      slots.push_back(present(get_channel_data_tektronix(file, std::get<TektronixWfm>(header), 0, start, length)));
      return slots;
    }
    case WfmKind::Isf: {
      Slots slots;
      slots.push_back(present(get_channel_data_isf(file, std::get<IsfHeader>(header), 0, start, length)));
      return slots;
    }
    case WfmKind::Dho: {
      const auto& h = std::get<DhoHeader>(header);
      return map_slots(4, [&](std::uint64_t i) { return get_channel_data_dho(file, h, i, start, length); });
    }
    case WfmKind::Keysight: {
      const auto& h = std::get<KeysightHeader>(header);
      return map_slots(h.waveforms.size(),
                       [&](std::uint64_t i) { return get_channel_data_keysight(file, h, i, start, length); });
    }
    case WfmKind::Siglent: {
      const auto& h = std::get<SiglentHeader>(header);
      return map_slots(4, [&](std::uint64_t i) { return get_channel_data_siglent(file, h, i, start, length); });
    }
    case WfmKind::LeCroy: {
      const auto& h = std::get<LecroyHeader>(header);
      Slots slots;
      // Asking for the file's own channel makes the single slot hold that channel, at index 0
      // whatever its number.
      slots.push_back(present(get_channel_data_lecroy(file, h, h.channel - 1, start, length)));
      return slots;
    }
    case WfmKind::RohdeSchwarz: {
      // Each slot reads its own entry's column, also when two entries carry
      // the same channel number.
      const auto& h = std::get<RsHeader>(header);
      return map_slots(h.channels.size(),
                       [&](std::uint64_t i) { return read_rs_entry(file, h, h.channels[i], start, length); });
    }
  }
  // Reached only when kind() returns a value that no case names.
  throw InternalFault("unknown capture variant");
}

}  // namespace Parser

Result<ChannelData> WfmFile::extract_channel(std::uint64_t channel, std::optional<std::uint64_t> start,
                                             std::optional<std::uint64_t> length) const {
  // channel is one-based. Zero is refused before the subtraction, which would otherwise wrap to
  // UINT64_MAX.
  if (channel == 0) return Error::message("Channel index must be >= 1");
  const std::uint64_t ch0 = channel - 1;
  switch (kind()) {
    case WfmKind::Ds1000Z:
      return Parser::get_channel_data_1000z(*this, std::get<WfmHeader1000Z>(header), ch0, start, length);
    case WfmKind::Ds1000E:
      return Parser::get_channel_data_1000e(*this, std::get<WfmHeader1000E>(header), ch0, start, length);
    case WfmKind::Ds2000:
      return Parser::get_channel_data_2000(*this, std::get<WfmHeader2000>(header), ch0, start, length);
    case WfmKind::Ds4000:
      return Parser::get_channel_data_4000(*this, std::get<WfmHeader4000>(header), ch0, start, length);
    case WfmKind::TektronixWfm:
      return Parser::get_channel_data_tektronix(*this, std::get<TektronixWfm>(header), ch0, start, length);
    case WfmKind::Isf:
      return Parser::get_channel_data_isf(*this, std::get<IsfHeader>(header), ch0, start, length);
    case WfmKind::Dho:
      return Parser::get_channel_data_dho(*this, std::get<DhoHeader>(header), ch0, start, length);
    case WfmKind::Keysight:
      return Parser::get_channel_data_keysight(*this, std::get<KeysightHeader>(header), ch0, start, length);
    case WfmKind::Siglent:
      return Parser::get_channel_data_siglent(*this, std::get<SiglentHeader>(header), ch0, start, length);
    case WfmKind::LeCroy:
      return Parser::get_channel_data_lecroy(*this, std::get<LecroyHeader>(header), ch0, start, length);
    case WfmKind::RohdeSchwarz:
      return Parser::get_channel_data_rs(*this, std::get<RsHeader>(header), ch0, start, length);
  }
  // Reached only when kind() returns a value that no case names.
  throw InternalFault("unknown capture variant");
}

}  // namespace trazel
