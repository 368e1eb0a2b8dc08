// LeCroy WAVEDESC parsing: find the descriptor, take byte order and sample
// width from it, and locate the first wave array within the file.
#include "lecroy.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

#include "endian.hpp"
#include "text.hpp"

namespace trazel::lecroy {

namespace {

// The descriptor is found by these 8 bytes. All descriptor offsets below count from its first
// byte.
constexpr std::array<std::uint8_t, 8> MAGIC = {'W', 'A', 'V', 'E', 'D', 'E', 'S', 'C'};

// Reads of the descriptor, which the caller has already found whole in the span.
class Descriptor {
 public:
  // No bounds checks happen here. The widest read ends at 344 + 2 = 346 bytes, exactly
  // DESCRIPTOR_SIZE, which parse confirms before building this.
  Descriptor(const std::uint8_t* base, bool big_endian) : base_(base), big_(big_endian) {}

  std::uint16_t u16(std::size_t off) const { return endian::load<std::uint16_t>(base_ + off, big_); }
  std::int32_t i32(std::size_t off) const { return endian::load<std::int32_t>(base_ + off, big_); }
  float f32(std::size_t off) const { return endian::load<float>(base_ + off, big_); }
  double f64(std::size_t off) const { return endian::load<double>(base_ + off, big_); }
  std::span<const std::uint8_t> bytes(std::size_t off, std::size_t n) const { return {base_ + off, n}; }

 private:
  const std::uint8_t* base_;
  bool big_;
};

}  // namespace

Result<LecroyHeader> parse(std::span<const std::uint8_t> data) {
  const std::uint64_t length = data.size();

  std::uint64_t w = 0;
  bool found = false;
  if (length >= MAGIC.size()) {
    // The magic may start no later than length - 8 or MAX_DESCRIPTOR_OFFSET, whichever is smaller.
    // A 20-byte file is searched at positions 0 to 12.
    const std::uint64_t last = std::min<std::uint64_t>(length - MAGIC.size(), MAX_DESCRIPTOR_OFFSET);
    for (std::uint64_t p = 0; p <= last && !found; ++p) {
      if (std::memcmp(data.data() + p, MAGIC.data(), MAGIC.size()) == 0) {
        w = p;
        found = true;
      }
    }
  }
  if (!found) {
    return Error::message("LeCroy: WAVEDESC magic not found in first " + std::to_string(MAX_DESCRIPTOR_OFFSET) +
                          " bytes");
  }
  // Since w is at most length - 8, the subtraction cannot wrap.
  if (DESCRIPTOR_SIZE > length - w) {
    return Error::message("LeCroy: WAVEDESC at offset " + std::to_string(w) + " but file is only " +
                          std::to_string(length) + " bytes (need \u2265" + std::to_string(w + DESCRIPTOR_SIZE) + ")");
  }

  // Only the first byte of the 16-bit byte-order field decides.
  const bool big_endian = data[w + 34] == 0;
  const Descriptor d(data.data() + w, big_endian);

  const std::uint16_t comm_type = d.u16(32);
  // COMM_TYPE 0 means 8-bit samples and 1 means 16-bit. The value is printed as signed, so 0xFFFF
  // shows as -1.
  if (comm_type > 1) {
    return Error::message("LeCroy: unknown COMM_TYPE=" + std::to_string(static_cast<std::int16_t>(comm_type)));
  }
  const bool sixteen_bit = comm_type == 1;

  struct Length {
    const char* name;
    std::int32_t value;
  };
  const std::array<Length, 5> lengths = {{
      {"WAVE_DESCRIPTOR", d.i32(36)},
      {"USER_TEXT", d.i32(40)},
      {"TRIGTIME_ARRAY", d.i32(48)},
      {"WAVE_ARRAY_1", d.i32(60)},
      {"WAVE_ARRAY_COUNT", d.i32(116)},
  }};
  // Lengths are rejected while still signed. Widening a negative one would give a huge offset or
  // size.
  for (const Length& l : lengths) {
    if (l.value < 0) {
      return Error::message(std::string("LeCroy: negative ") + l.name + " length (" + std::to_string(l.value) + ")");
    }
  }
  const auto wave_descriptor = static_cast<std::uint64_t>(lengths[0].value);
  const auto user_text = static_cast<std::uint64_t>(lengths[1].value);
  const auto trigtime_array = static_cast<std::uint64_t>(lengths[2].value);
  const auto wave_array_1 = static_cast<std::uint64_t>(lengths[3].value);
  const auto wave_array_count = static_cast<std::uint64_t>(lengths[4].value);

  // The first wave array follows the descriptor, the user text and the trigger-time array, in that
  // order from the magic.
  std::uint64_t data_offset = w + wave_descriptor;
  if (__builtin_add_overflow(data_offset, user_text, &data_offset) ||
      __builtin_add_overflow(data_offset, trigtime_array, &data_offset)) {
    return Error::message("LeCroy: data offset overflow");
  }
  // data_offset <= length is tested first, so length - data_offset cannot wrap.
  if (data_offset > length || wave_array_1 > length - data_offset) {
    return Error::message("LeCroy: sample payload (offset " + std::to_string(data_offset) + " + " +
                          std::to_string(wave_array_1) + " bytes) overruns file (" + std::to_string(length) +
                          " bytes)");
  }

  LecroyHeader h;
  h.template_name = text::trimmed_field(d.bytes(16, 16));
  const std::uint16_t wave_source = d.u16(344);
  // WAVE_SOURCE values 0 to 3 give channels 1 to 4; any other value falls back to channel 1.
  h.channel = wave_source < 4 ? std::uint64_t{wave_source} + 1 : 1;
  // For example, a 1000-byte WAVE_ARRAY_1 of 16-bit samples holds 500 samples. With
  // WAVE_ARRAY_COUNT 400, the count is 400.
  h.sample_count = std::min(wave_array_1 / (sixteen_bit ? 2 : 1), wave_array_count);
  // The interval is stored as float32 and widened; the offset is already float64.
  h.horiz_interval = static_cast<double>(d.f32(176));
  h.horiz_offset = d.f64(180);
  h.data_offset = data_offset;
  h.data_length = wave_array_1;
  h.vertical_gain = d.f32(156);
  h.vertical_offset = d.f32(160);
  h.big_endian = big_endian;
  h.sixteen_bit = sixteen_bit;
  return h;
}

}  // namespace trazel::lecroy
