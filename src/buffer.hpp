// An owned array allocated without initialisation (decoded samples are
// written exactly once, so zero-filling first would be a wasted pass), and the
// memory behind it, which follows what the caller keeps alive.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace trazel {
namespace memory {

// Blocks from kOwnMapping bytes on are mappings of their own, returned to the
// system when freed, whichever thread made them: through the C library, a
// block made on a pool worker would stay in that worker's heap as free space.
// A mapping is its block rounded to a page, so a block the caller keeps costs
// its own bytes. Fresh blocks from kInHugePages bytes on start on a huge-page
// boundary with huge pages asked for, so the kernel backs each whole huge page
// of them with one: writing a fresh buffer costs its page faults more than its
// conversion, and one huge page costs a quarter of what its small pages do.
// Freed mappings of up to kKeptMapping bytes, kKeptBytes in all, are kept for
// the next blocks, whichever thread asks, so that reads in a loop reuse their
// pages; larger ones are always fresh, as in the C library.
inline constexpr std::size_t kOwnMapping = std::size_t{128} << 10;
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
inline constexpr std::size_t kInHugePages = kHugePage;
inline constexpr std::size_t kKeptMapping = std::size_t{32} << 20;
inline constexpr std::size_t kKeptBytes = std::size_t{64} << 20;

// `bytes` of uninitialised memory, never null (also for 0); throws
// std::bad_alloc. Free it with deallocate(p, bytes), from any thread.
void* allocate(std::size_t bytes);
void deallocate(void* p, std::size_t bytes) noexcept;

// An allocation handed to an owner outside Buffer.
struct Allocation {
  void* data;
  std::size_t bytes;
  void free() const noexcept { deallocate(data, bytes); }
};

}  // namespace memory

template <class T>
class Buffer {
 public:
  Buffer() : Buffer(0) {}
  static Buffer uninitialized(std::size_t n) { return Buffer(n); }
  // A moved-from buffer is empty: its size goes with its data.
  Buffer(Buffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  Buffer& operator=(Buffer&& other) noexcept {
    if (this != &other) {
      free();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~Buffer() { free(); }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }

  std::vector<T> to_vector() const { return std::vector<T>(begin(), end()); }

  // Hands the allocation (never null, also when empty) to a new owner, which
  // must free it with its `free()`. Leaves this buffer without data.
  memory::Allocation release() {
    const memory::Allocation a{data_, size_ * sizeof(T)};
    data_ = nullptr;
    size_ = 0;
    return a;
  }

 private:
  static_assert(std::is_trivially_destructible_v<T>);

  static T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(memory::allocate(n * sizeof(T)));
  }
  void free() noexcept {
    if (data_) memory::deallocate(data_, size_ * sizeof(T));
  }

  explicit Buffer(std::size_t n) : data_(allocate(n)), size_(n) {}
  T* data_;
  std::size_t size_;
};

// One channel's samples in volts, in sample order.
using ChannelData = Buffer<float>;

}  // namespace trazel
