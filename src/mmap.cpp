// Opening a capture: the recognition sequence over the mapped bytes, the
// Tektronix WFM fields the opener reads itself, and the header-only queries
// (enabled channels, sample counts, channel metadata, time axis).
#include "mmap.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "endian.hpp"
#include "text.hpp"

namespace trazel {

// Start is clamped to n first, so n - first never underflows. Example: n = 100, start 120 gives
// first 100 and count 0; start 10 with length 50 gives 10 and 50; start 10 with no length gives 10
// and 90.
SampleWindow sample_window(std::uint64_t n, std::optional<std::uint64_t> start, std::optional<std::uint64_t> length) {
  const std::uint64_t first = start ? std::min(*start, n) : 0;
  const std::uint64_t rest = n - first;
  return {first, length ? std::min(*length, rest) : rest};
}

Error channel_not_enabled(std::uint64_t channel) {
  return Error::message("Channel " + std::to_string(channel) + " is not enabled");
}

Error channel_out_of_range() { return Error::message("Channel must be between 1 and 4"); }

Error keysight_count(std::uint64_t count) {
  return Error::message("Keysight: only " + text::dec(count) + " waveform(s) in file");
}

std::uint32_t ds1000z_divisor(std::uint8_t flags) {
  // Counts channels on among flag bits 0 to 3. Example: flags 0x05 gives 2, 0x07 gives 3 and so 4,
  // and no bits set gives 0, which callers must check before dividing.
  const int k = std::popcount(static_cast<unsigned>(flags & 0x0F));
  return k == 3 ? 4u : static_cast<std::uint32_t>(k);
}

// Example: enabled_temp 1 uses inverted_temp; enabled_temp 2 uses unit_temp instead; either way
// only the value 1 means inverted.
bool ds2000_inverted(const ChannelHeader2000& c) { return (c.enabled_temp == 1 ? c.inverted_temp : c.unit_temp) == 1; }

namespace {

using Bytes = std::span<const std::uint8_t>;

bool bytes_at(Bytes d, std::size_t at, std::string_view s) {
  // The at <= size test comes first so that size - at cannot wrap. Example: a 3-byte file, at 2, s
  // "10" fails on the length test without reading past the end.
  return at <= d.size() && s.size() <= d.size() - at && std::memcmp(d.data() + at, s.data(), s.size()) == 0;
}

// Whether `needle` lies wholly inside the first `limit` bytes.
bool occurs_within(Bytes d, std::size_t limit, std::string_view needle) {
  // The window is clamped to the data's size, so a file shorter than limit is searched whole.
  const std::string_view head(reinterpret_cast<const char*>(d.data()), std::min(limit, d.size()));
  return head.find(needle) != std::string_view::npos;
}

// ---- Recognition steps ---------------------------------------------------

bool looks_like_rs(Bytes d) {
  // Only the first 4096 bytes are checked, and they must be valid UTF-8 before the XML test sees
  // them as text.
  const Bytes head = d.first(std::min<std::size_t>(d.size(), 4096));
  if (!text::is_valid_utf8(head)) return false;
  return rohde_schwarz::is_rs_xml(std::string_view(reinterpret_cast<const char*>(head.data()), head.size()));
}

// ISF is text, recognised by either marker wholly within the first 512 bytes.
bool looks_like_isf(Bytes d) { return occurs_within(d, 512, ":CURV") || occurs_within(d, 512, "BYT_N"); }

bool looks_like_dho(Bytes d) {
  // Needs at least 24 bytes, a little-endian 32-bit value of 2 at offset 0, and all six bytes 10
  // to 15 zero.
  if (d.size() < 24) return false;
  const auto tag = endian::load_le<std::uint32_t>(d, 0);
  return tag == 2 && std::all_of(d.begin() + 10, d.begin() + 16, [](std::uint8_t b) { return b == 0; });
}

// Only the first "WAVEDESC" in the window counts: when it is too close to the
// end, LeCroy is given up and no later occurrence is tried.
bool looks_like_lecroy(Bytes d) {
  if (d.size() < 8) return false;
  // The last start at which eight bytes still fit, capped at the largest descriptor offset
  // accepted; the size check above keeps size - 8 from wrapping.
  const std::size_t last = std::min<std::size_t>(d.size() - 8, lecroy::MAX_DESCRIPTOR_OFFSET);
  for (std::size_t p = 0; p <= last; ++p) {
    // The first match decides: true only if a whole descriptor fits from p onward.
    if (bytes_at(d, p, "WAVEDESC")) return lecroy::DESCRIPTOR_SIZE <= d.size() - p;
  }
  return false;
}

bool looks_like_keysight(Bytes d) {
  // Accepts "AG10" or "RG10" as the first four bytes; from_mapping has already required at least
  // four bytes.
  return (bytes_at(d, 0, "AG") || bytes_at(d, 0, "RG")) && bytes_at(d, 2, "10");
}

// The first two bytes must match and be 0x0F or 0xF0; open_tektronix takes the byte order from
// which one it is.
bool looks_like_tektronix(Bytes d) { return d.size() >= 2 && d[0] == d[1] && (d[0] == 0x0F || d[0] == 0xF0); }

// ---- Tektronix WFM ---------------------------------------------------------

struct TekLayout {
  std::uint64_t vertical;  // vertical scale, then offset 8 bytes on
  std::uint64_t curve;     // data start offset, then postcharge start 4 bytes on
};

std::optional<TekLayout> tek_layout(std::string_view version) {
  // Files written by the instruments store the version as ":WFM#00n".
  if (!version.empty() && version.front() == ':') version.remove_prefix(1);
  // After the optional colon, seven characters are needed to name the version; longer texts are
  // compared on their first seven only.
  if (version.size() < 7) return std::nullopt;
  const std::string_view name = version.substr(0, 7);
  // Each known version gives the fixed offsets of the vertical fields and the curve offsets; any
  // other version is unsupported.
  if (name == "WFM#001") return TekLayout{166, 804};
  if (name == "WFM#002") return TekLayout{168, 806};
  if (name == "WFM#003") return TekLayout{168, 822};
  return std::nullopt;
}

template <class T>
RecordRead<T> read_at(Bytes d, std::uint64_t at, ByteOrder order) {
  // Reads one T at an absolute offset with a fresh cursor, so these reads do not depend on where
  // the static info read stopped.
  RecordCursor cursor(d, at);
  return cursor.read_whole<T>(order);
}

Result<WfmFile> open_tektronix(MappedFile mapping) {
  const Bytes d = mapping.bytes();
  // looks_like_tektronix has guaranteed at least two bytes and a first byte of 0x0F or 0xF0, so
  // any other value here is 0xF0 and big-endian.
  const ByteOrder order = d[0] == 0x0F ? ByteOrder::Little : ByteOrder::Big;
  RecordCursor cursor(d, 0);
  // The static file information starts at offset 0 and supplies the version text that picks the
  // layout.
  auto info = TektronixStaticFileInfo::read(cursor, order);
  if (!info) return Error::from_record_read(info.error());

  const auto layout = tek_layout(info->version_number);
  if (!layout) return Error::message("Unsupported Tektronix WFM version: " + info->version_number);

  TektronixWfm wfm;
  // Each field is read at its layout offset; the first failing read returns its error before wfm
  // is filled.
  auto scale = read_at<double>(d, layout->vertical, order);
  if (!scale) return Error::from_record_read(scale.error());
  auto offset = read_at<double>(d, layout->vertical + 8, order);
  if (!offset) return Error::from_record_read(offset.error());
  auto data_start = read_at<std::uint32_t>(d, layout->curve, order);
  if (!data_start) return Error::from_record_read(data_start.error());
  auto postcharge = read_at<std::uint32_t>(d, layout->curve + 4, order);
  if (!postcharge) return Error::from_record_read(postcharge.error());

  // The version text is copied before info is moved into wfm, since it also serves as the firmware
  // text.
  std::string firmware = info->version_number;
  wfm.static_info = std::move(*info);
  wfm.vertical_scale = *scale;
  wfm.vertical_offset = *offset;
  wfm.data_start_offset = *data_start;
  wfm.postcharge_start_offset = *postcharge;
  return WfmFile("Tektronix", std::move(firmware), std::move(wfm), std::move(mapping));
}

// ---- Rigol DS2000/DS4000 and DS1000Z ---------------------------------------

Result<WfmFile> open_ds2000_family(MappedFile mapping) {
  const Bytes d = mapping.bytes();
  RecordCursor cursor(d, 0);
  // The file header at 0 is shared by DS2000 and DS4000; its model text picks which waveform
  // header follows.
  auto file = FileHeader2000::read(cursor, ByteOrder::Little);
  if (!file) return Error::from_record_read(file.error());
  const std::string& model = file->model_number;
  // Any of these substrings marks a DS4000-style file; every other model is read as DS2000.
  const bool ds4000 = model.find("4000") != std::string::npos || model.find("DS4") != std::string::npos ||
                      model.find("MSO4") != std::string::npos;
  if (ds4000) {
    // The DS4000 waveform header starts at 0x2C, the DS2000 one further on at 0x38.
    cursor.position = 0x2C;
    auto wfm = WfmHeader4000::read(cursor, ByteOrder::Little);
    if (!wfm) return Error::from_record_read(wfm.error());
    return WfmFile(std::move(file->model_number), std::move(file->firmware_version), std::move(*wfm),
                   std::move(mapping));
  }
  cursor.position = 0x38;
  auto wfm = WfmHeader2000::read(cursor, ByteOrder::Little);
  if (!wfm) return Error::from_record_read(wfm.error());
  return WfmFile(std::move(file->model_number), std::move(file->firmware_version), std::move(*wfm),
                 std::move(mapping));
}

Result<WfmFile> open_ds1000z(MappedFile mapping) {
  const Bytes d = mapping.bytes();
  RecordCursor cursor(d, 0);
  auto file = FileHeader::read(cursor, ByteOrder::Little);
  if (!file) return Error::from_record_read(file.error());
  const std::string& model = file->model_number;
  // Reached only when no other format matched, so the model text is the last check: it must
  // contain a 'Z' and start with "DS1" or "MSO1".
  const bool accepted = model.find('Z') != std::string::npos && (model.starts_with("DS1") || model.starts_with("MSO1"));
  if (!accepted) return Error::message("Unsupported model: " + model);
  // The DS1000Z waveform header follows the file header at 0x40.
  cursor.position = 0x40;
  auto wfm = WfmHeader1000Z::read(cursor, ByteOrder::Little);
  if (!wfm) return Error::from_record_read(wfm.error());
  return WfmFile(std::move(file->model_number), std::move(file->firmware_version), std::move(*wfm),
                 std::move(mapping));
}

// Wraps a vendor parser's record, or passes its Error on unchanged.
template <class H, class Texts>
Result<WfmFile> with_parsed(Result<H> parsed, MappedFile mapping, Texts texts) {
  // A parse error is passed on as is; otherwise texts() derives the model and firmware strings
  // from the parsed header.
  if (!parsed) return std::move(parsed).error();
  auto [model, firmware] = texts(*parsed);
  return WfmFile(std::move(model), std::move(firmware), std::move(*parsed), std::move(mapping));
}

// ---- Code tables -----------------------------------------------------------

std::optional<std::string_view> coupling_text(std::uint8_t code) {
  static constexpr std::string_view names[] = {"DC", "AC", "GND"};
  // Codes 0 to 2 name a coupling; larger codes give no coupling text rather than an error.
  if (code < 3) return names[code];
  return std::nullopt;
}

std::optional<float> probe_ratio(std::uint8_t code) {
  static constexpr float ratios[] = {0.01f, 0.02f, 0.05f, 0.1f, 0.2f, 0.5f, 1.0f,   2.0f,
                                     5.0f,  10.0f, 20.0f, 50.0f, 100.0f, 200.0f, 500.0f, 1000.0f};
  // The 16 codes index the ratios from 0.01 to 1000; any larger code gives no ratio.
  if (code < 16) return ratios[code];
  return std::nullopt;
}

// channel is 1-based, so channel 1 tests bit 0; callers refuse channel 0 and channels above 4
// before calling.
bool bit_set(std::uint32_t mask, std::uint64_t channel) { return ((mask >> (channel - 1)) & 1u) != 0; }

ChannelMetadata rigol_metadata(std::uint64_t channel, float scale, float offset, bool inverted, std::uint8_t coupling,
                               std::uint8_t probe) {
  return {channel, scale, offset, inverted, coupling_text(coupling), probe_ratio(probe)};
}

ChannelMetadata plain_metadata(std::uint64_t channel, float scale, float offset) {
  return {channel, scale, offset, false, std::nullopt, std::nullopt};
}

// Merges the per-format lambdas into one visitor so std::visit can pick the one taking the
// header's alternative; the deduction guide lets it be built from the lambdas alone.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// ---- Opening ----------------------------------------------------------------

Result<WfmFile> WfmFile::open(std::string_view path) {
  auto mapping = MappedFile::open(path);
  if (!mapping) return std::move(mapping).error();
  // The mapping is handed on; path is passed too because one recognition step reopens the file by
  // name.
  return from_mapping(std::move(*mapping), path);
}

Result<WfmFile> WfmFile::from_mapping(MappedFile mapping, std::string_view path) {
  const Bytes d = mapping.bytes();
  const std::size_t size = d.size();

  // Recognition order matters: a file is given to the first test it passes, so the text and
  // offset-searching formats are tried before the short magic-number checks.
  if (looks_like_rs(d)) {
    mapping = MappedFile();  // the metadata file is read anew; only the payload stays mapped
    auto opened = rohde_schwarz::open(path);
    if (!opened) return std::move(opened).error();
    return WfmFile("Rohde & Schwarz RTP/RTO/RTE", "Unknown", std::move(opened->first), std::move(opened->second));
  }
  if (looks_like_isf(d)) {
    return with_parsed(IsfHeader::parse(d), std::move(mapping),
                       [](const IsfHeader&) { return std::pair<std::string, std::string>("Tektronix ISF", "ISF"); });
  }
  if (looks_like_dho(d)) {
    return with_parsed(dho::parse(d), std::move(mapping),
                       [](const DhoHeader& h) { return std::pair<std::string, std::string>(h.model, "Unknown"); });
  }
  // LeCroy does its own length checks, so it is tried before the four-byte minimum that the tests
  // below rely on.
  if (looks_like_lecroy(d)) {
    return with_parsed(lecroy::parse(d), std::move(mapping), [](const LecroyHeader& h) {
      std::string name = h.template_name.empty() ? std::string("LeCroy") : "LeCroy (" + h.template_name + ")";
      return std::pair<std::string, std::string>(std::move(name), "Unknown");
    });
  }
  // Example: a 3-byte file matching none of the tests above ends here with "(3 bytes)".
  if (size < 4) {
    return Error::message("File too small to contain a valid header (" + std::to_string(size) + " bytes)");
  }
  if (looks_like_keysight(d)) {
    return with_parsed(keysight::parse(d), std::move(mapping), [](const KeysightHeader& h) {
      return std::pair<std::string, std::string>(h.model.empty() ? h.vendor : h.model, h.vendor);
    });
  }
  if (looks_like_tektronix(d)) return open_tektronix(std::move(mapping));
  // Four fixed leading bytes select the DS2000/DS4000 opener; a different third byte selects
  // DS1000E below.
  if (bytes_at(d, 0, std::string_view("\xA5\xA5\x38\x00", 4))) return open_ds2000_family(std::move(mapping));
  if (bytes_at(d, 0, std::string_view("\xA5\xA5\x00\x00", 4))) {
    RecordCursor cursor(d, 0);
    // DS1000E has no separate file header: its waveform header starts at offset 0 and supplies no
    // model or firmware text.
    auto wfm = WfmHeader1000E::read(cursor, ByteOrder::Little);
    if (!wfm) return Error::from_record_read(wfm.error());
    return WfmFile("DS1000E", "Unknown", std::move(*wfm), std::move(mapping));
  }
  if (siglent::looks_like_siglent(d)) {
    return with_parsed(siglent::parse(d), std::move(mapping), [](const SiglentHeader&) {
      return std::pair<std::string, std::string>("Siglent SDS", "Unknown");
    });
  }
  // Every file not recognised above is tried as DS1000Z, whose opener refuses unknown models with
  // a message.
  return open_ds1000z(std::move(mapping));
}

// ---- Enabled channels ---------------------------------------------------------

std::vector<std::uint64_t> WfmFile::enabled_channels() const {
  std::vector<std::uint64_t> out;
  // Maps bits 0 to 3 to channels 1 to 4 in order. Example: mask 0x0A gives channels 2 and 4.
  const auto flagged = [&out](std::uint32_t mask) {
    for (std::uint64_t k = 1; k <= 4; ++k) {
      if (bit_set(mask, k)) out.push_back(k);
    }
  };
  std::visit(Overloaded{
                 [&](const WfmHeader1000Z& h) { flagged(h.flags); },
                 [&](const WfmHeader1000E& h) {
                   for (std::uint64_t k = 1; k <= 2; ++k) {
                     if (h.channels[k - 1].enabled_val != 0) out.push_back(k);
                   }
                 },
                 [&](const WfmHeader2000& h) {
                   for (std::uint64_t k = 1; k <= 4; ++k) {
                     if (h.channels[k - 1].enabled_temp != 0) out.push_back(k);
                   }
                 },
                 [&](const WfmHeader4000& h) { flagged(h.enabled_mask); },
                 [&](const TektronixWfm&) { out.push_back(1); },
                 [&](const IsfHeader&) { out.push_back(1); },
                 [&](const DhoHeader& h) {
                   for (std::uint64_t k = 1; k <= 4; ++k) {
                     if (h.calibrations[k - 1]) out.push_back(k);
                   }
                 },
                 [&](const KeysightHeader& h) {
                   // Keysight lists channels 1 to the number of waveforms, in file order.
                   for (std::uint64_t k = 1; k <= h.waveforms.size(); ++k) out.push_back(k);
                 },
                 [&](const SiglentHeader& h) {
                   // Siglent and Rohde & Schwarz report the channel numbers their headers list, in
                   // that order.
                   for (const auto& c : h.channels) out.push_back(c.channel);
                 },
                 [&](const LecroyHeader& h) { out.push_back(h.channel); },
                 [&](const RsHeader& h) {
                   for (const auto& c : h.channels) out.push_back(c.channel);
                 },
             },
             header);
  return out;
}

// ---- Sample counts --------------------------------------------------------------

Result<std::uint64_t> WfmFile::channel_sample_count(std::uint64_t channel) const {
  // Refused here once, since every branch below indexes by channel - 1.
  if (channel == 0) return Error::message("Channel index must be >= 1");
  const std::uint64_t mapped_size = mapping.size();
  return std::visit(
      Overloaded{
          [&](const WfmHeader1000Z& h) -> Result<std::uint64_t> {
            // Channels above 4 are refused before the bit test. Example: flags 0x03 and
            // memory_depth 12000 give divisor 2, so 6000 samples; the bit test keeps the divisor
            // at least 1.
            if (channel > 4 || !bit_set(h.flags, channel)) return channel_not_enabled(channel);
            return std::uint64_t{h.memory_depth / ds1000z_divisor(h.flags)};
          },
          [&](const WfmHeader1000E& h) -> Result<std::uint64_t> {
            if (channel > 2) return Error::message("DS1000E only has 2 channels");
            if (h.channels[channel - 1].enabled_val == 0) return channel_not_enabled(channel);
            // Example: ch1_memory_depth 1000 and roll_stop 98 skip 100 and give 900; a skip at or
            // above the depth gives 0 rather than wrapping.
            const std::uint32_t skip = h.roll_stop == 0 ? 0u : h.roll_stop + 2u;  // wraps like the reader's sum
            return std::uint64_t{h.ch1_memory_depth > skip ? h.ch1_memory_depth - skip : 0u};
          },
          [&](const WfmHeader2000& h) -> Result<std::uint64_t> {
            if (channel > 4) return channel_out_of_range();
            if (h.channels[channel - 1].enabled_temp == 0) return channel_not_enabled(channel);
            // Every enabled DS2000 channel reports the same length.
            return std::uint64_t{h.wfm_len};
          },
          [&](const WfmHeader4000& h) -> Result<std::uint64_t> {
            if (channel > 4) return channel_out_of_range();
            if (!bit_set(h.enabled_mask, channel)) return channel_not_enabled(channel);
            return std::uint64_t{h.mem_depth};
          },
          [&](const TektronixWfm& h) -> Result<std::uint64_t> {
            if (channel != 1) return Error::message("Tektronix WFM has only 1 channel");
            const std::uint8_t width = h.static_info.num_bytes_per_point;
            if (width == 0) return Error::message("Invalid curve buffer offsets");
            // Compared as unsigned numbers, a start below zero is refused when
            // the end is not; compared signed as well, an end below zero cannot
            // pass as a huge count. With both below zero a count is still given:
            // unlike the reader, this query makes no file checks.
            const std::int64_t curve = static_cast<std::int32_t>(h.static_info.byte_offset_to_curve_buffer);
            // Example: curve offset 1000, data start 0, postcharge start 2000, two bytes per point
            // give start 1000, end 3000 and 1000 samples.
            const std::int64_t start = curve + h.data_start_offset;
            const std::int64_t end = curve + h.postcharge_start_offset;
            if (static_cast<std::uint64_t>(end) <= static_cast<std::uint64_t>(start) || end <= start) {
              return Error::message("Invalid curve buffer offsets");
            }
            return static_cast<std::uint64_t>(end - start) / width;
          },
          [&](const IsfHeader& h) -> Result<std::uint64_t> {
            if (channel != 1) return Error::message("ISF has only 1 channel");
            // Bytes after the data offset, or none when the offset lies past the mapping. Example:
            // mapping 1100, offset 100, two bytes per point, nr_pt 600 give min(600, 500) = 500.
            const std::uint64_t rest = h.data_offset < mapped_size ? mapped_size - h.data_offset : 0;
            // A byte width of 0 is treated as 1 so the division is defined.
            return std::min<std::uint64_t>(h.nr_pt, rest / std::max<std::uint64_t>(h.byt_nr, 1));
          },
          [&](const DhoHeader& h) -> Result<std::uint64_t> {
            if (channel > 4) return channel_out_of_range();
            if (!h.calibrations[channel - 1]) return channel_not_enabled(channel);
            return h.n_pts;
          },
          [&](const KeysightHeader& h) -> Result<std::uint64_t> {
            // Channel 0 was refused above, so channel - 1 is a valid index whenever this test
            // passes.
            if (channel > h.waveforms.size()) return keysight_count(h.waveforms.size());
            return h.waveforms[channel - 1].n_points;
          },
          [&](const SiglentHeader& h) -> Result<std::uint64_t> {
            for (const auto& c : h.channels) {
              // Any listed Siglent channel has the file's single point count.
              if (c.channel == channel) return h.n_points;
            }
            return channel_not_enabled(channel);
          },
          [&](const LecroyHeader& h) -> Result<std::uint64_t> {
            if (channel != h.channel) return channel_not_enabled(channel);
            return h.sample_count;
          },
          [&](const RsHeader& h) -> Result<std::uint64_t> {
            for (const auto& c : h.channels) {
              if (c.channel == channel) return h.record_length;
            }
            return channel_not_enabled(channel);
          },
      },
      header);
}

// ---- Channel metadata -----------------------------------------------------------

std::optional<ChannelMetadata> WfmFile::channel_metadata(std::uint64_t channel) const {
  if (channel - 1 >= 4) return std::nullopt;  // channel 0 wraps to a huge index
  const std::size_t i = channel - 1;
  using Meta = std::optional<ChannelMetadata>;
  return std::visit(
      Overloaded{
          [&](const WfmHeader1000Z& h) -> Meta {
            if (!bit_set(h.flags, channel)) return std::nullopt;
            // The bit test already limited channel to 1 to 4, so index i is in range.
            const auto& c = h.channels[i];
            return rigol_metadata(channel, c.scale, c.shift, c.inverted_val != 0, c.coupling, c.probe_ratio);
          },
          [&](const WfmHeader1000E& h) -> Meta {
            // channel is tested before indexing because DS1000E headers hold two channels while i
            // may be up to 3.
            if (channel > 2 || h.channels[i].enabled_val == 0) return std::nullopt;
            const auto& c = h.channels[i];
            // Example: scale_measured 1000000 with probe 10 gives 10 volts per division;
            // shift_measured 50 then gives an offset of 50 * 10 / 25 = 20.
            const float scale = (static_cast<float>(c.scale_measured) / 1000000.0f) * c.probe_value;
            const float offset = (static_cast<float>(c.shift_measured) * scale) / 25.0f;
            return ChannelMetadata{channel, scale, offset, c.inverted_m_val != 0, std::nullopt, c.probe_value};
          },
          [&](const WfmHeader2000& h) -> Meta {
            // channel_metadata has limited channel to 1 to 4, so all four DS2000 entries are
            // indexable before the enable test.
            const auto& c = h.channels[i];
            if (c.enabled_temp == 0) return std::nullopt;
            return rigol_metadata(channel, c.volt_per_division, c.volt_offset, ds2000_inverted(c), c.coupling_raw,
                                  c.probe_ratio_raw);
          },
          [&](const WfmHeader4000& h) -> Meta {
            if (!bit_set(h.enabled_mask, channel)) return std::nullopt;
            const auto& c = h.channels[i];
            return rigol_metadata(channel, c.volt_per_division, c.volt_offset, c.inverted_val != 0, c.coupling,
                                  c.probe_ratio);
          },
          [&](const TektronixWfm& h) -> Meta {
            if (channel != 1) return std::nullopt;
            return plain_metadata(channel, static_cast<float>(h.vertical_scale), static_cast<float>(h.vertical_offset));
          },
          [&](const IsfHeader& h) -> Meta {
            if (channel != 1) return std::nullopt;
            return plain_metadata(channel, h.ymult, h.yzero);
          },
          [&](const DhoHeader& h) -> Meta {
            const auto& c = h.calibrations[i];
            if (!c) return std::nullopt;
            // Example: a calibration scale of 0.001 gives |0.001 * 65536 * 0.125| = 8.192; the
            // absolute value keeps a negative scale from showing as negative.
            return plain_metadata(channel, std::fabs((c->scale * 65536.0f) * 0.125f), c->offset);
          },
          [&](const KeysightHeader&) -> Meta { return std::nullopt; },
          [&](const SiglentHeader& h) -> Meta {
            for (const auto& c : h.channels) {
              if (c.channel == channel) {
                return plain_metadata(channel, static_cast<float>(c.volts_per_div), static_cast<float>(c.offset));
              }
            }
            return std::nullopt;
          },
          [&](const LecroyHeader& h) -> Meta {
            if (channel != h.channel) return std::nullopt;
            return plain_metadata(channel, h.vertical_gain, h.vertical_offset);
          },
          [&](const RsHeader& h) -> Meta {
            for (const auto& c : h.channels) {
              if (c.channel == channel) return plain_metadata(channel, c.scale, c.offset);
            }
            return std::nullopt;
          },
      },
      header);
}

// ---- Time axis ------------------------------------------------------------------
// Every "absent when v <= 0" is an ordered comparison on purpose: a NaN rate
// passes and its NaN reaches the axis instead of hiding it.

std::optional<TimeAxis> WfmFile::time_axis() const {
  using Axis = std::optional<TimeAxis>;
  return std::visit(
      Overloaded{
          [&](const WfmHeader1000Z& h) -> Axis {
            const double rate_ghz = h.sample_rate_ghz;
            // Example: 1 GHz with flags 0x03 and memory_depth 12000 gives increment 1e-9, n 6000
            // and origin -3e-6 plus the picosecond offset.
            if (rate_ghz <= 0) return std::nullopt;
            const std::uint32_t k = ds1000z_divisor(h.flags);
            // No channel bit set gives a divisor of 0, so there is no axis.
            if (k == 0) return std::nullopt;
            const double increment = 1.0 / (rate_ghz * 1e9);
            const std::uint32_t n = h.memory_depth / k;
            const double origin = ((static_cast<double>(n) * increment) * -0.5) +
                                  (static_cast<double>(h.picoseconds_offset) * 1e-12);
            return TimeAxis{origin, increment};
          },
          [&](const WfmHeader1000E&) -> Axis { return std::nullopt; },
          [&](const WfmHeader2000& h) -> Axis {
            const double rate = h.sample_rate_hz;
            if (rate <= 0) return std::nullopt;
            const double increment = 1.0 / rate;
            // One DS2000A firmware stores a time offset that does not apply.
            const bool ignore_offset = model.starts_with("DS2A") && firmware == "00.03.00.01.03";
            const double shift = ignore_offset ? 0.0 : static_cast<double>(h.time_offset_ps) * 1e-12;
            // The record is centred on zero, then moved by the zero-point offset and shift.
            // Example: wfm_len 1000 at 1 MHz gives -5e-4 plus z_pt_offset microseconds plus the
            // shift.
            const double origin = ((static_cast<double>(h.wfm_len) * increment) * -0.5) +
                                  ((static_cast<double>(h.z_pt_offset) * increment) + shift);
            return TimeAxis{origin, increment};
          },
          [&](const WfmHeader4000& h) -> Axis {
            const double rate = h.sample_rate_hz;
            if (rate <= 0) return std::nullopt;
            const double increment = 1.0 / rate;
            // Centred on zero with no offset term. Example: mem_depth 2000 at 1 MHz gives origin
            // -1e-3.
            return TimeAxis{(static_cast<double>(h.mem_depth) * increment) * -0.5, increment};
          },
          [&](const TektronixWfm&) -> Axis { return std::nullopt; },
          [&](const IsfHeader& h) -> Axis {
            if (h.xincr <= 0) return std::nullopt;
            return TimeAxis{h.xzero, h.xincr};
          },
          [&](const DhoHeader& h) -> Axis {
            if (h.x_increment <= 0) return std::nullopt;
            return TimeAxis{h.x_origin, h.x_increment};
          },
          [&](const KeysightHeader& h) -> Axis {
            // Only the first waveform's axis is used, for every channel.
            if (h.waveforms.empty()) return std::nullopt;
            const auto& w = h.waveforms.front();
            if (w.x_increment <= 0) return std::nullopt;
            return TimeAxis{w.x_origin, w.x_increment};
          },
          [&](const SiglentHeader& h) -> Axis {
            if (h.sample_rate <= 0) return std::nullopt;
            // The origin is seven divisions before the shift. Example: 1e-3 per division and no
            // shift give -7e-3.
            return TimeAxis{(h.time_per_div * -7.0) + h.time_shift, 1.0 / h.sample_rate};
          },
          [&](const LecroyHeader& h) -> Axis {
            if (h.horiz_interval <= 0) return std::nullopt;
            return TimeAxis{h.horiz_offset, h.horiz_interval};
          },
          [&](const RsHeader& h) -> Axis {
            // A zero length would divide by zero, and a reversed or empty span gives no axis.
            if (h.record_length == 0) return std::nullopt;
            if (h.x_start >= h.x_stop) return std::nullopt;
            // Example: x_start -1e-3, x_stop 1e-3 and 2000 points give a step of 1e-6; the check
            // below catches a step that rounds down to zero.
            const double step = (h.x_stop - h.x_start) / static_cast<double>(h.record_length);
            if (step <= 0) return std::nullopt;
            return TimeAxis{h.x_start, step};
          },
      },
      header);
}

}  // namespace trazel
