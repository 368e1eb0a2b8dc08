// The Siglent plausibility tests and siglent::parse on their own.
#include <cstddef>
#include <cstdint>
#include <span>

#include "exercise.hpp"
#include "siglent.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  trazel::fuzz::guarded([&] {
    const std::span bytes(data, size);
    (void)trazel::siglent::looks_like_siglent(bytes);
    trazel::fuzz::check_result(trazel::siglent::parse(bytes));
  });
  return 0;
}
