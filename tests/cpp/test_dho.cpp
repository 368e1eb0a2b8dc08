// dho::parse over captures built in code: every failure in its order of
// checks, block storage outcomes (stored, compressed, corrupt, truncated),
// calibration layouts and fallback, data-section shape and timing, model text.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "builders/dho.hpp"
#include "dho.hpp"

namespace trazel {
// gtest finds this PrintTo by argument-dependent lookup because it sits in namespace trazel, so
// failed comparisons print a calibration's scale and offset rather than its raw bytes.
void PrintTo(const DhoCalibration& c, std::ostream* os) { *os << "{scale " << c.scale << ", offset " << c.offset << "}"; }
}  // namespace trazel

using namespace trazel;
using namespace trazel::test;

namespace {

using Bytes8 = std::vector<std::uint8_t>;
using Calibrations = std::array<std::optional<DhoCalibration>, 4>;

// One channel of `n_pts` samples after the given blocks.
DhoCapture with_blocks(std::vector<DhoBlock> blocks, std::uint32_t n_pts = 4) {
  // Replaces the builder's block list entirely, so calibration and model text come only from the
  // given blocks.
  DhoCapture c = dho_capture(1, n_pts);
  c.blocks = std::move(blocks);
  return c;
}

// On an error this records a non-fatal failure with the parser's text and returns a default
// header, so the caller's expectations still run and report rather than touching an absent value.
DhoHeader parsed(const Bytes8& bytes) {
  auto r = dho::parse(bytes);
  if (!r) ADD_FAILURE() << "unexpected error: " << r.error().text();
  return r ? std::move(r).value() : DhoHeader{};
}

// constexpr so that expected values such as kExpected1 can be compile-time constants.
constexpr DhoCalibration cal(float scale, float offset) { return {scale, offset}; }

// ---------------------------------------------------------------------------
// Failures, each reached with everything before it in order.

struct FailureCase {
  // Printed as the parameter's name by PrintTo below.
  const char* name;
  // Called once per test, so each case builds its own bytes.
  std::function<Bytes8()> make;
  // Compared as the exact error text.
  const char* message;
};

// Cuts the file or pads it with zero bytes, since vector::resize value-initialises new elements.
Bytes8 resized(Bytes8 b, std::size_t n) {
  b.resize(n);
  return b;
}

// Every case built here starts from two channels of eight points, with only the changed field
// differing.
Bytes8 build_with(const std::function<void(DhoCapture&)>& change) {
  DhoCapture c = dho_capture(2, 8);
  change(c);
  return build_dho(c);
}

// Builds only to read where the layout puts the terminator; the bytes are dropped.
std::size_t terminator_of(const DhoCapture& c) {
  DhoLayout layout;
  build_dho(c, &layout);
  return layout.terminator;
}

// Each case makes only its own check fail while everything checked earlier passes, so the message
// that comes out pins the parser's order of checks.
const FailureCase kFailures[] = {
    {"shorter than 36 bytes", [] { return resized(build_dho(dho_capture()), 35); }, "DHO file too small"},
    {"terminator first in a 36-byte file",
     [] {
       // Exactly 36 bytes passes the size check of the first case, so the next check to fail is
       // the block search.
       Bytes8 b(36, 0);
       b[0] = 2;
       return b;
     },
     "No DHO metadata blocks found"},
    {"block content one byte past the end",
     [] {
       DhoCapture c = dho_capture();
       // The size comes from a build with the default size, and the capture is then rebuilt with
       // it; the case name expects this to leave the content one byte past the end.
       c.blocks[0].stored_size = static_cast<std::uint16_t>(build_dho(c).size() - 36 + 1);
       return build_dho(c);
     },
     "DHO block content overruns file"},
    {"content ends at the end of the file",
     [] {
       const DhoCapture c = dho_capture();
       // Cut exactly where the terminator begins: every block's content is whole, but no header
       // follows it.
       return resized(build_dho(c), terminator_of(c));
     },
     "Unexpected EOF inside DHO block region"},
    {"11 bytes of the next header",
     [] {
       const DhoCapture c = dho_capture();
       // The header after the blocks is 12 bytes (data_section equals terminator + 12 + zero_gap
       // in SkipsZeroBytesBeforeTheDataSection), so 11 is one byte short.
       return resized(build_dho(c), terminator_of(c) + 11);
     },
     "Unexpected EOF inside DHO block region"},
    {"short type-5 block takes the type-5 layout over type-9 calibrations",
     [] {
       return build_with([](DhoCapture& c) {
         // Appended after the capture's default blocks; the expected message shows that the type-5
         // layout replaces the type-9 calibrations, which the file does hold.
         c.blocks.push_back({2, 5, Bytes8(10, 0), false, {}, {}, {}, {}});
       });
     },
     "Could not extract DHO voltage calibration"},
    {"type-9 calibration one byte short, no type-6 block",
     [] {
       DhoBlock short9 = dho_type9_calibration(1, kDhoType9Gain, 0);
       // 45 bytes is one short of the 46 a type-9 calibration needs (see also the cut stream at 7
       // + 45 below).
       short9.content.resize(45);
       return build_dho(with_blocks({short9}));
     },
     "Could not extract DHO voltage calibration"},
    {"fallback offset without a gain block",
     [] { return build_dho(with_blocks({dho_type6_offset(0)})); },
     "Could not extract DHO voltage calibration"},
    {"fallback type-6 block one byte short",
     [] {
       DhoBlock gain = dho_type9_calibration(1, kDhoType9Gain, 0);
       // A 9-byte channel-1 gain block is what the fallback reads its gain from; see the fallback
       // calibration case.
       gain.content.resize(9);
       DhoBlock offset = dho_type6_offset(0);
       // 39 bytes, one short of the 40 the fallback's type-6 offset needs.
       offset.content.resize(39);
       return build_dho(with_blocks({gain, offset}));
     },
     "Could not extract DHO voltage calibration"},
    {"calibration block for channel 5",
     [] { return build_dho(with_blocks({dho_type9_calibration(5, kDhoType9Gain, 0)})); },
     "Could not extract DHO voltage calibration"},
    {"calibration is judged before a missing data section",
     [] {
       const DhoCapture c = with_blocks({dho_text_block("DHO1204")});
       // With no calibration block and the file cut 12 bytes after the terminator, both checks
       // would fail; the message shows that calibration is judged first.
       return resized(build_dho(c), terminator_of(c) + 12);
     },
     "Could not extract DHO voltage calibration"},
    {"only zero bytes after the terminator",
     [] {
       const DhoCapture c = dho_capture();
       Bytes8 b = build_dho(c);
       // Zero bytes before the data section are skipped (see SkipsZeroBytesBeforeTheDataSection),
       // so nothing non-zero remains to read a header from.
       std::fill(b.begin() + static_cast<std::ptrdiff_t>(terminator_of(c)), b.end(), 0);
       return b;
     },
     "DHO data section header truncated"},
    {"nothing after the 40-byte data header",
     [] {
       DhoLayout layout;
       const Bytes8 b = build_dho(dho_capture(), &layout);
       // The test expects the header-truncated message, not an overrun, when the file ends right
       // after the 40 header bytes.
       return resized(b, layout.data_section + 40);
     },
     "DHO data section header truncated"},
    {"n_pts_u64 above 2,000,000,000",
     [] { return build_with([](DhoCapture& c) { c.n_pts_u64 = 2'000'000'001; }); },
     "DHO n_pts_u64 out of range: 2000000001"},
    {"n_pts_u64 at its largest",
     [] { return build_with([](DhoCapture& c) { c.n_pts_u64 = UINT64_MAX; }); },
     "DHO n_pts_u64 out of range: 18446744073709551615"},
    {"4.5 channels round to 5",
     [] {
       return build_with([](DhoCapture& c) {
         c.n_pts_u64 = 9;
         // 9 points with a hint of 2 gives 4.5 channels, which rounds up to 5, one more than the
         // parser accepts.
         c.n_pts_hint = 2;
       });
     },
     "DHO data shape invalid: n_pts=2, n_ch=5"},
    {"a third of a channel rounds to 0",
     [] {
       return build_with([](DhoCapture& c) {
         c.n_pts_u64 = 1;
         // 1 / 3 rounds to 0 channels.
         c.n_pts_hint = 3;
       });
     },
     "DHO data shape invalid: n_pts=3, n_ch=0"},
    {"samples one byte short",
     [] {
       DhoLayout layout;
       const Bytes8 b = build_dho(dho_capture(2, 8), &layout);
       // 40 header bytes plus 2 channels × 8 points × 2 bytes is 72 bytes after the data section's
       // start; one fewer must fail.
       return resized(b, layout.data_section + 40 + 2 * 2 * 8 - 1);
     },
     "DHO data section overruns file"},
    {"largest n_pts_u64 passes the range test, then overruns",
     [] {
       return build_with([](DhoCapture& c) {
         c.n_pts_u64 = 2'000'000'000;
         // 2e9 / 5e8 gives 4 channels of 5e8 points, or 4e9 sample bytes at 2 bytes each, far past
         // the built file.
         c.n_pts_hint = 500'000'000;
       });
     },
     "DHO data section overruns file"},
    {"largest n_pts_hint with four channels overruns",
     [] {
       return build_with([](DhoCapture& c) {
         c.n_pts_u64 = 2'000'000'000;
         // Count and hint both at the range limit: the samples they call for far exceed the file.
         c.n_pts_hint = 2'000'000'000;
       });
     },
     "DHO data section overruns file"},
};

// Names each instantiated case by its description rather than by bytes that gtest cannot show,
// such as a std::function.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class DhoFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(DhoFailure, FailsWithItsMessage) {
  const Bytes8 bytes = GetParam().make();
  // make runs inside the test body, so a builder failure is reported against this case.
  const auto r = dho::parse(bytes);
  // ASSERT stops the test before r.error() is read from a successful result.
  ASSERT_FALSE(r.ok()) << GetParam().name;
  EXPECT_EQ(r.error().text(), GetParam().message) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Cases, DhoFailure, testing::ValuesIn(kFailures));

// ---------------------------------------------------------------------------
// A whole record.

TEST(DhoParse, ReadsEveryFieldOfATwoChannelCapture) {
  DhoCapture c = dho_capture(2, 8, "DHO1204");
  // x_increment is expected as 4 × the 1e-8 base that multiplier 1 gives in the shape cases.
  c.interval_multiplier = 4;
  DhoLayout layout;
  const DhoHeader h = parsed(build_dho(c, &layout));
  EXPECT_EQ(h.model, "DHO1204");
  EXPECT_EQ(h.calibrations, (Calibrations{cal(1.0f / 1024, -32), cal(2.0f / 1024, -64), std::nullopt, std::nullopt}));
  EXPECT_EQ(h.n_pts, 8u);
  EXPECT_EQ(h.n_ch, 2u);
  // The samples start after the data section's 40 header bytes.
  EXPECT_EQ(h.data_offset, layout.data_section + 40);
  EXPECT_EQ(h.x_increment, 4e-8);
  // The origin is half the record before zero: −(8 / 2) × 4e-8.
  EXPECT_EQ(h.x_origin, -4 * 4e-8);
}

TEST(DhoParse, Type5LayoutHasItsTimeBaseAndDefaultModel) {
  // Ten points and one type-5 block; with no text block, the model falls back to the type-5
  // default.
  DhoCapture c = with_blocks({dho_type5_calibration(1, kDhoType5Gain, -250'000'000)}, 10);
  const DhoHeader h = parsed(build_dho(c));
  // −15.75 is −16 (32768 × 1/2048) plus 0.25, the raw −250,000,000 over 1e9.
  EXPECT_EQ(h.calibrations[0], cal(1.0f / 2048, -15.75f));
  EXPECT_EQ(h.model, "DHO800");
  EXPECT_EQ(h.x_increment, 8e-10);
  // The origin is half of the ten points before zero: −(10 / 2) × 8e-10.
  EXPECT_EQ(h.x_origin, -5 * 8e-10);
}

// ---------------------------------------------------------------------------
// Block storage: what a block's content is, seen through calibration and model.

Bytes8 with_text(Bytes8 content, std::string_view text) {
  // The text is appended after the content, so a calibration's leading bytes stay where the parser
  // reads them.
  content.insert(content.end(), text.begin(), text.end());
  return content;
}

DhoBlock stored_as(DhoBlock block, Bytes8 stored) {
  // Sets the stored bytes, so the block's own content field plays no part.
  block.stored = std::move(stored);
  return block;
}

// Only the content is kept, so the storage cases store identical calibration bytes in different
// ways.
const Bytes8 kCal1 = dho_type9_calibration(1, kDhoType9Gain, 100'000'000).content;  // 1/1024 V, -33 V
constexpr DhoCalibration kExpected1 = cal(1.0f / 1024, -33);

struct StorageCase {
  const char* name;
  std::function<std::vector<DhoBlock>()> blocks;
  std::string model;
  std::optional<DhoCalibration> channel1;
};

// Each case stores the same calibration differently; the model text and channel 1 show what
// content the parser recovered.
const StorageCase kStorage[] = {
    {"stored blocks", [] { return std::vector{DhoBlock{1, 9, with_text(kCal1, "DHO1074"), false, {}, {}, {}, {}}}; },
     "DHO1074", kExpected1},
    {"compressed blocks",
     [] {
       return std::vector{dho_text_block("MSO5074", true), DhoBlock{1, 9, kCal1, true, {}, {}, {}, {}}};
     },
     "MSO5074", kExpected1},
    {"corrupt stream keeps its stored bytes and their model text",
     [] {
       // raw_size differs from packed_size, but the bytes are no zlib stream.
       DhoBlock b{1, 9, {}, false, with_text(kCal1, " DHO924S "), 1000, {}, {}};
       // The expected model stops at the blank after DHO924S, showing that the text is read from
       // the stored bytes as they are.
       return std::vector{b};
     },
     "DHO924S", kExpected1},
    {"checksum mismatch keeps the compressed bytes",
     [] {
       Bytes8 z = zlib_compress(bytes_of_text("DHO4204"));
       // A zlib stream ends with its 4-byte Adler-32 checksum, so flipping a bit of the last byte
       // breaks only the check; the type-9 default model shows that no DHO4204 text was recovered.
       z.back() ^= 1;
       return std::vector{stored_as(DhoBlock{0, 1, {}, false, {}, 7, {}, {}}, z),
                          dho_type9_calibration(1, kDhoType9Gain, 100'000'000)};
     },
     "DHO1000", kExpected1},
    {"stream cut inside yields its prefix",
     [] {
       // Level 0 stores the content verbatim after 2 + 5 header bytes.
       const Bytes8 z = zlib_compress(with_text(kCal1, "DHO4204 and more"), 0);
       // 7 + 50 keeps 50 content bytes: the 46 calibration bytes plus "DHO4"; 62 is 46 plus the 16
       // characters of the text.
       return std::vector{stored_as(DhoBlock{1, 9, {}, false, {}, 62, {}, {}}, Bytes8(z.begin(), z.begin() + 7 + 50))};
     },
     "DHO4", kExpected1},
    {"stream without its checksum yields all of it",
     [] {
       const Bytes8 z = zlib_compress(with_text(kCal1, "DHO4204"));
       // Drops the 4-byte Adler-32 trailer; 53 is 46 calibration bytes plus the 7 of "DHO4204".
       return std::vector{stored_as(DhoBlock{1, 9, {}, false, {}, 53, {}, {}}, Bytes8(z.begin(), z.end() - 4))};
     },
     "DHO4204", kExpected1},
    {"stream cut before a calibration's end is too short for it",
     [] {
       const Bytes8 z = zlib_compress(kCal1, 0);
       // Only 45 of the 46 calibration bytes survive, so channel 1 takes the copy of channel 2's
       // calibration.
       return std::vector{stored_as(DhoBlock{1, 9, {}, false, {}, 46, {}, {}}, Bytes8(z.begin(), z.begin() + 7 + 45)),
                          dho_type9_calibration(2, kDhoType9Gain, 0)};
     },
     "DHO1000", cal(1.0f / 1024, -32)},
    {"bytes after the stream's end are ignored",
     [] {
       const Bytes8 z = with_text(zlib_compress(bytes_of_text("MSO5000")), "DHO777");
       // The text appended after the stream's end would win as an earlier hit if it were read; 7
       // is the length of "MSO5000".
       return std::vector{stored_as(DhoBlock{0, 1, {}, false, {}, 7, {}, {}}, z),
                          dho_type9_calibration(1, kDhoType9Gain, 100'000'000)};
     },
     "MSO5000", kExpected1},
    {"output longer than raw_size is used whole",
     [] { return std::vector{DhoBlock{1, 9, with_text(kCal1, "DHO914"), true, {}, 10, {}, {}}}; },
     "DHO914", kExpected1},
    {"stored_size beyond packed_size: the extra bytes are skipped, the next block follows them",
     [] {
       // 56 bytes are stored but only 46 count as content, so "DHO9999XYZ" is never searched;
       // otherwise, as the earlier block, it would beat MSO5000.
       DhoBlock cal_block = stored_as(DhoBlock{1, 9, {}, false, {}, {}, 46, {}}, with_text(kCal1, "DHO9999XYZ"));
       cal_block.raw_size = 46;
       return std::vector{cal_block, dho_text_block("MSO5000")};
     },
     "MSO5000", kExpected1},
    {"a block with no stored bytes is not the terminator",
     [] {
       // The model comes from the block after the empty one, showing that parsing went on past it.
       return std::vector{DhoBlock{0, 1, {}, false, Bytes8{}, 5, 5, {}}, dho_text_block("DHO802"),
                          dho_type9_calibration(1, kDhoType9Gain, 100'000'000)};
     },
     "DHO802", kExpected1},
};

void PrintTo(const StorageCase& c, std::ostream* os) { *os << c.name; }

class DhoStorage : public testing::TestWithParam<StorageCase> {};

TEST_P(DhoStorage, ContentIsWhatTheStorageYields) {
  const DhoHeader h = parsed(build_dho(with_blocks(GetParam().blocks())));
  EXPECT_EQ(h.model, GetParam().model) << GetParam().name;
  EXPECT_EQ(h.calibrations[0], GetParam().channel1) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Cases, DhoStorage, testing::ValuesIn(kStorage));

// A highly compressed block inflates far beyond any window; hits anywhere in it
// are found, also across the points where its output is handed on.
TEST(DhoParse, FindsTheModelAnywhereInALargeCompressedBlock) {
  // Positions just around 16384 and 65536, and one at 1 MiB, place the hit across the points where
  // inflated output is handed on.
  for (const std::size_t at : {std::size_t{16381}, std::size_t{16382}, std::size_t{16383}, std::size_t{16384},
                               std::size_t{65534}, std::size_t{1} << 20}) {
    Bytes8 content(at, 0);
    content = with_text(std::move(content), "DHO12345678901234567890");
    content.resize(content.size() + 100000, 0);
    const DhoHeader h = parsed(build_dho(with_blocks(
        {DhoBlock{0, 1, content, true, {}, 1, {}, {}}, dho_type9_calibration(1, kDhoType9Gain, 0)})));
    // The run is cut at 20 characters.
    EXPECT_EQ(h.model, "DHO12345678901234567") << "hit at " << at;
  }
}

// ---------------------------------------------------------------------------
// Calibration: layouts, the last qualifying block, the fallback, completion.

struct CalibrationCase {
  const char* name;
  std::function<std::vector<DhoBlock>()> blocks;
  unsigned n_ch;
  Calibrations expected;
};

// Keeps the block's header fields and shortens only its content.
DhoBlock truncated(DhoBlock b, std::size_t n) {
  b.content.resize(n);
  return b;
}

// Every expected offset in this table equals −32768 × scale minus the raw offset over 1e8 (over
// 1e9 for type 5); e.g. gain × 3 with 150,000,000 gives −96 − 1.5 = −97.5.
const CalibrationCase kCalibrations[] = {
    {"type-9 words", [] { return std::vector{dho_type9_calibration(1, kDhoType9Gain * 3, 150'000'000)}; }, 1,
     {cal(3.0f / 1024, -97.5f)}},
    {"negative gain gives a negative scale",
     [] { return std::vector{dho_type9_calibration(1, -kDhoType9Gain, -50'000'000)}; }, 1, {cal(-1.0f / 1024, 32.5f)}},
    {"a later block overwrites an earlier one",
     [] {
       return std::vector{dho_type9_calibration(1, kDhoType9Gain, 0), dho_type9_calibration(1, kDhoType9Gain * 2, 0)};
     },
     1, {cal(2.0f / 1024, -64)}},
    {"a later block too short does not",
     [] {
       return std::vector{dho_type9_calibration(1, kDhoType9Gain, 0),
                          truncated(dho_type9_calibration(1, kDhoType9Gain * 2, 0), 45)};
     },
     1, {cal(1.0f / 1024, -32)}},
    {"type-5 layout ignores type-9 blocks",
     [] {
       // Two channels and only a channel-2 block: channel 1 takes channel 2's values.
       return std::vector{dho_type9_calibration(1, kDhoType9Gain, 0),
                          dho_type5_calibration(2, kDhoType5Gain * 4, 500'000'000)};
     },
     2, {cal(4.0f / 2048, -64.5f), cal(4.0f / 2048, -64.5f)}},
    {"fallback: gain of a short channel-1 block, offset of the last type-6 block",
     [] {
       // The first type-6 offset is overwritten by the last one, 50,000,000, which gives −32 −
       // 0.5.
       return std::vector{truncated(dho_type9_calibration(1, kDhoType9Gain, 0), 9), dho_type6_offset(900'000'000, 3),
                          dho_type6_offset(50'000'000)};
     },
     2, {cal(1.0f / 1024, -32.5f), cal(1.0f / 1024, -32.5f)}},
    {"no fallback once any channel is calibrated",
     [] {
       // The whole channel-2 block calibrates a channel, so the short gain and the type-6 offset
       // are ignored and channel 1 copies channel 2.
       return std::vector{truncated(dho_type9_calibration(1, kDhoType9Gain * 5, 0), 9), dho_type6_offset(50'000'000),
                          dho_type9_calibration(2, kDhoType9Gain * 2, 0)};
     },
     2, {cal(2.0f / 1024, -64), cal(2.0f / 1024, -64)}},
    {"channels up to n_ch copy the first calibration; above n_ch none stays",
     [] { return std::vector{dho_type9_calibration(3, kDhoType9Gain * 3, 0)}; }, 2,
     {cal(3.0f / 1024, -96), cal(3.0f / 1024, -96)}},
    {"own calibrations stay, gaps take channel 2's",
     [] {
       // Channel 4 keeps its own values, and channels 1 and 3 take channel 2's, the lowest
       // calibrated one.
       return std::vector{dho_type9_calibration(4, kDhoType9Gain * 4, 0), dho_type9_calibration(2, kDhoType9Gain * 2, 0)};
     },
     4, {cal(2.0f / 1024, -64), cal(2.0f / 1024, -64), cal(2.0f / 1024, -64), cal(4.0f / 1024, -128)}},
    {"offset uses the unrounded scale",
     // scale 1/3; with the scale rounded first the offset would be -3.26e-4.
     [] { return std::vector{dho_type9_calibration(1, 250'000'000'000, -1'092'266'666'667)}; }, 1,
     {cal(1.0f / 3, 3.334207576699555e-09f)}},
};

void PrintTo(const CalibrationCase& c, std::ostream* os) { *os << c.name; }

class DhoCalibrations : public testing::TestWithParam<CalibrationCase> {};

TEST_P(DhoCalibrations, YieldsTheExpectedChannels) {
  const CalibrationCase& k = GetParam();
  // n_ch sets how many channels the data section declares, which limits how far calibrations are
  // copied.
  DhoCapture c = dho_capture(k.n_ch, 4);
  c.blocks = k.blocks();
  EXPECT_EQ(parsed(build_dho(c)).calibrations, k.expected) << k.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, DhoCalibrations, testing::ValuesIn(kCalibrations));

// ---------------------------------------------------------------------------
// Data section: its place, its shape and the timing.

struct ShapeCase {
  const char* name;
  std::uint64_t n_pts_u64;
  std::uint32_t n_pts_hint;
  std::uint32_t interval_multiplier;
  std::uint64_t n_pts;
  std::uint64_t n_ch;
  double x_increment;
};

const ShapeCase kShapes[] = {
    {"hint 0: one channel of all points", 5, 0, 1, 5, 1, 1e-8},
    {"3.5 channels round to 4", 7, 2, 1, 2, 4, 1e-8},
    {"2.5 channels round to 3", 5, 2, 1, 2, 3, 1e-8},
    {"0.5 channels round to 1", 1, 2, 1, 2, 1, 1e-8},
    {"multiplier 0 is taken as 1", 3, 0, 0, 3, 1, 1e-8},
    {"multiplier above 1e9 is taken as 1", 3, 0, 1'000'000'001, 3, 1, 1e-8},
    {"multiplier 1e9 is kept", 3, 0, 1'000'000'000, 3, 1, 10.0},
    {"multiplier 25", 3, 0, 25, 3, 1, 2.5e-7},
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class DhoShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(DhoShape, GivesCountsAndTiming) {
  const ShapeCase& k = GetParam();
  // Starts from one channel of one point, with every shape field below overridden.
  DhoCapture c = dho_capture(1, 1);
  c.n_pts_u64 = k.n_pts_u64;
  c.n_pts_hint = k.n_pts_hint;
  c.interval_multiplier = k.interval_multiplier;
  // Zero samples of exactly n_pts × n_ch points, so the data section fits the file and no overrun
  // masks the shape.
  c.samples.assign(k.n_pts * k.n_ch, 0);
  const DhoHeader h = parsed(build_dho(c));
  EXPECT_EQ(h.n_pts, k.n_pts) << k.name;
  EXPECT_EQ(h.n_ch, k.n_ch) << k.name;
  EXPECT_DOUBLE_EQ(h.x_increment, k.x_increment) << k.name;
  EXPECT_DOUBLE_EQ(h.x_origin, -0.5 * static_cast<double>(k.n_pts) * k.x_increment) << k.name;
  // Only the channels within n_ch end up calibrated.
  for (std::size_t ch = 0; ch < 4; ++ch) EXPECT_EQ(h.calibrations[ch].has_value(), ch < k.n_ch) << k.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, DhoShape, testing::ValuesIn(kShapes));

TEST(DhoParse, SamplesMayEndExactlyAtTheEndOfTheFile) {
  DhoLayout layout;
  const Bytes8 b = build_dho(dho_capture(3, 5), &layout);
  // 40 header bytes plus 3 channels × 5 points × 2 bytes, with nothing after.
  ASSERT_EQ(b.size(), layout.data_section + 40 + 2 * 3 * 5);
  EXPECT_EQ(parsed(b).n_ch, 3u);
}

TEST(DhoParse, SkipsZeroBytesBeforeTheDataSection) {
  DhoCapture c = dho_capture(2, 8);
  c.zero_gap = 7;
  DhoLayout layout;
  const DhoHeader h = parsed(build_dho(c, &layout));
  // The seven zero bytes lie between the 12-byte header after the terminator and the data section.
  EXPECT_EQ(layout.data_section, layout.terminator + 12 + 7);
  EXPECT_EQ(h.data_offset, layout.data_section + 40);
  EXPECT_EQ(h.n_pts, 8u);
}

TEST(DhoParse, DataSectionStartingWithZeroIsReadFromItsFirstNonZeroByte) {
  // n_pts_u64 = 256 begins with a zero byte: the header is read one byte on,
  // where the 64-bit count reads 1, the hint 0 and the multiplier 0.
  DhoCapture c = dho_capture(1, 256);
  c.interval_multiplier = 1;
  DhoLayout layout;
  const DhoHeader h = parsed(build_dho(c, &layout));
  // The header is read one byte later, so the samples start 1 + 40 bytes after the data section's
  // start.
  EXPECT_EQ(h.data_offset, layout.data_section + 1 + 40);
  EXPECT_EQ(h.n_pts, 1u);
  EXPECT_EQ(h.n_ch, 1u);
  // The multiplier read as 0 is taken as 1, giving the 1e-8 base.
  EXPECT_EQ(h.x_increment, 1e-8);
}

// ---------------------------------------------------------------------------
// Model text.

struct ModelCase {
  const char* name;
  std::vector<std::string> texts;  // one block each, in file order
  std::string model;
};

const ModelCase kModels[] = {
    {"run ends at a blank", {"model DHO1204 v1"}, "DHO1204"},
    {"DHO hit wins over an earlier MSO hit in the block", {"MSO5074 ... DHO"}, "DHO"},
    {"MSO without DHO", {"xxMSO5104\x01"}, "MSO5104"},
    {"an earlier block wins", {"MSO5104", "DHO924"}, "MSO5104"},
    {"cut at 20 characters", {"DHO1234567890ABCDEFGHIJKLMN"}, "DHO1234567890ABCDEFG"},
    {"run stops at a non-ASCII character", {"DHO9\xe2\x82\xac" "0"}, "DHO9"},
    {"invalid UTF-8 before the hit", {"\xff\xfe\xe2\x82" "DHO900\xff"}, "DHO900"},
    {"a partial match restarts", {"DHDHO80 MMSO1"}, "DHO80"},
    {"hits are case-sensitive", {"dho1000 Mso2"}, "DHO1000"},
    {"no hit: the type-9 default", {"Rigol"}, "DHO1000"},
    {"a hit needs all three letters in one block", {"xxDH", "Oyy"}, "DHO1000"},
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class DhoModel : public testing::TestWithParam<ModelCase> {};

TEST_P(DhoModel, IsTheFirstHitsRun) {
  std::vector<DhoBlock> blocks;
  for (const std::string& t : GetParam().texts) blocks.push_back(dho_text_block(t));
  // The calibration goes last, so the model comes from the text blocks or, failing a hit, from the
  // type-9 default.
  blocks.push_back(dho_type9_calibration(1, kDhoType9Gain, 0));
  EXPECT_EQ(parsed(build_dho(with_blocks(blocks))).model, GetParam().model) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Cases, DhoModel, testing::ValuesIn(kModels));

TEST(DhoParse, CalibrationBlocksAreSearchedForTheModelToo) {
  const DhoHeader h =
      parsed(build_dho(with_blocks({DhoBlock{1, 9, with_text(kCal1, "MSO8204"), false, {}, {}, {}, {}}})));
  EXPECT_EQ(h.model, "MSO8204");
}

}  // namespace
