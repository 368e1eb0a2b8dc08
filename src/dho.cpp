// Rigol DHO parser: walks the metadata block chain (zlib streams or stored
// bytes), takes the voltage calibration and the model text from it, then reads
// the data-section header that follows the chain.
#include "dho.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "endian.hpp"

namespace trazel::dho {

namespace {

constexpr std::size_t kFirstBlock = 24;
constexpr std::size_t kBlockHeaderSize = 12;
constexpr std::size_t kDataHeaderSize = 40;
constexpr std::size_t kModelLength = 20;
// The calibration words all lie within the first 46 bytes of a block.
constexpr std::size_t kHeadLength = 46;
// Inflated output passes through this window and is never held whole.
constexpr std::size_t kInflateWindow = 16 * 1024;
constexpr std::uint64_t kMaxPoints = 2'000'000'000;
constexpr std::uint32_t kMaxIntervalMultiplier = 1'000'000'000;

struct BlockHeader {
  std::uint16_t block_id = 0;
  std::uint16_t block_type = 0;
  std::uint16_t raw_size = 0;
  std::uint16_t packed_size = 0;
  std::uint16_t stored_size = 0;

  bool is_terminator() const { return packed_size == 0 && stored_size == 0; }
  bool is_channel() const { return block_id >= 1 && block_id <= 4; }
};

// The caller guarantees that the 12 bytes at p are present.
BlockHeader block_header_at(std::span<const std::uint8_t> data, std::size_t p) {
  return {endian::load_le<std::uint16_t>(data, p), endian::load_le<std::uint16_t>(data, p + 2), endian::load_le<std::uint16_t>(data, p + 4),
          endian::load_le<std::uint16_t>(data, p + 6), endian::load_le<std::uint16_t>(data, p + 8)};
}

struct Chain {
  std::size_t terminator = 0;  // offset of the terminator header
  bool type5_layout = false;
};

// First pass: validates the chain and finds the layout, reading headers only.
Result<Chain> walk_chain(std::span<const std::uint8_t> data) {
  Chain chain;
  bool any_block = false;
  std::size_t p = kFirstBlock;
  for (;;) {
    // A whole header lies at p: the file has at least 36 bytes, and the test
    // at the end of the loop keeps it so.
    const BlockHeader h = block_header_at(data, p);
    if (h.is_terminator()) break;
    if (h.stored_size > data.size() - p - kBlockHeaderSize) return Error::message("DHO block content overruns file");
    any_block = true;
    if (h.block_type == 5 && h.is_channel()) chain.type5_layout = true;
    p += kBlockHeaderSize + h.stored_size;
    if (data.size() - p < kBlockHeaderSize) return Error::message("Unexpected EOF inside DHO block region");
  }
  if (!any_block) return Error::message("No DHO metadata blocks found");
  chain.terminator = p;
  return chain;
}

// Streaming search for the model text. Lossy UTF-8 decoding keeps every ASCII
// byte as itself and turns every other byte into a non-ASCII character, so the
// hit and its printable-ASCII run are found the same on the raw bytes.
class ModelSearch {
 public:
  void feed(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (settled()) return;
      // Between matches only a needle's first letter changes anything, so
      // runs of other bytes (a whole inflated block, as a rule) are skipped.
      if (idle()) {
        const bool want_mso = !mso_.found;
        while (i < bytes.size() && bytes[i] != 'D' && !(want_mso && bytes[i] == 'M')) ++i;
        if (i == bytes.size()) return;
      }
      const std::uint8_t b = bytes[i];
      dho_.step(b);
      if (!dho_.found) mso_.step(b);
    }
  }
  // A "DHO" hit anywhere in the block wins over an "MSO" hit.
  bool settled() const { return dho_.found && !dho_.capturing; }
  // No needle is part-way through its text or capturing the run after it.
  bool idle() const { return dho_.matched == 0 && !dho_.capturing && mso_.matched == 0 && !mso_.capturing; }
  std::optional<std::string> hit() const {
    if (dho_.found) return dho_.run;
    if (mso_.found) return mso_.run;
    return std::nullopt;
  }

 private:
  struct Needle {
    explicit Needle(std::string_view t) : text(t) {}
    std::string_view text;
    std::size_t matched = 0;
    bool found = false;
    bool capturing = false;
    std::string run;

    // Neither needle overlaps itself, so a mismatch restarts at its first letter.
    void step(std::uint8_t b) {
      if (capturing) {
        if (b >= 0x21 && b <= 0x7E) run.push_back(static_cast<char>(b));
        capturing = (b >= 0x21 && b <= 0x7E) && run.size() < kModelLength;
      }
      if (found) return;
      if (b == static_cast<std::uint8_t>(text[matched])) {
        if (++matched == text.size()) {
          found = true;
          matched = 0;  // a found needle is idle between bytes, so runs are skipped again
          run = text;
          capturing = run.size() < kModelLength;
        }
      } else {
        matched = b == static_cast<std::uint8_t>(text[0]) ? 1 : 0;
      }
    }
  };
  Needle dho_{"DHO"};
  Needle mso_{"MSO"};
};

// What later steps read of one block's content: its length, its first bytes
// and, while no earlier block gave one, its model hit.
class ContentScan {
 public:
  explicit ContentScan(bool search_model) : search_model_(search_model) {}

  void feed(std::span<const std::uint8_t> bytes) {
    if (length_ < kHeadLength) {
      const std::size_t n = std::min(bytes.size(), kHeadLength - static_cast<std::size_t>(length_));
      std::copy_n(bytes.begin(), n, head_.begin() + static_cast<std::ptrdiff_t>(length_));
    }
    length_ += bytes.size();
    if (search_model_) model_.feed(bytes);
  }

  std::uint64_t length() const { return length_; }
  // Signed little-endian value at `at`; the caller has checked the length.
  template <class T>
  T signed_at(std::size_t at) const {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(endian::load_le<U>(head_, at));
  }
  std::optional<std::string> model() const { return search_model_ ? model_.hit() : std::nullopt; }

 private:
  bool search_model_;
  std::uint64_t length_ = 0;
  std::array<std::uint8_t, kHeadLength> head_{};
  ModelSearch model_;
};

// Inflates a zlib stream into the scan. True when the stream ended or its input
// ran out first (the output so far stands); false when zlib rejects the stream.
bool inflate_into(std::span<const std::uint8_t> input, ContentScan& scan) {
  z_stream z{};
  // zlib's interface is not const-correct; it only reads the input.
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  int rc = inflateInit(&z);
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  if (rc != Z_OK) throw InternalFault("inflateInit failed: " + std::to_string(rc));
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};

  std::array<std::uint8_t, kInflateWindow> window;
  for (;;) {
    z.next_out = window.data();
    z.avail_out = static_cast<uInt>(window.size());
    rc = inflate(&z, Z_NO_FLUSH);
    scan.feed({window.data(), window.size() - z.avail_out});
    switch (rc) {
      case Z_OK:
        continue;
      case Z_STREAM_END:  // bytes after the stream are ignored
      case Z_BUF_ERROR:   // with output room left: the input ended inside the stream
        return true;
      case Z_DATA_ERROR:
      case Z_NEED_DICT:
        return false;
      case Z_MEM_ERROR:
        throw std::bad_alloc();
      default:
        throw InternalFault("inflate failed: " + std::to_string(rc));
    }
  }
}

// A block's content: the inflated stream when packed and raw sizes differ, and
// the stored bytes otherwise or when the stream is corrupt.
ContentScan scan_block(const BlockHeader& h, std::span<const std::uint8_t> taken, bool search_model) {
  if (h.packed_size != h.raw_size) {
    ContentScan inflated(search_model);
    if (inflate_into(taken, inflated)) return inflated;
  }
  ContentScan stored(search_model);
  stored.feed(taken);
  return stored;
}

struct Words {
  std::int64_t gain = 0;
  std::int64_t offset = 0;
};

// The calibration words of the chain, the last qualifying block winning.
struct CalibrationWords {
  std::array<std::optional<Words>, 4> channels;
  std::optional<std::int64_t> fallback_gain;    // type 9, block_id 1, >= 9 bytes
  std::optional<std::int32_t> fallback_offset;  // type 6, >= 40 bytes
};

struct Scanned {
  CalibrationWords words;
  std::optional<std::string> model;
};

bool feeds_calibration(const BlockHeader& h, bool type5_layout) {
  if (type5_layout) return h.block_type == 5 && h.is_channel();
  return (h.block_type == 9 && h.is_channel()) || h.block_type == 6;
}

// Second pass over the validated chain: each block is scanned and dropped;
// blocks that can no longer change the result are not inflated at all.
Scanned scan_chain(std::span<const std::uint8_t> data, const Chain& chain) {
  Scanned out;
  for (std::size_t p = kFirstBlock; p != chain.terminator;) {
    const BlockHeader h = block_header_at(data, p);
    const std::size_t content = p + kBlockHeaderSize;
    p = content + h.stored_size;
    const bool calibration = feeds_calibration(h, chain.type5_layout);
    const bool search_model = !out.model.has_value();
    if (!calibration && !search_model) continue;

    const auto taken = data.subspan(content, std::min(h.stored_size, h.packed_size));
    const ContentScan scan = scan_block(h, taken, search_model);
    if (search_model) out.model = scan.model();
    if (!calibration) continue;

    auto& words = out.words;
    const std::uint64_t n = scan.length();
    if (chain.type5_layout) {
      if (n >= 42) words.channels[h.block_id - 1] = Words{scan.signed_at<std::int64_t>(1), scan.signed_at<std::int32_t>(38)};
    } else if (h.block_type == 9) {
      if (n >= 46) words.channels[h.block_id - 1] = Words{scan.signed_at<std::int64_t>(1), scan.signed_at<std::int64_t>(38)};
      if (h.block_id == 1 && n >= 9) words.fallback_gain = scan.signed_at<std::int64_t>(1);
    } else if (n >= 40) {
      words.fallback_offset = scan.signed_at<std::int32_t>(36);
    }
  }
  return out;
}

// Double precision throughout; each value is rounded to single precision only
// when stored, so the offset uses the unrounded scale.
DhoCalibration calibration(double scale, double offset_term) {
  return {static_cast<float>(scale), static_cast<float>(-32768.0 * scale - offset_term)};
}

std::array<std::optional<DhoCalibration>, 4> calibrations_of(const CalibrationWords& words, bool type5_layout) {
  std::array<std::optional<DhoCalibration>, 4> out;
  bool any = false;
  for (std::size_t k = 0; k < 4; ++k) {
    if (!words.channels[k]) continue;
    const Words& w = *words.channels[k];
    out[k] = type5_layout ? calibration(static_cast<double>(w.gain) / 7.5e12, static_cast<double>(w.offset) / 1e9)
                          : calibration(static_cast<double>(w.gain) / 7.5e11, static_cast<double>(w.offset) / 1e8);
    any = true;
  }
  if (!any && !type5_layout && words.fallback_gain && words.fallback_offset) {
    out[0] = calibration(static_cast<double>(*words.fallback_gain) / 7.5e11,
                         static_cast<double>(*words.fallback_offset) / 1e8);
  }
  return out;
}

}  // namespace

Result<DhoHeader> parse(std::span<const std::uint8_t> data) {
  if (data.size() < 36) return Error::message("DHO file too small");

  auto chain = walk_chain(data);
  if (!chain) return std::move(chain).error();
  const bool type5 = chain->type5_layout;

  Scanned scanned = scan_chain(data, *chain);
  DhoHeader header;
  header.calibrations = calibrations_of(scanned.words, type5);
  const auto source = std::find_if(header.calibrations.begin(), header.calibrations.end(),
                                   [](const auto& c) { return c.has_value(); });
  if (source == header.calibrations.end()) return Error::message("Could not extract DHO voltage calibration");

  // Zero padding may follow the terminator; the section starts at the first non-zero byte.
  std::size_t d = chain->terminator + kBlockHeaderSize;
  while (d < data.size() && data[d] == 0) ++d;
  if (data.size() - d <= kDataHeaderSize) return Error::message("DHO data section header truncated");

  const auto n_pts_u64 = endian::load_le<std::uint64_t>(data, d);
  if (n_pts_u64 < 1 || n_pts_u64 > kMaxPoints) {
    return Error::message("DHO n_pts_u64 out of range: " + std::to_string(n_pts_u64));
  }

  const auto n_pts_hint = endian::load_le<std::uint32_t>(data, d + 24);
  if (n_pts_hint == 0) {
    header.n_pts = n_pts_u64;
    header.n_ch = 1;
  } else {
    header.n_pts = n_pts_hint;
    // std::round takes halves away from zero; the quotient is at most 2e9.
    header.n_ch = static_cast<std::uint64_t>(std::round(static_cast<double>(n_pts_u64) / n_pts_hint));
    if (header.n_ch < 1 || header.n_ch > 4) {
      return Error::message("DHO data shape invalid: n_pts=" + std::to_string(n_pts_hint) +
                            ", n_ch=" + std::to_string(header.n_ch));
    }
  }

  const auto raw_multiplier = endian::load_le<std::uint32_t>(data, d + 16);
  const std::uint32_t multiplier =
      raw_multiplier >= 1 && raw_multiplier <= kMaxIntervalMultiplier ? raw_multiplier : 1;

  header.data_offset = d + kDataHeaderSize;
  std::uint64_t sample_bytes = 0;
  if (__builtin_mul_overflow(2 * header.n_ch, header.n_pts, &sample_bytes) ||
      sample_bytes > data.size() - header.data_offset) {
    return Error::message("DHO data section overruns file");
  }

  const double time_base = type5 ? 8e-10 : 1e-8;
  header.x_increment = time_base * multiplier;
  header.x_origin = (static_cast<double>(header.n_pts) * -0.5) * header.x_increment;

  header.model = scanned.model ? std::move(*scanned.model) : std::string(type5 ? "DHO800" : "DHO1000");

  // Channels up to n_ch without a calibration of their own share the first one found.
  const DhoCalibration first = **source;
  for (std::size_t k = 0; k < header.calibrations.size(); ++k) {
    if (k >= header.n_ch) {
      header.calibrations[k].reset();
    } else if (!header.calibrations[k]) {
      header.calibrations[k] = first;
    }
  }
  return header;
}

}  // namespace trazel::dho
