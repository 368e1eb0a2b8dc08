// lecroy::parse on its own: the descriptor search, byte order and lengths.
#include <cstddef>
#include <cstdint>
#include <span>

#include "exercise.hpp"
#include "lecroy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  trazel::fuzz::guarded([&] {
    auto parsed = trazel::lecroy::parse(std::span(data, size));
    trazel::fuzz::check_result(parsed);
    if (parsed) trazel::fuzz::check_text("template name", parsed->template_name);
  });
  return 0;
}
