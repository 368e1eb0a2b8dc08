// Record cursor arithmetic and reads, the fixed-width text rules, and the
// framed failure listing that reaches the user, compared byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "builders/bytes.hpp"
#include "builders/rigol.hpp"
#include "structs.hpp"

namespace trazel {
namespace {

// Largest 64-bit position, used to check that cursor arithmetic near the top of the range neither
// wraps nor reads.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Eight distinct bytes, so each assembled value shows which byte went where: little-endian u16
// from offset 0 is 0x0201 and big-endian is 0x0102.
const std::vector<std::uint8_t> kEight{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

// remaining() is the data length minus the position, held at zero. Position 5 of 8 leaves 3, while
// positions 9 and kMax lie past the end and give 0 instead of a wrapped huge count.
TEST(RecordCursor, RemainingNeverUnderflows) {
  struct Case {
    std::uint64_t position;
    std::uint64_t remaining;
  };
  for (const Case& c : {Case{0, 8}, Case{5, 3}, Case{8, 0}, Case{9, 0}, Case{kMax, 0}}) {
    RecordCursor cursor(kEight, c.position);
    EXPECT_EQ(cursor.remaining(), c.remaining) << "position " << c.position;
  }
  // A default-built cursor has no bytes, so nothing remains.
  EXPECT_EQ(RecordCursor().remaining(), 0u);
}

// Each read advances the same position. After a 2-byte and a 4-byte read, le sits at 6. Little
// order makes the first byte the lowest, so bytes 03 04 05 06 assemble to 0x06050403.
TEST(RecordCursor, WholeWidthReadsAssembleInEitherOrder) {
  RecordCursor le(kEight), be(kEight);
  EXPECT_EQ(*le.read_u16(ByteOrder::Little), 0x0201u);
  EXPECT_EQ(*be.read_u16(ByteOrder::Big), 0x0102u);
  EXPECT_EQ(*le.read_u32(ByteOrder::Little), 0x06050403u);
  EXPECT_EQ(*be.read_u32(ByteOrder::Big), 0x03040506u);
  EXPECT_EQ(le.position, 6u);
  EXPECT_EQ(*RecordCursor(kEight).read_u64(ByteOrder::Little), 0x0807060504030201u);
  EXPECT_EQ(*RecordCursor(kEight).read_u64(ByteOrder::Big), 0x0102030405060708u);

  // Read little-endian, FE FF.. is two's complement -2 at every width. Read big-endian as i16, the
  // bytes FE FF give 0xFEFF, which is -257.
  const std::vector<std::uint8_t> negative{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(*RecordCursor(negative).read_i16(ByteOrder::Little), -2);
  EXPECT_EQ(*RecordCursor(negative).read_i32(ByteOrder::Little), -2);
  EXPECT_EQ(*RecordCursor(negative).read_i64(ByteOrder::Little), -2);
  EXPECT_EQ(*RecordCursor(negative).read_i16(ByteOrder::Big), -257);

  test::Bytes floats;
  // A big-endian float at 0 and a little-endian double at 4 make 12 bytes, so the two reads leave
  // nothing.
  floats.f32be(0, 1.5f).f64le(4, -0.25);
  RecordCursor f(floats.data());
  EXPECT_EQ(*f.read_f32(ByteOrder::Big), 1.5f);
  EXPECT_EQ(*f.read_f64(ByteOrder::Little), -0.25);
  EXPECT_EQ(f.remaining(), 0u);
}

TEST(RecordCursor, ReadEndingAtTheEndSucceedsOneByteShortFails) {
  // For each width, a buffer of exactly that length must read and land at w, while one byte less
  // must fail. For w = 1 the shorter span is empty.
  for (std::size_t w : {1u, 2u, 4u, 8u}) {
    std::vector<std::uint8_t> data(w, 0xAA);
    // Picks the read of width w so one loop body covers all four widths.
    auto read = [w](RecordCursor& c) -> bool {
      switch (w) {
        case 1: return c.read_u8().ok();
        case 2: return c.read_u16(ByteOrder::Little).ok();
        case 4: return c.read_u32(ByteOrder::Little).ok();
        default: return c.read_u64(ByteOrder::Little).ok();
      }
    };
    RecordCursor exact(data);
    EXPECT_TRUE(read(exact)) << w;
    EXPECT_EQ(exact.position, w);
    RecordCursor shorter{std::span(data).first(w - 1)};
    EXPECT_FALSE(read(shorter)) << w;
    // A failed read must leave the position where it was, so a caller can report or retry from the
    // record start.
    EXPECT_EQ(shorter.position, 0u) << "a failed whole-width read consumes nothing";
  }
}

// A read with no enclosing record collects no frames, so the error text is the bare cause.
// Converting to Result keeps that text.
TEST(RecordCursor, FailedReadOutsideARecordIsFramelessEof) {
  RecordCursor cursor{std::span(kEight).first(7)};
  RecordRead<double> read = cursor.read_f64(ByteOrder::Big);
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.error().frames.empty());
  EXPECT_EQ(read.error().text(), "failed to fill whole buffer");
  Result<double> result = std::move(read).to_result();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "failed to fill whole buffer");
}

TEST(RecordCursor, ReadsBeyondTheEndNeverOverflow) {
  // Each position is at or past the 8-byte end, and near kMax position + width would overflow 64
  // bits. Every kind of read must fail and leave the position unchanged.
  for (std::uint64_t position : {std::uint64_t{8}, std::uint64_t{1} << 63, kMax - 7, kMax - 1, kMax}) {
    RecordCursor cursor(kEight, position);
    EXPECT_FALSE(cursor.read_u8().ok()) << position;
    EXPECT_FALSE(cursor.read_u64(ByteOrder::Little).ok()) << position;
    EXPECT_FALSE((cursor.read_group<3>().ok())) << position;
    EXPECT_FALSE((cursor.read_array<std::uint32_t, 2>(ByteOrder::Little).ok())) << position;
    EXPECT_EQ(cursor.position, position);
  }
}

TEST(RecordCursor, GroupsAndArraysReadInFileOrder) {
  RecordCursor cursor(kEight);
  // A group is raw bytes in file order (1, 2, 3). The array then reads two big-endian words, 04 05
  // and 06 07, which ends at 7.
  auto group = cursor.read_group<3>();
  ASSERT_TRUE(group.ok());
  EXPECT_EQ(*group, (std::array<std::uint8_t, 3>{1, 2, 3}));
  auto words = cursor.read_array<std::uint16_t, 2>(ByteOrder::Big);
  ASSERT_TRUE(words.ok());
  EXPECT_EQ(*words, (std::array<std::uint16_t, 2>{0x0405, 0x0607}));
  EXPECT_EQ(cursor.position, 7u);
  // One byte left: neither a 2-byte group nor a 1-word array fits.
  EXPECT_FALSE(cursor.read_group<2>().ok());
  EXPECT_FALSE((cursor.read_array<std::uint16_t, 1>(ByteOrder::Big).ok()));
  EXPECT_EQ(cursor.position, 7u);
}

// skip() does not check the data length. It fails only when from + by would pass kMax: 2 + kMax
// wraps and fails, while kMax-1 + 1 lands exactly on kMax and succeeds.
TEST(RecordCursor, SkipIgnoresTheLengthAndFailsOnlyPastTheLargestPosition) {
  struct Case {
    std::uint64_t from;
    std::uint64_t by;
    bool ok;
  };
  for (const Case& c : {Case{0, 100, true}, Case{8, 0, true}, Case{0, kMax, true}, Case{kMax - 1, 1, true},
                        Case{kMax, 0, true}, Case{kMax, 1, false}, Case{2, kMax, false}, Case{kMax, kMax, false}}) {
    RecordCursor cursor(kEight, c.from);
    RecordRead<std::monostate> moved = cursor.skip(c.by);
    ASSERT_EQ(moved.ok(), c.ok) << c.from << " + " << c.by;
    if (c.ok) {
      EXPECT_EQ(cursor.position, c.from + c.by);
    } else {
      EXPECT_EQ(cursor.position, c.from);
      EXPECT_TRUE(moved.error().frames.empty());
      EXPECT_EQ(moved.error().text(), "invalid seek to a negative or overflowing position");
    }
  }
}

// ---- fixed-width texts ----------------------------------------------------------

std::string model_of(const std::vector<std::uint8_t>& field20) {
  // Zero-filled 44-byte FileHeader2000 with the 20-byte field placed at offset 4, after the 4-byte
  // magic, where model_number is read. A failed read yields "<failed>", which no case expects.
  test::Bytes b(44);
  b.raw(4, field20.data(), field20.size());
  RecordCursor cursor(b.data());
  auto header = FileHeader2000::read(cursor, ByteOrder::Little);
  return header.ok() ? header->model_number : "<failed>";
}

// Copies s and pads it with zero bytes up to width, so text shorter than the field is followed by
// NULs.
std::vector<std::uint8_t> field(std::string_view s, std::size_t width) {
  std::vector<std::uint8_t> out(s.begin(), s.end());
  out.resize(width, 0);
  return out;
}

// The Rigol text keeps the bytes before the first NUL, or all twenty if there is none. It is then
// decoded with each invalid sequence replaced by U+FFFD (EF BF BD).
TEST(TextFields, RigolTwentyByteTextIsCutAtTheFirstNul) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  // The literal is split so the hex escape \xFF stops there, instead of also taking the hex digits
  // 2202A.
  std::vector<std::uint8_t> invalid_before = field("DS\xFF" "2202A", 20);
  std::vector<std::uint8_t> invalid_after = field("DS2202A", 20);
  // "DS2202A" fills indices 0 to 6 and index 7 is its NUL, so these invalid bytes come after the
  // cut.
  invalid_after[8] = 0xFF;
  invalid_after[9] = 0xC3;
  std::vector<std::uint8_t> cut_sequence = field("", 20);
  for (std::size_t i = 0; i < 19; ++i) cut_sequence[i] = 'a';
  cut_sequence[19] = 0xE2;  // the first byte of a three-byte sequence, cut by the field's end
  const Case cases[] = {
      {"text then zeros", field("DS2202A", 20), "DS2202A"},
      {"first byte zero", field("\0MSO", 20), ""},
      {"no zero byte: all twenty", field("MSO4054ABCDEFGHIJKLM", 20), "MSO4054ABCDEFGHIJKLM"},
      {"invalid UTF-8 before the NUL", invalid_before, "DS\xEF\xBF\xBD" "2202A"},
      {"bytes after the first NUL never show", invalid_after, "DS2202A"},
      {"a sequence cut by the field's end", cut_sequence, std::string(19, 'a') + "\xEF\xBF\xBD"},
      {"multi-byte characters stay", field("DS\xC3\xA9", 20), "DS\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(model_of(c.bytes), c.text) << c.what;
}

// The Tektronix 8-byte version drops only trailing NULs. Leading and inner NULs stay in the
// string, and invalid UTF-8 is still replaced.
TEST(TextFields, TektronixVersionLosesOnlyTrailingNuls) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  const Case cases[] = {
      {"version and one NUL", field("WFM#003", 8), "WFM#003"},
      {"eight NULs", field("", 8), ""},
      {"leading colon stays", field(":WFM#003", 8), ":WFM#003"},
      {"inner NUL stays", field(std::string_view("AB\0CD", 5), 8), std::string("AB\0CD", 5)},
      {"leading NUL stays", field(std::string_view("\0WFM", 4), 8), std::string("\0WFM", 4)},
      {"invalid UTF-8 replaced", field("WFM\xFF", 8), "WFM\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    test::Bytes b(20);
    // Byte-order mark 0x0F0F at offset 0, then the 8 version bytes at offset 2, inside a 20-byte
    // record.
    b.u8(0, 0x0F).u8(1, 0x0F).raw(2, c.bytes.data(), 8);
    RecordCursor cursor(b.data());
    auto info = TektronixStaticFileInfo::read(cursor, ByteOrder::Little);
    ASSERT_TRUE(info.ok()) << c.what;
    EXPECT_EQ(info->version_number, c.text) << c.what;
  }
}

// ---- the framed listing ---------------------------------------------------------

TEST(RecordReadListing, FileEndingInsideThirdChannelScaleGivesTheGoldenText) {
  // Channel record 3 starts at 180; its scale at 188; the file ends two bytes in.
  test::Bytes file = test::rigol::ds1000z({});
  // Channel 3 starts at 64 + 0x3C + 2 × 28 = 180 and its scale at 180 + 8 = 188. A 190-byte file
  // leaves 2 of the scale's 4 bytes.
  file.resize(190);
  RecordCursor cursor(file.data(), 64);
  auto header = WfmHeader1000Z::read(cursor, ByteOrder::Little);
  ASSERT_FALSE(header.ok());
  // The failed read leaves the cursor at the record's start.
  EXPECT_EQ(cursor.position, 64u);

  // SGR bold on and normal intensity. Frame 0 nests the cause and the innermost context inside a
  // second bold pair.
  const std::string on = "\x1b[1m", off = "\x1b[22m";
  std::string heavy20, heavy53;
  for (int i = 0; i < 20; ++i) heavy20 += "\u2501";
  for (int i = 0; i < 53; ++i) heavy53 += "\u2501";
  const std::string golden =
      "\n"
      " \u257a" + heavy20 + "\u2505 Backtrace \u2505" + heavy20 + "\u2578\n"
      "\n"
      " 0: " + on + on + "Error: failed to fill whole buffer" + off + "\n"
      "           " + on + "While parsing field 'scale' in ChannelHeader1000Z" + off + off + "\n"
      "     at src/structs:61\n"
      " 1: " + on + "While parsing field 'channels' in WfmHeader1000Z" + off + "\n"
      "     at src/structs:43\n"
      "\n"
      " \u257a" + heavy53 + "\u2578\n"
      "\n";
  EXPECT_EQ(header.error().text(), golden);
  // Converting to a general Error must keep the listing byte for byte.
  EXPECT_EQ(Error::from_record_read(header.error()).text(), golden);
  // The bars' byte lengths are fixed: 147 and 169 bytes of UTF-8.
  EXPECT_EQ(golden.find(" 0:"), 147u);
  EXPECT_EQ(golden.size() - (golden.rfind("\n\n \u257a") + 1), 169u);
}

TEST(RecordReadListing, SingleFrameHasOnlyFrameZero) {
  // Five bytes hold the 4-byte magic but cut magic2 at offset 4. The failure lies in one record,
  // so the listing has one frame and no " 1: ".
  std::vector<std::uint8_t> five(5, 0xA5);
  RecordCursor cursor(five);
  auto header = FileHeader::read(cursor, ByteOrder::Little);
  ASSERT_FALSE(header.ok());
  const std::string text = header.error().text();
  EXPECT_NE(text.find(" 0: \x1b[1m\x1b[1mError: failed to fill whole buffer\x1b[22m\n"
                      "           \x1b[1mWhile parsing field 'magic2' in FileHeader\x1b[22m\x1b[22m\n"
                      "     at src/structs:9\n\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find(" 1: "), std::string::npos);
}

}  // namespace
}  // namespace trazel
