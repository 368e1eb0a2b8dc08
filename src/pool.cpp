// The process-wide worker pool: one task deque per worker with stealing, a
// shared queue for maps handed over from outside the pool, and a reset in a
// forked child so that it builds a pool of its own.
#include "pool.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "error.hpp"

namespace trazel::pool {
namespace {

using Leaf = std::function<void(std::uint64_t, std::uint64_t)>;

// One parallel_for call. Lives in the frame of the thread that started it,
// which does not return before every task of the map has ended.
struct Map {
  const Leaf* leaf;
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::exception_ptr error;

  void fail(std::exception_ptr e) {
    std::lock_guard<std::mutex> g(error_mutex);
    if (!error) error = std::move(e);
    failed.store(true, std::memory_order_relaxed);
  }
};

// A range waiting in a deque, linked in place: forking allocates nothing.
// Every field after `budget` is guarded by the pool mutex.
struct Task {
  Map* map = nullptr;
  std::uint64_t begin = 0, end = 0, budget = 0;
  Task* prev = nullptr;
  Task* next = nullptr;
  bool queued = false;
  bool done = false;
};

class TaskList {
 public:
  bool empty() const { return head_ == nullptr; }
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
  Task* pop_back() {
    Task* t = tail_;
    if (t) remove(*t);
    return t;
  }
  Task* pop_front() {
    Task* t = head_;
    if (t) remove(*t);
    return t;
  }

 private:
  Task* head_ = nullptr;
  Task* tail_ = nullptr;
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

struct Worker {
  Pool* pool = nullptr;
  std::size_t index = 0;
  TaskList deque;  // guarded by the pool mutex; the owner works at the back
};

thread_local Worker* current_worker = nullptr;

// One mutex guards every deque and the job queue. Tasks are coarse (the split
// budget keeps their number near a few per worker), so the lock is cold and
// far simpler to reason about than lock-free deques.
class Pool {
 public:
  explicit Pool(std::size_t count) : count_(count), workers_(std::make_unique<Worker[]>(count)) {
    // Workers take no asynchronous signals: those belong to the host's threads.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
      threads_.reserve(count);
      for (std::size_t i = 0; i < count; ++i) {
        workers_[i].pool = this;
        workers_[i].index = i;
        threads_.emplace_back([this, i] { work(workers_[i]); });
      }
    } catch (...) {
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      {
        std::lock_guard<std::mutex> g(mutex_);
        stopping_ = true;
      }
      wake_.notify_all();
      for (auto& t : threads_) t.join();
      throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  std::size_t count() const { return count_; }

  // Runs [begin, end) of `map` on worker `self`, forking halves onto its deque.
  void run(Worker& self, Map& map, std::uint64_t begin, std::uint64_t end, std::uint64_t budget, bool taken) {
    if (map.failed.load(std::memory_order_relaxed)) return;
    const std::uint64_t length = end - begin;
    if (length >= 2 && (taken || budget > 0)) {
      budget = taken ? std::max<std::uint64_t>(count_, budget / 2) : budget / 2;
      const std::uint64_t middle = begin + length / 2;
      Task second;
      second.map = &map;
      second.begin = middle;
      second.end = end;
      second.budget = budget;
      push(self, second);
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
      std::lock_guard<std::mutex> g(mutex_);
      (jobs_tail_ ? jobs_tail_->next : jobs_head_) = &job;
      jobs_tail_ = &job;
    }
    wake_.notify_all();
  }

 private:
  void push(Worker& self, Task& t) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      self.deque.push_back(t);
    }
    wake_.notify_all();
  }

  // Own deque first (newest), then the oldest task of another worker.
  // Caller holds the mutex.
  Task* take(Worker& self, bool& stolen) {
    if (Task* t = self.deque.pop_back()) {
      stolen = false;
      return t;
    }
    for (std::size_t k = 1; k < count_; ++k) {
      Worker& victim = workers_[(self.index + k) % count_];
      if (Task* t = victim.deque.pop_front()) {
        stolen = true;
        return t;
      }
    }
    return nullptr;
  }

  // Runs a task taken from a deque; the lock is held on entry and on exit.
  void execute(Worker& self, Task& t, bool stolen, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    run(self, *t.map, t.begin, t.end, t.budget, stolen);
    lock.lock();
    t.done = true;
    wake_.notify_all();
  }

  // Waits for the forked half `t`: runs it here when nobody took it, else
  // keeps executing queued tasks until whoever took it has finished.
  void join(Worker& self, Task& t) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (t.queued) {
      self.deque.remove(t);
      lock.unlock();
      run(self, *t.map, t.begin, t.end, t.budget, false);
      return;
    }
    while (!t.done) {
      bool stolen = false;
      if (Task* other = take(self, stolen)) {
        execute(self, *other, stolen, lock);
        continue;
      }
      wake_.wait(lock);
    }
  }

  void work(Worker& self) {
    current_worker = &self;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      bool stolen = false;
      if (Task* t = take(self, stolen)) {
        execute(self, *t, stolen, lock);
        continue;
      }
      if (Job* job = jobs_head_) {
        jobs_head_ = job->next;
        if (!jobs_head_) jobs_tail_ = nullptr;
        lock.unlock();
        run(self, *job->root.map, job->root.begin, job->root.end, job->root.budget, true);
        {
          // Notify under the latch mutex: the caller may destroy the job as
          // soon as it can take that mutex.
          std::lock_guard<std::mutex> g(job->latch_mutex);
          job->finished = true;
          job->latch.notify_one();
        }
        lock.lock();
        continue;
      }
      wake_.wait(lock);
    }
  }

  const std::size_t count_;
  std::unique_ptr<Worker[]> workers_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  Job* jobs_head_ = nullptr;
  Job* jobs_tail_ = nullptr;
  bool stopping_ = false;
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

Pool& instance() {
  if (Pool* p = the_pool.load(std::memory_order_acquire)) return *p;
  std::lock_guard<std::mutex> g(create_mutex);
  if (Pool* p = the_pool.load(std::memory_order_acquire)) return *p;
  if (creation_failed) throw InternalFault(creation_failure);
  static bool fork_handlers = false;
  if (!fork_handlers) {
    if (pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) != 0) {
      creation_failed = true;
      creation_failure = "the worker pool could not be created: fork handlers not registered";
      throw InternalFault(creation_failure);
    }
    fork_handlers = true;
  }
  try {
    Pool* p = new Pool(configured_workers());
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
  Worker* self = current_worker;
  if (self && self->pool == &pool) {
    pool.run(*self, map, 0, n, pool.count(), false);
  } else {
    Job job;
    job.root.map = &map;
    job.root.begin = 0;
    job.root.end = n;
    job.root.budget = pool.count();
    pool.submit(job);
    std::unique_lock<std::mutex> lock(job.latch_mutex);
    job.latch.wait(lock, [&] { return job.finished; });
  }
  if (map.error) std::rethrow_exception(map.error);
}

}  // namespace trazel::pool
