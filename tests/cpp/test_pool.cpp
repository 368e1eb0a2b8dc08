// The worker pool as its users rely on it: every index once and in place under
// any worker count, nesting without deadlock, faults raised only after the map
// has stopped, concurrent callers, the worker-count setting, creation failure,
// a fork racing it, one right after a map and one while a caller waits, and
// its waiting: blocked workers' work taken by others on any processor count,
// also while other callers stream maps, callers' looks for stalled work
// racing their maps' ends, faults while workers look for work, idle workers
// asleep.
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "error.hpp"
#include "pool.hpp"
#include "sanitizers.hpp"

extern char** environ;

#ifdef TRAZEL_TSAN
// The pool's idle workers need no grace period at exit (there is one process
// per test and per child); a fork test starts pool threads in a child of a
// threaded process.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
  return "die_after_fork=0:atexit_sleep_ms=0";
}
#endif

using namespace trazel;

namespace {

#if defined(TRAZEL_ASAN) || defined(TRAZEL_TSAN)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The exit code of child `pid`, or 128 + the signal that ended it.
int exit_status(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs one disabled test of this binary in a fresh process, so that the
// worker count it sees is read anew; returns its exit status.
int run_in_child(const std::string& test, const std::vector<std::string>& settings) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("TRAZEL_", 0) != 0) env.push_back(entry);
  }
  env.insert(env.end(), settings.begin(), settings.end());
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + test;
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return exit_status(pid);
}

std::size_t processors_available() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<std::size_t>(CPU_COUNT(&set));
}

// Every index visited exactly once by parallel_for, and parallel_map's
// results in index order, for counts around the split points.
void check_order_and_coverage() {
  for (std::uint64_t n : {0ull, 1ull, 2ull, 3ull, 7ull, 1000ull, 256003ull}) {
    std::vector<std::atomic<int>> visits(n);
    pool::parallel_for(n, [&](std::uint64_t begin, std::uint64_t end) {
      ASSERT_LT(begin, end);
      ASSERT_LE(end, n);
      for (std::uint64_t i = begin; i < end; ++i) visits[i].fetch_add(1, std::memory_order_relaxed);
    });
    for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(visits[i].load(), 1) << "index " << i << " of " << n;

    const auto values = pool::parallel_map(n, [](std::uint64_t i) { return i * 3 + 1; });
    ASSERT_EQ(values.size(), n);
    for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(values[i], i * 3 + 1) << "index " << i << " of " << n;
  }

  // bool results, which std::vector packs many to a word: leaves writing
  // neighbours from different threads must not lose each other's. A lost one
  // shows only now and then, hence many maps.
  for (std::uint64_t n : {64ull, 1000ull, 100000ull}) {
    int lossy = 0;
    for (int map = 0; map < 100; ++map) {
      const auto flags = pool::parallel_map(n, [](std::uint64_t) { return true; });
      ASSERT_EQ(flags.size(), n);
      lossy += std::find(flags.begin(), flags.end(), false) != flags.end();
    }
    EXPECT_EQ(lossy, 0) << "maps of " << n << " bool results that lost some";
  }
}

// Four slots, each a nested map over a long range: must finish for any W.
void check_nested() {
  constexpr std::uint64_t inner = 256000;
  const auto slots = pool::parallel_map(4, [](std::uint64_t slot) {
    auto values = pool::parallel_map(inner, [slot](std::uint64_t i) { return static_cast<float>(slot * inner + i); });
    return values;
  });
  ASSERT_EQ(slots.size(), 4u);
  for (std::uint64_t slot = 0; slot < 4; ++slot) {
    ASSERT_EQ(slots[slot].size(), inner);
    for (std::uint64_t i = 0; i < inner; i += 997)
      ASSERT_EQ(slots[slot][i], static_cast<float>(slot * inner + i));
    ASSERT_EQ(slots[slot][inner - 1], static_cast<float>(slot * inner + inner - 1));
  }
}

// A fault ends the map and reaches the caller only once no leaf runs; the
// pool serves the next map.
void check_fault() {
  std::atomic<int> running{0};
  try {
    pool::parallel_for(1 << 16, [&](std::uint64_t begin, std::uint64_t end) {
      running.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (begin <= 40000 && 40000 < end) {
        running.fetch_sub(1);
        throw InternalFault("element 40000");
      }
      running.fetch_sub(1);
    });
    ADD_FAILURE() << "no fault raised";
  } catch (const InternalFault& e) {
    EXPECT_STREQ(e.what(), "element 40000");
    EXPECT_EQ(running.load(), 0);
  }

  // A fault of a nested map travels through its slot to the outside caller.
  EXPECT_THROW(pool::parallel_map(4,
                                  [](std::uint64_t slot) {
                                    return pool::parallel_map(300000, [slot](std::uint64_t i) {
                                      if (slot == 2 && i == 299999) throw std::runtime_error("inner");
                                      return i;
                                    });
                                  }),
               std::runtime_error);

  const auto after = pool::parallel_map(300000, [](std::uint64_t i) { return i; });
  ASSERT_EQ(after.size(), 300000u);
  EXPECT_EQ(after[299999], 299999u);
}

void check_all() {
  check_order_and_coverage();
  check_nested();
  check_fault();
}

// Leaves holding index i * n / k (i < k) block, as a leaf waiting for a page
// of the capture on disk does, until every index outside them is done: the
// rest must be taken by other workers, from the blocked workers' deques and
// by workers asleep, also when the blocked ones are as many as the workers a
// map may keep awake. Needs k < W. True when the map completed in time.
bool map_with_blocked_leaves(std::uint64_t k, std::chrono::seconds patience = std::chrono::seconds(60)) {
  constexpr std::uint64_t n = 1 << 16;
  std::atomic<std::uint64_t> done{0}, blocked{0}, marks{0}, released{0};
  std::atomic<bool> starved{false};
  pool::parallel_for(n, [&](std::uint64_t begin, std::uint64_t end) {
    std::uint64_t held = 0;
    for (std::uint64_t i = 0; i < k; ++i) held += begin <= i * n / k && i * n / k < end;
    if (held == 0) {
      done.fetch_add(end - begin);
      return;
    }
    blocked.fetch_add(end - begin);
    marks.fetch_add(held);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!(marks.load() == k && done.load() == n - blocked.load()) &&
           !(starved = std::chrono::steady_clock::now() > deadline))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    released.fetch_add(end - begin);
  });
  return !starved.load() && done.load() + released.load() == n;
}

// As many blocked leaves as processors, as many as the workers a map keeps
// awake, fewer when the workers are fewer: one worker stays free.
std::uint64_t blocked_leaf_count() { return std::min(processors_available(), pool::worker_count() - 1); }

// Blocked leaves from outside the pool and nested in a slot whose forking
// worker sleeps.
void check_blocked_leaves() {
  const std::uint64_t k = blocked_leaf_count();
  EXPECT_TRUE(map_with_blocked_leaves(k)) << k << " blocked leaves, from outside the pool";
  // The second slot starts its map once the worker that forked it is done
  // with the first slot and sleeps waiting for the second: it must be woken
  // to take the map's halves.
  const auto nested = pool::parallel_map(2, [&](std::uint64_t slot) {
    std::this_thread::sleep_for(std::chrono::milliseconds(slot == 0 ? 10 : 50));
    return slot == 0 || map_with_blocked_leaves(k);
  });
  EXPECT_TRUE(nested[1]) << k << " blocked leaves, nested, the forking worker asleep";
}

// Blocked leaves in one caller's maps while `callers` - 1 other threads hand
// maps of m elements (a store each) to the pool back to back, as threads
// reading other captures do: the newer maps must not keep workers from the
// blocked map's queued halves, nor the work they take hide that those halves
// wait. Every streamed map must cover its range once. The deadline only
// catches starvation; how soon the halves are taken is measured by
// bench_pool_blocked.
void check_blocked_among_streams(int callers, std::uint64_t m) {
  const std::uint64_t k = blocked_leaf_count();
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> streams;
  for (int c = 1; c < callers; ++c)
    streams.emplace_back([&] {
      std::vector<float> out(m);
      while (!stop.load()) {
        std::atomic<std::uint64_t> covered{0};
        pool::parallel_for(m, [&](std::uint64_t begin, std::uint64_t end) {
          for (std::uint64_t i = begin; i < end; ++i) out[i] = static_cast<float>(i & 0xff) * 0.5f;
          covered.fetch_add(end - begin, std::memory_order_relaxed);
        });
        wrong += covered.load() != m;
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the streams under way
  for (int map = 0; map < 3; ++map)
    EXPECT_TRUE(map_with_blocked_leaves(k, std::chrono::seconds(10)))
        << k << " blocked leaves among " << callers - 1 << " streaming callers, map " << map;
  stop = true;
  for (auto& s : streams) s.join();
  EXPECT_EQ(wrong.load(), 0) << "streamed maps that did not cover their range once";
}

// Several outside callers at once, each nesting maps two deep, as reading all
// channels of several captures from several threads does.
void check_concurrent_nested() {
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (std::uint64_t t = 0; t < 4; ++t) {
    callers.emplace_back([t, &wrong] {
      for (int round = 0; round < 3; ++round) {
        const auto slots = pool::parallel_map(4, [t](std::uint64_t slot) {
          return pool::parallel_map(100000, [=](std::uint64_t i) { return i + (slot << 32) + (t << 48); });
        });
        for (std::uint64_t slot = 0; slot < slots.size(); ++slot)
          for (std::uint64_t i = 0; i < slots[slot].size(); ++i)
            if (slots[slot][i] != i + (slot << 32) + (t << 48)) wrong.fetch_add(1);
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Maps that last from well under the time a waiting caller lets pass before
// it first looks for stalled work to many of its later looks, their leaves
// asleep as blocked ones are, from several callers at once: each caller's
// look races its own job's end and the other callers' work, and every index
// is still visited once.
void check_maps_across_the_callers_looks() {
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([t, &wrong] {
      constexpr std::uint64_t n = 64;
      for (int round = 0; round < 30; ++round) {
        std::vector<std::atomic<int>> visits(n);
        const auto pause = std::chrono::microseconds(250 * ((round + t) % 12));
        pool::parallel_for(n, [&](std::uint64_t begin, std::uint64_t end) {
          std::this_thread::sleep_for(pause);
          for (std::uint64_t i = begin; i < end; ++i) visits[i].fetch_add(1, std::memory_order_relaxed);
        });
        for (const auto& v : visits) wrong += v.load() != 1;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong.load(), 0) << "indices not visited exactly once";
}

// With the pool idle, its workers sleep: no processor time and no wake-ups to
// speak of over a stretch in which a spinning or polling worker would use
// the whole stretch or wake many times.
void check_idle_workers_sleep() {
  pool::parallel_map(300000, [](std::uint64_t i) { return i; });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto micros = [](const timeval& t) { return t.tv_sec * 1000000L + t.tv_usec; };
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  getrusage(RUSAGE_SELF, &after);
  const long cpu = micros(after.ru_utime) + micros(after.ru_stime) - micros(before.ru_utime) - micros(before.ru_stime);
  EXPECT_LT(cpu, 30000) << "microseconds of processor time while idle";
  EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, 50) << "voluntary context switches while idle";
}

// Maps back to back, so that workers are still looking for work from one map
// when the next arrives, each with one faulting element, alone or inside one
// slot of a nested map: every fault reaches its caller only once no leaf of
// its map runs, and the pool goes on serving.
void check_faults_back_to_back() {
  constexpr std::uint64_t n = 300000;
  std::atomic<int> running{0};
  std::atomic<std::uint64_t> sink{0};
  const auto leaf = [&](std::uint64_t begin, std::uint64_t end, std::uint64_t bad) {
    running.fetch_add(1);
    std::uint64_t sum = 0;
    for (std::uint64_t i = begin; i < end; ++i) sum += i * i;  // a leaf's worth of work
    sink.fetch_add(sum, std::memory_order_relaxed);
    const bool hit = begin <= bad && bad < end;
    running.fetch_sub(1);
    if (hit) throw InternalFault("element " + std::to_string(bad));
  };
  for (std::uint64_t round = 0; round < 200; ++round) {
    const std::uint64_t bad = round * 7919 % n;
    try {
      if (round % 2 == 0) {
        pool::parallel_for(n, [&](std::uint64_t begin, std::uint64_t end) { leaf(begin, end, bad); });
      } else {
        pool::parallel_for(4, [&](std::uint64_t first, std::uint64_t last) {
          for (std::uint64_t slot = first; slot < last; ++slot)
            pool::parallel_for(n, [&](std::uint64_t begin, std::uint64_t end) {
              leaf(begin, end, slot == round % 4 ? bad : n);
            });
        });
      }
      ADD_FAILURE() << "round " << round << ": no fault raised";
    } catch (const InternalFault& e) {
      EXPECT_EQ(e.what(), "element " + std::to_string(bad));
      EXPECT_EQ(running.load(), 0) << "round " << round << ": a leaf still ran when the fault was raised";
    }
  }
  const auto after = pool::parallel_map(n, [](std::uint64_t i) { return i; });
  ASSERT_EQ(after.size(), n);
  EXPECT_EQ(after[n - 1], n - 1);
}

// In a process without a pool: one thread makes the first pool call while
// this one forks. The fork's child maps under an alarm, so a hang ends it.
// Returns the child's exit status.
int race_fork_with_first_use() {
  alarm(120);
  std::atomic<bool> go{false};
  std::thread first([&] {
    while (!go.load()) {
    }
    pool::worker_count();
  });
  go.store(true);
  const pid_t child = fork();
  if (child == 0) {
    alarm(30);
    constexpr std::uint64_t n = 10000;
    std::atomic<std::uint64_t> sum{0};
    pool::parallel_for(n, [&](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t i = begin; i < end; ++i) sum.fetch_add(i, std::memory_order_relaxed);
    });
    _exit(sum.load() == n * (n - 1) / 2 ? 0 : 1);
  }
  first.join();
  return child == -1 ? -1 : exit_status(child);
}

}  // namespace

TEST(Pool, OrderNestingAndFaults) { check_all(); }

// The scenarios again in processes whose worker count is set, and the
// setting's reading: a positive decimal replaces the default, anything else
// leaves it.
TEST(Pool, WorkerCountSetting) {
  const std::string all = std::to_string(processors_available());
  struct Case {
    const char* setting;
    std::string expected;
    bool scenarios;  // run the scenarios too, not only read the count
  };
  const Case cases[] = {{"1", "1", true},   {"2", "2", true},    {"13", "13", true}, {"0", all, false},
                        {"", all, false},   {"abc", all, false}, {"+3", all, false}, {" 3", all, false},
                        {"3x", all, false}, {"-1", all, false},  {"99999999999999999999999", all, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(run_in_child("DISABLED_PoolChild.Scenarios", {std::string("TRAZEL_NUM_THREADS=") + c.setting,
                                                            "TRAZEL_TEST_EXPECTED_WORKERS=" + c.expected,
                                                            std::string("TRAZEL_TEST_SCENARIOS=") + (c.scenarios ? "1" : "0")}),
              0)
        << "TRAZEL_NUM_THREADS=\"" << c.setting << "\"";
  }
}

TEST(DISABLED_PoolChild, Scenarios) {
  const char* expected = std::getenv("TRAZEL_TEST_EXPECTED_WORKERS");
  const char* scenarios = std::getenv("TRAZEL_TEST_SCENARIOS");
  ASSERT_TRUE(expected && scenarios);
  EXPECT_EQ(pool::worker_count(), std::stoull(expected));
  if (std::string(scenarios) == "1") check_all();
}

// The waiting paths with one worker, two, one more than the processors and
// many more; a lost wake-up would hang, so the child ends itself after a
// generous time.
TEST(Pool, WaitingPaths) {
  const std::size_t c = processors_available();
  for (const std::size_t workers : std::set<std::size_t>{1, 2, c + 1, 16 * c}) {
    const std::string count = std::to_string(workers);
    EXPECT_EQ(run_in_child("DISABLED_PoolChild.Waiting",
                           {"TRAZEL_NUM_THREADS=" + count, "TRAZEL_TEST_EXPECTED_WORKERS=" + count}),
              0)
        << workers << " workers";
  }
}

TEST(DISABLED_PoolChild, Waiting) {
  alarm(600);
  const char* expected = std::getenv("TRAZEL_TEST_EXPECTED_WORKERS");
  ASSERT_TRUE(expected);
  ASSERT_EQ(pool::worker_count(), std::stoull(expected));
  check_all();
  if (pool::worker_count() >= 2) check_blocked_leaves();
  check_concurrent_nested();
  check_maps_across_the_callers_looks();
  check_idle_workers_sleep();
}

// A blocked map among other callers' maps, for workers just past the
// processors, a few times them and many times them.
TEST(Pool, BlockedMapAmongStreamingCallers) {
  const std::size_t c = processors_available();
  struct Case {
    std::size_t workers;
    int callers;
    std::uint64_t m;  // elements per streamed map
  };
  // Sanitizers slow every access, and so every stream, by an order.
  const std::uint64_t scale = kSanitized ? 10 : 1;
  const Case cases[] = {
      {c + 1, 4, 256000 / scale},  // one free worker: W = 2 on one processor
      {std::max<std::size_t>(16, 4 * c), 8, 4000000 / scale / scale},
      {std::max<std::size_t>(64, 8 * c), static_cast<int>(std::max<std::size_t>(16, 4 * c)), 256000 / scale},
  };
  for (const Case& row : cases)
    EXPECT_EQ(run_in_child("DISABLED_PoolChild.BlockedAmongStreams",
                           {"TRAZEL_NUM_THREADS=" + std::to_string(row.workers),
                            "TRAZEL_TEST_CALLERS=" + std::to_string(row.callers),
                            "TRAZEL_TEST_STREAMED=" + std::to_string(row.m)}),
              0)
        << row.workers << " workers, " << row.callers << " callers, " << row.m << " elements per streamed map";
}

TEST(DISABLED_PoolChild, BlockedAmongStreams) {
  alarm(600);
  const char* callers = std::getenv("TRAZEL_TEST_CALLERS");
  const char* streamed = std::getenv("TRAZEL_TEST_STREAMED");
  ASSERT_TRUE(callers && streamed);
  check_blocked_among_streams(std::stoi(callers), std::stoull(streamed));
}

// A fork racing the pool's first use: the fork's child must map with a pool
// of its own, never wait on a creation its parent had under way. Each race
// needs a process without a pool, so the spawned child never uses the pool
// and forks one per race; eight race at once, as a busy machine is what
// stalls a creation long enough for the fork to catch it.
TEST(Pool, ForkRacingFirstUse) {
  // Their runtimes' own locks can be copied taken into such a child, which
  // then hangs starting its workers whatever the pool does.
  if (kSanitized) GTEST_SKIP() << "sanitizers do not survive fork in threaded processes";
  for (const char* workers : {"1", "4"})
    EXPECT_EQ(run_in_child("DISABLED_PoolChild.ForkRacingFirstUse", {std::string("TRAZEL_NUM_THREADS=") + workers}), 0)
        << workers << " workers";
}

TEST(DISABLED_PoolChild, ForkRacingFirstUse) {
  alarm(600);
  constexpr unsigned kRaces = 400, kAtOnce = 8;
  bool failed = false;
  for (unsigned race = 0; race < kRaces && !failed; race += kAtOnce) {
    pid_t racers[kAtOnce];
    for (pid_t& racer : racers)
      if ((racer = fork()) == 0) _exit(race_fork_with_first_use());
    for (unsigned k = 0; k < kAtOnce; ++k) {
      const int status = racers[k] == -1 ? -1 : exit_status(racers[k]);
      EXPECT_EQ(status, 0) << "race " << race + k;
      failed |= status != 0;
    }
  }
}

// Faults while the other workers look for work, with fewer workers than
// processors, as many, and more.
TEST(Pool, FaultsWhileWorkersLookForWork) {
  for (const std::size_t workers : {std::size_t{2}, processors_available(), 4 * processors_available()})
    EXPECT_EQ(run_in_child("DISABLED_PoolChild.FaultsBackToBack", {"TRAZEL_NUM_THREADS=" + std::to_string(workers)}),
              0)
        << workers << " workers";
}

TEST(DISABLED_PoolChild, FaultsBackToBack) {
  alarm(600);
  check_faults_back_to_back();
}

// A fork right after a map, while the parent's workers still look for the
// next one: the child maps with a pool of its own, and so does the parent.
TEST(Pool, ForkWhileWorkersLookForWork) {
  if (kSanitized) GTEST_SKIP() << "sanitizers do not survive fork in threaded processes";
  for (const std::size_t workers : {std::size_t{1}, processors_available(), 4 * processors_available()})
    EXPECT_EQ(run_in_child("DISABLED_PoolChild.ForkAfterMaps", {"TRAZEL_NUM_THREADS=" + std::to_string(workers)}), 0)
        << workers << " workers";
}

TEST(DISABLED_PoolChild, ForkAfterMaps) {
  alarm(600);
  constexpr std::uint64_t n = 300000;
  for (int round = 0; round < 50; ++round) {
    const auto values = pool::parallel_map(n, [](std::uint64_t i) { return i; });
    ASSERT_EQ(values[n - 1], n - 1);
    const pid_t child = fork();
    if (child == 0) {
      alarm(30);
      const auto mine = pool::parallel_map(n, [](std::uint64_t i) { return 2 * i; });
      _exit(mine.size() == n && mine[n - 1] == 2 * (n - 1) ? 0 : 1);
    }
    ASSERT_NE(child, -1);
    ASSERT_EQ(exit_status(child), 0) << "round " << round;
  }
}

// A fork while a caller waits on a map held up by a blocked leaf, its
// periodic looks under way: the child maps with a pool of its own, and the
// parent's map completes once the leaf goes on.
TEST(Pool, ForkWhileACallerWaits) {
#ifdef TRAZEL_ASAN
  // Its allocator's locks stay taken in a child forked while another thread
  // allocates.
  GTEST_SKIP() << "AddressSanitizer's allocator does not survive fork in threaded processes";
#endif
  for (const std::size_t workers : {std::size_t{2}, processors_available() + 1})
    EXPECT_EQ(run_in_child("DISABLED_PoolChild.ForkWhileWaiting", {"TRAZEL_NUM_THREADS=" + std::to_string(workers)}),
              0)
        << workers << " workers";
}

TEST(DISABLED_PoolChild, ForkWhileWaiting) {
  alarm(600);
  constexpr std::uint64_t n = 1 << 16;
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> blocked{false}, release{false};
    std::atomic<std::uint64_t> done{0};
    std::thread caller([&] {
      pool::parallel_for(n, [&](std::uint64_t begin, std::uint64_t end) {
        if (begin == 0) {
          blocked.store(true);
          while (!release.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        done.fetch_add(end - begin);
      });
    });
    while (!blocked.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(500 * (round % 5)));
    const pid_t child = fork();
    if (child == 0) {
      alarm(30);
      const auto mine = pool::parallel_map(300000, [](std::uint64_t i) { return 2 * i; });
      _exit(mine.size() == 300000 && mine.back() == 2 * 299999u ? 0 : 1);
    }
    release.store(true);
    caller.join();
    EXPECT_EQ(done.load(), n) << "round " << round;
    ASSERT_NE(child, -1);
    ASSERT_EQ(exit_status(child), 0) << "round " << round;
  }
}

TEST(Pool, OneElementRunsOnTheCallerMoreAreHandedOver) {
  const auto caller = std::this_thread::get_id();
  const auto one = pool::parallel_map(1, [](std::uint64_t) { return std::this_thread::get_id(); });
  EXPECT_EQ(one.at(0), caller);
  const auto many = pool::parallel_map(1000, [](std::uint64_t) { return std::this_thread::get_id(); });
  for (const auto& id : many) ASSERT_NE(id, caller);
}

TEST(Pool, ConcurrentOutsideCallers) {
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (std::uint64_t t = 0; t < 6; ++t) {
    callers.emplace_back([t, &wrong] {
      for (int round = 0; round < 4; ++round) {
        const auto values = pool::parallel_map(300000, [t](std::uint64_t i) { return i * 7 + t; });
        for (std::uint64_t i = 0; i < values.size(); ++i)
          if (values[i] != i * 7 + t) wrong.fetch_add(1);
        if (values.size() != 300000) wrong.fetch_add(1);
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Threads that cannot be started fault this map and every later one, as an
// exception; the address-space limit is what makes them fail here.
TEST(Pool, CreationFailureFaultsEveryMap) {
  if (kSanitized) GTEST_SKIP() << "sanitizers reserve address space of their own";
  EXPECT_EQ(run_in_child("DISABLED_PoolChild.CreationFails", {"TRAZEL_NUM_THREADS=4"}), 0);
}

TEST(DISABLED_PoolChild, CreationFails) {
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  ASSERT_TRUE(statm >> pages);
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (1u << 20);
  const rlimit lim{limit, limit};
  ASSERT_EQ(setrlimit(RLIMIT_AS, &lim), 0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      pool::parallel_for(0, [](std::uint64_t, std::uint64_t) {});
      ADD_FAILURE() << "attempt " << attempt << ": no fault";
    } catch (const InternalFault& e) {
      EXPECT_EQ(std::string(e.what()).rfind("the worker pool could not be created", 0), 0u) << e.what();
    }
  }
  EXPECT_THROW(pool::worker_count(), InternalFault);
}
