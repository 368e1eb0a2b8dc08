// Writes the fuzz targets' seed corpora: one small valid capture per format
// and variant, built by the same builders the unit tests use, so that the
// fuzzers start from inputs that reach the channel reads.
// Usage: make_seeds <directory>; writes <directory>/<target>/<name>.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "builders/dho.hpp"
#include "builders/isf.hpp"
#include "builders/keysight.hpp"
#include "builders/lecroy.hpp"
#include "builders/rigol.hpp"
#include "builders/rohde_schwarz.hpp"
#include "builders/siglent.hpp"
#include "builders/tektronix.hpp"

namespace {

namespace fs = std::filesystem;
using trazel::test::Bytes;
using Raw = std::vector<std::uint8_t>;

// Output directory, assigned once in main before any seeding function runs; put builds every file
// path from it.
fs::path root;

// Writes one seed file at root/target/name, creating the target directory first and truncating any
// file already there, so a rerun replaces old seeds instead of appending to them.
void put(const std::string& target, const std::string& name, const Raw& bytes) {
  const fs::path dir = root / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream check comes after the write, so a failed open or a short write both throw, and the
  // exception leaves main and ends the run.
  if (!out) throw std::runtime_error("cannot write " + (dir / name).string());
}

// A capture goes to the whole-file target and, when it has one, to its parser's.
void seed(const std::string& parser_target, const std::string& name, const Raw& bytes) {
  // Every capture lands in fuzz_open; an empty parser_target, as the Rigol and Tektronix seeds
  // pass, means the capture has no parser-level target.
  put("fuzz_open", name, bytes);
  if (!parser_target.empty()) put(parser_target, name, bytes);
}

Raw ramp(std::size_t n, std::uint8_t from = 0) {
  Raw r(n);
  // Each byte steps by 7 and wraps modulo 256, so samples vary without saturating: with from = 0,
  // index 40 gives 280, which is stored as 24.
  for (std::size_t i = 0; i < n; ++i) r[i] = static_cast<std::uint8_t>(from + 7 * i);
  return r;
}

void rigol_seeds() {
  namespace rigol = trazel::test::rigol;
  // DS1000Z: 1, 2, 3 (stored as 4) and 4 channel slots per group.
  for (std::uint8_t flags : std::initializer_list<std::uint8_t>{0x01, 0x03, 0x07, 0x0F, 0x05}) {
    rigol::Ds1000z z;
    z.flags = flags;
    z.area = ramp(64);
    seed("", "ds1000z_flags" + std::to_string(flags), rigol::ds1000z(z).data());
  }
  rigol::Ds1000z mso;
  mso.model = "MSO1104Z";
  mso.area = ramp(32);
  seed("", "ds1000z_mso", rigol::ds1000z(mso).data());

  rigol::Ds1000e e;
  e.blocks = {ramp(24), ramp(24, 3)};
  seed("", "ds1000e_two", rigol::ds1000e(e).data());
  rigol::Ds1000e e1;
  // The second channel is turned off and its block is left empty, so this seed holds data for one
  // channel only.
  e1.channels[1].enabled_val = 0;
  e1.roll_stop = 4;
  e1.blocks = {ramp(24), {}};
  seed("", "ds1000e_roll", rigol::ds1000e(e1).data());

  rigol::Ds2000 d2;
  d2.blocks = {ramp(32), {}, {}, {}};
  seed("", "ds2000_one", rigol::ds2000(d2).data());
  rigol::Ds2000 d2b;
  d2b.enabled_mask = 0x0003;
  d2b.blocks = {ramp(32), ramp(32, 1), {}, {}};
  seed("", "ds2000_two", rigol::ds2000(d2b).data());
  rigol::Ds2000 d2i;
  // Bits 0 and 8 are both set, so the two enabled channels fall in different bytes of the mask.
  d2i.enabled_mask = 0x0101;  // interwoven banks
  d2i.blocks = {ramp(16), ramp(16, 5), {}, {}};
  seed("", "ds2000_interwoven", rigol::ds2000(d2i).data());

  rigol::Ds4000 d4;
  d4.enabled_mask = 0x03;
  d4.blocks = {ramp(32), ramp(32, 9), {}, {}};
  seed("", "ds4000_two", rigol::ds4000(d4).data());
  rigol::Ds4000 mso4;
  mso4.model = "MSO4054";
  mso4.blocks = {ramp(16), {}, {}, {}};
  seed("", "ds4000_mso", rigol::ds4000(mso4).data());
}

void tektronix_seeds() {
  namespace tek = trazel::test::tektronix;
  // Three versions times two byte orders times three widths gives 18 seeds, named like
  // wfm_v2_be_w4.
  for (int version : {1, 2, 3}) {
    for (bool big : {false, true}) {
      for (std::uint8_t width : std::initializer_list<std::uint8_t>{1, 2, 4}) {
        tek::Wfm w;
        w.version = version;
        w.big_endian = big;
        w.bytes_per_point = width;
        w.vertical_scale = 0.25;
        w.vertical_offset = -1.0;
        w.samples = {0, 1, -1, 100, -100, 7, 8, 9};
        seed("", "wfm_v" + std::to_string(version) + (big ? "_be" : "_le") + "_w" + std::to_string(width),
             tek::wfm(w).data());
      }
    }
  }
}

void isf_seeds() {
  namespace isf = trazel::test::isf;
  for (unsigned width : {1u, 2u}) {
    for (const char* order : {"MSB", "LSB"}) {
      isf::Preamble p;
      p.byt_nr = width;
      p.byte_order = order;
      p.nr_pt = 8;
      // The curve length is nr_pt times byt_nr, so it matches the preamble: width 2 gives 8 × 2 =
      // 16 bytes.
      const Raw curve = ramp(8 * width);
      seed("fuzz_isf", "isf_w" + std::to_string(width) + "_" + order, isf::capture(p, curve).data());
    }
  }
  // The short header form, which is all some instruments write.
  seed("fuzz_isf", "isf_short",
       isf::capture("BYT_N 1;BYT_O LSB;NR_P 4;XIN 1E-3;XZE 0;YMU 1;YOF 0;YZE 0;CURV ", ramp(4)).data());
}

void dho_seeds() {
  using namespace trazel::test;
  for (unsigned n_ch : {1u, 2u, 4u}) {
    seed("fuzz_dho", "dho_ch" + std::to_string(n_ch), build_dho(dho_capture(n_ch, 8)));
  }
  DhoCapture packed = dho_capture(2, 8);
  packed.blocks[0].compressed = true;
  // Block 0 is flagged compressed and block 1 is replaced by a type-9 calibration block, so one
  // seed reaches both paths.
  packed.blocks[1] = dho_type9_calibration(1, kDhoType9Gain, 100000000, true);
  seed("fuzz_dho", "dho_compressed", build_dho(packed));

  DhoCapture type5 = dho_capture(2, 8);
  type5.blocks[1] = dho_type5_calibration(1, kDhoType5Gain, 1000);
  type5.blocks[2] = dho_type5_calibration(2, kDhoType5Gain * 2, -1000);
  // Blocks 1 and 2 become type-5 calibrations for channels 1 and 2 with different gains and signed
  // offsets, and a type-6 block is appended after them.
  type5.blocks.push_back(dho_type6_offset(5000));
  type5.zero_gap = 12;
  type5.interval_multiplier = 4;
  seed("fuzz_dho", "dho_type5", build_dho(type5));
}

void lecroy_seeds() {
  using namespace trazel::test;
  for (bool big : {false, true}) {
    LecroySpec s8;
    s8.big_endian = big;
    s8.payload = lecroy_samples_i8({0, 1, -1, 127, -128, 5, 6, 7});
    seed("fuzz_lecroy", std::string("lecroy_i8") + (big ? "_be" : "_le"), lecroy_capture(s8).data());
    LecroySpec s16;
    s16.big_endian = big;
    s16.comm_type = 1;
    s16.prefix = 11;
    s16.wave_source = 2;
    // The 16-bit samples are packed using the same byte-order flag as the spec, so each pair of
    // seeds differs in both header and payload order.
    s16.payload = lecroy_samples_i16({0, 1, -1, 32767, -32768, 300}, big);
    seed("fuzz_lecroy", std::string("lecroy_i16") + (big ? "_be" : "_le"), lecroy_capture(s16).data());
  }
}

void keysight_seeds() {
  using namespace trazel::test;
  seed("fuzz_keysight", "keysight_float", keysight_capture(keysight_spec({keysight_waveform({0.5f, -0.5f, 1.0f, 2.0f})})).data());
  seed("fuzz_keysight", "keysight_bytes",
       keysight_capture(keysight_spec({keysight_waveform({keysight_byte_buffer(ramp(8))})})).data());
  KeysightSpec two = keysight_spec({keysight_waveform({keysight_byte_buffer(ramp(4)), keysight_float_buffer({1, 2, 3})}),
                                    keysight_waveform({keysight_buffer(2, 2, ramp(4))}),
                                    keysight_waveform({0.25f, 0.75f})});
  // Three waveforms mixing byte, float and generic buffers, with the spec's default cookie swapped
  // for this one.
  two.cookie = "RG10";
  seed("fuzz_keysight", "keysight_rigol_three", keysight_capture(two).data());
}

void siglent_seeds() {
  using namespace trazel::test;
  SiglentSpec one;
  seed("fuzz_siglent", "siglent_one", siglent_capture(one).data());
  SiglentSpec three;
  // Three of the four slots are on, with slot 2 off, so the enabled channels are not contiguous.
  three.channel_on = {1, 1, 0, 1};
  three.wave_length = 8;
  seed("fuzz_siglent", "siglent_three", siglent_capture(three).data());
}

// The pair target's input: metadata, one 0xFF byte, payload.
Raw pair(const std::string& metadata, const Bytes& payload) {
  Raw r(metadata.begin(), metadata.end());
  r.push_back(0xFF);
  r.insert(r.end(), payload.data().begin(), payload.data().end());
  return r;
}

void rohde_schwarz_seeds() {
  namespace rs = trazel::test::rohde_schwarz;
  const std::size_t widths[] = {1, 2, 0, 0, 4, 0, 4};
  for (std::uint32_t code : {0u, 1u, 4u, 6u}) {
    // The row width is looked up by format code, plus 8 extra bytes for code 6: code 1 gives 2
    // bytes per sample, so ramp(8) covers 4 samples, and code 6 gives 4 + 8 = 12.
    const std::size_t row = widths[code] + (code == 6 ? 8 : 0);
    rs::Metadata m;
    // These seeds go through put rather than seed, so they reach only the pair target and not
    // fuzz_open.
    put("fuzz_rohde_schwarz", "rs_single_f" + std::to_string(code),
        pair(rs::metadata_text(m), rs::payload(code, 4, ramp(4 * row))));
    rs::Metadata multi;
    multi.multi_channel = true;
    multi.slot_state = {"eRS_ONOFF_ON", "eRS_ONOFF_OFF", "eRS_ONOFF_ON", "eRS_ONOFF_ON"};
    multi.leading_settling_samples = "1";
    put("fuzz_rohde_schwarz", "rs_multi_f" + std::to_string(code),
        pair(rs::metadata_text(multi), rs::payload(code, 5, ramp(5 * 3 * widths[code] + 5 * (code == 6 ? 8 : 0)))));
  }
  // The metadata alone reaches the whole-file target's recognition step.
  const std::string text = rs::metadata_text(rs::Metadata{});
  // The metadata text is written with no separator and no payload.
  put("fuzz_open", "rs_metadata", Raw(text.begin(), text.end()));
}

}  // namespace

int main(int argc, char** argv) {
  // Without exactly one directory argument, the program prints usage and exits with status 2,
  // writing nothing.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  // root must be set before the seeding calls below, since put reads it for every file.
  root = argv[1];
  rigol_seeds();
  tektronix_seeds();
  isf_seeds();
  dho_seeds();
  lecroy_seeds();
  keysight_seeds();
  siglent_seeds();
  rohde_schwarz_seeds();
  return 0;
}
