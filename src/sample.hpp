// Turning a channel's stored samples into float32 volts: the one decoding
// routine that every channel read ends in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "buffer.hpp"

namespace trazel {

enum class SampleEncoding : std::uint8_t { U8, I8, U16Le, U16Be, I16Le, I16Be, I32Le, I32Be, F32Le };

constexpr std::size_t width(SampleEncoding e) {
  constexpr std::size_t widths[] = {1, 1, 2, 2, 2, 2, 4, 4, 4};
  return widths[static_cast<std::size_t>(e)];
}

// Sample positions p(i), in samples of the encoding's width from the span's
// start; all arithmetic is unsigned 64-bit and wraps.
struct ContiguousPosition {
  std::uint64_t start = 0;
};
struct StridedPosition {
  std::uint64_t start = 0, stride = 1, phase = 0;
};
struct ScaledPosition {
  std::uint64_t start = 0, multiplier = 1, addend = 0, divisor = 1;
};

inline constexpr std::uint64_t PARALLEL_THRESHOLD = 256000;

namespace sample {

// Value i = fl(fl(raw(p(i)) * scale) + offset), for i in [0, n).
// Preconditions (checked; a broken one throws InternalFault): every sample
// read lies inside `data`, and a ScaledPosition's divisor is not 0.
ChannelData decode_with(std::span<const std::uint8_t> data, std::uint64_t n, SampleEncoding encoding,
                        const ContiguousPosition& position, float scale, float offset);
ChannelData decode_with(std::span<const std::uint8_t> data, std::uint64_t n, SampleEncoding encoding,
                        const StridedPosition& position, float scale, float offset);
ChannelData decode_with(std::span<const std::uint8_t> data, std::uint64_t n, SampleEncoding encoding,
                        const ScaledPosition& position, float scale, float offset);

// Values [begin, end) of the same call into out[0, end - begin), on the
// calling thread: the work of one parallel leaf, for benchmarks and callers
// that bring their own buffer. Same values, same faults.
void decode_range(std::span<const std::uint8_t> data, std::uint64_t begin, std::uint64_t end, SampleEncoding encoding,
                  const ContiguousPosition& position, float scale, float offset, float* out);
void decode_range(std::span<const std::uint8_t> data, std::uint64_t begin, std::uint64_t end, SampleEncoding encoding,
                  const StridedPosition& position, float scale, float offset, float* out);
void decode_range(std::span<const std::uint8_t> data, std::uint64_t begin, std::uint64_t end, SampleEncoding encoding,
                  const ScaledPosition& position, float scale, float offset, float* out);

}  // namespace sample
}  // namespace trazel
