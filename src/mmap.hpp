// An opened capture: the mapped file, the recognised format's parsed header,
// the model and firmware texts, and the read-only queries answered from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "buffer.hpp"
#include "dho.hpp"
#include "error.hpp"
#include "isf.hpp"
#include "keysight.hpp"
#include "lecroy.hpp"
#include "mapped_file.hpp"
#include "rohde_schwarz.hpp"
#include "siglent.hpp"
#include "structs.hpp"

namespace trazel {

// Tektronix WFM: the static file information and the version-dependent
// fields that the opener reads itself.
struct TektronixWfm {
  TektronixStaticFileInfo static_info;
  double vertical_scale = 0;
  double vertical_offset = 0;
  std::uint32_t data_start_offset = 0;
  std::uint32_t postcharge_start_offset = 0;
};

// The parsed header; alternatives in tag order 0 to 10.
using WfmHeader = std::variant<WfmHeader1000Z, WfmHeader1000E, WfmHeader2000, WfmHeader4000, TektronixWfm,
                               IsfHeader, DhoHeader, KeysightHeader, SiglentHeader, LecroyHeader, RsHeader>;

enum class WfmKind : std::uint8_t {
  Ds1000Z, Ds1000E, Ds2000, Ds4000, TektronixWfm, Isf, Dho, Keysight, Siglent, LeCroy, RohdeSchwarz
};

// kind() is the variant's index, and code that switches on it takes the
// alternative the kind names: the two lists must not drift apart.
template <WfmKind K>
using HeaderOf = std::variant_alternative_t<static_cast<std::size_t>(K), WfmHeader>;
static_assert(std::is_same_v<HeaderOf<WfmKind::Ds1000Z>, WfmHeader1000Z>);
static_assert(std::is_same_v<HeaderOf<WfmKind::Ds1000E>, WfmHeader1000E>);
static_assert(std::is_same_v<HeaderOf<WfmKind::Ds2000>, WfmHeader2000>);
static_assert(std::is_same_v<HeaderOf<WfmKind::Ds4000>, WfmHeader4000>);
static_assert(std::is_same_v<HeaderOf<WfmKind::TektronixWfm>, TektronixWfm>);
static_assert(std::is_same_v<HeaderOf<WfmKind::Isf>, IsfHeader>);
static_assert(std::is_same_v<HeaderOf<WfmKind::Dho>, DhoHeader>);
static_assert(std::is_same_v<HeaderOf<WfmKind::Keysight>, KeysightHeader>);
static_assert(std::is_same_v<HeaderOf<WfmKind::Siglent>, SiglentHeader>);
static_assert(std::is_same_v<HeaderOf<WfmKind::LeCroy>, LecroyHeader>);
static_assert(std::is_same_v<HeaderOf<WfmKind::RohdeSchwarz>, RsHeader>);
static_assert(std::variant_size_v<WfmHeader> == static_cast<std::size_t>(WfmKind::RohdeSchwarz) + 1);

struct ChannelMetadata {
  std::uint64_t channel = 0;
  float vertical_scale = 0;
  float vertical_offset = 0;
  bool inverted = false;
  std::optional<std::string_view> coupling;  // one of "DC", "AC", "GND" (static texts)
  std::optional<float> probe_ratio;
};

struct TimeAxis {
  double x_origin = 0;
  double x_increment = 0;
};

// Sample window over N samples: first = min(start, N) (0 when absent),
// count = min(length, N - first) (N - first when absent).
struct SampleWindow {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
};
SampleWindow sample_window(std::uint64_t n, std::optional<std::uint64_t> start, std::optional<std::uint64_t> length);

// Failures that the queries and the channel readers give alike: a channel
// that is off or absent, one above 4, one past a Keysight file's waveforms.
Error channel_not_enabled(std::uint64_t channel);
Error channel_out_of_range();
Error keysight_count(std::uint64_t count);

// Header values that the queries and the channel readers derive alike.
// DS1000Z: the interleave stride, channels on among flag bits 0 to 3, where
// three share memory like four.
std::uint32_t ds1000z_divisor(std::uint8_t flags);
// DS2000: the inversion byte counts only when the enable byte is exactly 1;
// otherwise the unit byte stands in for it.
bool ds2000_inverted(const ChannelHeader2000& c);

class WfmFile {
 public:
  // Opens, maps and recognises a capture.
  static Result<WfmFile> open(std::string_view path);
  // Recognition over an existing mapping; `path` serves only the
  // Rohde & Schwarz step, which reads the metadata file and its payload.
  static Result<WfmFile> from_mapping(MappedFile mapping, std::string_view path);

  WfmFile(std::string model_text, std::string firmware_text, WfmHeader parsed, MappedFile mapped)
      : model(std::move(model_text)), firmware(std::move(firmware_text)), header(std::move(parsed)), mapping(std::move(mapped)) {}

  WfmKind kind() const { return static_cast<WfmKind>(header.index()); }

  // One channel (1-based) of the capture; defined with the channel readers.
  Result<ChannelData> extract_channel(std::uint64_t channel, std::optional<std::uint64_t> start,
                                      std::optional<std::uint64_t> length) const;

  std::vector<std::uint64_t> enabled_channels() const;
  Result<std::uint64_t> channel_sample_count(std::uint64_t channel) const;
  std::optional<ChannelMetadata> channel_metadata(std::uint64_t channel) const;
  std::optional<TimeAxis> time_axis() const;

  std::string model;
  std::string firmware;
  WfmHeader header;
  MappedFile mapping;
};

}  // namespace trazel
