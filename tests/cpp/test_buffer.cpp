// Result memory: every size class usable to its last byte, kept mappings
// reused and trimmed without overlap across threads, memory that follows the
// live buffers, held buffers that cost their own bytes, huge pages for large
// buffers, and a fork during reuse.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "buffer.hpp"
#include "sanitizers.hpp"

using namespace trazel;
using memory::kHugePage;
using memory::kKeptBytes;
using memory::kKeptMapping;
using memory::kOwnMapping;

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
#ifdef TRAZEL_ASAN
constexpr bool kSanitizedHeap = true;
#else
constexpr bool kSanitizedHeap = false;
#endif

// Fills every byte with a pattern of `seed` and checks it back: a block
// shorter than asked, or shared with another live block, fails here.
bool fill_and_check(Buffer<std::uint8_t>& b, std::uint8_t seed) {
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  for (std::size_t i = 0; i < b.size(); ++i)
    if (b[i] != static_cast<std::uint8_t>(seed + i * 7)) return false;
  return true;
}

// Why the resident set cannot show what result buffers cost in this build, or
// null where it can.
const char* resident_set_blind() {
  if (kSanitizedHeap) return "every block comes from the C library under AddressSanitizer";
#ifdef TRAZEL_TSAN
  return "ThreadSanitizer's shadow memory counts in the resident set";
#endif
  return nullptr;
}

// A field of /proc/self/status in KiB, or -1.
long status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  return -1;
}

// Starts the peak resident set afresh from the current one; false where the
// kernel does not allow it.
bool reset_peak() {
  std::ofstream refs("/proc/self/clear_refs");
  refs << "5";
  refs.flush();
  return static_cast<bool>(refs);
}

TEST(Buffer, EverySizeClassHoldsAllItsBytes) {
  const std::size_t sizes[] = {0,
                               1,
                               kOwnMapping - 1,  // the C library's
                               kOwnMapping,      // a mapping of its own
                               kOwnMapping + 1,  // not a whole page
                               kHugePage - 1,
                               kHugePage,  // on a huge-page boundary
                               3 * kHugePage + 4097,
                               kKeptMapping,  // the largest kept
                               kKeptMapping + 1};
  // Upwards, then downwards: kept blocks are reused as they are and trimmed.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t k = 0; k < std::size(sizes); ++k) {
      const std::size_t n = sizes[round == 0 ? k : std::size(sizes) - 1 - k];
      auto b = Buffer<std::uint8_t>::uninitialized(n);
      ASSERT_NE(b.data(), nullptr) << n;
      ASSERT_EQ(b.size(), n);
      EXPECT_TRUE(fill_and_check(b, static_cast<std::uint8_t>(n + round))) << n;
    }
  }
}

TEST(Buffer, ReleasedAllocationIsFreedByItsOwner) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{100}, 5 * kHugePage}) {
    auto b = Buffer<float>::uninitialized(n);
    float* data = b.data();
    const memory::Allocation a = b.release();
    EXPECT_EQ(a.data, data);
    EXPECT_NE(a.data, nullptr) << "never null, also when empty";
    EXPECT_EQ(a.bytes, n * sizeof(float));
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.data(), nullptr);
    if (n > 0) static_cast<float*>(a.data)[n - 1] = 1.0f;
    a.free();
  }
}

TEST(Buffer, MoveLeavesAnEmptyBuffer) {
  auto a = Buffer<float>::uninitialized(3 * kHugePage);
  float* data = a.data();
  Buffer<float> b(std::move(a));
  EXPECT_EQ(b.data(), data);
  EXPECT_TRUE(a.empty());
  auto c = Buffer<float>::uninitialized(10);
  c = std::move(b);
  EXPECT_EQ(c.data(), data);
  EXPECT_EQ(c.size(), 3 * kHugePage);
  EXPECT_TRUE(b.empty());
}

TEST(Buffer, AnImpossibleSizeIsBadAlloc) {
  EXPECT_THROW(Buffer<float>::uninitialized(SIZE_MAX / 2), std::bad_alloc);
  EXPECT_THROW(Buffer<std::uint8_t>::uninitialized(SIZE_MAX - 10), std::bad_alloc);
}

// Threads that keep making, filling and dropping blocks of many sizes, each
// size class and reuse in play: no block may overlap another live one.
TEST(Buffer, ThreadsNeverShareABlock) {
  std::atomic<int> broken{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 8; ++t) {
    threads.emplace_back([t, &broken] {
      std::mt19937 rng(t);
      std::uniform_int_distribution<std::size_t> size(0, 5 * kHugePage);
      for (int i = 0; i < 60; ++i) {
        auto b = Buffer<std::uint8_t>::uninitialized(size(rng));
        if (!fill_and_check(b, static_cast<std::uint8_t>(t * 31 + i))) broken.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(broken.load(), 0);
}

// Memory follows the live buffers: blocks of growing size, one live at a
// time, never hold more than the largest of them (kept mappings make room),
// and dropping everything leaves at most what is kept for reuse.
TEST(Buffer, MemoryFollowsTheLiveBuffers) {
  if (const char* why = resident_set_blind()) GTEST_SKIP() << why;
  const long before = status_kib("VmRSS");
  if (before < 0 || !reset_peak()) GTEST_SKIP() << "no resident-set figures here";
  for (std::size_t mib = 2; mib <= 32; mib += 2) {
    auto b = Buffer<std::uint8_t>::uninitialized(mib * kMiB);
    std::memset(b.data(), 1, b.size());
  }
  const long peak = status_kib("VmHWM") - before;
  EXPECT_LE(peak, 36 * 1024) << "KiB above the start, the largest buffer being 32 MiB";

  {
    std::vector<Buffer<std::uint8_t>> live;
    for (int i = 0; i < 12; ++i) {
      live.push_back(Buffer<std::uint8_t>::uninitialized(12 * kMiB));
      std::memset(live.back().data(), 1, live.back().size());
    }
  }
  const long after = status_kib("VmRSS") - before;
  EXPECT_LE(after, static_cast<long>(kKeptBytes / 1024) + 4 * 1024) << "KiB still resident after dropping 144 MiB";
}

// A block the caller keeps costs its own bytes, rounded to a page, also just
// past a megabyte or a huge page, where rounding to whole huge pages would
// double it: blocks held together grow the resident set by about what they hold.
TEST(Buffer, HeldBlocksCostTheirOwnBytes) {
  if (const char* why = resident_set_blind()) GTEST_SKIP() << why;
  if (status_kib("RssAnon") < 0) GTEST_SKIP() << "no resident-set figures here";
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (const std::size_t bytes : {kOwnMapping + 4, kMiB + 4, kHugePage + 4, 5 * kMiB + 4}) {
    // No kept mapping can hold a block this large, so all of them make room
    // for it and the held blocks below are fresh memory.
    { auto flush = Buffer<std::uint8_t>::uninitialized(kKeptBytes); }
    const std::size_t count = std::max<std::size_t>(8, 48 * kMiB / bytes);
    std::vector<Buffer<std::uint8_t>> held;
    held.reserve(count);
    const long before = status_kib("RssAnon");
    for (std::size_t i = 0; i < count; ++i) {
      held.push_back(Buffer<std::uint8_t>::uninitialized(bytes));
      std::memset(held.back().data(), 1, bytes);
    }
    const long growth = status_kib("RssAnon") - before;
    const std::size_t own = (bytes + page - 1) / page * page;
    EXPECT_LE(growth, static_cast<long>(count * own / 1024 * 105 / 100) + 4 * 1024)
        << "KiB for " << count << " blocks of " << bytes << " bytes";
  }
}

// Huge pages engage for a large fresh buffer where the kernel offers them on
// request.
TEST(Buffer, LargeBuffersGetHugePages) {
  if (kSanitizedHeap) GTEST_SKIP() << "every block comes from the C library under AddressSanitizer";
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(setting, modes);
  if (modes.find("[never]") != std::string::npos || modes.empty()) GTEST_SKIP() << "huge pages off: " << modes;

  auto b = Buffer<std::uint8_t>::uninitialized(kKeptMapping + kHugePage);  // never a kept one
  std::memset(b.data(), 1, b.size());
  const auto start = reinterpret_cast<std::uintptr_t>(b.data());
  std::ifstream maps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  long huge_kib = -1;
  while (std::getline(maps, line)) {
    std::uintptr_t lo = 0, hi = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find(':') > line.find(' ')) {
      inside = lo <= start && start < hi;
    } else if (inside && line.rfind("AnonHugePages:", 0) == 0) {
      huge_kib = std::stol(line.substr(14));
      break;
    }
  }
  EXPECT_GT(huge_kib, 0) << "no huge page in the buffer's mapping";
}

// A fork while other threads make and drop kept-size blocks: the child makes
// and drops blocks of its own, under an alarm so that a lock inherited from a
// vanished thread fails the test instead of hanging it.
TEST(Buffer, ForkWhileThreadsReuseBlocks) {
  // Their runtimes' own locks can be copied taken into such a child.
#ifdef TRAZEL_TSAN
  GTEST_SKIP() << "a child of a threaded process under ThreadSanitizer";
#endif
  if (kSanitizedHeap) GTEST_SKIP() << "a child of a threaded process under AddressSanitizer";
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&stop, t] {
      // One size each: every block is a kept one, so the lock is busy.
      while (!stop.load()) {
        auto b = Buffer<std::uint8_t>::uninitialized(kOwnMapping + t * kHugePage);
        b[b.size() - 1] = 1;
      }
    });
  }
  int failed = 0;
  for (int round = 0; round < 200 && failed == 0; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(10);
      for (int i = 0; i < 4; ++i) {
        auto b = Buffer<std::uint8_t>::uninitialized(kOwnMapping + i * kHugePage);
        b[b.size() - 1] = 1;
      }
      std::_Exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = round + 1;
  }
  stop.store(true);
  for (auto& th : threads) th.join();
  EXPECT_EQ(failed, 0) << "child of round " << failed << " hung or failed";
}

}  // namespace
