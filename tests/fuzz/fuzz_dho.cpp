// dho::parse on its own: the block chain, zlib streams and data section.
#include <cstddef>
#include <cstdint>
#include <span>

#include "dho.hpp"
#include "exercise.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  trazel::fuzz::guarded([&] {
    auto parsed = trazel::dho::parse(std::span(data, size));
    trazel::fuzz::check_result(parsed);
    if (parsed) trazel::fuzz::check_text("model", parsed->model);
  });
  return 0;
}
