// The Rohde & Schwarz pair: the input up to its first 0xFF byte (which valid
// UTF-8 metadata never holds) is the metadata file, the rest the payload.
// Both are written to a private directory and opened by path like any capture.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>

#include "exercise.hpp"

namespace {

// /dev/shm keeps the two writes per run off the disk where it exists.
std::string make_directory() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                                   : std::filesystem::temp_directory_path();
  std::string pattern = (base / "trazel-fuzz-rs-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) trazel::fuzz::fail("mkdtemp failed");
  return pattern;
}

const std::string& directory() {
  static const std::string dir = [] {
    std::string d = make_directory();
    static std::string to_remove = d;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(to_remove, ignored);
    });
    return d;
  }();
  return dir;
}

void write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) trazel::fuzz::fail("cannot create", path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) trazel::fuzz::fail("cannot write", path);
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string metadata = directory() + "/capture.bin";
  const std::string payload = directory() + "/capture.Wfm.bin";
  const std::span input(data, size);
  const auto* split = static_cast<const std::uint8_t*>(std::memchr(data, 0xFF, size));
  if (split == nullptr) {
    write_file(metadata, input);
    ::unlink(payload.c_str());  // the missing-payload path
  } else {
    const auto at = static_cast<std::size_t>(split - data);
    write_file(metadata, input.first(at));
    write_file(payload, input.subspan(at + 1));
  }
  trazel::fuzz::guarded([&] {
    auto opened = trazel::WfmFile::open(metadata);
    trazel::fuzz::check_result(opened);
    if (opened) trazel::fuzz::exercise(*opened);
  });
  return 0;
}
