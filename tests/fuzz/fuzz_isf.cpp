// IsfHeader::parse on its own: the "KEY value;" preamble and block header.
#include <cstddef>
#include <cstdint>
#include <span>

#include "exercise.hpp"
#include "isf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  trazel::fuzz::guarded([&] {
    auto parsed = trazel::IsfHeader::parse(std::span(data, size));
    trazel::fuzz::check_result(parsed);
    if (parsed) trazel::fuzz::check_text("byte order", parsed->byte_order);
  });
  return 0;
}
