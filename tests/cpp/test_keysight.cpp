// keysight::parse and keysight::read_string: every failure in the order of
// its checks, buffer choice, dropped waveforms, the model rule, field values.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "builders/keysight.hpp"
#include "keysight.hpp"
#include "text.hpp"

namespace trazel {
namespace {

using test::Bytes;
using test::keysight_capture;
using test::KeysightBufferSpec;
using test::KeysightSpec;
using test::keysight_buffer;
using test::keysight_spec;
using test::keysight_waveform;
using test::KeysightWaveformSpec;

// Passes the builder's bytes to keysight::parse; every test in this file goes through it.
Result<KeysightHeader> parse(const Bytes& b) { return keysight::parse(b.data()); }

// One waveform of four float32 points: header at 12, buffer header at 152,
// data at 164 to 180.
KeysightSpec one_waveform() { return keysight_spec({keysight_waveform(std::vector<float>{0.5f, -0.5f, 1.0f, -1.0f})}); }

// Serializes the valid four-point capture after one edit to its spec, so each case differs from a
// parseable file by only that edit.
Bytes changed(const std::function<void(KeysightSpec&)>& change) {
  KeysightSpec s = one_waveform();
  change(s);
  return keysight_capture(s);
}

// One expected failure: a label for the trace, a builder for the bytes, and the exact error text
// parse must return.
struct FailureCase {
  const char* what;
  std::function<Bytes()> build;
  std::string message;
};

// Where a case sets two bad fields, only the earlier check may report. For example, 17 buffers
// together with zero points must name n_buffers.
TEST(KeysightParse, EachFailureInOrderOfChecks) {
  const std::string eof = "failed to fill whole buffer";
  const std::string not_keysight = "not a Keysight/Agilent .bin file";
  const std::vector<FailureCase> cases = {
      {"three bytes", [] { return Bytes().text(0, "AG1"); }, not_keysight},
      {"version 11", [] { return changed([](KeysightSpec& s) { s.cookie = "AG11"; }); }, not_keysight},
      {"unknown vendor", [] { return changed([](KeysightSpec& s) { s.cookie = "XG10"; }); }, not_keysight},
      {"lower-case cookie", [] { return changed([](KeysightSpec& s) { s.cookie = "ag10"; }); }, not_keysight},
      {"file header cut at 10 bytes",
       [] {
         // A default spec has no waveforms, so the file is just the 12-byte file header, and
         // cutting it to 10 bytes ends that read early.
         Bytes b = keysight_capture(KeysightSpec{});
         b.resize(10);
         return b;
       },
       eof},
      {"65 waveforms", [] { return changed([](KeysightSpec& s) { s.n_waveforms = 65; }); },
       "Keysight: implausible n_waveforms=65"},
      {"all bits of the count set", [] { return changed([](KeysightSpec& s) { s.n_waveforms = -1; }); },
       "Keysight: implausible n_waveforms=-1"},
      {"first waveform header missing", [] {
         // The count promises one waveform, but nothing follows the file header for parse to read.
         KeysightSpec s;
         s.n_waveforms = 1;
         return keysight_capture(s);
       }, eof},
      {"waveform header size field cut",
       [] {
         // The waveform header starts at 12, so 15 bytes stops inside its size field.
         Bytes b = keysight_capture(one_waveform());
         b.resize(15);
         return b;
       },
       eof},
      {"second waveform missing after the first one's last buffer",
       [] { return changed([](KeysightSpec& s) { s.n_waveforms = 2; }); }, eof},
      {"waveform header of 139 bytes",
       [] { return changed([](KeysightSpec& s) { s.waveforms[0].header_size = 139; }); },
       "Keysight: waveform 0 header size 139 overruns file"},
      {"negative waveform header size",
       [] { return changed([](KeysightSpec& s) { s.waveforms[0].header_size = -140; }); },
       "Keysight: waveform 0 header size -140 overruns file"},
      {"second waveform header past the end",
       [] {
         KeysightSpec s = one_waveform();
         s.waveforms.push_back(s.waveforms[0]);
         Bytes b = keysight_capture(s);
         // The trailing copy holds 140 header bytes, 12 buffer-header bytes and 16 data bytes.
         // Removing the data, the buffer header and one more byte leaves its header one byte
         // beyond the file.
         b.resize(b.size() - 16 - 12 - 1);  // one byte of its header short
         return b;
       },
       "Keysight: waveform 1 header size 140 overruns file"},
      {"no buffers", [] { return changed([](KeysightSpec& s) { s.waveforms[0].n_buffers = 0; }); },
       "Keysight: waveform 0 has implausible n_buffers=0"},
      {"17 buffers, tested before the point count",
       [] {
         // Both fields are implausible here; the expected message shows that n_buffers is tested
         // first.
         return changed([](KeysightSpec& s) {
           s.waveforms[0].n_buffers = 17;
           s.waveforms[0].n_points = 0;
         });
       },
       "Keysight: waveform 0 has implausible n_buffers=17"},
      {"no points", [] { return changed([](KeysightSpec& s) { s.waveforms[0].n_points = 0; }); },
       "Keysight: waveform 0 has implausible n_points=0"},
      {"negative points", [] { return changed([](KeysightSpec& s) { s.waveforms[0].n_points = -5; }); },
       "Keysight: waveform 0 has implausible n_points=-5"},
      {"buffer header size field cut",
       [] {
         Bytes b = keysight_capture(one_waveform());
         // The buffer header starts at 152, so three bytes of its size field remain.
         b.resize(152 + 3);
         return b;
       },
       eof},
      {"second buffer missing", [] { return changed([](KeysightSpec& s) { s.waveforms[0].n_buffers = 2; }); },
       eof},
      {"buffer header of 11 bytes",
       [] { return changed([](KeysightSpec& s) { s.waveforms[0].buffers[0].header_size = 11; }); },
       "Keysight: waveform 0 buffer 0 header size 11 overruns file"},
      {"second buffer header past the end",
       [] {
         Bytes b = changed([](KeysightSpec& s) { s.waveforms[0].buffers.push_back(keysight_buffer(6, 1, {})); });
         // The added buffer's header starts at 180 (164 + 16), where its size field is overwritten
         // with 5000.
         return b.u32le(180, 5000);
       },
       "Keysight: waveform 0 buffer 1 header size 5000 overruns file"},
      {"buffer data one byte past the end",
       [] { return changed([](KeysightSpec& s) { s.waveforms[0].buffers[0].data_size = 17; }); },
       "Keysight: waveform 0 buffer 0 payload (offset 164 + 17 bytes) overruns file (180 bytes)"},
      {"data size -1 shows unsigned and overflows the end",
       [] { return changed([](KeysightSpec& s) { s.waveforms[0].buffers[0].data_size = -1; }); },
       "Keysight: waveform 0 buffer 0 payload (offset 164 + 18446744073709551615 bytes) overruns file (180 bytes)"},
      {"most negative data size ends past the file without overflowing",
       [] {
         return changed([](KeysightSpec& s) {
           // INT32_MIN widened to an unsigned 64-bit value is 2^64 - 2^31 = 18446744071562067968.
           // Adding 164 stays below 2^64, so the end is past the file without wrapping.
           s.waveforms[0].buffers[0].data_size = std::numeric_limits<std::int32_t>::min();
         });
       },
       "Keysight: waveform 0 buffer 0 payload (offset 164 + 18446744071562067968 bytes) overruns file (180 bytes)"},
      {"an unreadable buffer is checked too",
       [] {
         return changed([](KeysightSpec& s) {
           // Type 2 with width 2 is never chosen, yet its payload is still bounds-checked. Its
           // header starts at 180 and its data at 192, which is exactly the file size, so 1 byte
           // overruns.
           KeysightBufferSpec b = keysight_buffer(2, 2, {});
           b.data_size = 1;
           s.waveforms[0].buffers.push_back(b);
         });
       },
       "Keysight: waveform 0 buffer 1 payload (offset 192 + 1 bytes) overruns file (192 bytes)"},
  };
  // ASSERT_FALSE ends the test on an unexpected success, before error() could throw InternalFault.
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Result<KeysightHeader> r = parse(c.build());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.message);
  }
}

TEST(KeysightParse, VendorFromCookieAndEmptyCapture) {
  // The AG and RG cookie prefixes map to vendor names. A capture with zero waveforms parses with
  // an empty model and no waveforms.
  for (const auto& [cookie, vendor] : std::vector<std::pair<std::string, std::string>>{
           {"AG10", "Agilent/Keysight"}, {"RG10", "Rigol"}}) {
    SCOPED_TRACE(cookie);
    KeysightSpec s;
    s.cookie = cookie;
    const Result<KeysightHeader> r = parse(keysight_capture(s));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->vendor, vendor);
    EXPECT_EQ(r->model, "");
    EXPECT_TRUE(r->waveforms.empty());
  }
}

// Fields are taken as declared. data_offset is 12 file header + 200 waveform header + 20 buffer
// header = 232, and n_points is not checked against the 16 data bytes.
TEST(KeysightParse, WaveformFields) {
  KeysightSpec s = one_waveform();
  s.waveforms[0].header_size = 200;  // a longer header moves the buffers
  s.waveforms[0].n_points = 1000;    // more points than the buffer holds: kept as declared
  s.waveforms[0].x_increment = 2.5e-10;
  s.waveforms[0].x_origin = -1e-6;
  s.waveforms[0].buffers[0].header_size = 20;
  const Result<KeysightHeader> r = parse(keysight_capture(s));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->model, "DSO-X 3034A");
  ASSERT_EQ(r->waveforms.size(), 1u);
  const KeysightWaveform& w = r->waveforms[0];
  EXPECT_EQ(w.n_points, 1000u);
  EXPECT_EQ(w.x_increment, 2.5e-10);
  EXPECT_EQ(w.x_origin, -1e-6);
  EXPECT_EQ(w.data_offset, 12u + 200 + 20);
  EXPECT_EQ(w.data_size, 16u);
  EXPECT_EQ(w.bytes_per_point, 4);
  EXPECT_EQ(w.buffer_type, 1u);
}

// A buffer is described only by its (type, width) pair; chosen stays empty when parse should drop
// the waveform.
struct ChoiceCase {
  const char* what;
  std::vector<std::pair<std::uint16_t, std::int16_t>> buffers;  // (buffer_type, bytes_per_point)
  std::optional<std::size_t> chosen;                            // index of the chosen buffer
};

// From the cases: the first type-1 width-4 buffer wins; otherwise the first type-6 width-1 buffer
// is taken; any other pair is skipped.
TEST(KeysightParse, BufferChoice) {
  const std::vector<ChoiceCase> cases = {
      {"float buffer replaces a byte buffer, the first float buffer stays", {{6, 1}, {1, 4}, {1, 4}}, 1},
      {"float buffer before a byte buffer", {{1, 4}, {6, 1}}, 0},
      {"first of two byte buffers", {{6, 1}, {6, 1}}, 0},
      {"byte buffer alone", {{6, 1}}, 0},
      {"type and width must both match", {{1, 1}, {6, 4}, {1, 4}}, 2},
      {"other pairs are passed over", {{6, 1}, {1, 2}, {6, 1}}, 0},
      {"no readable buffer", {{2, 2}, {5, 4}}, std::nullopt},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    KeysightWaveformSpec w;
    w.n_points = 3;
    std::vector<std::uint64_t> starts;
    // The first buffer header follows the 12-byte file header and the 140-byte waveform header.
    std::uint64_t at = 12 + 140;
    for (std::size_t k = 0; k < c.buffers.size(); ++k) {
      // Sizes differ per buffer so that the data offset tells which one was taken.
      const std::size_t size = 8 * (k + 1);
      w.buffers.push_back(keysight_buffer(c.buffers[k].first, c.buffers[k].second,
                                          std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(k))));
      // Data starts 12 bytes past each buffer header. With sizes 8, 16 and 24, the starts are 164,
      // 184 and 212.
      starts.push_back(at + 12);
      at += 12 + size;
    }
    const Result<KeysightHeader> r = parse(keysight_capture(keysight_spec({w})));
    ASSERT_TRUE(r.ok()) << r.error().text();
    // A waveform without a readable buffer is dropped, yet parse still succeeds.
    if (!c.chosen) {
      EXPECT_TRUE(r->waveforms.empty());
      continue;
    }
    ASSERT_EQ(r->waveforms.size(), 1u);
    const KeysightWaveform& got = r->waveforms[0];
    EXPECT_EQ(got.data_offset, starts[*c.chosen]);
    EXPECT_EQ(got.data_size, 8 * (*c.chosen + 1));
    EXPECT_EQ(got.buffer_type, c.buffers[*c.chosen].first);
    EXPECT_EQ(got.bytes_per_point, c.buffers[*c.chosen].second);
  }
}

// The model comes from the first waveform, dropped or listed, whose trimmed model text is
// non-empty. A blanks-only model does not count.
TEST(KeysightParse, WaveformWithoutReadableBufferIsDroppedButGivesTheModel) {
  KeysightWaveformSpec unreadable = keysight_waveform({keysight_buffer(2, 2, {1, 2})});
  KeysightWaveformSpec first = keysight_waveform(std::vector<float>{1.0f});
  first.x_origin = 1.0;
  first.model = "   ";  // trims to empty: does not count
  KeysightWaveformSpec third = keysight_waveform(std::vector<float>{2.0f, 3.0f});
  third.x_origin = 3.0;
  third.model = "MSO-X 4104A";
  unreadable.model = " DSO9254A ";

  // The dropped waveform sits between the two listed ones and still gives the model.
  const Result<KeysightHeader> r = parse(keysight_capture(keysight_spec({first, unreadable, third})));
  ASSERT_TRUE(r.ok()) << r.error().text();
  // The dropped middle waveform's text wins over the later one, with its surrounding spaces
  // trimmed.
  EXPECT_EQ(r->model, "DSO9254A");
  ASSERT_EQ(r->waveforms.size(), 2u);
  EXPECT_EQ(r->waveforms[0].x_origin, 1.0);
  EXPECT_EQ(r->waveforms[1].x_origin, 3.0);
  EXPECT_EQ(r->waveforms[1].n_points, 2u);

  // An empty model in the dropped waveform passes the choice on to the third waveform.
  unreadable.model = "";
  const Result<KeysightHeader> later = parse(keysight_capture(keysight_spec({first, unreadable, third})));
  ASSERT_TRUE(later.ok()) << later.error().text();
  EXPECT_EQ(later->model, "MSO-X 4104A");
}

// read_string stops at the first NUL and ignores what follows, even invalid bytes. It trims
// Unicode white space such as U+3000, U+00A0 and U+2029 at both ends, keeps inner blanks, and
// replaces invalid UTF-8 with U+FFFD.
TEST(KeysightReadString, FixedWidthText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string("DSO-X\0junk", 10), "DSO-X"},
      {"no terminator at all", "no terminator at all"},
      {std::string("\0DSO", 4), ""},
      {" \t MSO \r\n", "MSO"},
      {"\u3000\u00A0wide\u2029", "wide"},
      {"inner  blanks stay", "inner  blanks stay"},
      {"bad\xC3(utf", "bad\uFFFD(utf"},
      {std::string("ok\0\xFF", 4), "ok"},
      {"", ""},
  };
  for (const auto& [field, want] : cases) {
    SCOPED_TRACE(field);
    EXPECT_EQ(keysight::read_string(text::bytes_of(field)), want);
  }
}

}  // namespace
}  // namespace trazel
