// sample::decode_with and decode_range against a plain element-by-element
// reference: the input picks the encoding, position form, fields, count and
// value rule, the rest is the sample span. The fast routes must give the
// reference's bits, and fault exactly when some element read leaves the span.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "error.hpp"
#include "exercise.hpp"
#include "sample.hpp"

namespace {

using trazel::SampleEncoding;

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  template <class T>
  T take() {
    T v{};
    const std::size_t n = std::min(sizeof v, in_.size());
    std::memcpy(&v, in_.data(), n);
    in_ = in_.subspan(n);
    return v;
  }
  std::span<const std::uint8_t> rest() const { return in_; }

 private:
  std::span<const std::uint8_t> in_;
};

// A position field: mostly small values, sometimes any 64-bit value, so that
// both in-range windows and wrapping arithmetic are reached.
std::uint64_t field(Reader& r) {
  const auto kind = r.take<std::uint8_t>();
  return kind & 0x80 ? r.take<std::uint64_t>() : static_cast<std::uint64_t>(r.take<std::uint16_t>() % 97);
}

float raw_of(SampleEncoding e, const std::uint8_t* p) {
  // Only the encoding's own width may be read.
  const auto u16le = [p] { return static_cast<std::uint16_t>(p[0] | p[1] << 8); };
  const auto u16be = [p] { return static_cast<std::uint16_t>(p[1] | p[0] << 8); };
  const auto u32le = [p] { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; };
  const auto u32be = [p] { return p[3] | p[2] << 8 | p[1] << 16 | static_cast<std::uint32_t>(p[0]) << 24; };
  switch (e) {
    case SampleEncoding::U8: return static_cast<float>(p[0]);
    case SampleEncoding::I8: return static_cast<float>(static_cast<std::int8_t>(p[0]));
    case SampleEncoding::U16Le: return static_cast<float>(u16le());
    case SampleEncoding::U16Be: return static_cast<float>(u16be());
    case SampleEncoding::I16Le: return static_cast<float>(static_cast<std::int16_t>(u16le()));
    case SampleEncoding::I16Be: return static_cast<float>(static_cast<std::int16_t>(u16be()));
    case SampleEncoding::I32Le: return static_cast<float>(static_cast<std::int32_t>(u32le()));
    case SampleEncoding::I32Be: return static_cast<float>(static_cast<std::int32_t>(u32be()));
    case SampleEncoding::F32Le: return std::bit_cast<float>(u32le());
  }
  trazel::fuzz::fail("unknown encoding");
}

std::uint64_t position(const trazel::ContiguousPosition& p, std::uint64_t i) { return p.start + i; }
std::uint64_t position(const trazel::StridedPosition& p, std::uint64_t i) { return (p.start + i) * p.stride + p.phase; }
std::uint64_t position(const trazel::ScaledPosition& p, std::uint64_t i) {
  return ((p.start + i) * p.multiplier + p.addend) / p.divisor;
}

// The element read as defined: byte offset p(i) × width in wrapping 64-bit
// arithmetic, every byte tested against the span. Nothing when one is outside.
template <class Pos>
std::optional<float> element(std::span<const std::uint8_t> data, std::uint64_t i, SampleEncoding e, const Pos& pos,
                             float scale, float offset) {
  const std::uint64_t w = trazel::width(e);
  const std::uint64_t first = position(pos, i) * w;
  if (first >= data.size() || w > data.size() - first) return std::nullopt;
  const float product = raw_of(e, data.data() + first) * scale;
  return product + offset;
}

template <class Pos>
bool all_inside(std::span<const std::uint8_t> data, std::uint64_t begin, std::uint64_t end, SampleEncoding e,
                const Pos& pos) {
  const std::uint64_t w = trazel::width(e);
  for (std::uint64_t i = begin; i < end; ++i) {
    const std::uint64_t first = position(pos, i) * w;
    if (first >= data.size() || w > data.size() - first) return false;
  }
  return true;
}

bool same_bits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

// Compares values [0, count) with the element read of index begin + k. Long
// outputs are compared at their ends and at a spread of inner indices, which
// keeps runs past the parallel threshold cheap enough to fuzz.
template <class Pos>
void compare(const char* what, const float* got, std::uint64_t begin, std::uint64_t count,
             std::span<const std::uint8_t> data, SampleEncoding e, const Pos& pos, float scale, float offset) {
  const std::uint64_t step = count <= 4096 ? 1 : 61;
  for (std::uint64_t k = 0; k < count; k = (k < 512 || k + 512 >= count) ? k + 1 : k + step) {
    const std::optional<float> expected = element(data, begin + k, e, pos, scale, offset);
    if (!expected || !same_bits(got[k], *expected)) trazel::fuzz::fail(what, "differs from the element read");
  }
}

template <class Pos>
void check(std::span<const std::uint8_t> data, std::uint64_t n, SampleEncoding e, const Pos& pos, float scale,
           float offset, std::uint64_t begin, std::uint64_t end) {
  const bool valid = all_inside(data, 0, n, e, pos);
  try {
    const trazel::ChannelData got = trazel::sample::decode_with(data, n, e, pos, scale, offset);
    if (!valid) trazel::fuzz::fail("decode_with read outside the span without a fault");
    if (got.size() != n) trazel::fuzz::fail("decode_with returned the wrong count");
    compare("decode_with", got.data(), 0, n, data, e, pos, scale, offset);
  } catch (const trazel::InternalFault&) {
    if (valid) trazel::fuzz::fail("decode_with faulted on a valid window");
  }

  // One leaf's range on its own.
  const bool part_valid = all_inside(data, begin, end, e, pos);
  std::vector<float> out(end - begin);
  try {
    trazel::sample::decode_range(data, begin, end, e, pos, scale, offset, out.data());
    if (!part_valid) trazel::fuzz::fail("decode_range read outside the span without a fault");
    compare("decode_range", out.data(), begin, out.size(), data, e, pos, scale, offset);
  } catch (const trazel::InternalFault&) {
    if (part_valid) trazel::fuzz::fail("decode_range faulted on a valid range");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  Reader r({input, size});
  const auto encoding = static_cast<SampleEncoding>(r.take<std::uint8_t>() % 9);
  const auto form = r.take<std::uint8_t>() % 3;
  const std::uint64_t a = field(r), b = field(r), c = field(r), d = field(r);
  // Counts stay small but cross the parallel threshold now and then (one
  // input in sixteen: those runs cost a thousand times more).
  const auto count = r.take<std::uint16_t>();
  const std::uint64_t n = (count >> 12) == 0xF ? trazel::PARALLEL_THRESHOLD - 2 + (count & 0x7) : count % 2048;
  const std::uint64_t begin = r.take<std::uint16_t>() % (n + 1);
  const std::uint64_t end = begin + r.take<std::uint16_t>() % (n - begin + 1);
  const auto scale = r.take<float>();
  const auto offset = r.take<float>();
  const std::span data = r.rest();

  trazel::fuzz::guarded([&] {
    switch (form) {
      case 0: check(data, n, encoding, trazel::ContiguousPosition{a}, scale, offset, begin, end); break;
      case 1: check(data, n, encoding, trazel::StridedPosition{a, b, c}, scale, offset, begin, end); break;
      default:
        if (d != 0) {
          check(data, n, encoding, trazel::ScaledPosition{a, b, c, d}, scale, offset, begin, end);
        } else if (n > 0) {
          // A zero divisor is a broken precondition: a fault, never a trap.
          try {
            (void)trazel::sample::decode_with(data, n, encoding, trazel::ScaledPosition{a, b, c, d}, scale, offset);
            trazel::fuzz::fail("decode_with divided by a zero divisor without a fault");
          } catch (const trazel::InternalFault&) {
          }
        }
        break;
    }
  });
  return 0;
}
