// Maps whose workers block inside a leaf, as a worker waiting for a page of a
// capture on a slow disk does, while other callers stream maps through the
// pool: how soon the blocked map's other work is done, and what the
// streaming callers get done meanwhile. Also maps whose every index sleeps.
//
// Usage: bench_pool_blocked                 the rows for this machine's processors
//        bench_pool_blocked W k C m         one row: W workers, k blocked leaves,
//                                           C callers (C - 1 streaming maps of m)
//        bench_pool_blocked sleepy W        maps of 256 indices that each sleep 2 ms
// Each row runs in a fresh process (the worker count is read once per process).
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pool.hpp"

extern char** environ;

using namespace trazel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kBlockedMap = 1 << 16;
constexpr int kBlockedMaps = 5;
constexpr auto kDeadline = std::chrono::seconds(10);

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::size_t processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<std::size_t>(CPU_COUNT(&set)) : 1;
}

struct Blocked {
  double other_done_ms;  // map start to the end of its last unblocked leaf
  double map_done_ms;
  bool starved;
};

// Leaves holding index i * n / k (i < k) wait until every other index is done.
Blocked blocked_map(std::uint64_t k) {
  constexpr std::uint64_t n = kBlockedMap;
  std::atomic<std::uint64_t> done{0}, blocked{0}, marks{0};
  std::atomic<bool> starved{false};
  std::atomic<Clock::rep> last_other{0};
  const auto start = Clock::now();
  const auto deadline = start + kDeadline;
  pool::parallel_for(n, [&](std::uint64_t begin, std::uint64_t end) {
    std::uint64_t held = 0;
    for (std::uint64_t i = 0; i < k; ++i) held += begin <= i * n / k && i * n / k < end;
    if (held == 0) {
      const auto now = Clock::now().time_since_epoch().count();
      auto seen = last_other.load();
      while (seen < now && !last_other.compare_exchange_weak(seen, now)) {
      }
      done.fetch_add(end - begin);
      return;
    }
    blocked.fetch_add(end - begin);
    marks.fetch_add(held);
    while (!(marks.load() == k && done.load() == n - blocked.load())) {
      if (Clock::now() > deadline) {
        starved = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const auto end = Clock::now();
  const Clock::time_point other{Clock::duration{last_other.load()}};
  return {ms(std::max(other, start) - start), ms(end - start), starved.load()};
}

// One row in this process: worst of kBlockedMaps blocked maps while callers - 1
// threads stream maps of m light elements; their maps per second meanwhile.
int run_row(std::uint64_t k, int callers, std::uint64_t m) {
  pool::worker_count();
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> streamed{0};
  std::vector<std::thread> streams;
  for (int c = 1; c < callers; ++c)
    streams.emplace_back([&] {
      std::vector<float> out(m);
      while (!stop.load(std::memory_order_relaxed)) {
        pool::parallel_for(m, [&](std::uint64_t begin, std::uint64_t end) {
          for (std::uint64_t i = begin; i < end; ++i) out[i] = static_cast<float>(i & 0xff) * 0.5f + 1.0f;
        });
        streamed.fetch_add(1, std::memory_order_relaxed);
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the streams under way
  double worst_other = 0, worst_done = 0;
  int starved = 0;
  const std::uint64_t before = streamed.load();
  const auto t0 = Clock::now();
  for (int r = 0; r < kBlockedMaps; ++r) {
    const Blocked b = blocked_map(k);
    worst_other = std::max(worst_other, b.other_done_ms);
    worst_done = std::max(worst_done, b.map_done_ms);
    starved += b.starved;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double seconds = ms(Clock::now() - t0) / 1e3;
  const double rate = static_cast<double>(streamed.load() - before) / seconds;
  stop = true;
  for (auto& s : streams) s.join();
  std::printf("%4zu %4zu %3llu %4d %10llu | %9.2f %9.2f | %8.0f %s\n", processors(), pool::worker_count(),
              static_cast<unsigned long long>(k), callers, static_cast<unsigned long long>(m), worst_other, worst_done,
              rate, starved ? "STARVED" : "");
  return 0;
}

// Maps of 256 indices that each sleep 2 ms: best, median and worst map time.
int run_sleepy() {
  std::vector<double> times;
  for (int r = 0; r < 15; ++r) {
    const auto t0 = Clock::now();
    pool::parallel_for(256, [](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t i = begin; i < end; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    times.push_back(ms(Clock::now() - t0));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::sort(times.begin(), times.end());
  std::printf("%4zu %4zu   sleepy: best %.1f ms, median %.1f ms, worst %.1f ms\n", processors(), pool::worker_count(),
              times.front(), times[times.size() / 2], times.back());
  return 0;
}

int spawn_self(std::size_t workers, const std::vector<std::string>& args) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("TRAZEL_NUM_THREADS=", 0) != 0) env.emplace_back(*e);
  env.push_back("TRAZEL_NUM_THREADS=" + std::to_string(workers));
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> all{"/proc/self/exe", "--child"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : all) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Row {
  std::size_t processors, workers, k;
  int callers;
  std::uint64_t m;
};

// The streaming rows by processor count, then the single-caller rows; other
// processor counts get rows of the same kinds.
const Row kRows[] = {
    {1, 2, 1, 4, 256000},     {1, 16, 1, 4, 256000},  {1, 64, 1, 16, 256000}, {2, 3, 2, 8, 256000},
    {2, 64, 2, 16, 256000},   {4, 16, 4, 8, 4000000}, {8, 64, 8, 32, 256000},  {1, 2, 1, 1, 0},
    {1, 16, 1, 1, 0},         {2, 3, 2, 1, 0},        {2, 16, 2, 1, 0},        {8, 9, 8, 1, 0},
    {8, 64, 8, 1, 0},
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--child") {
    if (args[1] == "sleepy") return run_sleepy();
    return run_row(std::stoull(args[1]), std::stoi(args[2]), std::stoull(args[3]));
  }
  std::printf("   P    W   k    C          m | other ms   done ms | maps/s (worst of %d blocked maps)\n", kBlockedMaps);
  std::fflush(stdout);
  if (args.size() == 2 && args[0] == "sleepy") return spawn_self(std::stoull(args[1]), {"sleepy"});
  if (args.size() == 4) return spawn_self(std::stoull(args[0]), {args[1], args[2], args[3]});
  const std::size_t p = processors();
  std::vector<Row> rows;
  for (const Row& r : kRows)
    if (r.processors == p) rows.push_back(r);
  if (rows.empty()) rows = {{p, p + 1, p, 8, 256000}, {p, 64 + p, p, 16, 256000}, {p, p + 1, p, 1, 0}};
  for (const Row& r : rows)
    spawn_self(r.workers, {std::to_string(r.k), std::to_string(r.callers), std::to_string(r.m)});
  for (const std::size_t w : {4 * p, 8 * p}) spawn_self(w, {"sleepy"});
  return 0;
}
