// Opening a Rohde & Schwarz pair: the settings scan, the channel list, the
// payload path, every failure in its order, and no descriptor left behind.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "builders/rohde_schwarz.hpp"
#include "rohde_schwarz.hpp"

namespace trazel::rohde_schwarz {
namespace {

namespace rs = trazel::test::rohde_schwarz;
using test::Bytes;

// Prints every RsChannel field on one line, so a whole channel compares as one string. %g gives
// forms such as 2e-06 and -inf, which the tables spell out.
std::string show(const RsChannel& c) {
  char b[160];
  std::snprintf(b, sizeof b, "ch%llu col%llu scale=%g offset=%g pos=%g step=%g levels=%g",
                static_cast<unsigned long long>(c.channel), static_cast<unsigned long long>(c.column),
                double(c.scale), double(c.offset), double(c.position), double(c.step_factor), double(c.levels));
  return b;
}

std::string show_channels(const RsHeader& h) {
  std::string out;
  // Channels are joined in header order with " | ", and an empty list gives "".
  for (const RsChannel& c : h.channels) out += (out.empty() ? "" : " | ") + show(c);
  return out;
}

// Covers the header fields taken from the settings scan.
std::string show_settings(const RsHeader& h) {
  char b[160];
  std::snprintf(b, sizeof b, "rl=%llu lead=%llu x=%g..%g", static_cast<unsigned long long>(h.record_length),
                static_cast<unsigned long long>(h.leading_settling_samples), h.x_start, h.x_stop);
  return b;
}

// Opens a capture of this metadata over a zero payload of format 0 with
// `rows` rows of four samples, enough for any channel list.
Result<std::pair<RsHeader, MappedFile>> open_with(std::string_view metadata, std::uint32_t rows = 1000) {
  rs::TempDir dir;
  // write_capture writes "<name>.bin" with the metadata and "<name>.Wfm.bin" with the payload, as
  // the paths expected in PayloadInStepOrder show.
  const std::string path = rs::write_capture(dir, "capture", metadata, rs::payload(0, rows, 4));
  return open(path);
}

// A failed open records a non-fatal failure with the error text and returns a default header. The
// table loops then carry on to their later cases.
RsHeader header_of(std::string_view metadata, std::uint32_t rows = 1000) {
  auto r = open_with(metadata, rows);
  if (!r) {
    ADD_FAILURE() << r.error().text();
    return {};
  }
  return std::move(r->first);
}

// The first row shows the defaults when no setting is recognised: zeros, channel 1 at column 0,
// step 1 and levels 1. A later prop with a value that does not parse resets the field to that
// default. For example, RecordLength 9 then -100 gives 0, not 9.
TEST(RsSettings, ScanTable) {
  using rs::prop;
  const struct {
    std::string body;
    const char* settings;
    const char* channels;
  } cases[] = {
      {"  <Ignored eRS_ONOFF_ON/>\n", "rl=0 lead=0 x=0..0",
       "ch1 col0 scale=0 offset=0 pos=0 step=1 levels=1"},
      {prop("XStart", "Value=\"-1e-3\"") + prop("XStop", "Value=\"2e-6\"") + prop("RecordLength", "Value=\"+100\"") +
           prop("LeadingSettlingSamples", "Value=\"7\""),
       "rl=100 lead=7 x=-0.001..2e-06", "ch1 col0 scale=0 offset=0 pos=0 step=1 levels=1"},
      {prop("Source", "Value=\"eRS_SIGNAL_SOURCE_CH3\"") +
           prop("VerticalScale", "Value=\"0.4\" StepFactorValue=\"10\"") + prop("VerticalOffset", "Value=\"-1.5\"") +
           prop("VerticalPosition", "Value=\"2\"") + prop("NofQuantisationLevels", "Value=\"254\""),
       "rl=0 lead=0 x=0..0", "ch3 col0 scale=0.4 offset=-1.5 pos=2 step=10 levels=254"},
      // Last occurrence wins; a segment without an attribute leaves it alone.
      {prop("VerticalScale", "Value=\"1\" StepFactorValue=\"10\"") + prop("VerticalScale", "Value=\"2\""),
       "rl=0 lead=0 x=0..0", "ch1 col0 scale=2 offset=0 pos=0 step=10 levels=1"},
      {prop("RecordLength", "Value=\"5\"") + prop("RecordLength", "Value=\"6\"") + prop("RecordLength", "Other=\"7\""),
       "rl=6 lead=0 x=0..0", "ch1 col0 scale=0 offset=0 pos=0 step=1 levels=1"},
      // Instruments write StepFactor; StepFactorValue wins when both are there.
      {prop("VerticalScale", "Value=\"0.4\" StepFactor=\"5\""), "rl=0 lead=0 x=0..0",
       "ch1 col0 scale=0.4 offset=0 pos=0 step=5 levels=1"},
      {prop("VerticalScale", "StepFactor=\"5\" StepFactorValue=\"3\""), "rl=0 lead=0 x=0..0",
       "ch1 col0 scale=0 offset=0 pos=0 step=3 levels=1"},
      // Values that do not parse take the table's value.
      {prop("VerticalScale", "Value=\"1\" StepFactorValue=\"10\"") +
           prop("VerticalScale", "Value=\"abc\" StepFactorValue=\"abc\""),
       "rl=0 lead=0 x=0..0", "ch1 col0 scale=0 offset=0 pos=0 step=1 levels=1"},
      {prop("VerticalScale", "StepFactor=\"x\""), "rl=0 lead=0 x=0..0",
       "ch1 col0 scale=0 offset=0 pos=0 step=1 levels=1"},
      {prop("RecordLength", "Value=\"9\"") + prop("RecordLength", "Value=\"-100\""), "rl=0 lead=0 x=0..0",
       "ch1 col0 scale=0 offset=0 pos=0 step=1 levels=1"},
      {prop("RecordLength", "Value=\"100 \""), "rl=0 lead=0 x=0..0", "ch1 col0 scale=0 offset=0 pos=0 step=1 levels=1"},
      {prop("RecordLength", "Value=\"1e3\""), "rl=0 lead=0 x=0..0", "ch1 col0 scale=0 offset=0 pos=0 step=1 levels=1"},
      {prop("RecordLength", "Value=\"18446744073709551616\""), "rl=0 lead=0 x=0..0",
       "ch1 col0 scale=0 offset=0 pos=0 step=1 levels=1"},
      {prop("XStart", "Value=\"1e-3 \"") + prop("XStop", "Value=\"-INF\""), "rl=0 lead=0 x=0..-inf",
       "ch1 col0 scale=0 offset=0 pos=0 step=1 levels=1"},
      {prop("NofQuantisationLevels", "Value=\"0.5\""), "rl=0 lead=0 x=0..0",
       "ch1 col0 scale=0 offset=0 pos=0 step=1 levels=1"},
      {prop("NofQuantisationLevels", "Value=\"nan\""), "rl=0 lead=0 x=0..0",
       "ch1 col0 scale=0 offset=0 pos=0 step=1 levels=1"},
      // Record length and settling samples are bounded by the payload's rows.
      {prop("RecordLength", "Value=\"5000\"") + prop("LeadingSettlingSamples", "Value=\"8000\""),
       "rl=1000 lead=1000 x=0..0", "ch1 col0 scale=0 offset=0 pos=0 step=1 levels=1"},
      // Name values are exact and case-sensitive; attributes are found
      // only after a blank.
      {prop("recordlength", "Value=\"5\"") + "<Prop Name=\"RecordLength\"\tValue=\"6\"/>" +
           "<Prop\tName=\"RecordLength\" Value=\"7\"/>",
       "rl=0 lead=0 x=0..0", "ch1 col0 scale=0 offset=0 pos=0 step=1 levels=1"},
      // Texts are taken as they stand; a source without "CH" gives channel 1.
      {prop("Source", "Value=\"C2W1\""), "rl=0 lead=0 x=0..0", "ch1 col0 scale=0 offset=0 pos=0 step=1 levels=1"},
      {prop("Source", "Value=\"CH0\""), "rl=0 lead=0 x=0..0", "ch0 col0 scale=0 offset=0 pos=0 step=1 levels=1"},
      // A later MultiChannelExport that is not exactly on turns it off.
      {prop("MultiChannelExport", "Value=\"eRS_ONOFF_ON\"") + prop("MultiChannelExport", "Value=\"ON\"") +
           prop("MultiChannelExportState", "I_0=\"eRS_ONOFF_ON\"") + prop("MultiChannelVerticalScale", "I_0=\"9\"") +
           prop("VerticalScale", "Value=\"0.25\""),
       "rl=0 lead=0 x=0..0", "ch1 col0 scale=0.25 offset=0 pos=0 step=1 levels=1"},
  };
  // Every body is wrapped by rs::document and opened over 1000 rows. That row count is the clamp
  // seen in the 5000/8000 case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const RsHeader h = header_of(rs::document(c.body));
    EXPECT_EQ(show_settings(h), c.settings);
    EXPECT_EQ(show_channels(h), c.channels);
  }
}

TEST(RsSettings, ChannelList) {
  // Builds four-slot multi-channel metadata. Channels come from each active slot's source, and
  // columns are numbered densely over active slots only: slots 2 and 4 give ch2 col0 and ch4 col1.
  // The fourth source is empty, yet its expected channel is 4.
  const auto on = [](std::array<std::string, 4> states) {
    rs::Metadata m;
    m.multi_channel = true;
    m.slot_state = std::move(states);
    m.slot_source = {"eRS_SIGNAL_SOURCE_CH1", "SOURCE_CH2", "eRS_SIGNAL_SOURCE_CH3", ""};
    m.slot_scale = {"0.1", "0.2", "0.3", "0.4"};
    m.slot_offset = {"1", "2", "3", "4"};
    m.slot_position = {"-1", "-2", "-3", "-4"};
    m.multi_step_factor = "10";
    m.levels = "253";
    return rs::metadata_text(m);
  };
  const std::string ON = "eRS_ONOFF_ON", OFF = "eRS_ONOFF_OFF";
  const struct {
    std::string metadata;
    const char* channels;
  } cases[] = {
      {on({OFF, ON, OFF, ON}),
       "ch2 col0 scale=0.2 offset=2 pos=-2 step=10 levels=253 | ch4 col1 scale=0.4 offset=4 pos=-4 step=10 levels=253"},
      {on({ON, ON, ON, ON}),
       "ch1 col0 scale=0.1 offset=1 pos=-1 step=10 levels=253 | ch2 col1 scale=0.2 offset=2 pos=-2 step=10 levels=253 | "
       "ch3 col2 scale=0.3 offset=3 pos=-3 step=10 levels=253 | ch4 col3 scale=0.4 offset=4 pos=-4 step=10 levels=253"},
      // The state must be exactly "eRS_ONOFF_ON".
      {on({"eRS_ONOFF_ON ", "ers_onoff_on", ON, "ON"}), "ch3 col0 scale=0.3 offset=3 pos=-3 step=10 levels=253"},
      // Single-channel export ignores the slots.
      {rs::metadata_text(rs::Metadata{}), "ch1 col0 scale=0.4 offset=0 pos=0 step=10 levels=253"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels);
    EXPECT_EQ(show_channels(header_of(c.metadata)), c.channels);
  }
}

// Each format code gives a sample width and a per-row prefix. With two active slots, row_bytes = 2
// × bytes_per_sample + row_prefix. For example, code 6 gives 2 × 4 + 8 = 16.
TEST(RsPayload, LayoutByFormatCode) {
  const struct {
    std::uint32_t code;
    std::uint64_t bytes_per_sample, row_prefix;
  } cases[] = {{0, 1, 0}, {1, 2, 0}, {4, 4, 0}, {6, 4, 8}};
  rs::Metadata m;
  m.multi_channel = true;
  m.slot_state = {"eRS_ONOFF_ON", "eRS_ONOFF_ON", "eRS_ONOFF_OFF", "eRS_ONOFF_OFF"};
  m.record_length = "3";
  m.x_start = "-1e-6";
  m.x_stop = "1e-6";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::uint64_t row_bytes = 2 * c.bytes_per_sample + c.row_prefix;
    rs::TempDir dir;
    Bytes payload = rs::payload(c.code, 3, row_bytes);
    // Offset 8 is the first byte after the 8-byte header. Checking it through the map shows that
    // the map starts at payload byte 0, not after the header.
    payload.u8(8, 0xAB);
    const std::string path = rs::write_capture(dir, "cap", rs::metadata_text(m), payload);
    auto r = open(path);
    ASSERT_TRUE(r.ok()) << r.error().text();
    const RsHeader& h = r->first;
    EXPECT_EQ(h.format_code, c.code);
    EXPECT_EQ(h.bytes_per_sample, c.bytes_per_sample);
    EXPECT_EQ(h.row_prefix, c.row_prefix);
    EXPECT_EQ(h.row_bytes, row_bytes);
    EXPECT_EQ(h.record_length, 3u);
    EXPECT_EQ(h.leading_settling_samples, 0u);
    EXPECT_EQ(h.x_start, -1e-6);
    EXPECT_EQ(h.x_stop, 1e-6);
    EXPECT_EQ(h.channels.size(), 2u);
    // The map is the payload's, header included.
    ASSERT_EQ(r->second.size(), 8 + 3 * row_bytes);
    // Byte 0 is the low byte of the little-endian format code.
    EXPECT_EQ(r->second.bytes()[0], c.code);
    EXPECT_EQ(r->second.bytes()[8], 0xAB);
  }
}

// Only a trailing lowercase ".bin" is replaced by ".Wfm.bin". The mapped sizes tell which payload
// was taken, since payload(0, rows, 1) is 8 header bytes plus one byte per row: 8 + 4 or 8 + 5.
TEST(RsPayload, PathDerivation) {
  const std::string metadata = rs::metadata_text(rs::Metadata{});
  rs::TempDir dir;
  // A payload beside "a.bin.bin" is "a.bin.Wfm.bin"; decoys that a wrong
  // derivation would pick up are left out of the directory.
  rs::write_file(dir.file("capture.bin"), metadata);
  rs::write_file(dir.file("capture.Wfm.bin"), rs::payload(0, 4, 1));
  rs::write_file(dir.file("a.bin.bin"), metadata);
  rs::write_file(dir.file("a.bin.Wfm.bin"), rs::payload(0, 5, 1));
  rs::write_file(dir.file("capture.BIN"), metadata);
  rs::write_file(dir.file("capture.Wfm.BIN"), rs::payload(0, 4, 1));

  auto plain = open(dir.file("capture.bin"));
  ASSERT_TRUE(plain.ok()) << plain.error().text();
  EXPECT_EQ(plain->second.size(), 8u + 4u);
  auto doubled = open(dir.file("a.bin.bin"));
  ASSERT_TRUE(doubled.ok()) << doubled.error().text();
  EXPECT_EQ(doubled->second.size(), 8u + 5u);
  auto upper = open(dir.file("capture.BIN"));
  // The uppercase ".BIN" name is refused even though "capture.Wfm.BIN" exists.
  ASSERT_FALSE(upper.ok());
  EXPECT_EQ(upper.error().text(), "R&S: cannot derive sibling .Wfm.bin path from " + dir.file("capture.BIN") +
                                      " (expected '<base>.bin' + '<base>.Wfm.bin')");
}

// Builds the expected system-error text from an errno value, so expectations match whatever the
// platform prints.
std::string os_text(int error_number) { return IoFailure::os(error_number).text(); }

// Each case fails at a different step, and the expected text names that step. The "none.BIN" case
// would also fail name derivation, but it is expected to report no active channels, so the channel
// check comes first.
TEST(RsFailures, MetadataInStepOrder) {
  rs::TempDir dir;
  const std::string good = rs::metadata_text(rs::Metadata{});
  rs::Metadata none_on;
  none_on.multi_channel = true;
  none_on.slot_state = {"eRS_ONOFF_OFF", "eRS_ONOFF_OFF", "eRS_ONOFF_OFF", ""};

  const std::string missing = dir.file("missing.bin");
  const std::string folder = dir.file("folder.bin");
  ::mkdir(folder.c_str(), 0700);
  const std::string latin1 = dir.file("latin1.bin");
  rs::write_file(latin1, good + "<Prop Name=\"Source\" Value=\"caf\xE9\"/>");
  const std::string plain_xml = dir.file("plain.bin");
  rs::write_file(plain_xml, "<?xml version=\"1.0\"?><Database/>");
  const std::string no_channels = dir.file("none.BIN");  // the name is judged after the channels
  rs::write_file(no_channels, rs::metadata_text(none_on));
  const std::string wrong_name = dir.file("capture.xml");
  rs::write_file(wrong_name, good);
  const std::string no_payload = dir.file("lonely.bin");
  rs::write_file(no_payload, good);

  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {missing, "R&S: failed to read XML metadata file " + missing + ": " + os_text(ENOENT)},
      {folder, "R&S: failed to read XML metadata file " + folder + ": " + os_text(EISDIR)},
      {std::string("nul\0.bin", 8), "R&S: failed to read XML metadata file " + std::string("nul\0.bin", 8) + ": " +
                                        os_text(EINVAL)},
      {latin1, "R&S: metadata file " + latin1 + " is not valid UTF-8"},
      {plain_xml, "R&S: " + plain_xml + " does not look like an R&S XML waveform metadata file"},
      {no_channels, "R&S: XML metadata declares no active channels"},
      {wrong_name, "R&S: cannot derive sibling .Wfm.bin path from " + wrong_name +
                       " (expected '<base>.bin' + '<base>.Wfm.bin')"},
      {no_payload, "R&S: could not open payload file " + dir.file("lonely.Wfm.bin") + ": " + os_text(ENOENT) +
                       " (the XML at " + no_payload + " expects a sibling .Wfm.bin)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = open(c.path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.message);
  }
}

// Two active slots make format-6 rows 2 × 4 + 8 = 16 bytes, and format-1 rows 2 × 2 = 4 bytes.
TEST(RsFailures, PayloadInStepOrder) {
  const std::string metadata = [] {
    rs::Metadata m;
    m.multi_channel = true;
    m.slot_state = {"eRS_ONOFF_ON", "eRS_ONOFF_ON", "eRS_ONOFF_OFF", "eRS_ONOFF_OFF"};
    return rs::metadata_text(m);
  }();
  const auto bytes = [](std::initializer_list<std::uint8_t> b) {
    Bytes out;
    // Each value is written at the current end, which appends the bytes in order.
    for (std::uint8_t v : b) out.u8(out.size(), v);
    return out;
  };
  const struct {
    Bytes payload;
    std::string message;  // "{}" stands for the payload path
  } cases[] = {
      {Bytes(), "R&S: payload file {} is only 0 bytes (need ≥8 for header)"},
      {bytes({0, 0, 0, 0, 1, 0, 0}), "R&S: payload file {} is only 7 bytes (need ≥8 for header)"},
      // Zero rows is refused before the format code is looked at.
      {rs::payload(2, 0, 0), "R&S: payload header reports zero record length"},
      {rs::payload(3, 1, 8), "R&S: unsupported format code 3 (header bytes 0..4 = [3, 0, 0, 0])"},
      {rs::payload(5, 1, 8), "R&S: unsupported format code 5 (header bytes 0..4 = [5, 0, 0, 0])"},
      {rs::payload(0x01020307, 1, 8),
       "R&S: unsupported format code 16909063 (header bytes 0..4 = [7, 3, 2, 1])"},
      // Format 6, two channels: 16-byte rows, 10 rows need 160 bytes after the header.
      {rs::payload(6, 10, std::vector<std::uint8_t>(159)),
       "R&S: payload too short — header says 10 rows × 16 bytes = 160 bytes but file holds 159 after header"},
      {rs::payload(1, 0xFFFFFFFF, std::vector<std::uint8_t>(16)),
       "R&S: payload too short — header says 4294967295 rows × 4 bytes = 17179869180 bytes but file holds 16 after "
       "header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    rs::TempDir dir;
    const std::string path = rs::write_capture(dir, "cap", metadata, c.payload);
    std::string expected = c.message;
    // Puts the real payload path where the table wrote "{}", since it depends on the temporary
    // directory.
    if (const auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, dir.file("cap.Wfm.bin"));
    auto r = open(path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), expected);
  }
  // Exactly enough bytes, or more, is accepted.
  for (std::size_t extra : {0u, 1u, 100u}) {
    rs::TempDir dir;
    const std::string path =
        rs::write_capture(dir, "cap", metadata, rs::payload(6, 10, std::vector<std::uint8_t>(160 + extra)));
    auto r = open(path);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->first.row_bytes, 16u);
  }
}

TEST(RsFailures, PayloadThatCannotBeMapped) {
  // A directory opens read-only but cannot be mapped: the system's text alone.
  rs::TempDir dir;
  rs::write_file(dir.file("cap.bin"), rs::metadata_text(rs::Metadata{}));
  ::mkdir(dir.file("cap.Wfm.bin").c_str(), 0700);
  auto r = open(dir.file("cap.bin"));
  ASSERT_FALSE(r.ok());
  // ENODEV is the code that mapping a directory yields on Linux.
  EXPECT_EQ(r.error().text(), os_text(ENODEV));
}

// Both opens are expected to return an error rather than block. A FIFO used as metadata fails
// recognition, and one used as payload reads as 0 bytes.
TEST(RsFailures, FifosDoNotHang) {
  rs::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("pipe.bin").c_str(), 0600), 0);
  auto meta = open(dir.file("pipe.bin"));
  ASSERT_FALSE(meta.ok());
  EXPECT_EQ(meta.error().text(), "R&S: " + dir.file("pipe.bin") + " does not look like an R&S XML waveform metadata file");

  rs::write_file(dir.file("cap.bin"), rs::metadata_text(rs::Metadata{}));
  ASSERT_EQ(::mkfifo(dir.file("cap.Wfm.bin").c_str(), 0600), 0);
  auto payload = open(dir.file("cap.bin"));
  ASSERT_FALSE(payload.ok());
  EXPECT_EQ(payload.error().text(),
            "R&S: payload file " + dir.file("cap.Wfm.bin") + " is only 0 bytes (need ≥8 for header)");
}

// Counts entries of /proc/self/fd, skipping "." and "..". The directory's own descriptor is
// counted both times, so the comparison still holds. Where /proc is missing it returns 0, which
// the ASSERT_GT below catches.
std::size_t open_descriptors() {
  std::size_t n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return 0;
  while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
}

TEST(RsLifecycle, NoDescriptorOutlivesOpen) {
  rs::TempDir dir;
  const std::string good = rs::metadata_text(rs::Metadata{});
  rs::write_file(dir.file("ok.bin"), good);
  rs::write_file(dir.file("ok.Wfm.bin"), rs::payload(0, 4, 1));
  rs::write_file(dir.file("short.bin"), good);
  // Three bytes fall short of the 8-byte header.
  rs::write_file(dir.file("short.Wfm.bin"), std::string_view("\0\0\0", 3));
  rs::write_file(dir.file("code.bin"), good);
  rs::write_file(dir.file("code.Wfm.bin"), rs::payload(9, 1, 1));
  rs::write_file(dir.file("small.bin"), good);
  // Format 1 with one channel needs 2-byte rows, so 50 one-byte rows are too short.
  rs::write_file(dir.file("small.Wfm.bin"), rs::payload(1, 50, 1));
  rs::write_file(dir.file("orphan.bin"), good);
  rs::write_file(dir.file("foreign.bin"), "<?xml?>");
  ::mkdir(dir.file("dir.bin").c_str(), 0700);
  rs::write_file(dir.file("unmappable.bin"), good);
  ::mkdir(dir.file("unmappable.Wfm.bin").c_str(), 0700);

  const std::size_t before = open_descriptors();
  ASSERT_GT(before, 0u);
  // Each failing name is opened 200 times. A single descriptor leaked per call would raise the
  // count by hundreds. "none.bin" does not exist, and "orphan.bin" has no payload.
  for (int i = 0; i < 200; ++i) {
    for (const char* name : {"short.bin", "code.bin", "small.bin", "orphan.bin", "foreign.bin", "dir.bin",
                             "unmappable.bin", "none.bin"}) {
      EXPECT_FALSE(open(dir.file(name)).ok());
    }
    // r is destroyed at the end of each pass, which releases its map.
    auto r = open(dir.file("ok.bin"));
    ASSERT_TRUE(r.ok());
  }
  EXPECT_EQ(open_descriptors(), before);

  // The map stays readable after the descriptor has gone.
  auto kept = open(dir.file("ok.bin"));
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(open_descriptors(), before);
  // Byte 4 is the low byte of the header's row count, which is 4 for payload(0, 4, 1).
  EXPECT_EQ(kept->second.bytes()[4], 4);
}

}  // namespace
}  // namespace trazel::rohde_schwarz
