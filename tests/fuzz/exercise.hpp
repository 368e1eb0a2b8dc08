// What the fuzz targets ask of an opened capture: every query a WfmFile
// answers, over channels and windows chosen to hit the edges, with checks of
// the properties that must hold for any input. A broken one aborts the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string_view>

#include "mmap.hpp"
#include "parser.hpp"
#include "text.hpp"

namespace trazel::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz property broken: %s %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Python receives every engine text as UTF-8; anything else would turn the
// intended exception into a decoding error.
inline void check_text(const char* what, std::string_view text) {
  if (!text::is_valid_utf8(text::bytes_of(text))) fail(what, "is not valid UTF-8");
}

template <class T>
void check_result(const Result<T>& r) {
  if (!r.ok()) check_text("error text", r.error().text());
}

inline bool same_samples(const float* a, const float* b, std::size_t n) {
  return n == 0 || std::memcmp(a, b, n * sizeof(float)) == 0;
}

using Window = std::optional<std::uint64_t>;

struct WindowCase {
  Window start;
  Window length;
};

// A windowed read returns exactly the matching slice of the whole read, and
// fails exactly when the whole read fails (the window itself never fails).
inline void check_window(const WfmFile& file, std::uint64_t channel, const Result<ChannelData>& whole, WindowCase w) {
  const Result<ChannelData> part = file.extract_channel(channel, w.start, w.length);
  check_result(part);
  if (part.ok() != whole.ok()) fail("windowed read and whole read disagree on failure");
  if (!whole.ok()) return;
  const SampleWindow expected = sample_window(whole->size(), w.start, w.length);
  if (part->size() != expected.count) fail("windowed read has the wrong length");
  if (!same_samples(part->data(), whole->data() + expected.first, part->size())) fail("windowed read differs from the slice");
}

// The 1-based channel whose read slot i of the all-channels read must equal,
// or 0 when there is none to compare with.
inline std::uint64_t slot_channel(const WfmFile& file, std::size_t i) {
  if (const auto* lecroy = std::get_if<LecroyHeader>(&file.header)) return lecroy->channel;
  if (const auto* rs = std::get_if<RsHeader>(&file.header)) {
    // A slot reads its own entry; a channel number listed twice reads its
    // first entry through extract_channel, so later duplicates have no match.
    if (i >= rs->channels.size()) return 0;
    for (std::size_t k = 0; k < i; ++k) {
      if (rs->channels[k].channel == rs->channels[i].channel) return 0;
    }
    return rs->channels[i].channel;
  }
  return i + 1;
}

// The count query skips the read's file checks but, where both answer,
// declares what the read returns: Keysight reads stop at the buffer's end,
// and an interwoven DS2000 read of an odd length drops its last sample.
inline void check_count(const WfmFile& file, std::uint64_t declared, std::uint64_t read) {
  switch (file.kind()) {
    case WfmKind::Keysight:
      if (read > declared) fail("Keysight read longer than its declared count");
      return;
    case WfmKind::Ds2000:
      if (read != declared && read + 1 != declared) fail("DS2000 read length differs from its count");
      return;
    default:
      if (read != declared) fail("read length differs from the sample count");
  }
}

inline void exercise(const WfmFile& file) {
  check_text("model", file.model);
  check_text("firmware", file.firmware);

  (void)file.enabled_channels();
  (void)file.time_axis();

  // Channel 0 and the huge numbers probe the 1-based to 0-based step and any
  // narrowing of the channel number.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t channels[] = {0, 1, 2, 3, 4, 5, 6, (std::uint64_t{1} << 32) + 1, kMax};
  for (std::uint64_t channel : channels) {
    const Result<std::uint64_t> count = file.channel_sample_count(channel);
    check_result(count);
    (void)file.channel_metadata(channel);

    const Result<ChannelData> whole = file.extract_channel(channel, std::nullopt, std::nullopt);
    check_result(whole);
    if (count.ok() && whole.ok()) check_count(file, *count, whole->size());
    const std::uint64_t n = whole.ok() ? whole->size() : 0;
    const WindowCase windows[] = {
        {std::nullopt, std::uint64_t{0}}, {std::uint64_t{1}, std::uint64_t{3}}, {n / 2, std::nullopt},
        {std::nullopt, std::uint64_t{1}}, {n == 0 ? 0 : n - 1, kMax},           {kMax, kMax},
    };
    for (const WindowCase& w : windows) check_window(file, channel, whole, w);
  }

  // Each slot holds exactly what the read of its channel gives, or nothing
  // exactly when that read fails.
  const auto slots = Parser::get_all_channels(file, std::nullopt, std::nullopt);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const std::uint64_t channel = slot_channel(file, i);
    if (channel == 0) continue;
    const Result<ChannelData> expected = file.extract_channel(channel, std::nullopt, std::nullopt);
    if (slots[i].has_value() != expected.ok()) fail("all-channels slot and channel read disagree on failure");
    if (!expected) continue;
    if (slots[i]->size() != expected->size() || !same_samples(slots[i]->data(), expected->data(), expected->size())) {
      fail("all-channels slot differs from the channel read");
    }
  }
  (void)Parser::get_all_channels(file, std::uint64_t{1}, std::uint64_t{2});
}

// Uncaught C++ exceptions end in std::terminate with no hint of what was
// thrown; name it before aborting so the finding is readable.
template <class F>
void guarded(F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    fail("exception escaped:", e.what());
  } catch (...) {
    fail("unknown exception escaped");
  }
}

}  // namespace trazel::fuzz
