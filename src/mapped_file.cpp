// POSIX open/fstat/mmap behind MappedFile and FileDescriptor.
#include "mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace trazel {

// Closes only a descriptor still held; a moved-from object holds -1 and closes nothing.
FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileDescriptor> FileDescriptor::open_read_only(std::string_view path) {
  // c_str() would end the path at the first NUL and open a shorter name, so any embedded NUL is
  // refused with EINVAL before opening.
  if (path.find('\0') != std::string_view::npos) return Error::from_io(IoFailure::os(EINVAL));
  const std::string owned(path);
  int fd;
  // Retries while open is interrupted by a signal (EINTR); any other failure is returned below
  // with the errno open left.
  do {
    fd = ::open(owned.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error::from_io(IoFailure::os(errno));
  // From here the FileDescriptor owns fd and closes it when dropped.
  return FileDescriptor(fd);
}

MappedFile::MappedFile(MappedFile&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // The self-check matters because release() would otherwise unmap the very bytes about to be
  // taken over.
  if (this != &other) {
    release();
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

MappedFile::~MappedFile() { release(); }

void MappedFile::release() {
  // A default or zero-length MappedFile was never mmapped, so munmap runs only when there is both
  // an address and a nonzero length.
  if (data_ != nullptr && size_ != 0) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

Result<MappedFile> MappedFile::map(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Error::from_io(IoFailure::os(errno));
  // mmap refuses a zero length, so an empty file gives an empty MappedFile with no mapping.
  if (st.st_size <= 0) return MappedFile();
  const auto size = static_cast<std::size_t>(st.st_size);
  // The mapping does not depend on the descriptor staying open, so the caller may close it right
  // after this returns.
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return Error::from_io(IoFailure::os(errno));
  return MappedFile(static_cast<const std::uint8_t*>(p), size);
}

Result<MappedFile> MappedFile::open(std::string_view path) {
  auto fd = FileDescriptor::open_read_only(path);
  if (!fd) return std::move(fd).error();
  // fd goes out of scope after map returns, so its destructor closes the descriptor whether
  // mapping succeeded or not.
  return map(fd->get());
}

MappedFile MappedFile::copy_of(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return MappedFile();
  // Anonymous pages start writable so the bytes can be copied in; the mprotect after the copy
  // makes them read-only like a file mapping.
  void* p = ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  std::memcpy(p, bytes.data(), bytes.size());
  ::mprotect(p, bytes.size(), PROT_READ);
  return MappedFile(static_cast<const std::uint8_t*>(p), bytes.size());
}

}  // namespace trazel
