// keysight::parse on its own: the waveform and buffer header walk.
#include <cstddef>
#include <cstdint>
#include <span>

#include "exercise.hpp"
#include "keysight.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  trazel::fuzz::guarded([&] {
    auto parsed = trazel::keysight::parse(std::span(data, size));
    trazel::fuzz::check_result(parsed);
    if (!parsed) return;
    trazel::fuzz::check_text("vendor", parsed->vendor);
    trazel::fuzz::check_text("model", parsed->model);
    // Every kept buffer lies inside the file.
    for (const trazel::KeysightWaveform& w : parsed->waveforms) {
      if (w.data_offset > size || w.data_size > size - w.data_offset) trazel::fuzz::fail("buffer outside the file");
    }
  });
  return 0;
}
