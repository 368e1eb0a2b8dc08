// Keysight/Agilent waveform files: walk the waveform and buffer headers,
// check every size against the file, and keep one readable buffer per waveform.
#include "keysight.hpp"

#include <bit>
#include <optional>
#include <string>

#include "endian.hpp"
#include "text.hpp"

namespace trazel::keysight {

namespace {

// The file header is 12 bytes: the 4-byte magic, then the waveform count as int32 at offset 8.
constexpr std::uint64_t FILE_HEADER_SIZE = 12;
constexpr std::int32_t MAX_WAVEFORMS = 64;
constexpr std::int32_t MIN_WAVEFORM_HEADER = 140;
constexpr std::int32_t MAX_BUFFERS = 16;
constexpr std::int32_t MIN_BUFFER_HEADER = 12;
// The model text is at bytes 88 to 112 of a waveform header. Every accepted header is at least 140
// bytes, so this subspan lies inside the range already checked.
constexpr std::uint64_t MODEL_OFFSET = 88;
constexpr std::uint64_t MODEL_WIDTH = 24;

// Little-endian reads at offsets the caller has checked against the span.
std::uint16_t u16(std::span<const std::uint8_t> d, std::uint64_t off) { return endian::load_le<std::uint16_t>(d, off); }
std::int16_t i16(std::span<const std::uint8_t> d, std::uint64_t off) { return endian::load_le<std::int16_t>(d, off); }
std::int32_t i32(std::span<const std::uint8_t> d, std::uint64_t off) { return endian::load_le<std::int32_t>(d, off); }
double f64(std::span<const std::uint8_t> d, std::uint64_t off) { return endian::load_le<double>(d, off); }

Error unexpected_eof() { return Error::from_io(IoFailure::unexpected_eof()); }

std::string waveform_prefix(std::int64_t i) { return "Keysight: waveform " + std::to_string(i); }

// start is the absolute file offset of the payload, just past the buffer header; size is the
// payload length in bytes.
struct Buffer {
  std::uint16_t buffer_type;
  std::int16_t bytes_per_point;
  std::uint64_t start;
  std::uint64_t size;
};

}  // namespace

std::string read_string(std::span<const std::uint8_t> bytes) { return text::trimmed_field(bytes); }

Result<KeysightHeader> parse(std::span<const std::uint8_t> data) {
  const std::uint64_t length = data.size();
  // Testing at <= length first lets n be compared with length - at, which cannot wrap and needs no
  // addition. For example, has(length, 0) is true and has(length + 1, 0) is false.
  const auto has = [&](std::uint64_t at, std::uint64_t n) { return at <= length && n <= length - at; };

  if (length < 4 || !((data[0] == 'A' || data[0] == 'R') && data[1] == 'G') || data[2] != '1' || data[3] != '0') {
    return Error::message("not a Keysight/Agilent .bin file");
  }
  // A file with a valid 4-byte magic can still be too short for the waveform count at offset 8.
  if (length < FILE_HEADER_SIZE) return unexpected_eof();

  const std::int32_t n_waveforms = i32(data, 8);
  if (n_waveforms < 0 || n_waveforms > MAX_WAVEFORMS) {
    return Error::message("Keysight: implausible n_waveforms=" + std::to_string(n_waveforms));
  }

  KeysightHeader h;
  h.vendor = data[0] == 'A' ? "Agilent/Keysight" : "Rigol";

  std::uint64_t z = FILE_HEADER_SIZE;
  // z walks the file one waveform at a time: its header, then its buffers. It then jumps to the
  // end of the last buffer's payload.
  for (std::int32_t i = 0; i < n_waveforms; ++i) {
    if (!has(z, 4)) return unexpected_eof();
    const std::int32_t header_size = i32(data, z);
    // A minimum of 140 bytes covers every header field read below: the int32s at 8 and 12, the
    // doubles at 32 and 40, and the model at 88.
    if (header_size < MIN_WAVEFORM_HEADER || !has(z, static_cast<std::uint64_t>(header_size))) {
      return Error::message(waveform_prefix(i) + " header size " + std::to_string(header_size) + " overruns file");
    }
    const std::int32_t n_buffers = i32(data, z + 8);
    const std::int32_t n_points = i32(data, z + 12);
    const double x_increment = f64(data, z + 32);
    const double x_origin = f64(data, z + 40);
    // Once a waveform gives a non-empty trimmed model, later waveforms do not replace it.
    if (h.model.empty()) h.model = read_string(data.subspan(z + MODEL_OFFSET, MODEL_WIDTH));
    if (n_buffers < 1 || n_buffers > MAX_BUFFERS) {
      return Error::message(waveform_prefix(i) + " has implausible n_buffers=" + std::to_string(n_buffers));
    }
    if (n_points < 1) {
      return Error::message(waveform_prefix(i) + " has implausible n_points=" + std::to_string(n_points));
    }

    std::optional<Buffer> chosen;
    std::uint64_t o = z + static_cast<std::uint64_t>(header_size);
    for (std::int32_t j = 0; j < n_buffers; ++j) {
      if (!has(o, 4)) return unexpected_eof();
      const std::int32_t buffer_header = i32(data, o);
      // At least 12 bytes covers the type at 4, the width at 6 and the int32 size at 8.
      if (buffer_header < MIN_BUFFER_HEADER || !has(o, static_cast<std::uint64_t>(buffer_header))) {
        return Error::message(waveform_prefix(i) + " buffer " + std::to_string(j) + " header size " +
                              std::to_string(buffer_header) + " overruns file");
      }
      const Buffer b{u16(data, o + 4), i16(data, o + 6), o + static_cast<std::uint64_t>(buffer_header),
                     // A negative size widens with its sign and then fails the end test below.
                     static_cast<std::uint64_t>(static_cast<std::int64_t>(i32(data, o + 8)))};
      std::uint64_t end = 0;
      // A size of -4 widens to 2^64 - 4. Any start of 4 or more then overflows the add, and
      // smaller starts give an end past length, so both are rejected.
      if (__builtin_add_overflow(b.start, b.size, &end) || end > length) {
        return Error::message(waveform_prefix(i) + " buffer " + std::to_string(j) + " payload (offset " +
                              std::to_string(b.start) + " + " + std::to_string(b.size) + " bytes) overruns file (" +
                              std::to_string(length) + " bytes)");
      }
      // The first float buffer wins; a byte buffer only stands in until one appears.
      if (b.buffer_type == 1 && b.bytes_per_point == 4) {
        // Buffers of any other type or width are never chosen, but they are still checked and
        // stepped over.
        if (!chosen || chosen->buffer_type != 1) chosen = b;
      } else if (b.buffer_type == 6 && b.bytes_per_point == 1) {
        if (!chosen) chosen = b;
      }
      // The next buffer header follows this payload, whether or not the buffer was chosen.
      o = end;
    }

    // A waveform without a usable buffer is dropped. Indexes in h.waveforms can then differ from
    // the file's waveform numbers.
    if (chosen) {
      h.waveforms.push_back(KeysightWaveform{
          .n_points = static_cast<std::uint64_t>(n_points),
          .x_increment = x_increment,
          .x_origin = x_origin,
          .data_offset = chosen->start,
          .data_size = chosen->size,
          .bytes_per_point = chosen->bytes_per_point,
          .buffer_type = chosen->buffer_type,
      });
    }
    z = o;
  }
  return h;
}

}  // namespace trazel::keysight
