// Decoding throughput against memory speed: one thread into a pre-touched
// buffer next to memcpy of the same output bytes, and the pool into a fresh
// buffer next to the pool writing zeros into an equally fresh one.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pool.hpp"
#include "sample.hpp"

using namespace trazel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kSamples = std::uint64_t{1} << 24;  // 64 MiB of floats
constexpr int kRounds = 7;

// Best of kRounds, in seconds.
double best(const std::function<void()>& run) {
  double fastest = 1e30;
  for (int r = 0; r < kRounds; ++r) {
    const auto t0 = Clock::now();
    run();
    fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return fastest;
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
  const double copy = best([&] { std::memcpy(to.data(), from.data(), out_bytes); sink = to[n / 2]; });

  // The pool writing zeros into a fresh buffer, allocation included as in a read.
  const double zeros = best([&] {
    ChannelData fresh = ChannelData::uninitialized(n);
    float* target = fresh.data();
    pool::parallel_for(n, [target](std::uint64_t b, std::uint64_t e) {
      std::memset(target + b, 0, (e - b) * sizeof(float));
    });
    sink = fresh[n / 2];
  });

  std::printf("%-22s %12s %9s %14s %9s\n", "", "1 thread", "/memcpy", "pool, fresh", "/zeros");
  std::printf("%-22s %9.0f M/s %9s %11.0f M/s %9s\n", "memcpy / zero-write", n / copy / 1e6, "1.00", n / zeros / 1e6,
              "1.00");

  const Case cases[] = {{"U8 contiguous", SampleEncoding::U8, 1},
                        {"I16 BE contiguous", SampleEncoding::I16Be, 1},
                        {"U8 stride 4", SampleEncoding::U8, 4},
                        {"U16 LE stride 2", SampleEncoding::U16Le, 2}};
  std::vector<float> out(n, 0.0f);
  for (const auto& c : cases) {
    std::vector<std::uint8_t> data(n * c.stride * width(c.encoding));
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
    const StridedPosition position{0, c.stride, 0};
    const double single = best([&] {
      sample::decode_range(data, 0, n, c.encoding, position, 0.01f, -1.0f, out.data());
      sink = out[n / 2];
    });
    const double parallel = best([&] {
      const ChannelData v = sample::decode_with(data, n, c.encoding, position, 0.01f, -1.0f);
      sink = v[n / 2];
    });
    std::printf("%-22s %9.0f M/s %9.2f %11.0f M/s %9.2f\n", c.name, n / single / 1e6, single / copy,
                n / parallel / 1e6, parallel / zeros);
  }
  std::printf("(/memcpy and /zeros: time relative to the reference; targets 1.0 contiguous, 2.0 strided, 1.5 pool)\n");
  return 0;
}
