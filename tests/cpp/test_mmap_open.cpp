// Opening captures: the recognition order and its boundaries, the texts each
// format's opener stores, I/O failures, descriptor hygiene, and the shared
// sample-window rule.
#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builders/dho.hpp"
#include "builders/isf.hpp"
#include "builders/keysight.hpp"
#include "builders/lecroy.hpp"
#include "builders/rigol.hpp"
#include "builders/rohde_schwarz.hpp"
#include "builders/siglent.hpp"
#include "builders/tektronix.hpp"
#include "mmap.hpp"

namespace trazel {
namespace {

using test::Bytes;
namespace rs = test::rohde_schwarz;

// A path under a directory that does not exist, so a step that looks for files beside the capture
// cannot reach anything real on disk.
constexpr const char* kNoSuchPath = "/nonexistent-trazel-dir/capture.bin";

// Runs recognition on bytes held in memory instead of a file on disk. The path only names the
// capture in texts and in any path-based lookup, and it defaults to kNoSuchPath.
Result<WfmFile> open_bytes(const Bytes& b, std::string_view path = kNoSuchPath) {
  return WfmFile::from_mapping(MappedFile::copy_of(b.data()), path);
}

// Writes an n-character string of c at offset 0. Rows use it for files that carry no signature,
// such as 600 dots or n letters 'x', so recognition falls through to the DS1000Z step.
Bytes filled(std::size_t n, char c) {
  Bytes b;
  b.text(0, std::string(n, c));
  return b;
}

// Takes b by value so the caller's fixture stays whole. It then cuts the copy to its first n
// bytes, which ends a capture inside a chosen field.
Bytes truncated(Bytes b, std::size_t n) {
  b.data().resize(n);
  return b;
}

// Gives the text a given errno produces once wrapped as an I/O failure. Expectations then follow
// the platform's own message instead of a fixed string; for example, ENOENT's text ends in " (os
// error 2)", as checked below.
std::string os_text(int error_number) { return Error::from_io(IoFailure::os(error_number)).text(); }

// One level of a framed listing: the field, the record that holds it, and the line number as the
// error prints it.
struct Frame {
  const char* field;
  const char* record;
  std::uint32_t line;
};

// The framed listing of a record that ran out of bytes.
std::string framed(std::vector<Frame> frames) {
  // Builds the same error value a truncated record read yields: an unexpected end of file, with
  // frames pushed in the order given. Callers list the innermost field first; for example, scale
  // inside ChannelHeader1000Z comes before channels inside WfmHeader1000Z.
  RecordReadError e{IoFailure::unexpected_eof(), {}};
  for (const Frame& f : frames) e.frames.push_back(FieldFrame::of(f.field, f.record, f.line));
  return e.text();
}

// What opening gives: a variant with its texts, or an error text.
struct Expect {
  // Set when opening should succeed. When empty, a failure is expected and error holds its whole
  // text.
  std::optional<WfmKind> kind;
  std::string model;
  std::string firmware;
  std::string error;
};
// Expected success: the variant plus the model and firmware texts its opener stores.
Expect is(WfmKind kind, std::string model, std::string firmware) { return {kind, std::move(model), std::move(firmware), {}}; }
// Expected failure: only the exact error text is compared.
Expect fails(std::string text) { return {std::nullopt, {}, {}, std::move(text)}; }

// On expected success, it asserts ok first and prints the error text otherwise, then compares kind
// (cast to int so gtest can print it), model and firmware.
void check(const Result<WfmFile>& got, const Expect& want) {
  if (want.kind) {
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(static_cast<int>(got->kind()), static_cast<int>(*want.kind));
    EXPECT_EQ(got->model, want.model);
    EXPECT_EQ(got->firmware, want.firmware);
  } else {
    // The streamed message is evaluated only when the assertion fails, which is exactly when got
    // holds a file, so got->kind() is never read from an error.
    ASSERT_FALSE(got.ok()) << "opened as variant " << static_cast<int>(got->kind());
    EXPECT_EQ(got.error().text(), want.error);
  }
}

struct Row {
  const char* name;
  Bytes bytes;
  Expect want;
};

// Uses the default DS1000Z fixture with its model and firmware replaced. The default firmware is
// the text the successful DS1000Z rows expect back.
test::rigol::Ds1000z ds1000z_with(std::string model, std::string firmware = "00.04.04.SP4") {
  test::rigol::Ds1000z o;
  o.model = std::move(model);
  o.firmware = std::move(firmware);
  return o;
}

// Uses the default DS2000 fixture with only its model replaced. Its firmware stays the builder's,
// which rows expect as "00.03.05.SP2".
test::rigol::Ds2000 ds2000_with(std::string model) {
  test::rigol::Ds2000 o;
  o.model = std::move(model);
  return o;
}

// Uses the default DS4000 fixture with only its model replaced. Its firmware stays the builder's,
// which rows expect as "00.02.03.00.01".
test::rigol::Ds4000 ds4000_with(std::string model) {
  test::rigol::Ds4000 o;
  o.model = std::move(model);
  return o;
}

// version picks the layout, big_endian the byte order, and text, when given, replaces the version
// string written into the file. This is how rows try colons, an eighth byte, or an unknown
// version.
test::tektronix::Wfm tek(int version, bool big_endian = false, std::optional<std::string> text = std::nullopt) {
  test::tektronix::Wfm o;
  o.version = version;
  o.big_endian = big_endian;
  o.version_text = std::move(text);
  o.samples = {1, 2, 3};
  return o;
}

// prefix bytes come before the descriptor, so prefix is the offset where recognition must find
// "WAVEDESC". An empty payload makes the descriptor the end of the file.
Bytes lecroy_at(std::size_t prefix, std::string template_name = "LECROY_2_3",
                std::vector<std::uint8_t> payload = {1, 2, 3, 4}) {
  test::LecroySpec s;
  s.prefix = prefix;
  s.template_name = std::move(template_name);
  s.payload = std::move(payload);
  return test::lecroy_capture(s);
}

// cookie becomes the file's first four bytes. The single waveform holds two floats, and its model
// text is what the AG10 row expects back. An empty model makes an RG10 file report "Rigol".
Bytes keysight(std::string cookie, std::string model) {
  test::KeysightSpec s;
  s.cookie = std::move(cookie);
  s.waveforms.push_back(test::keysight_waveform({0.5f, 1.0f}));
  s.waveforms[0].model = std::move(model);
  return test::keysight_capture(s);
}

// An empty vector writes nothing and yields an empty Bytes.
Bytes from_vector(const std::vector<std::uint8_t>& v) {
  Bytes b;
  if (!v.empty()) b.raw(0, v.data(), v.size());
  return b;
}

// A DHO capture whose first metadata block holds `text`.
Bytes dho_with_text(std::string_view text) {
  // Starts from a valid two-block DHO capture and swaps its first block. This places another
  // format's marker inside a file that passes the DHO step, which is how the precedence rows pit
  // steps against each other.
  test::DhoCapture c = test::dho_capture(2, 64);
  c.blocks.front() = test::dho_text_block(text);
  return from_vector(test::build_dho(c));
}

TEST(MmapRecognition, EachStepItsBoundariesAndPrecedence) {
  // ":CURV" is five bytes long. At 507 it ends at byte 511, inside the first 512; at 508 it ends
  // at byte 512, just outside. "#0" at 590 gives ISF the '#' it needs. The dot padding means the
  // 508 file matches nothing else and fails at the DS1000Z model check.
  Bytes curv_at_507 = filled(600, '.');
  curv_at_507.text(507, ":CURV").text(590, "#0");
  Bytes curv_at_508 = filled(600, '.');
  curv_at_508.text(508, ":CURV").text(590, "#0");

  // The DHO signature is the value 2 at offset 0 with zero bytes after it. At 24 bytes the DHO
  // step claims the file and then finds it too small. At 23 bytes the step passes it over, and the
  // DS1000Z reader fails inside model_number.
  Bytes dho_short = Bytes(23).u32le(0, 2);
  Bytes dho_min = Bytes(24).u32le(0, 2);
  // A valid DHO capture with byte 15 set. It fails the zero-bytes test and falls through to
  // DS1000Z, which reports an empty model.
  Bytes dho_byte15 = from_vector(test::build_dho(test::dho_capture()));
  dho_byte15.u8(15, 1);

  // With no payload the file ends 346 bytes after offset 64. Cutting it to 64 + 345 leaves the
  // descriptor one byte short, so the LeCroy step lets recognition go on.
  Bytes wavedesc_exact = lecroy_at(64, "LECROY_2_3", {});  // ends with the descriptor
  Bytes wavedesc_short = truncated(wavedesc_exact, 64 + 345);
  // Puts WAVEDESC at offset 4 and then writes the Keysight cookie over bytes 0 to 3, so both the
  // LeCroy and Keysight steps could claim the file.
  Bytes lecroy_over_keysight = lecroy_at(4);
  lecroy_over_keysight.text(0, "AG10");

  // A Siglent capture cut to 2047 bytes is too short for the Siglent step. It falls through to
  // DS1000Z, which fails on an empty model.
  Bytes siglent_short = test::siglent_capture({});
  siglent_short.data().resize(2047);

  // Failure rows also show which step a near-miss falls through to. A file that no step claims
  // ends in the DS1000Z reader, so its error is a model or header-read text rather than a
  // recognition error. R&S is tested on its own below because it needs files on disk.
  const std::vector<Row> rows = {
      // Too short, and the DS1000Z step as the last resort.
      {"empty file", Bytes(0), fails("File too small to contain a valid header (0 bytes)")},
      {"three bytes", filled(3, 'D'), fails("File too small to contain a valid header (3 bytes)")},
      {"DS1104Z", test::rigol::ds1000z(ds1000z_with("DS1104Z")), is(WfmKind::Ds1000Z, "DS1104Z", "00.04.04.SP4")},
      {"MSO1104Z", test::rigol::ds1000z(ds1000z_with("MSO1104Z", "fw")), is(WfmKind::Ds1000Z, "MSO1104Z", "fw")},
      {"DS1054 has no Z", test::rigol::ds1000z(ds1000z_with("DS1054")), fails("Unsupported model: DS1054")},
      {"DS2104Z is no DS1", test::rigol::ds1000z(ds1000z_with("DS2104Z")), fails("Unsupported model: DS2104Z")},
      {"empty model", test::rigol::ds1000z(ds1000z_with("")), fails("Unsupported model: ")},
      {"DS1000Z file header alone",
       truncated(test::rigol::ds1000z(ds1000z_with("DS1104Z")), 52),
       fails(framed({{"picoseconds_per_division", "WfmHeader1000Z", 24}}))},
      {"DS1000Z ending in channel record 3",
       truncated(test::rigol::ds1000z(ds1000z_with("DS1104Z")), 190),
       fails(framed({{"scale", "ChannelHeader1000Z", 61}, {"channels", "WfmHeader1000Z", 43}}))},

      // ISF: ":CURV" or "BYT_N" wholly inside the first 512 bytes.
      {"ISF capture", test::isf::capture(test::isf::Preamble{}, {0, 1, 0, 2, 0, 3, 0, 4}),
       is(WfmKind::Isf, "Tektronix ISF", "ISF")},
      {":CURV ending at byte 511", curv_at_507, is(WfmKind::Isf, "Tektronix ISF", "ISF")},
      {":CURV ending at byte 512", curv_at_508, fails("Unsupported model: ....................")},
      {"BYT_N without a '#'", Bytes().append("BYT_N 1;NR_PT 4"), fails("Invalid ISF file: '#' not found")},

      // DHO: 2 at offset 0, bytes 10 to 15 zero, at least 24 bytes.
      {"DHO capture", from_vector(test::build_dho(test::dho_capture())), is(WfmKind::Dho, "DHO1204", "Unknown")},
      {"DHO signature in 24 bytes", dho_min, fails("DHO file too small")},
      {"DHO signature in 23 bytes", dho_short, fails(framed({{"model_number", "FileHeader", 12}}))},
      {"DHO with byte 15 set", dho_byte15, fails("Unsupported model: ")},

      // LeCroy: the first "WAVEDESC" at 0 to 64, with 346 bytes from there.
      {"LeCroy at 64", lecroy_at(64), is(WfmKind::LeCroy, "LeCroy (LECROY_2_3)", "Unknown")},
      {"LeCroy without template name", lecroy_at(0, ""), is(WfmKind::LeCroy, "LeCroy", "Unknown")},
      {"LeCroy at 64 with exactly 346 bytes", wavedesc_exact, is(WfmKind::LeCroy, "LeCroy (LECROY_2_3)", "Unknown")},
      {"LeCroy at 64 one byte short", wavedesc_short, fails("Unsupported model: pppppppppppppppppppp")},
      {"WAVEDESC at 65 is not looked for", lecroy_at(65), fails("Unsupported model: pppppppppppppppppppp")},
      {"too-short WAVEDESC lets recognition go on",
       test::rigol::ds1000z(ds1000z_with("DS1104Z", "WAVEDESC")), is(WfmKind::Ds1000Z, "DS1104Z", "WAVEDESC")},

      // Keysight/Agilent: "AG10" or "RG10".
      {"AG10", keysight("AG10", "DSO-X 3034A"), is(WfmKind::Keysight, "DSO-X 3034A", "Agilent/Keysight")},
      {"RG10 without model", keysight("RG10", ""), is(WfmKind::Keysight, "Rigol", "Rigol")},
      {"AG10 cut at 10 bytes", truncated(keysight("AG10", "x"), 10), fails("failed to fill whole buffer")},
      {"AG11 goes on", Bytes().append("AG11"), fails(framed({{"magic2", "FileHeader", 9}}))},

      // Tektronix WFM: the byte-order word, the version, the direct reads.
      {"WFM#001 little-endian", test::tektronix::wfm(tek(1)), is(WfmKind::TektronixWfm, "Tektronix", "WFM#001")},
      {"WFM#002 big-endian", test::tektronix::wfm(tek(2, true)), is(WfmKind::TektronixWfm, "Tektronix", "WFM#002")},
      {"WFM#003 little-endian", test::tektronix::wfm(tek(3)), is(WfmKind::TektronixWfm, "Tektronix", "WFM#003")},
      {"leading colon passed over", test::tektronix::wfm(tek(3, true, ":WFM#003")),
       is(WfmKind::TektronixWfm, "Tektronix", ":WFM#003")},
      {"eighth version byte ignored", test::tektronix::wfm(tek(3, false, "WFM#0031")),
       is(WfmKind::TektronixWfm, "Tektronix", "WFM#0031")},
      {"two colons", test::tektronix::wfm(tek(3, false, "::WFM#003")),
       fails("Unsupported Tektronix WFM version: ::WFM#00")},
      {"WFM#004", test::tektronix::wfm(tek(3, false, "WFM#004")), fails("Unsupported Tektronix WFM version: WFM#004")},
      {"WFM#002 ending at 810", truncated(test::tektronix::wfm(tek(2)), 810), fails("failed to fill whole buffer")},
      {"WFM#001 ending inside the vertical scale", truncated(test::tektronix::wfm(tek(1)), 170),
       fails("failed to fill whole buffer")},
      {"Tektronix static info of 19 bytes", truncated(test::tektronix::wfm(tek(3)), 19),
       fails(framed({{"byte_offset_to_curve_buffer", "TektronixStaticFileInfo", 281}}))},

      // Rigol DS2000/DS4000 (A5 A5 38 00) and DS1000E (A5 A5 00 00).
      {"DS2202A", test::rigol::ds2000(ds2000_with("DS2202A")), is(WfmKind::Ds2000, "DS2202A", "00.03.05.SP2")},
      {"DS4024", test::rigol::ds4000(ds4000_with("DS4024")), is(WfmKind::Ds4000, "DS4024", "00.02.03.00.01")},
      {"MSO4054", test::rigol::ds4000(ds4000_with("MSO4054")), is(WfmKind::Ds4000, "MSO4054", "00.02.03.00.01")},
      {"model containing 4000", test::rigol::ds4000(ds4000_with("XY4000")), is(WfmKind::Ds4000, "XY4000", "00.02.03.00.01")},
      {"DS2000 ending in wfm_len", truncated(test::rigol::ds2000(ds2000_with("DS2202A")), 255),
       fails(framed({{"wfm_len", "WfmHeader2000", 164}}))},
      {"DS4000 ending in mem_depth", truncated(test::rigol::ds4000(ds4000_with("DS4024")), 271),
       fails(framed({{"mem_depth", "WfmHeader4000", 234}}))},
      {"DS1000E", test::rigol::ds1000e({}), is(WfmKind::Ds1000E, "DS1000E", "Unknown")},
      {"DS1000E of 82 bytes", truncated(test::rigol::ds1000e({}), 82),
       fails(framed({{"time_offset", "WfmHeader1000E", 97}}))},

      // Siglent, tried just before the DS1000Z step.
      {"Siglent", test::siglent_capture({}), is(WfmKind::Siglent, "Siglent SDS", "Unknown")},
      {"Siglent of 2047 bytes", siglent_short, fails("Unsupported model: ")},

      // Precedence between steps that could both match.
      {"ISF before DHO", dho_with_text("BYT_N 1;#0"), is(WfmKind::Isf, "Tektronix ISF", "ISF")},
      {"DHO before LeCroy", dho_with_text("WAVEDESC"), is(WfmKind::Dho, "DHO1000", "Unknown")},
      {"LeCroy before Keysight", lecroy_over_keysight, is(WfmKind::LeCroy, "LeCroy (LECROY_2_3)", "Unknown")},
  };
  for (const Row& row : rows) {
    // Names the failing row in gtest's output.
    SCOPED_TRACE(row.name);
    check(open_bytes(row.bytes), row.want);
  }
}

TEST(MmapRecognition, ShortFilesFailInTheDs1000zFileHeader) {
  // Files of 4 to 51 bytes that match nothing earlier.
  for (std::size_t n = 4; n <= 51; ++n) {
    SCOPED_TRACE(n);
    // A file of n bytes fails in the first DS1000Z file-header field it cannot read in full. For
    // example, n = 27 stops inside model_number, and n = 28 reads it and stops in
    // firmware_version. Below 4 bytes the file is too small, as the three-byte row shows.
    Frame f = n < 6 ? Frame{"magic2", "FileHeader", 9}
              : n < 8 ? Frame{"structure_size", "FileHeader", 10}
              : n < 28 ? Frame{"model_number", "FileHeader", 12}
              : n < 48 ? Frame{"firmware_version", "FileHeader", 14}
              : n < 50 ? Frame{"block", "FileHeader", 15}
                       : Frame{"file_version", "FileHeader", 16};
    // Letters 'x' match no signature, so every length reaches the DS1000Z reader.
    check(open_bytes(filled(n, 'x')), fails(framed({f})));
  }
}

TEST(MmapRecognition, RohdeSchwarzIsTriedFirstAndMapsThePayload) {
  // R&S needs real files because its payload lives in a sibling file read by name.
  rs::TempDir dir;
  const std::string metadata = rs::metadata_text({});
  const Bytes payload = rs::payload(1, 4, 2);

  const std::string path = rs::write_capture(dir, "capture", metadata, payload);
  auto opened = WfmFile::open(path);
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  EXPECT_EQ(opened->kind(), WfmKind::RohdeSchwarz);
  EXPECT_EQ(opened->model, "Rohde & Schwarz RTP/RTO/RTE");
  EXPECT_EQ(opened->firmware, "Unknown");
  // The mapping holds the payload file's bytes, not the XML that was opened.
  EXPECT_EQ(opened->mapping.size(), payload.size());

  // ISF markers inside R&S metadata do not matter: R&S comes first.
  std::string with_markers = metadata;
  // The comment is inserted before the closing tag, so ISF markers now sit within the first bytes
  // of a file that is still an R&S document.
  with_markers.insert(with_markers.find("</Database>"), "<!-- :CURV BYT_N -->\n");
  const std::string marked = rs::write_capture(dir, "marked", with_markers, payload);
  auto marked_open = WfmFile::open(marked);
  ASSERT_TRUE(marked_open.ok()) << marked_open.error().text();
  EXPECT_EQ(marked_open->kind(), WfmKind::RohdeSchwarz);

  // The payload file is read by the R&S step itself; its failures pass on.
  const std::string lonely = dir.file("lonely.bin");
  rs::write_file(lonely, metadata);
  const std::string payload_path = dir.file("lonely.Wfm.bin");
  // The text carries the OS message for ENOENT together with both paths.
  check(WfmFile::open(lonely), fails("R&S: could not open payload file " + payload_path + ": " + os_text(ENOENT) +
                                     " (the XML at " + lonely + " expects a sibling .Wfm.bin)"));
}

TEST(MmapRecognition, RohdeSchwarzHeadMustBeValidUtf8UpTo4096Bytes) {
  rs::TempDir dir;
  // "BYT_N" makes the file ISF when the R&S test fails; it has no '#'.
  const auto document_with_e_acute_at = [](std::size_t at) {
    std::string text = rs::document("<!-- BYT_N -->\n");
    text.insert(text.size() - 12, std::string(at - (text.size() - 12), ' '));
    text.insert(at, "\xC3\xA9");
    return text;
  };
  // At 4094 the é fills bytes 4094 and 4095, wholly inside the first 4096 bytes, so the head
  // decodes and R&S claims the file.
  const std::string whole = rs::write_capture(dir, "whole", document_with_e_acute_at(4094), rs::payload(1, 4, 2));
  // At 4095 the é's second byte is byte 4096, so the first 4096 bytes end in half a character. R&S
  // rejects the file, and the BYT_N marker then sends it to ISF, which fails for want of a '#'.
  const std::string cut = rs::write_capture(dir, "cut", document_with_e_acute_at(4095), rs::payload(1, 4, 2));

  auto whole_open = WfmFile::open(whole);
  ASSERT_TRUE(whole_open.ok()) << whole_open.error().text();
  EXPECT_EQ(whole_open->kind(), WfmKind::RohdeSchwarz);
  check(WfmFile::open(cut), fails("Invalid ISF file: '#' not found"));
}

TEST(MmapOpen, ReadsAFileFromDisk) {
  rs::TempDir dir;
  const std::string path = dir.file("scope.bin");
  const Bytes b = test::rigol::ds1000z(ds1000z_with("DS1104Z"));
  rs::write_file(path, b);
  auto opened = WfmFile::open(path);
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  EXPECT_EQ(opened->kind(), WfmKind::Ds1000Z);
  ASSERT_EQ(opened->mapping.size(), b.size());
  // The mapping must equal the file byte for byte, not just in length.
  EXPECT_EQ(std::memcmp(opened->mapping.bytes().data(), b.data().data(), b.size()), 0);

  const std::string empty = dir.file("empty.bin");
  rs::write_file(empty, "");
  // An empty file on disk gives the same too-small text as empty bytes in memory.
  check(WfmFile::open(empty), fails("File too small to contain a valid header (0 bytes)"));
}

TEST(MmapOpen, FailuresOfTheSystemCarryItsText) {
  // A missing directory yields the bare OS text, with no path added.
  check(WfmFile::open("/nonexistent-trazel-dir/scope.wfm"), fails(os_text(ENOENT)));
  // " (os error 2)" is 13 characters long, so this checks the suffix exactly.
  EXPECT_EQ(os_text(ENOENT).substr(os_text(ENOENT).size() - 13), " (os error 2)");

  // A NUL inside the path must not open the shorter path before it.
  rs::TempDir dir;
  const std::string path = dir.file("scope.bin");
  rs::write_file(path, test::rigol::ds1000z(ds1000z_with("DS1104Z")));
  // If the NUL reached the system call, the prefix would name the valid capture just written and
  // the open would succeed. Expecting EINVAL shows the whole string is rejected instead.
  const std::string with_nul = path + std::string(1, '\0') + "ignored";
  check(WfmFile::open(with_nul), fails(os_text(EINVAL)));
  EXPECT_NE(os_text(EINVAL).find(" (os error 22)"), std::string::npos);
}

// Counts the entries of /proc/self/fd, skipping "." and "..". The handle opendir holds is counted
// in every call, so comparisons stay even. Where the directory cannot be opened, it returns 0 and
// the test below compares 0 with 0.
std::size_t open_descriptors() {
  std::size_t n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return 0;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n;
}

TEST(MmapOpen, LeavesNoDescriptorBehind) {
  rs::TempDir dir;
  const std::string small = dir.file("small.bin");
  rs::write_file(small, "abc");
  const std::string unsupported = dir.file("unsupported.bin");
  rs::write_file(unsupported, test::rigol::ds1000z(ds1000z_with("DS1054")));
  const std::string good = dir.file("good.bin");
  rs::write_file(good, test::rigol::ds1000z(ds1000z_with("DS1104Z")));
  const std::string rs_capture = rs::write_capture(dir, "rs", rs::metadata_text({}), rs::payload(1, 4, 2));
  const std::string rs_lonely = dir.file("lonely.bin");
  rs::write_file(rs_lonely, rs::metadata_text({}));

  // 200 rounds cover each outcome: missing file, too small, unsupported model, R&S without its
  // payload, and two successes. One leaked descriptor per call would show as a difference of at
  // least 200. Each result is a temporary, so the successful opens must also release theirs when
  // destroyed.
  const std::size_t before = open_descriptors();
  for (int i = 0; i < 200; ++i) {
    EXPECT_FALSE(WfmFile::open(dir.file("missing.bin")).ok());
    EXPECT_FALSE(WfmFile::open(small).ok());
    EXPECT_FALSE(WfmFile::open(unsupported).ok());
    EXPECT_FALSE(WfmFile::open(rs_lonely).ok());
    EXPECT_TRUE(WfmFile::open(good).ok());
    EXPECT_TRUE(WfmFile::open(rs_capture).ok());
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST(SampleWindow, ClampsStartAndLength) {
  struct Case {
    std::uint64_t n;
    std::optional<std::uint64_t> start, length;
    std::uint64_t first, count;
  };
  const std::uint64_t max = UINT64_MAX;
  // first is start clamped to n, and count is length clamped to what remains after first. For
  // example, n 1000, start 990, length 50 gives 990 and min(50, 10) = 10. With both at UINT64_MAX,
  // start + length would overflow, yet the result is 1000 and 0.
  const Case cases[] = {
      {1000, std::nullopt, std::nullopt, 0, 1000},  // whole channel
      {1000, 990, 50, 990, 10},                     // length cut at the end
      {1000, 2000, std::nullopt, 1000, 0},          // start past the end: empty, no error
      {1000, 10, 0, 10, 0},                         // zero length
      {1000, std::nullopt, 5, 0, 5},
      {1000, 999, std::nullopt, 999, 1},
      {1000, max, max, 1000, 0},
      {0, std::nullopt, std::nullopt, 0, 0},
      {0, 3, 3, 0, 0},
  };
  for (const Case& c : cases) {
    const SampleWindow w = sample_window(c.n, c.start, c.length);
    EXPECT_EQ(w.first, c.first) << c.n;
    EXPECT_EQ(w.count, c.count) << c.n;
  }
}

}  // namespace
}  // namespace trazel
