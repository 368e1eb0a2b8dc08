// A read-only shared memory map of one whole file, and the one way files are
// opened: read-only, close-on-exec, non-blocking (a FIFO must not hang).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "error.hpp"

namespace trazel {

class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // Opens `path`, maps the whole file and closes the descriptor again,
  // whatever the outcome. Failures are the system's, through Error::from_io.
  static Result<MappedFile> open(std::string_view path);

  // Maps the file behind an open descriptor (its length from fstat). A
  // zero-length file gives an empty span without calling mmap.
  static Result<MappedFile> map(int fd);

  // A private read-only copy of some bytes, for building captures in memory.
  static MappedFile copy_of(std::span<const std::uint8_t> bytes);

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  std::size_t size() const { return size_; }

 private:
  MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  void release();
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// An open file descriptor, closed when dropped.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  FileDescriptor(const FileDescriptor&) = delete;
  ~FileDescriptor();
  int get() const { return fd_; }

  // open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK). A path holding a NUL byte
  // is refused with EINVAL instead of silently naming a shorter path.
  static Result<FileDescriptor> open_read_only(std::string_view path);

 private:
  int fd_;
};

}  // namespace trazel
