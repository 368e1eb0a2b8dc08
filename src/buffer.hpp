// An owned array allocated without initialisation: decoded samples are
// written exactly once, so zero-filling first would be a wasted pass.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace trazel {

template <class T>
class Buffer {
 public:
  Buffer() : Buffer(0) {}
  static Buffer uninitialized(std::size_t n) { return Buffer(n); }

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
  // must free it with `delete[]`.
  T* release() {
    size_ = 0;
    return data_.release();
  }

 private:
  explicit Buffer(std::size_t n) : data_(std::make_unique_for_overwrite<T[]>(n)), size_(n) {}
  std::unique_ptr<T[]> data_;
  std::size_t size_;
};

// One channel's samples in volts, in sample order.
using ChannelData = Buffer<float>;

}  // namespace trazel
