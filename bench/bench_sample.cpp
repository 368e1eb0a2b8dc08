// Decoding throughput against memory speed: one thread into a pre-touched
// buffer next to memcpy of the same output bytes, and the pool into a fresh
// buffer next to the pool writing zeros into an equally fresh one.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "pool.hpp"
#include "sample.hpp"

using namespace trazel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kSamples = std::uint64_t{1} << 24;  // 64 MiB of floats
constexpr int kRounds = 11;

double seconds(const std::function<void()>& run) {
  const auto t0 = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Best of kRounds for a run and its reference, taken in turns so that both
// see the same load on a shared machine.
std::pair<double, double> best_pair(const std::function<void()>& run, const std::function<void()>& reference) {
  double a = 1e30, b = 1e30;
  for (int r = 0; r < kRounds; ++r) {
    b = std::min(b, seconds(reference));
    a = std::min(a, seconds(run));
  }
  return {a, b};
}

struct Case {
  const char* name;
  SampleEncoding encoding;
  std::uint64_t stride;  // samples per group; this channel is the first
};

volatile float sink;

}  // namespace

int main() {
  const std::uint64_t n = kSamples;
  const std::size_t out_bytes = n * sizeof(float);
  std::printf("nproc %ld, pool workers %zu, %llu samples per run (%zu MiB of output), best of %d\n",
              sysconf(_SC_NPROCESSORS_ONLN), pool::worker_count(), static_cast<unsigned long long>(n),
              out_bytes >> 20, kRounds);

  // memcpy of the output size, both buffers touched beforehand.
  std::vector<float> from(n, 1.0f), to(n, 0.0f);
  const auto copy = [&] {
    std::memcpy(to.data(), from.data(), out_bytes);
    sink = to[n / 2];
  };
  // The pool writing zeros into a fresh buffer, allocation included as in a read.
  const auto zeros = [&] {
    ChannelData fresh = ChannelData::uninitialized(n);
    float* target = fresh.data();
    pool::parallel_for(n, [target](std::uint64_t b, std::uint64_t e) {
      std::memset(target + b, 0, (e - b) * sizeof(float));
    });
    sink = fresh[n / 2];
  };

  std::printf("%-18s %10s %10s %8s %12s %10s %8s\n", "", "1 thread", "memcpy", "ratio", "pool, fresh", "zeros",
              "ratio");
  const Case cases[] = {{"U8 contiguous", SampleEncoding::U8, 1},
                        {"I16 BE contiguous", SampleEncoding::I16Be, 1},
                        {"U8 stride 4", SampleEncoding::U8, 4},
                        {"U16 LE stride 2", SampleEncoding::U16Le, 2}};
  std::vector<float> out(n, 0.0f);
  for (const auto& c : cases) {
    std::vector<std::uint8_t> data(n * c.stride * width(c.encoding));
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
    const StridedPosition position{0, c.stride, 0};
    const auto [single, copied] = best_pair(
        [&] {
          sample::decode_range(data, 0, n, c.encoding, position, 0.01f, -1.0f, out.data());
          sink = out[n / 2];
        },
        copy);
    const auto [parallel, zeroed] = best_pair(
        [&] {
          const ChannelData v = sample::decode_with(data, n, c.encoding, position, 0.01f, -1.0f);
          sink = v[n / 2];
        },
        zeros);
    std::printf("%-18s %6.0f M/s %6.0f M/s %8.2f %8.0f M/s %6.0f M/s %8.2f\n", c.name, n / single / 1e6,
                n / copied / 1e6, single / copied, n / parallel / 1e6, n / zeroed / 1e6, parallel / zeroed);
  }
  std::printf("samples (or floats) per second; ratio = time / reference time; targets: 1 thread contiguous <= 1.0,\n"
              "strided <= 2.0; pool into a fresh buffer <= 1.5\n");
  return 0;
}
