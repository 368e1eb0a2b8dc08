// The process-wide worker pool: one locked task deque per worker with
// stealing, a shared queue for maps handed over from outside the pool, idle
// workers that spin briefly before they sleep, wake-ups that touch only the
// threads concerned, and a reset in a forked child so that it builds a pool
// of its own.
#include "pool.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "error.hpp"

namespace trazel::pool {
namespace {

using Leaf = std::function<void(std::uint64_t, std::uint64_t)>;

// A map is split for its lanes, the workers that can run at once: min(W,
// processors). Its range starts with that split budget, a range that another
// worker takes gets it again, and no range is halved below n / (8 lanes), so
// neither many more workers than processors nor many steals shred a map.
constexpr std::uint64_t kLeavesPerLane = 8;
constexpr std::size_t kNoHint = std::numeric_limits<std::size_t>::max();
// Fields that different threads write go on lines of their own.
constexpr std::size_t kLine = 64;

// An idle worker keeps looking for work this long before it sleeps: long
// enough to span the gap between a program's back-to-back reads, short
// enough that a process that has stopped reading is idle within a
// millisecond. It pauses between looks and yields its processor every
// kPausesPerYield pauses, so a thread that needs that processor gets it.
constexpr std::chrono::microseconds kSpinTime{100};
constexpr int kPausesPerYield = 8;

// While it waits, a caller outside the pool looks whether queued work is
// being taken: a worker blocked inside a leaf (a page of the capture still on
// disk) counts as awake, so its queued halves could otherwise wait for it
// while idle workers sleep. Work that one look saw queued and that is still
// untaken at a look kStallTime or more later has stalled. The first look
// comes later than the next timer tick at the usual kernel rates (every 4 ms
// at 250 Hz): a sooner timeout becomes its processor's next timer event, set
// and cleared on every map, which in a virtual machine costs two exits to the
// host (a 256,000-sample map took 41 us instead of 34 with a 1 ms timeout).
// Later looks come every millisecond.
constexpr std::chrono::milliseconds kFirstLook{5};
constexpr std::chrono::milliseconds kStallTime{1};

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// A mutex for the pool's short critical sections (a few pointer moves): a
// thread that finds it taken retries for a moment before it blocks, since
// sleeping on it would cost far more than the section itself.
class ShortMutex {
 public:
  void lock() {
    for (int k = 0; k < kLockTries; ++k) {
      if (mutex_.try_lock()) return;
      relax();
    }
    mutex_.lock();
  }
  void unlock() { mutex_.unlock(); }

 private:
  static constexpr int kLockTries = 100;
  std::mutex mutex_;
};

// One parallel_for call. Lives in the frame of the thread that started it,
// which does not return before every task of the map has ended.
struct Map {
  const Leaf* leaf;
  std::uint64_t grain;  // no range is split into halves shorter than this
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::exception_ptr error;

  void fail(std::exception_ptr e) {
    std::lock_guard<std::mutex> g(error_mutex);
    if (!error) error = std::move(e);
    failed.store(true, std::memory_order_relaxed);
  }
};

struct Worker;
struct Job;

enum : int { kPending, kWaited, kDone };

// A range waiting in a deque, linked in place: forking allocates nothing.
struct Task {
  Map* map = nullptr;
  std::uint64_t begin = 0, end = 0, budget = 0;
  Worker* owner = nullptr;  // forked it and joins it
  Job* job = nullptr;       // or: the root of a map handed over from outside
  // kWaited: the owner sleeps until whoever runs the task marks it done.
  std::atomic<int> state{kPending};
  // Guarded by the lock of the deque the task sits in.
  Task* prev = nullptr;
  Task* next = nullptr;
  bool queued = false;
};

class TaskList {
 public:
  Task* front() const { return head_; }
  Task* back() const { return tail_; }
  void push_back(Task& t) {
    t.prev = tail_;
    t.next = nullptr;
    (tail_ ? tail_->next : head_) = &t;
    tail_ = &t;
    t.queued = true;
  }
  void remove(Task& t) {
    (t.prev ? t.prev->next : head_) = t.next;
    (t.next ? t.next->prev : tail_) = t.prev;
    t.prev = t.next = nullptr;
    t.queued = false;
  }

 private:
  Task* head_ = nullptr;
  Task* tail_ = nullptr;
};

// One worker's tasks: the owner pushes and pops at the back, thieves take the
// oldest (largest) at the front. The size lets thieves pass by empty deques
// without taking their lock; the count of tasks ever taken out tells a
// waiting caller whether this deque's work moves.
class Deque {
 public:
  std::atomic<std::size_t>* queued = nullptr;  // the pool's count over all deques

  std::size_t size() const { return size_.load(std::memory_order_relaxed); }
  std::uint64_t taken() const { return taken_.load(std::memory_order_relaxed); }

  void push(Task& t) {
    std::lock_guard<ShortMutex> g(mutex_);
    list_.push_back(t);
    size_.fetch_add(1, std::memory_order_relaxed);
    queued->fetch_add(1);
  }
  // Takes `t` out again unless someone already has.
  bool take_back(Task& t) {
    std::lock_guard<ShortMutex> g(mutex_);
    if (!t.queued) return false;
    remove(t);
    return true;
  }
  Task* pop_back() { return pop(false); }
  Task* steal() { return pop(true); }

 private:
  Task* pop(bool oldest) {
    if (size_.load(std::memory_order_relaxed) == 0) return nullptr;
    std::lock_guard<ShortMutex> g(mutex_);
    Task* t = oldest ? list_.front() : list_.back();
    if (t) remove(*t);
    return t;
  }
  void remove(Task& t) {
    list_.remove(t);
    size_.fetch_sub(1, std::memory_order_relaxed);
    taken_.fetch_add(1, std::memory_order_relaxed);
    queued->fetch_sub(1);
  }

  ShortMutex mutex_;
  TaskList list_;
  std::atomic<std::size_t> size_{0};
  std::atomic<std::uint64_t> taken_{0};
};

// What a waiting caller's look saw of one queue (a deque or the job queue):
// whether it held work, how many tasks had been taken out of it by then, and
// since when that count has stood still.
struct Mark {
  bool held = false;
  std::uint64_t taken = 0;
  std::chrono::steady_clock::time_point since;

  // True when the queue holds work that a look saw queued at least
  // kStallTime ago and nothing has been taken out of it since; a stall counts
  // again only after another kStallTime, so that a queue wakes at most one
  // worker per kStallTime, however many callers look.
  bool stalled(std::size_t size, std::uint64_t now_taken, std::chrono::steady_clock::time_point now) {
    if (size == 0) {
      held = false;
      return false;
    }
    if (!held || taken != now_taken) {
      *this = {true, now_taken, now};
      return false;
    }
    if (now - since < kStallTime) return false;
    since = now;
    return true;
  }
};

// Why a sleeping worker was woken: to look for work, starting at deque
// `hint`, or (search false) because the task it waits on has ended.
struct Wake {
  std::size_t hint = kNoHint;
  bool search = false;
};

// A worker's own sleep. A post is kept until the next wait, so none is lost;
// a post nobody waited for costs one extra look for work later.
class Parker {
 public:
  void post(Wake why) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      posted_ = true;
      if (why.search) why_ = why;
    }
    wake_.notify_one();
  }
  Wake wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return posted_; });
    posted_ = false;
    return std::exchange(why_, Wake{});
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool posted_ = false;
  Wake why_;
};

// A map handed over by a thread outside the pool, which sleeps on `latch`.
struct Job {
  Task root;
  Job* next = nullptr;
  std::mutex latch_mutex;
  std::condition_variable latch;
  bool finished = false;
};

class Pool;

struct alignas(kLine) Worker {
  Pool* pool = nullptr;
  std::size_t index = 0;
  Deque deque;
  Parker parker;
  std::uint64_t random = 0;  // victim choice; only this worker's thread
  // Guarded by the pool's idle mutex.
  Worker* idle_next = nullptr;
  Worker* idle_prev = nullptr;
  bool idle = false;
};

thread_local Worker* current_worker = nullptr;

// Idle workers first spin: for kSpinTime they keep looking for work without
// sleeping, at most lanes_ of them at once, and count meanwhile as looking.
// So back-to-back maps find them ready and cost no wake-up.
//
// Waking follows the work. A map handed over from outside wakes sleepers
// until lanes_ workers look for work, by the caller, which has nothing else
// to do. Queueing a task wakes the worker that slept last and tells it where
// to look, but only when fewer workers are looking than there are tasks and
// jobs queued, and fewer are awake than lanes_ (more would only take
// processors from each other); a woken worker that finds work asks the same
// again, so wake-ups keep pace with the work taken. A task's end wakes only
// its owner, and only when the owner sleeps on it. Only a waiting caller
// that finds queued work stalled (await) wakes a worker past lanes_.
//
// A worker sleeps only when no task or job is queued: it registers as
// sleeping and then reads the counts, while a publisher counts and then
// reads the sleepers and lookers (all sequentially consistent), so one of
// the two always sees the other; a spinner stops counting as looking before
// it registers as sleeping.
class Pool {
 public:
  Pool(std::size_t count, std::size_t processors)
      : count_(count),
        lanes_(std::min(count, processors)),
        workers_(std::make_unique<Worker[]>(count)),
        marks_(std::make_unique<Mark[]>(count + 1)) {
    // Workers take no asynchronous signals: those belong to the host's threads.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
      threads_.reserve(count);
      for (std::size_t i = 0; i < count; ++i) {
        workers_[i].pool = this;
        workers_[i].index = i;
        workers_[i].random = 0x9e3779b97f4a7c15u * (i + 1);
        workers_[i].deque.queued = &queued_;
        threads_.emplace_back([this, i] { work(workers_[i]); });
      }
    } catch (...) {
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      stopping_.store(true);
      for (std::size_t i = 0; i < threads_.size(); ++i) workers_[i].parker.post({});
      for (auto& t : threads_) t.join();
      throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  std::size_t count() const { return count_; }
  std::size_t lanes() const { return lanes_; }

  // Runs [begin, end) of `map` on worker `self`, forking halves onto its deque.
  void run(Worker& self, Map& map, std::uint64_t begin, std::uint64_t end, std::uint64_t budget, bool taken) {
    if (map.failed.load(std::memory_order_relaxed)) return;
    const std::uint64_t length = end - begin;
    if (length / 2 >= map.grain && (taken || budget > 0)) {
      budget = taken ? std::max<std::uint64_t>(lanes_, budget / 2) : budget / 2;
      const std::uint64_t middle = begin + length / 2;
      Task second;
      second.map = &map;
      second.begin = middle;
      second.end = end;
      second.budget = budget;
      second.owner = &self;
      self.deque.push(second);
      published(self.index);
      run(self, map, begin, middle, budget, false);
      join(self, second);
      return;
    }
    try {
      (*map.leaf)(begin, end);
    } catch (...) {
      map.fail(std::current_exception());
    }
  }

  void submit(Job& job) {
    {
      std::lock_guard<ShortMutex> g(jobs_mutex_);
      (jobs_tail_ ? jobs_tail_->next : jobs_head_) = &job;
      jobs_tail_ = &job;
      jobs_queued_.fetch_add(1);
    }
    // The caller sleeps anyway: it wakes the workers that the map's split
    // will use, so that the first to arrive starts and none of them stops
    // converting to wake the next.
    while (room() && searching_.load() < lanes_ && wake_sleeper(kNoHint)) {
    }
  }

  // The outside caller's wait for its job, on its own latch. With more
  // workers than lanes it looks, after kFirstLook and then every kStallTime,
  // for stalled work anywhere in the pool, whatever its map (wake_for_stalls).
  // Every map in flight has such a caller at its root, so this covers nested
  // maps too, and an idle pool has no timer at all. With no more workers
  // than lanes, queueing wakes any sleeper that is wanted and a worker
  // sleeps only when nothing is queued, so nothing stalls.
  void await(Job& job) {
    std::unique_lock<std::mutex> lock(job.latch_mutex);
    const auto finished = [&] { return job.finished; };
    if (count_ <= lanes_) return job.latch.wait(lock, finished);
    for (auto wait = kFirstLook; !job.latch.wait_for(lock, wait, finished); wait = kStallTime) {
      lock.unlock();
      wake_for_stalls();
      lock.lock();
    }
  }

 private:
  // Wakes a sleeper, past the awake cap, for each deque whose work has
  // stalled and one for the job queue if its work has: the workers counted
  // awake may be blocked inside their leaves. Judged per queue, so work
  // taken elsewhere (other callers' maps) hides no stall. One caller looks at
  // a time; the others' looks would see the same.
  void wake_for_stalls() {
    std::unique_lock<std::mutex> looking(look_mutex_, std::try_to_lock);
    if (!looking) return;
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < count_; ++i) {
      const Deque& d = workers_[i].deque;
      if (marks_[i].stalled(d.size(), d.taken(), now)) wake_sleeper(i);
    }
    if (marks_[count_].stalled(jobs_queued_.load(), jobs_taken_.load(std::memory_order_relaxed), now))
      wake_sleeper(kNoHint);
  }

  // After a task was queued at deque `where`.
  void published(std::size_t where) {
    if (last_published_.load(std::memory_order_relaxed) != where) last_published_.store(where, std::memory_order_relaxed);
    wake_one(where);
  }

  // Fewer woken workers are still looking than tasks and jobs are queued.
  bool wanted() const { return searching_.load() < queued_.load() + jobs_queued_.load(); }

  // Some worker sleeps, and fewer are awake than the processors a map is
  // split for: with more, waking one would only take a processor from another.
  bool room() const {
    const std::size_t asleep = sleeping_.load();
    return asleep != 0 && count_ - asleep < lanes_;
  }

  // Wakes the worker that slept last to look for work at `where`, if wanted.
  void wake_one(std::size_t where) {
    if (room() && wanted()) wake_sleeper(where);
  }

  // Wakes the worker that slept last to look for work at `where`; false when
  // none sleeps.
  bool wake_sleeper(std::size_t where) {
    Worker* sleeper = nullptr;
    {
      std::lock_guard<ShortMutex> g(idle_mutex_);
      sleeper = idle_head_;
      if (!sleeper) return false;
      leave_idle(*sleeper);
      searching_.fetch_add(1, std::memory_order_relaxed);
    }
    sleeper->parker.post({where, true});
    return true;
  }

  // A woken worker's search has ended; when it found work at `where`, more
  // may wait there.
  void searched(Wake& why, bool found, std::size_t where) {
    if (!why.search) return;
    why.search = false;
    searching_.fetch_sub(1);
    if (found) wake_one(where);
  }

  // One look for work, and one sleep when there is none.
  void look(Worker& self, Wake& why, Task* waited) {
    std::size_t from = kNoHint;
    Task* t = find(self, why.hint, from);
    searched(why, t != nullptr, from);
    if (!t) {
      if (spin(waited))
        why.hint = last_published_.load(std::memory_order_relaxed);
      else
        why = sleep(self, waited);
      return;
    }
    why = Wake{};
    execute(self, *t, from != self.index);
  }

  // Something for a looking worker: a task or job queued, or `waited` ended.
  bool visible(const Task* waited) const {
    return queued_.load(std::memory_order_relaxed) != 0 || jobs_queued_.load(std::memory_order_relaxed) != 0 ||
           (waited && waited->state.load(std::memory_order_relaxed) == kDone);
  }

  // Keeps looking for a short while instead of sleeping, unless as many
  // workers as a map has lanes (never more than the processors) spin
  // already: true as soon as something is visible, false when it is time to
  // sleep. A spinner counts as looking for work, so queueing wakes nobody
  // while it spins.
  bool spin(const Task* waited) {
    std::size_t now = spinners_.load(std::memory_order_relaxed);
    do {
      if (now >= lanes_) return false;
    } while (!spinners_.compare_exchange_weak(now, now + 1, std::memory_order_relaxed));
    searching_.fetch_add(1);
    const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
    bool seen = visible(waited);
    for (int k = 1; !seen; ++k) {
      relax();
      if (k % kPausesPerYield == 0) {
        if (std::chrono::steady_clock::now() >= deadline) break;
        sched_yield();
      }
      seen = visible(waited);
    }
    searching_.fetch_sub(1);
    spinners_.fetch_sub(1, std::memory_order_relaxed);
    return seen;
  }

  // Caller holds idle_mutex_.
  void leave_idle(Worker& w) {
    (w.idle_prev ? w.idle_prev->idle_next : idle_head_) = w.idle_next;
    if (w.idle_next) w.idle_next->idle_prev = w.idle_prev;
    w.idle_next = w.idle_prev = nullptr;
    w.idle = false;
    sleeping_.fetch_sub(1, std::memory_order_relaxed);
  }

  // Sleeps unless a task or job is queued or `waited` (a task of this
  // worker's, run elsewhere) has ended.
  Wake sleep(Worker& self, Task* waited) {
    {
      std::lock_guard<ShortMutex> g(idle_mutex_);
      self.idle_prev = nullptr;
      self.idle_next = idle_head_;
      if (idle_head_) idle_head_->idle_prev = &self;
      idle_head_ = &self;
      self.idle = true;
      sleeping_.fetch_add(1);
    }
    int expected = kPending;
    const bool ended = waited && !waited->state.compare_exchange_strong(expected, kWaited) && expected == kDone;
    Wake why;
    if (ended || queued_.load() > 0 || jobs_queued_.load() > 0)
      why.hint = last_published_.load(std::memory_order_relaxed);
    else
      why = self.parker.wait();
    bool woken = false;  // by a publisher, which took this worker off the list
    {
      std::lock_guard<ShortMutex> g(idle_mutex_);
      woken = !self.idle;
      if (!woken) leave_idle(self);
    }
    // That publisher counts this worker as looking for work: take its post
    // now, or every other wake-up would wait for this worker.
    while (woken && !why.search) why = self.parker.wait();
    return why;
  }

  // Runs a task taken from a deque or the job queue, then says it has ended.
  void execute(Worker& self, Task& t, bool stolen) {
    run(self, *t.map, t.begin, t.end, t.budget, stolen);
    if (Job* job = t.job) {
      // Notify under the latch mutex: the caller may destroy the job as soon
      // as it can take that mutex.
      std::lock_guard<std::mutex> g(job->latch_mutex);
      job->finished = true;
      job->latch.notify_one();
      return;
    }
    // The owner may return, ending `t`, as soon as it sees kDone.
    Worker* owner = t.owner;
    if (t.state.exchange(kDone, std::memory_order_acq_rel) == kWaited) owner->parker.post({});
  }

  // Own deque first (newest), then the suggested deque, the last one that had
  // a task queued and, only when some task is queued still, every deque from
  // a random start; a new job only after all of them, so that maps in flight
  // (a blocked worker's halves among them) go before maps that arrive later.
  // `from` is where it was found: self.index, another worker, or kNoHint for
  // a job.
  Task* find(Worker& self, std::size_t hint, std::size_t& from) {
    from = self.index;
    if (Task* t = self.deque.pop_back()) return t;
    for (std::size_t at : {hint, last_published_.load(std::memory_order_relaxed)}) {
      from = at;
      if (at != kNoHint && at != self.index)
        if (Task* t = workers_[at].deque.steal()) return t;
    }
    if (queued_.load(std::memory_order_relaxed) != 0) {
      self.random ^= self.random << 13;
      self.random ^= self.random >> 7;
      self.random ^= self.random << 17;
      const std::size_t start = self.random % count_;
      for (std::size_t k = 0; k < count_; ++k) {
        from = (start + k) % count_;
        if (from != self.index)
          if (Task* t = workers_[from].deque.steal()) return t;
      }
    }
    from = kNoHint;
    if (jobs_queued_.load(std::memory_order_relaxed) == 0) return nullptr;
    std::lock_guard<ShortMutex> g(jobs_mutex_);
    Job* job = jobs_head_;
    if (!job) return nullptr;
    jobs_head_ = job->next;
    if (!jobs_head_) jobs_tail_ = nullptr;
    jobs_queued_.fetch_sub(1);
    jobs_taken_.fetch_add(1, std::memory_order_relaxed);
    return &job->root;
  }

  // Waits for the forked half `t`: runs it here when nobody took it, else
  // executes other tasks until whoever took it has finished.
  void join(Worker& self, Task& t) {
    if (self.deque.take_back(t)) {
      run(self, *t.map, t.begin, t.end, t.budget, false);
      return;
    }
    Wake why;
    while (t.state.load(std::memory_order_acquire) != kDone) look(self, why, &t);
    // Woken to look for work just as `t` ended: pass that on.
    searched(why, true, why.hint);
  }

  void work(Worker& self) {
    current_worker = &self;
    Wake why;
    while (!stopping_.load()) look(self, why, nullptr);
  }

  const std::size_t count_;
  const std::size_t lanes_;
  std::unique_ptr<Worker[]> workers_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopping_{false};  // only when the pool cannot be built
  alignas(kLine) std::atomic<std::size_t> queued_{0};  // tasks in all deques
  alignas(kLine) std::atomic<std::size_t> last_published_{kNoHint};
  alignas(kLine) std::atomic<std::size_t> sleeping_{0};
  std::atomic<std::size_t> searching_{0};  // woken or spinning to look for work, not yet done looking
  alignas(kLine) std::atomic<std::size_t> spinners_{0};
  ShortMutex idle_mutex_;
  Worker* idle_head_ = nullptr;  // the worker that slept last first
  alignas(kLine) ShortMutex jobs_mutex_;
  Job* jobs_head_ = nullptr;
  Job* jobs_tail_ = nullptr;
  std::atomic<std::size_t> jobs_queued_{0};
  std::atomic<std::uint64_t> jobs_taken_{0};
  alignas(kLine) std::mutex look_mutex_;
  std::unique_ptr<Mark[]> marks_;  // one per deque, then the job queue's; guarded by look_mutex_
};

// Processors this process may run on; 1 when that cannot be learnt.
std::size_t available_processors() {
  for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) return 1;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    if (sched_getaffinity(0, size, set) == 0) {
      const int count = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      return count > 0 ? static_cast<std::size_t>(count) : 1;
    }
    const int error = errno;
    CPU_FREE(set);
    if (error != EINVAL) return 1;
  }
  return 1;
}

// TRAZEL_NUM_THREADS, when it is a positive decimal number, else the default.
std::size_t configured_workers() {
  const char* text = std::getenv("TRAZEL_NUM_THREADS");
  if (text && *text) {
    std::size_t value = 0;
    bool number = true;
    for (const char* c = text; *c && number; ++c) {
      number = *c >= '0' && *c <= '9' && !__builtin_mul_overflow(value, std::size_t{10}, &value) &&
               !__builtin_add_overflow(value, static_cast<std::size_t>(*c - '0'), &value);
    }
    if (number && value > 0) return value;
  }
  return available_processors();
}

// The pool outlives everything that could still be using it: it is never
// destroyed, and a forked child simply forgets it (its threads are gone).
std::mutex create_mutex;
std::atomic<Pool*> the_pool{nullptr};
bool creation_failed = false;  // guarded by create_mutex
std::string creation_failure;  // guarded by create_mutex

void before_fork() { create_mutex.lock(); }
void after_fork_in_parent() { create_mutex.unlock(); }
void after_fork_in_child() {
  // The inherited pool's mutexes may be held by threads that do not exist
  // here: leak its state rather than touch it.
  the_pool.store(nullptr, std::memory_order_relaxed);
  creation_failed = false;
  current_worker = nullptr;
  create_mutex.unlock();
}

// Registered at load, before any thread can be creating the pool, so that a
// fork either precedes a creation or waits for it. Registered by the first
// creation, a fork could run no handler yet copy create_mutex held, and its
// child would wait forever. Priority 101 runs it ahead of static initialisers.
bool fork_handlers = false;
__attribute__((constructor(101))) void register_fork_handlers() {
  fork_handlers = pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;
}

Pool& instance() {
  if (Pool* p = the_pool.load(std::memory_order_acquire)) return *p;
  std::lock_guard<std::mutex> g(create_mutex);
  if (Pool* p = the_pool.load(std::memory_order_acquire)) return *p;
  if (creation_failed) throw InternalFault(creation_failure);
  if (!fork_handlers) {
    creation_failed = true;
    creation_failure = "the worker pool could not be created: fork handlers not registered";
    throw InternalFault(creation_failure);
  }
  try {
    Pool* p = new Pool(configured_workers(), available_processors());
    the_pool.store(p, std::memory_order_release);
    return *p;
  } catch (const std::exception& e) {
    creation_failure = std::string("the worker pool could not be created: ") + e.what();
  } catch (...) {
    creation_failure = "the worker pool could not be created";
  }
  creation_failed = true;
  throw InternalFault(creation_failure);
}

}  // namespace

std::size_t worker_count() { return instance().count(); }

void parallel_for(std::uint64_t n, const Leaf& leaf) {
  Pool& pool = instance();
  if (n == 0) return;
  if (n == 1) {
    leaf(0, 1);
    return;
  }
  Map map;
  map.leaf = &leaf;
  map.grain = std::max<std::uint64_t>(1, n / pool.lanes() / kLeavesPerLane);
  Worker* self = current_worker;
  if (self && self->pool == &pool) {
    pool.run(*self, map, 0, n, pool.lanes(), false);
  } else {
    Job job;
    job.root.map = &map;
    job.root.begin = 0;
    job.root.end = n;
    job.root.budget = pool.lanes();
    job.root.job = &job;
    pool.submit(job);
    pool.await(job);
  }
  if (map.error) std::rethrow_exception(map.error);
}

}  // namespace trazel::pool
