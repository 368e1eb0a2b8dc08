// Memory for result buffers: large blocks as mappings of their own, and a
// small process-wide store of freed mappings that any thread reuses.
#include "buffer.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <type_traits>

#include "sanitizers.hpp"

namespace trazel::memory {
namespace {

// Under AddressSanitizer every block comes from the C library, so that the
// sanitizer checks its bounds and the fuzzers' allocation limit sees it.
#ifdef TRAZEL_ASAN
constexpr bool kHeapOnly = true;
#else
constexpr bool kHeapOnly = false;
#endif

constexpr std::size_t kKeptMappings = 32;

std::size_t page_size() {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

std::size_t mapping_length(std::size_t bytes) {
  static const std::size_t page = page_size();
  return (bytes + page - 1) / page * page;
}

std::byte* map_fresh(std::size_t length) {
  if (length < kInHugePages) {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<std::byte*>(p);
  }
  // A huge page more than needed, trimmed to start on a huge-page boundary.
  void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto at = reinterpret_cast<std::uintptr_t>(raw);
  const std::size_t head = ((at + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1}) - at;
  std::byte* start = static_cast<std::byte*>(raw) + head;
  if (head > 0) ::munmap(raw, head);
  ::munmap(start + length, kHugePage - head);
  ::madvise(start, length, MADV_HUGEPAGE);
  return start;
}

struct Mapping {
  std::byte* start = nullptr;
  std::size_t length = 0;
};

// Freed mappings kept for reuse, at most kKeptMappings of kKeptBytes in all.
// A block that none of them can hold unmaps kept ones first, as many bytes as
// it needs: what is mapped then never exceeds the most that was live.
class Kept {
 public:
  // Registered at load, before any thread can hold the lock: a fork never
  // leaves the child a lock that no thread of it will release.
  Kept() : usable_(::pthread_atfork(lock, unlock, unlock) == 0) {}

  // The first `length` bytes of the smallest kept mapping that holds them, or
  // null. The rest stays kept when it is a block's worth, else it is unmapped;
  // with none that holds them, kept mappings make room for a fresh one.
  std::byte* take(std::size_t length) {
    if (!usable_) return nullptr;
    Mapping found, unmap[kKeptMappings];
    std::size_t n_unmap = 0;
    {
      std::lock_guard<std::mutex> g(mutex_);
      std::size_t best = count_;
      for (std::size_t i = 0; i < count_; ++i) {
        if (kept_[i].length >= length && (best == count_ || kept_[i].length < kept_[best].length)) best = i;
      }
      if (best == count_) {
        for (std::size_t freed = 0; freed < length && count_ > 0;) {
          freed += kept_[count_ - 1].length;
          unmap[n_unmap++] = remove(count_ - 1);
        }
      } else {
        found = kept_[best];
        const Mapping rest{found.start + length, found.length - length};
        if (rest.length >= kOwnMapping) {
          kept_[best] = rest;
          bytes_ -= length;
        } else {
          remove(best);
          if (rest.length > 0) unmap[n_unmap++] = rest;
        }
      }
    }
    // Outside the lock: unmapping waits on the other threads' processors.
    for (std::size_t i = 0; i < n_unmap; ++i) ::munmap(unmap[i].start, unmap[i].length);
    return found.start;
  }

  // Keeps the mapping when there is room, joined with kept neighbours: a
  // mapping split by take() comes back whole. Returns what is not kept.
  Mapping put(Mapping m) {
    if (!usable_ || m.length > kKeptMapping) return m;
    std::lock_guard<std::mutex> g(mutex_);
    if (m.length > kKeptBytes - bytes_) return m;
    for (std::size_t i = 0; i < count_;) {
      const Mapping k = kept_[i];
      if (k.start + k.length == m.start || m.start + m.length == k.start) {
        remove(i);
        m = {k.start + k.length == m.start ? k.start : m.start, k.length + m.length};
      } else {
        ++i;
      }
    }
    if (count_ == kKeptMappings) return m;
    kept_[count_++] = m;
    bytes_ += m.length;
    return {};
  }

 private:
  static void lock() { the().mutex_.lock(); }
  static void unlock() { the().mutex_.unlock(); }
  static Kept& the();

  // Caller holds the lock.
  Mapping remove(std::size_t i) {
    const Mapping m = kept_[i];
    kept_[i] = kept_[--count_];
    bytes_ -= m.length;
    return m;
  }

  const bool usable_;
  std::mutex mutex_;
  Mapping kept_[kKeptMappings];
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
};

// Never destroyed, so threads that free blocks while the process exits find it.
static_assert(std::is_trivially_destructible_v<Kept>);
Kept kept;
Kept& Kept::the() { return kept; }

}  // namespace

void* allocate(std::size_t bytes) {
  // No such block can exist; refusing it also keeps the rounding from wrapping.
  if (bytes > SIZE_MAX - 2 * kHugePage) throw std::bad_alloc();
  if (kHeapOnly || bytes < kOwnMapping) {
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (!p) throw std::bad_alloc();
    return p;
  }
  const std::size_t length = mapping_length(bytes);
  std::byte* p = kept.take(length);
  if (!p) p = map_fresh(length);
  if (!p) throw std::bad_alloc();
  return p;
}

void deallocate(void* p, std::size_t bytes) noexcept {
  if (kHeapOnly || bytes < kOwnMapping) {
    std::free(p);
    return;
  }
  const Mapping dropped = kept.put({static_cast<std::byte*>(p), mapping_length(bytes)});
  if (dropped.length > 0) ::munmap(dropped.start, dropped.length);
}

}  // namespace trazel::memory
