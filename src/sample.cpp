// Sample decoding: each range of output indices is validated once and then
// converted by a tight loop specialised for its encoding and position form;
// ranges that fail validation take the checked element read, which faults.
#include "sample.hpp"

#include <string>
#include <type_traits>

#include "endian.hpp"
#include "error.hpp"
#include "pool.hpp"

namespace trazel::sample {
namespace {

using E = SampleEncoding;

// The stored sample at p converted to float32, as its encoding says.
template <E Enc>
float raw(const std::uint8_t* p) {
  using endian::load;
  if constexpr (Enc == E::U8) return static_cast<float>(p[0]);
  if constexpr (Enc == E::I8) return static_cast<float>(static_cast<std::int8_t>(p[0]));
  if constexpr (Enc == E::U16Le) return static_cast<float>(load<std::uint16_t>(p, false));
  if constexpr (Enc == E::U16Be) return static_cast<float>(load<std::uint16_t>(p, true));
  if constexpr (Enc == E::I16Le) return static_cast<float>(load<std::int16_t>(p, false));
  if constexpr (Enc == E::I16Be) return static_cast<float>(load<std::int16_t>(p, true));
  if constexpr (Enc == E::I32Le) return static_cast<float>(load<std::int32_t>(p, false));
  if constexpr (Enc == E::I32Be) return static_cast<float>(load<std::int32_t>(p, true));
  if constexpr (Enc == E::F32Le) return load<float>(p, false);
}

// The value rule: a float32 multiply, then a separate float32 add (the build
// forbids contracting them into an FMA, whose single rounding differs).
inline float value(float raw_value, float scale, float offset) {
  const float product = raw_value * scale;
  return product + offset;
}

// The read-only context shared by every range of one call.
template <class Pos>
struct Window {
  const std::uint8_t* data;
  std::uint64_t length;
  Pos position;
  float scale;
  float offset;
};

// p(i) with wrapping arithmetic, as the element read defines it.
inline std::uint64_t position_of(const ContiguousPosition& p, std::uint64_t i) { return p.start + i; }
inline std::uint64_t position_of(const StridedPosition& p, std::uint64_t i) {
  return (p.start + i) * p.stride + p.phase;
}
inline std::uint64_t position_of(const ScaledPosition& p, std::uint64_t i) {
  return ((p.start + i) * p.multiplier + p.addend) / p.divisor;
}

// p(i) when no step of it overflows. Every form is monotone in i as long as
// nothing wraps, so p(last) without overflow bounds the whole range.
inline bool position_exact(const ContiguousPosition& p, std::uint64_t i, std::uint64_t& q) {
  return !__builtin_add_overflow(p.start, i, &q);
}
inline bool position_exact(const StridedPosition& p, std::uint64_t i, std::uint64_t& q) {
  return !__builtin_add_overflow(p.start, i, &q) && !__builtin_mul_overflow(q, p.stride, &q) &&
         !__builtin_add_overflow(q, p.phase, &q);
}
inline bool position_exact(const ScaledPosition& p, std::uint64_t i, std::uint64_t& q) {
  if (__builtin_add_overflow(p.start, i, &q) || __builtin_mul_overflow(q, p.multiplier, &q) ||
      __builtin_add_overflow(q, p.addend, &q))
    return false;
  q /= p.divisor;
  return true;
}

[[noreturn]] void outside(std::uint64_t index, std::uint64_t byte, std::uint64_t length) {
  throw InternalFault("sample read outside the data: sample " + std::to_string(index) + " needs byte " +
                      std::to_string(byte) + " of a span of " + std::to_string(length) + " bytes");
}

// The element read with every byte tested before it is read.
template <E Enc, class Pos>
float checked_element(const Window<Pos>& w, std::uint64_t i) {
  constexpr std::uint64_t size = width(Enc);
  const std::uint64_t first = position_of(w.position, i) * size;
  for (std::uint64_t k = 0; k < size; ++k) {
    if (first + k >= w.length) outside(i, first + k, w.length);
  }
  return value(raw<Enc>(w.data + first), w.scale, w.offset);
}

// Every Stride-th sample from src (1: one after another), the step known to
// the compiler, which turns the loop into vector loads and shuffles.
template <E Enc, std::uint64_t Stride>
[[gnu::always_inline]] inline void interleaved_loop(const std::uint8_t* src, std::uint64_t count, float* out,
                                                    float scale, float offset) {
  constexpr std::uint64_t step = Stride * width(Enc);
  for (std::uint64_t k = 0; k < count; ++k) out[k] = value(raw<Enc>(src + k * step), scale, offset);
}

template <E Enc, std::uint64_t Stride>
void interleaved_baseline(const std::uint8_t* src, std::uint64_t count, float* out, float scale, float offset) {
  interleaved_loop<Enc, Stride>(src, count, out, scale, offset);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same loop with 256-bit vectors, for processors that have them (the
// build targets the x86-64 baseline). Same operations, same bits.
template <E Enc, std::uint64_t Stride>
[[gnu::target("avx2")]] void interleaved_avx2(const std::uint8_t* src, std::uint64_t count, float* out, float scale,
                                               float offset) {
  interleaved_loop<Enc, Stride>(src, count, out, scale, offset);
}

const bool has_avx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

template <E Enc, std::uint64_t Stride>
void convert_interleaved(const std::uint8_t* src, std::uint64_t count, float* out, float scale, float offset) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (has_avx2) return interleaved_avx2<Enc, Stride>(src, count, out, scale, offset);
#endif
  interleaved_baseline<Enc, Stride>(src, count, out, scale, offset);
}

template <E Enc>
void convert_contiguous(const std::uint8_t* src, std::uint64_t count, float* out, float scale, float offset) {
  convert_interleaved<Enc, 1>(src, count, out, scale, offset);
}

// Samples `step` bytes apart from src.
template <E Enc>
void convert_strided(const std::uint8_t* src, std::uint64_t step, std::uint64_t count, float* out, float scale,
                     float offset) {
  for (std::uint64_t k = 0; k < count; ++k) out[k] = value(raw<Enc>(src + k * step), scale, offset);
}

// Starting at sample `first`, `stride` samples apart.
template <E Enc, class Pos>
void convert_affine(const Window<Pos>& w, std::uint64_t first, std::uint64_t stride, std::uint64_t count,
                    float* out) {
  constexpr std::uint64_t size = width(Enc);
  const std::uint8_t* src = w.data + first * size;
  // The interleaves that captures hold (2 to 4 channels) get a constant step.
  switch (stride) {
    case 1: return convert_contiguous<Enc>(src, count, out, w.scale, w.offset);
    case 2: return convert_interleaved<Enc, 2>(src, count, out, w.scale, w.offset);
    case 3: return convert_interleaved<Enc, 3>(src, count, out, w.scale, w.offset);
    case 4: return convert_interleaved<Enc, 4>(src, count, out, w.scale, w.offset);
    default: return convert_strided<Enc>(src, stride * size, count, out, w.scale, w.offset);
  }
}

// Converts a validated range [begin, begin + count).
template <E Enc>
void convert_valid(const Window<ContiguousPosition>& w, std::uint64_t begin, std::uint64_t count, float* out) {
  convert_contiguous<Enc>(w.data + (w.position.start + begin) * width(Enc), count, out, w.scale, w.offset);
}
template <E Enc>
void convert_valid(const Window<StridedPosition>& w, std::uint64_t begin, std::uint64_t count, float* out) {
  convert_affine<Enc>(w, position_of(w.position, begin), w.position.stride, count, out);
}
template <E Enc>
void convert_valid(const Window<ScaledPosition>& w, std::uint64_t begin, std::uint64_t count, float* out) {
  const ScaledPosition& p = w.position;
  if (p.multiplier % p.divisor == 0 && p.addend % p.divisor == 0) {
    // Whole rows of whole samples: exactly a strided form, without a
    // division per sample.
    const std::uint64_t stride = p.multiplier / p.divisor;
    convert_affine<Enc>(w, (p.start + begin) * stride + p.addend / p.divisor, stride, count, out);
    return;
  }
  constexpr std::uint64_t size = width(Enc);
  for (std::uint64_t k = 0; k < count; ++k) {
    out[k] = value(raw<Enc>(w.data + position_of(p, begin + k) * size), w.scale, w.offset);
  }
}

// Output indices [begin, end) into out[0 .. end - begin).
template <E Enc, class Pos>
void decode_range(const Window<Pos>& w, std::uint64_t begin, std::uint64_t end, float* out) {
  if (begin >= end) return;
  constexpr std::uint64_t size = width(Enc);
  std::uint64_t last = 0, stop = 0;
  if (position_exact(w.position, end - 1, last) && !__builtin_mul_overflow(last, size, &stop) &&
      size <= w.length && stop <= w.length - size) {
    convert_valid<Enc>(w, begin, end - begin, out);
    return;
  }
  for (std::uint64_t i = begin; i < end; ++i) out[i - begin] = checked_element<Enc>(w, i);
}

template <E Enc, class Pos>
ChannelData decode_as(const Window<Pos>& w, std::uint64_t n) {
  ChannelData out = ChannelData::uninitialized(n);
  float* target = out.data();
  if (n < PARALLEL_THRESHOLD) {
    decode_range<Enc>(w, 0, n, target);
  } else {
    // Each leaf writes its own part of the fresh buffer, so its pages are
    // first touched by the thread that fills them.
    pool::parallel_for(n, [&w, target](std::uint64_t begin, std::uint64_t end) {
      decode_range<Enc>(w, begin, end, target + begin);
    });
  }
  return out;
}

// Calls f with the encoding as a compile-time constant.
template <class F>
decltype(auto) with_encoding(SampleEncoding encoding, F&& f) {
  switch (encoding) {
    case E::U8: return f(std::integral_constant<E, E::U8>{});
    case E::I8: return f(std::integral_constant<E, E::I8>{});
    case E::U16Le: return f(std::integral_constant<E, E::U16Le>{});
    case E::U16Be: return f(std::integral_constant<E, E::U16Be>{});
    case E::I16Le: return f(std::integral_constant<E, E::I16Le>{});
    case E::I16Be: return f(std::integral_constant<E, E::I16Be>{});
    case E::I32Le: return f(std::integral_constant<E, E::I32Le>{});
    case E::I32Be: return f(std::integral_constant<E, E::I32Be>{});
    case E::F32Le: return f(std::integral_constant<E, E::F32Le>{});
  }
  throw InternalFault("unknown sample encoding " + std::to_string(static_cast<unsigned>(encoding)));
}

template <class Pos>
void decode_range_as(std::span<const std::uint8_t> data, std::uint64_t begin, std::uint64_t end,
                     SampleEncoding encoding, const Pos& position, float scale, float offset, float* out) {
  const Window<Pos> w{data.data(), data.size(), position, scale, offset};
  with_encoding(encoding, [&](auto enc) { decode_range<decltype(enc)::value>(w, begin, end, out); });
}

template <class Pos>
ChannelData decode(std::span<const std::uint8_t> data, std::uint64_t n, SampleEncoding encoding, const Pos& position,
                   float scale, float offset) {
  const Window<Pos> w{data.data(), data.size(), position, scale, offset};
  return with_encoding(encoding, [&](auto enc) { return decode_as<decltype(enc)::value>(w, n); });
}

}  // namespace

ChannelData decode_with(std::span<const std::uint8_t> data, std::uint64_t n, SampleEncoding encoding,
                        const ContiguousPosition& position, float scale, float offset) {
  return decode(data, n, encoding, position, scale, offset);
}

ChannelData decode_with(std::span<const std::uint8_t> data, std::uint64_t n, SampleEncoding encoding,
                        const StridedPosition& position, float scale, float offset) {
  return decode(data, n, encoding, position, scale, offset);
}

ChannelData decode_with(std::span<const std::uint8_t> data, std::uint64_t n, SampleEncoding encoding,
                        const ScaledPosition& position, float scale, float offset) {
  // Before anything is allocated, for every n, as the position test of the
  // calling-thread route would find it.
  if (position.divisor == 0) throw InternalFault("sample position divisor is 0");
  return decode(data, n, encoding, position, scale, offset);
}

void decode_range(std::span<const std::uint8_t> data, std::uint64_t begin, std::uint64_t end, SampleEncoding encoding,
                  const ContiguousPosition& position, float scale, float offset, float* out) {
  decode_range_as(data, begin, end, encoding, position, scale, offset, out);
}

void decode_range(std::span<const std::uint8_t> data, std::uint64_t begin, std::uint64_t end, SampleEncoding encoding,
                  const StridedPosition& position, float scale, float offset, float* out) {
  decode_range_as(data, begin, end, encoding, position, scale, offset, out);
}

void decode_range(std::span<const std::uint8_t> data, std::uint64_t begin, std::uint64_t end, SampleEncoding encoding,
                  const ScaledPosition& position, float scale, float offset, float* out) {
  if (position.divisor == 0) throw InternalFault("sample position divisor is 0");
  decode_range_as(data, begin, end, encoding, position, scale, offset, out);
}

}  // namespace trazel::sample
