// Sample decoding: the value examples through every route and layout, all
// encodings and position forms against a plain element-by-element oracle,
// empty windows, broken preconditions, and decoding in a forked child.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "error.hpp"
#include "sample.hpp"
#include "sanitizers.hpp"

#ifdef TRAZEL_TSAN
// The fork test starts pool threads in a child of a threaded process; the
// pool's idle workers need no grace period at exit.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
  return "die_after_fork=0:atexit_sleep_ms=0";
}
#endif

using namespace trazel;
using Bytes = std::vector<std::uint8_t>;
using E = SampleEncoding;

namespace {

constexpr E kAll[] = {E::U8, E::I8, E::U16Le, E::U16Be, E::I16Le, E::I16Be, E::I32Le, E::I32Be, E::F32Le};
constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Same float, NaNs alike whatever their payload.
bool same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b); }

// The decoding definition, one element at a time, written independently of
// the decoder: assemble the bytes, convert, multiply, then add.
float oracle(const std::uint8_t* p, E e, float scale, float offset) {
  auto be = [p](int k) { std::uint32_t v = 0; for (int j = 0; j < k; ++j) v = v << 8 | p[j]; return v; };
  auto le = [p](int k) { std::uint32_t v = 0; for (int j = k - 1; j >= 0; --j) v = v << 8 | p[j]; return v; };
  float raw = 0;
  switch (e) {
    case E::U8: raw = static_cast<float>(p[0]); break;
    case E::I8: raw = static_cast<float>(static_cast<std::int8_t>(p[0])); break;
    case E::U16Le: raw = static_cast<float>(le(2)); break;
    case E::U16Be: raw = static_cast<float>(be(2)); break;
    case E::I16Le: raw = static_cast<float>(static_cast<std::int16_t>(le(2))); break;
    case E::I16Be: raw = static_cast<float>(static_cast<std::int16_t>(be(2))); break;
    case E::I32Le: raw = static_cast<float>(static_cast<std::int32_t>(le(4))); break;
    case E::I32Be: raw = static_cast<float>(static_cast<std::int32_t>(be(4))); break;
    case E::F32Le: raw = std::bit_cast<float>(le(4)); break;
  }
  volatile float product = raw * scale;  // rounded to float32 on its own
  return product + offset;
}

template <class Pos>
std::uint64_t position(const Pos& p, std::uint64_t i) {
  if constexpr (std::is_same_v<Pos, ContiguousPosition>) return p.start + i;
  if constexpr (std::is_same_v<Pos, StridedPosition>) return (p.start + i) * p.stride + p.phase;
  if constexpr (std::is_same_v<Pos, ScaledPosition>) return ((p.start + i) * p.multiplier + p.addend) / p.divisor;
}

// ---- Value examples, each through every layout and route ----------------

struct Example {
  const char* behaviour;
  E encoding;
  Bytes samples;  // m samples of the encoding's width, in order
  float scale, offset;
  std::vector<float> expected;
};

Bytes le32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }
Bytes be32(std::uint32_t v) { return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<Example> examples() {
  const std::uint32_t i32[] = {(1u << 24) + 1, (1u << 24) + 3, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  const std::vector<float> i32_expected = {16777216.0f, 16777220.0f, 2147483648.0f, -2147483648.0f, -1.0f};
  return {
      {"U8 zero-extends", E::U8, {0x00, 0x7F, 0x80, 0xFF}, 1, 0, {0, 127, 128, 255}},
      {"I8 sign-extends", E::I8, {0x00, 0x7F, 0x80, 0xFF}, 1, 0, {0, 127, -128, -1}},
      {"U16Be", E::U16Be, {0xFF, 0x00, 0xFF, 0xFF}, 1, 0, {65280, 65535}},
      {"U16Le", E::U16Le, {0xFF, 0x00, 0xFF, 0xFF}, 1, 0, {255, 65535}},
      {"I16Be", E::I16Be, {0xFF, 0xFE, 0x80, 0x00, 0x7F, 0xFF}, 1, 0, {-2, -32768, 32767}},
      {"I16Le", E::I16Le, {0xFE, 0xFF, 0x00, 0x80, 0xFF, 0x7F}, 1, 0, {-2, -32768, 32767}},
      {"I32Le rounds to nearest, ties to even",
       E::I32Le, cat({le32(i32[0]), le32(i32[1]), le32(i32[2]), le32(i32[3]), le32(i32[4])}), 1, 0, i32_expected},
      {"I32Be rounds to nearest, ties to even",
       E::I32Be, cat({be32(i32[0]), be32(i32[1]), be32(i32[2]), be32(i32[3]), be32(i32[4])}), 1, 0, i32_expected},
      {"F32Le NaN stays NaN", E::F32Le, cat({le32(0x7FC00001u), le32(0x3F800000u)}), 2, 1, {kNaN, 3}},
      {"F32Le infinity times -1", E::F32Le, cat({le32(0x7F800000u), le32(0xFF800000u)}), -1, 0, {-kInf, kInf}},
      {"F32Le infinity times 0 is NaN", E::F32Le, le32(0x7F800000u), 0, 5, {kNaN}},
      {"NaN scale gives NaN", E::U8, {0, 1}, kNaN, 0, {kNaN, kNaN}},
      {"infinite offset", E::I8, {0x80, 0x7F}, 1, -kInf, {-kInf, -kInf}},
      // A fused multiply-add would give 2^-25 here.
      {"multiply then add, no FMA", E::U8, {3}, std::bit_cast<float>(0x3EAAAAABu), -1, {0.0f}},
      {"scale and offset", E::I16Le, {0x0A, 0x00, 0xF6, 0xFF}, 0.5f, 0.25f, {5.25f, -4.75f}},
  };
}

// A window of the example's samples laid out for one route: the span, the
// position form and the count.
struct Layout {
  std::string name;
  Bytes storage;      // one pad byte, then the span: samples are never aligned
  std::uint64_t n;
  std::variant<ContiguousPosition, StridedPosition, ScaledPosition> position;
  std::uint64_t period;  // result i is expected[i % period]
};

std::vector<Layout> layouts(const Bytes& samples, std::size_t w) {
  const std::size_t m = samples.size() / w;
  const std::uint8_t junk = 0xA5;
  auto sample = [&](std::size_t k) { return Bytes(samples.begin() + k * w, samples.begin() + (k + 1) * w); };
  // `copies` repetitions of: each sample behind `before` junk samples of its
  // own width and followed by `after`, with `prefix` junk bytes at the front.
  auto build = [&](std::size_t copies, std::size_t prefix, std::size_t before, std::size_t after) {
    Bytes period;
    for (std::size_t k = 0; k < m; ++k) {
      period.insert(period.end(), before * w, junk);
      const Bytes s = sample(k);
      period.insert(period.end(), s.begin(), s.end());
      period.insert(period.end(), after * w, junk);
    }
    Bytes b(1 + prefix, junk);
    b.reserve(b.size() + copies * period.size());
    for (std::size_t c = 0; c < copies; ++c) b.insert(b.end(), period.begin(), period.end());
    return b;
  };
  const std::size_t copies = (PARALLEL_THRESHOLD + m - 1) / m;
  const std::uint64_t big = copies * m;
  // A scaled row: 8 prefix bytes, three samples, the channel in column 1.
  const ScaledPosition row{0, 8 + 3 * w, 8 + w, w};
  Bytes rows(1, junk);
  for (std::size_t k = 0; k < m; ++k) {
    rows.insert(rows.end(), 8 + w, junk);
    const Bytes s = sample(k);
    rows.insert(rows.end(), s.begin(), s.end());
    rows.insert(rows.end(), w, junk);
  }
  return {
      {"bulk", build(1, 0, 0, 0), m, ContiguousPosition{0}, m},
      {"contiguous from sample 3", build(1, 3 * w, 0, 0), m, ContiguousPosition{3}, m},
      {"strided", build(1, 0, 2, 0), m, StridedPosition{0, 3, 2}, m},
      {"single channel strided", build(1, 0, 0, 0), m, StridedPosition{0, 1, 0}, m},
      {"scaled rows", rows, m, row, m},
      {"wrapping positions", build(1, 0, 1, 0), m, StridedPosition{kHalf, 2, 1}, m},
      {"parallel bulk", build(copies, 0, 0, 0), big, ContiguousPosition{0}, m},
      {"parallel strided", build(copies, 0, 0, 1), big, StridedPosition{0, 2, 0}, m},
      {"parallel wrapping positions", build(copies, 0, 1, 0), big, StridedPosition{kHalf, 2, 1}, m},
  };
}

ChannelData decode(std::span<const std::uint8_t> data, const Layout& l, E e, float scale, float offset) {
  return std::visit([&](const auto& p) { return sample::decode_with(data, l.n, e, p, scale, offset); }, l.position);
}

}  // namespace

TEST(Sample, ValueExamplesOnEveryRoute) {
  for (const auto& ex : examples()) {
    ASSERT_EQ(ex.samples.size(), ex.expected.size() * width(ex.encoding)) << ex.behaviour;
    for (const auto& l : layouts(ex.samples, width(ex.encoding))) {
      const std::span<const std::uint8_t> data(l.storage.data() + 1, l.storage.size() - 1);
      const ChannelData got = decode(data, l, ex.encoding, ex.scale, ex.offset);
      ASSERT_EQ(got.size(), l.n) << ex.behaviour << " / " << l.name;
      std::uint64_t i = 0;
      while (i < l.n && same(got[i], ex.expected[i % l.period])) ++i;
      if (i < l.n)
        ADD_FAILURE() << ex.behaviour << " / " << l.name << ": value " << i << " is " << got[i] << " (bits "
                      << std::hex << bits(got[i]) << "), want " << ex.expected[i % l.period];
    }
  }
}

TEST(Sample, PositionFormExamples) {
  const Bytes strided = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
  auto v = sample::decode_with(strided, 3, E::U8, StridedPosition{0, 2, 1}, 1, 0);
  EXPECT_EQ(v.to_vector(), (std::vector<float>{32, 64, 96}));

  const Bytes shorts = {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00};
  v = sample::decode_with(shorts, 2, E::I16Le, ContiguousPosition{2}, 1, 0);
  EXPECT_EQ(v.to_vector(), (std::vector<float>{3, 4}));
  v = sample::decode_with(shorts, 4, E::I16Le, ContiguousPosition{0}, 1, 0);
  EXPECT_EQ(v.to_vector(), (std::vector<float>{1, 2, 3, 4}));

  // One F32Le channel behind an 8-byte row prefix: floats at bytes 8, 20, 32.
  Bytes rows(36, 0);
  for (int k = 0; k < 3; ++k) {
    const Bytes f = le32(bits(static_cast<float>(k + 1) * 1.5f));
    std::copy(f.begin(), f.end(), rows.begin() + 8 + 12 * k);
  }
  v = sample::decode_with(rows, 3, E::F32Le, ScaledPosition{0, 12, 8, 4}, 2, 0);
  EXPECT_EQ(v.to_vector(), (std::vector<float>{3, 6, 9}));
}

// Random bytes (NaNs and infinities included for F32Le) through every
// position form, on both sides of the threshold, bit for bit against the
// oracle; one test per encoding.
class EveryPositionForm : public testing::TestWithParam<E> {};

TEST_P(EveryPositionForm, MatchesTheOracle) {
  const E e = GetParam();
  const std::uint64_t w = width(e);
  constexpr std::uint64_t n = PARALLEL_THRESHOLD;
  const std::vector<std::variant<ContiguousPosition, StridedPosition, ScaledPosition>> forms = {
      ContiguousPosition{5},        StridedPosition{0, 2, 1},     StridedPosition{3, 3, 2},
      StridedPosition{1, 4, 3},     StridedPosition{2, 7, 6},     StridedPosition{9, 0, 4},
      ScaledPosition{2, 12, 8, 4},  ScaledPosition{1, 6, 3, 4}};
  std::mt19937_64 random(2024 + w);
  for (const auto& form : forms) {
    const std::uint64_t last = std::visit([&](const auto& p) { return position(p, n - 1); }, form);
    Bytes storage(1 + (last + 1) * w);
    for (auto& b : storage) b = static_cast<std::uint8_t>(random());
    const std::span<const std::uint8_t> data(storage.data() + 1, storage.size() - 1);
    const float scale = -0.37f, offset = 12.5f;
    std::vector<float> want(n);
    std::visit(
        [&](const auto& p) {
          for (std::uint64_t i = 0; i < n; ++i) want[i] = oracle(data.data() + position(p, i) * w, e, scale, offset);
        },
        form);
    // The pool's route, the calling thread's just below the threshold, and
    // one leaf's work into a caller's buffer.
    for (std::uint64_t count : {n, n - 1}) {
      const ChannelData got =
          std::visit([&](const auto& p) { return sample::decode_with(data, count, e, p, scale, offset); }, form);
      ASSERT_EQ(got.size(), count);
      std::uint64_t i = 0;
      while (i < count && same(got[i], want[i])) ++i;
      EXPECT_EQ(i, count) << "first difference; form " << form.index() << ", n " << count;
    }
    std::vector<float> part(5000);
    std::visit([&](const auto& p) { sample::decode_range(data, 777, 5777, e, p, scale, offset, part.data()); }, form);
    std::uint64_t i = 0;
    while (i < part.size() && same(part[i], want[777 + i])) ++i;
    EXPECT_EQ(i, part.size()) << "first difference of decode_range; form " << form.index();
  }
}

std::string encoding_name(const testing::TestParamInfo<E>& param) {
  static const char* const names[] = {"U8", "I8", "U16Le", "U16Be", "I16Le", "I16Be", "I32Le", "I32Be", "F32Le"};
  return names[static_cast<int>(param.param)];
}

INSTANTIATE_TEST_SUITE_P(Sample, EveryPositionForm, testing::ValuesIn(kAll), encoding_name);

TEST(Sample, EmptyWindowOnEveryEncodingAndForm) {
  const Bytes some = {1, 2, 3, 4, 5, 6, 7, 8};
  for (E e : kAll) {
    for (std::span<const std::uint8_t> data : {std::span<const std::uint8_t>(), std::span<const std::uint8_t>(some)}) {
      EXPECT_EQ(sample::decode_with(data, 0, e, ContiguousPosition{0}, 1, 0).size(), 0u);
      EXPECT_EQ(sample::decode_with(data, 0, e, StridedPosition{7, 4, 3}, 1, 0).size(), 0u);
      EXPECT_EQ(sample::decode_with(data, 0, e, ScaledPosition{0, 12, 8, 4}, 1, 0).size(), 0u);
    }
  }
}

// A result handed on leaves an empty buffer behind, never a size without data.
TEST(Sample, MovedFromResultIsEmpty) {
  const Bytes some = {1, 2, 3, 4};
  ChannelData first = sample::decode_with(some, 4, E::U8, ContiguousPosition{0}, 1, 0);
  ChannelData second(std::move(first));
  EXPECT_EQ(first.size(), 0u);  // NOLINT(bugprone-use-after-move): the state is what is tested
  EXPECT_EQ(first.begin(), first.end());
  first = std::move(second);
  EXPECT_EQ(second.size(), 0u);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(first.to_vector(), (std::vector<float>{1, 2, 3, 4}));
}

// Broken preconditions end the call with an InternalFault naming the sample,
// the byte and the span's length, on the calling thread and on the pool.
TEST(Sample, BrokenPreconditionsFault) {
  const Bytes ten(10, 0x11);
  const Bytes big(600000, 0x22);
  struct Case {
    const char* behaviour;
    std::span<const std::uint8_t> data;
    std::uint64_t n;
    E encoding;
    std::variant<ContiguousPosition, StridedPosition, ScaledPosition> position;
    const char* message;
  };
  const std::span<const std::uint8_t> s10(ten), s600k(big), s300k = s600k.first(300000);
  const Case cases[] = {
      {"last sample cut short", s10.first(5), 3, E::I16Le, ContiguousPosition{0},
       "sample read outside the data: sample 2 needs byte 5 of a span of 5 bytes"},
      {"a four-byte sample in three bytes", s10.first(3), 1, E::I32Le, ContiguousPosition{0},
       "sample read outside the data: sample 0 needs byte 3 of a span of 3 bytes"},
      {"strided past the end", s10.first(7), 4, E::U8, StridedPosition{0, 2, 1},
       "sample read outside the data: sample 3 needs byte 7 of a span of 7 bytes"},
      {"empty span", {}, 1, E::U8, ContiguousPosition{0},
       "sample read outside the data: sample 0 needs byte 0 of a span of 0 bytes"},
      {"position wraps to the top", s10, 2, E::U8, ContiguousPosition{~std::uint64_t{0}},
       "sample read outside the data: sample 0 needs byte 18446744073709551615 of a span of 10 bytes"},
      {"byte offset wraps below the end, first byte still outside", s10, 1, E::U16Le,
       ContiguousPosition{kHalf - 1}, "sample read outside the data: sample 0 needs byte 18446744073709551614 of a span "
                                      "of 10 bytes"},
      {"parallel, one past the end", s300k.first(299999), 300000, E::U8, ContiguousPosition{0},
       "sample read outside the data: sample 299999 needs byte 299999 of a span of 299999 bytes"},
      {"parallel, strided one past the end", s600k.first(599999), 300000, E::U8, StridedPosition{0, 2, 1},
       "sample read outside the data: sample 299999 needs byte 599999 of a span of 599999 bytes"},
      {"zero divisor, empty window", s10, 0, E::U8, ScaledPosition{0, 1, 0, 0}, "sample position divisor is 0"},
      {"zero divisor", s10, 3, E::U8, ScaledPosition{0, 1, 0, 0}, "sample position divisor is 0"},
      {"zero divisor, parallel", s300k, 300000, E::U8, ScaledPosition{0, 1, 0, 0}, "sample position divisor is 0"},
  };
  for (const auto& c : cases) {
    try {
      std::visit([&](const auto& p) { (void)sample::decode_with(c.data, c.n, c.encoding, p, 1, 0); }, c.position);
      ADD_FAILURE() << c.behaviour << ": no fault";
    } catch (const InternalFault& f) {
      EXPECT_STREQ(f.what(), c.message) << c.behaviour;
    }
  }
  std::vector<float> out(4);
  EXPECT_THROW(sample::decode_range(s10, 0, 0, E::U8, ScaledPosition{0, 1, 0, 0}, 1, 0, out.data()), InternalFault);
  EXPECT_THROW(sample::decode_range(s10, 8, 12, E::U8, ContiguousPosition{0}, 1, 0, out.data()), InternalFault);
  // The pool serves later maps.
  EXPECT_EQ(sample::decode_with(s300k, 300000, E::U8, ContiguousPosition{0}, 1, 0)[299999], 34.0f);
}

// A child forked while the pool exists, even in the middle of maps, gets a
// pool of its own and decodes a long window.
TEST(Sample, ForkedChildDecodesALongWindow) {
#ifdef TRAZEL_ASAN
  // Its allocator's locks stay taken in a child forked while another thread
  // (a pool worker still starting, say) is inside it.
  GTEST_SKIP() << "AddressSanitizer's allocator does not survive fork in threaded processes";
#endif
  constexpr std::uint64_t n = 400000;
  Bytes data(n * 2);
  for (std::uint64_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const ChannelData want = sample::decode_with(data, n, E::I16Be, ContiguousPosition{0}, 0.5f, -3);

  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop.load()) (void)sample::decode_with(data, n, E::U8, StridedPosition{0, 2, 1}, 1, 0);
  });
  for (int round = 0; round < 3; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(60);  // a hang fails the test instead of stalling it
      const ChannelData got = sample::decode_with(data, n, E::I16Be, ContiguousPosition{0}, 0.5f, -3);
      const bool ok = got.size() == n && std::memcmp(got.data(), want.data(), n * sizeof(float)) == 0;
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ", status " << status;
  }
  stop.store(true);
  busy.join();
}
