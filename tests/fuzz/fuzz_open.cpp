// Arbitrary bytes through the whole recognition order, then every query an
// opened capture answers. The path names nothing, so input that looks like
// Rohde & Schwarz metadata fails when its file is read anew (fuzz_rohde_schwarz
// covers that pair).
#include <cstddef>
#include <cstdint>
#include <span>

#include "exercise.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  trazel::fuzz::guarded([&] {
    auto opened = trazel::WfmFile::from_mapping(trazel::MappedFile::copy_of(std::span(data, size)),
                                                "/nonexistent-trazel-fuzz/capture.bin");
    trazel::fuzz::check_result(opened);
    if (opened) trazel::fuzz::exercise(*opened);
  });
  return 0;
}
