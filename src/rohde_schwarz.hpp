// Rohde & Schwarz captures: an XML metadata file ("<base>.bin") scanned by
// substring for a few attributes, and its sibling payload ("<base>.Wfm.bin")
// of raw sample rows, which is mapped and checked here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "mapped_file.hpp"

namespace trazel {

// One listed channel; `column` is its sample's place within a payload row.
struct RsChannel {
  std::uint64_t channel = 0;
  std::uint64_t column = 0;
  float scale = 0.0f;
  float offset = 0.0f;
  float position = 0.0f;
  float step_factor = 1.0f;
  float levels = 1.0f;
};

struct RsHeader {
  std::vector<RsChannel> channels;  // 1 to 4 entries, columns 0, 1, 2, ...
  std::uint64_t bytes_per_sample = 0;
  std::uint64_t row_prefix = 0;
  std::uint64_t row_bytes = 0;
  std::uint64_t record_length = 0;             // <= payload rows
  std::uint64_t leading_settling_samples = 0;  // <= payload rows
  double x_start = 0.0;
  double x_stop = 0.0;
  std::uint32_t format_code = 0;
};

}  // namespace trazel

namespace trazel::rohde_schwarz {

// Whether a text looks like R&S waveform metadata: "<?xml" at its very start
// (after an optional byte-order mark) and "eRS_" within its first 4096 bytes.
bool is_rs_xml(std::string_view text);

// The value of ` name="value"` in a segment, or nothing.
std::optional<std::string_view> extract_attr(std::string_view segment, std::string_view name);

// The channel number of a source text such as "SOURCE_CH2", or nothing.
std::optional<std::uint64_t> source_to_channel(std::string_view source);

// Reads the metadata at `path`, then opens, maps and checks its payload file.
// The returned map is the payload's; no descriptor stays open.
Result<std::pair<RsHeader, MappedFile>> open(std::string_view path);

}  // namespace trazel::rohde_schwarz
