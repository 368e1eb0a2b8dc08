// An owned array allocated without initialisation: decoded samples are
// written exactly once, so zero-filling first would be a wasted pass.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace trazel {

template <class T>
class Buffer {
 public:
  Buffer() : Buffer(0) {}
  static Buffer uninitialized(std::size_t n) { return Buffer(n); }
  // A moved-from buffer is empty: its size goes with its data.
  Buffer(Buffer&& other) noexcept : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}
  Buffer& operator=(Buffer&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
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
  // must free it with `std::free`.
  T* release() {
    size_ = 0;
    return data_.release();
  }

 private:
  static_assert(std::is_trivially_destructible_v<T>);
  struct Free {
    void operator()(T* p) const { std::free(p); }
  };

  // Large buffers sit on 2 MiB boundaries and ask for huge pages: writing a
  // fresh buffer costs its page faults more than its conversion.
  static T* allocate(std::size_t n) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T) - kHuge) throw std::bad_alloc();
    const std::size_t bytes = n == 0 ? sizeof(T) : n * sizeof(T);
    void* p;
    if (bytes >= 2 * kHuge) {
      const std::size_t rounded = (bytes + kHuge - 1) & ~(kHuge - 1);
      p = std::aligned_alloc(kHuge, rounded);
      if (p) ::madvise(p, rounded, MADV_HUGEPAGE);
    } else {
      p = std::malloc(bytes);
    }
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }

  explicit Buffer(std::size_t n) : data_(allocate(n)), size_(n) {}
  std::unique_ptr<T[], Free> data_;
  std::size_t size_;
};

// One channel's samples in volts, in sample order.
using ChannelData = Buffer<float>;

}  // namespace trazel
