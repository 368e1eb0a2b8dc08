// Reading one channel through the opened capture and every channel slot at
// once: channel 0, the dispatch to each format's reader, the slot table,
// absent slots, nested parallel reads (also with one worker, in a new process).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "builders/rohde_schwarz.hpp"
#include "pool.hpp"
#include "test_parser_files.hpp"

namespace trazel {
namespace {

using namespace test;
using files::ramp;
using files::same_bits;
using Window = Parser::Window;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

using Read = std::function<Result<ChannelData>(const WfmFile&, std::uint64_t, Window, Window)>;

template <class H, class F>
Read reader(F f) {
  return [f](const WfmFile& file, std::uint64_t ch0, Window start, Window length) {
    return f(file, std::get<H>(file.header), ch0, start, length);
  };
}

// One capture of a format, the format's own reader, which reader call slot i
// is (by default the reader with index i), and the slots' presence.
struct Case {
  std::string name;
  WfmFile file;
  Read direct;
  std::vector<bool> present;
  std::function<Result<ChannelData>(const WfmFile&, std::uint64_t, Window, Window)> slot;
};

std::vector<std::uint8_t> rs_rows(std::uint32_t rows, std::uint32_t columns) {
  Bytes body(2 * std::size_t{rows} * columns);
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < columns; ++c) body.u16le(2 * (columns * r + c), static_cast<std::uint16_t>(100 * c + r));
  return test::rohde_schwarz::payload(1, rows, body.data()).data();
}

std::vector<Case> every_format() {
  std::vector<Case> cases;
  auto add = [&](std::string name, WfmFile f, Read direct, std::vector<bool> present, Read slot = nullptr) {
    cases.push_back({std::move(name), std::move(f), direct, std::move(present), slot ? slot : direct});
  };

  rigol::Ds1000z z;
  z.flags = 0x03;
  z.channels[2].enabled_val = z.channels[3].enabled_val = 0;
  z.area = ramp(8, 3);
  add("DS1000Z, channels 1 and 2", files::ds1000z(z), reader<WfmHeader1000Z>(Parser::get_channel_data_1000z),
      {true, true, false, false});

  rigol::Ds1000e e;
  e.blocks = {ramp(6, 100), ramp(6, 120)};
  add("DS1000E", files::ds1000e(e), reader<WfmHeader1000E>(Parser::get_channel_data_1000e), {true, true});
  e.channels[1].enabled_val = 0;
  add("DS1000E, CH2 off", files::ds1000e(e), reader<WfmHeader1000E>(Parser::get_channel_data_1000e), {true, false});

  rigol::Ds2000 d2;
  d2.blocks = {ramp(5, 1), {}, ramp(5, 9), {}};
  d2.channels[1].enabled = d2.channels[3].enabled = 0;
  add("DS2000 planar", files::ds2000(d2), reader<WfmHeader2000>(Parser::get_channel_data_2000),
      {true, false, true, false});
  rigol::Ds2000 woven;
  woven.enabled_mask = 0x010F;
  woven.blocks = {ramp(3, 10), ramp(3, 20), {}, {}};
  woven.wfm_len = 7;
  for (std::size_t i = 0; i < 4; ++i) woven.channels[i].volt_per_division = 25.0f * static_cast<float>(i + 1);
  add("DS2000 interwoven", files::ds2000(woven), reader<WfmHeader2000>(Parser::get_channel_data_2000),
      {true, true, true, true});

  rigol::Ds4000 d4;
  d4.enabled_mask = 0x05;
  d4.blocks = {ramp(4, 1), ramp(4, 2), ramp(4, 3), ramp(4, 4)};
  add("DS4000, channels 1 and 3", files::ds4000(d4), reader<WfmHeader4000>(Parser::get_channel_data_4000),
      {true, false, true, false});

  tektronix::Wfm t;
  t.samples = {1, -2, 3};
  add("Tektronix WFM", files::tektronix(t), reader<TektronixWfm>(Parser::get_channel_data_tektronix), {true});
  t.postcharge_start = 0;
  add("Tektronix WFM, invalid curve offsets", files::tektronix(t),
      reader<TektronixWfm>(Parser::get_channel_data_tektronix), {false});

  add("ISF", files::isf(isf::capture(isf::Preamble{}, {0, 1, 0, 2, 0x80, 0, 0xFF, 0xFF})),
      reader<IsfHeader>(Parser::get_channel_data_isf), {true});

  add("DHO, two channels", files::dho(dho_capture(2, 8)), reader<DhoHeader>(Parser::get_channel_data_dho),
      {true, true, false, false});

  const Read keysight = reader<KeysightHeader>(Parser::get_channel_data_keysight);
  add("Keysight without waveforms", files::keysight(keysight_spec({})), keysight, {});
  add("Keysight, one waveform", files::keysight(keysight_spec({keysight_waveform(std::vector<float>{1, 2})})), keysight,
      {true});
  add("Keysight, second waveform unreadable",
      files::keysight(keysight_spec({keysight_waveform(std::vector<float>{1, std::nanf("7")}),
                                     keysight_waveform({keysight_buffer(5, 2, {1, 2})}),
                                     keysight_waveform({keysight_byte_buffer({9, 8, 7, 6})})})),
      keysight, {true, true});

  SiglentSpec s;
  s.channel_on = {1, 0, 1, 0};
  add("Siglent, channels 1 and 3", files::siglent(s), reader<SiglentHeader>(Parser::get_channel_data_siglent),
      {true, false, true, false});

  LecroySpec l;
  l.wave_source = 2;
  l.payload = {1, 2, 0xFF};
  const Read lecroy = reader<LecroyHeader>(Parser::get_channel_data_lecroy);
  add("LeCroy holding CH3", files::lecroy(l), lecroy, {true},
      [lecroy](const WfmFile& f, std::uint64_t, Window start, Window length) { return lecroy(f, 2, start, length); });

  // Slot i of a Rohde & Schwarz capture is list entry i, read by its number.
  const Read rs = reader<RsHeader>(Parser::get_channel_data_rs);
  const Read rs_by_entry = [rs](const WfmFile& f, std::uint64_t i, Window start, Window length) {
    return rs(f, std::get<RsHeader>(f.header).channels[i].channel - 1, start, length);
  };
  add("R&S exporting channels 2 and 4", files::rohde_schwarz(files::rs_header(1, {2, 4}, 3), rs_rows(3, 2)), rs,
      {true, true}, rs_by_entry);
  add("R&S, one channel", files::rohde_schwarz(files::rs_header(1, {3}, 3), rs_rows(3, 1)), rs, {true}, rs_by_entry);
  RsHeader past = files::rs_header(1, {1, 2}, 3, 1);  // the window runs past the rows
  add("R&S, window past the rows", files::rohde_schwarz(past, rs_rows(3, 2)), rs, {false, false}, rs_by_entry);
  return cases;
}

TEST(ExtractChannel, ChannelZeroThenTheFormatsReader) {
  for (const Case& c : every_format()) {
    SCOPED_TRACE(c.name);
    const auto zero = c.file.extract_channel(0, std::nullopt, std::nullopt);
    ASSERT_FALSE(zero.ok());
    EXPECT_EQ(zero.error().text(), "Channel index must be >= 1");
    for (std::uint64_t channel : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{4},
                                  std::uint64_t{5}, kMax}) {
      for (auto [start, length] : {std::pair<Window, Window>{std::nullopt, std::nullopt}, {1, 2}}) {
        SCOPED_TRACE(channel);
        const auto got = c.file.extract_channel(channel, start, length);
        const auto want = c.direct(c.file, channel - 1, start, length);
        ASSERT_EQ(got.ok(), want.ok());
        if (got.ok()) {
          EXPECT_TRUE(same_bits(*got, *want));
        } else {
          EXPECT_EQ(got.error().text(), want.error().text());
        }
      }
    }
  }
}

TEST(AllChannels, SlotsPerFormatEqualTheirReads) {
  const std::pair<Window, Window> windows[] = {
      {std::nullopt, std::nullopt}, {1, 2}, {0, 0}, {kMax, std::nullopt}, {2, kMax}};
  for (const Case& c : every_format()) {
    for (const auto& [start, length] : windows) {
      SCOPED_TRACE(c.name + ", window " + (start ? std::to_string(*start) : "-") + "/" +
                   (length ? std::to_string(*length) : "-"));
      const auto slots = Parser::get_all_channels(c.file, start, length);
      ASSERT_EQ(slots.size(), c.present.size());
      for (std::size_t i = 0; i < slots.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(slots[i].has_value(), c.present[i]);
        const auto want = c.slot(c.file, i, start, length);
        ASSERT_EQ(want.ok(), c.present[i]);
        if (!slots[i]) continue;
        EXPECT_TRUE(same_bits(*slots[i], *want));
        if (start == kMax || length == std::optional<std::uint64_t>{0}) {
          EXPECT_EQ(slots[i]->size(), 0u);
        }
      }
    }
  }
}

TEST(AllChannels, SlotContentsNamedByTheFile) {
  // LeCroy: the one slot holds the channel the descriptor names.
  LecroySpec l;
  l.wave_source = 2;
  l.vertical_gain = 1.0f;
  l.vertical_offset = 0.0f;
  l.payload = {5, 0xFB};
  const auto lecroy = Parser::get_all_channels(files::lecroy(l), std::nullopt, std::nullopt);
  ASSERT_EQ(lecroy.size(), 1u);
  ASSERT_TRUE(lecroy[0]);
  EXPECT_EQ(files::values(*lecroy[0]), (std::vector<float>{5.0f, -5.0f}));

  // R&S exporting channels 2 and 4: channel 2's samples (column 0) first.
  const auto rs =
      Parser::get_all_channels(files::rohde_schwarz(files::rs_header(1, {2, 4}, 3), rs_rows(3, 2)), 1, std::nullopt);
  ASSERT_EQ(rs.size(), 2u);
  ASSERT_TRUE(rs[0] && rs[1]);
  EXPECT_EQ(files::values(*rs[0]), (std::vector<float>{1, 2}));
  EXPECT_EQ(files::values(*rs[1]), (std::vector<float>{101, 102}));
}

TEST(AllChannels, RepeatedRohdeSchwarzNumbersReadTheirOwnColumns) {
  // Two entries carry channel 2: each slot holds its own entry's column,
  // while a read of channel 2 by number takes the first entry.
  RsHeader h = files::rs_header(1, {2, 2, 0}, 3);
  h.channels[1].scale = 2.0f;
  const WfmFile f = files::rohde_schwarz(h, rs_rows(3, 3));
  const auto slots = Parser::get_all_channels(f, std::nullopt, std::nullopt);
  ASSERT_EQ(slots.size(), 3u);
  ASSERT_TRUE(slots[0] && slots[1] && slots[2]);
  EXPECT_EQ(files::values(*slots[0]), (std::vector<float>{0, 1, 2}));
  EXPECT_EQ(files::values(*slots[1]), (std::vector<float>{200, 202, 204}));
  EXPECT_EQ(files::values(*slots[2]), (std::vector<float>{200, 201, 202}));  // number 0 is read like any other
  const auto by_number = f.extract_channel(2, std::nullopt, std::nullopt);
  ASSERT_TRUE(by_number.ok());
  EXPECT_TRUE(same_bits(*by_number, *slots[0]));
}

// ---- Nested parallel reads ------------------------------------------------------
// Every slot of these captures reaches the decoder's parallel route (or the
// two-bank read), so the slot map nests maps on the pool's workers.

constexpr std::uint64_t kLong = 256000;

// An empty text when every slot holds the expected volts and equals its
// channel's own read bit for bit; else what went wrong.
std::string nested_reads_problem() {
  rigol::Ds1000z z;
  z.flags = 0x0F;
  for (auto& c : z.channels) c.scale = 20.0f;  // raw - 107 volts
  z.area.resize(4 * kLong + 3);
  for (std::size_t i = 0; i < z.area.size(); ++i) z.area[i] = static_cast<std::uint8_t>(i * 7 + i / 4);
  const WfmFile zf = files::ds1000z(z);

  rigol::Ds2000 w;
  w.enabled_mask = 0x010F;
  w.blocks = {ramp(kLong + 1, 5), ramp(kLong + 1, 9), {}, {}};
  for (std::size_t i = 0; i < kLong + 1; i += 3) w.blocks[1][i] = static_cast<std::uint8_t>(i >> 5);
  w.wfm_len = static_cast<std::uint32_t>(2 * (kLong + 1) + 1);
  for (std::size_t i = 0; i < 4; ++i) w.channels[i].volt_per_division = 25.0f * static_cast<float>(i + 1);
  const WfmFile wf = files::ds2000(w);

  // 4 x 256005 points: the count's first byte must not be 0, or the data
  // section would be looked for further on.
  const WfmFile df = files::dho(dho_capture(4, static_cast<std::uint32_t>(kLong + 5)));

  struct Check {
    const char* name;
    const WfmFile* file;
    Window start;
    std::function<float(std::uint64_t ch0, std::uint64_t sample)> volts;
  };
  const Check checks[] = {
      {"DS1000Z", &zf, std::nullopt,
       [&](std::uint64_t ch0, std::uint64_t s) { return static_cast<float>(z.area[4 * s + 3 - ch0]) - 107.0f; }},
      {"DS2000 interwoven", &wf, 1,
       [&](std::uint64_t ch0, std::uint64_t s) {
         return (static_cast<float>(w.blocks[s % 2][s / 2]) - 127.0f) * static_cast<float>(ch0 + 1);
       }},
      {"DHO", &df, 3,
       [&](std::uint64_t ch0, std::uint64_t s) {
         const auto raw = static_cast<std::uint16_t>(4 * s + ch0);
         return static_cast<float>(raw * (ch0 + 1)) / 1024.0f - static_cast<float>(32 * (ch0 + 1));
       }},
  };
  for (const Check& c : checks) {
    const auto slots = Parser::get_all_channels(*c.file, c.start, std::nullopt);
    if (slots.size() != 4) return std::string(c.name) + ": slot count " + std::to_string(slots.size());
    for (std::uint64_t ch0 = 0; ch0 < 4; ++ch0) {
      const std::string where = std::string(c.name) + " slot " + std::to_string(ch0);
      if (!slots[ch0]) return where + " absent";
      const auto alone = c.file->extract_channel(ch0 + 1, c.start, std::nullopt);
      if (!alone.ok() || !same_bits(*alone, *slots[ch0])) return where + " differs from its own read";
      const ChannelData& got = *slots[ch0];
      if (got.size() < kLong) return where + " too short: " + std::to_string(got.size());
      const std::uint64_t first = c.start.value_or(0);
      for (std::uint64_t i = 0; i < got.size(); ++i)
        if (got[i] != c.volts(ch0, first + i)) return where + " sample " + std::to_string(first + i);
    }
  }
  return {};
}

TEST(AllChannels, NestedParallelReads) { EXPECT_EQ(nested_reads_problem(), ""); }

// The next two checks need a process whose pool does not exist yet (its
// worker count is read once, and a fresh process shows which threads a read
// starts). They run in a new copy of this test binary; the DISABLED_ bodies
// are that copy's work, ending the process with a status for the parent.

// Runs the child body `name` in a new process with `env` added; its status.
int in_new_process(const std::string& name, const std::vector<std::string>& env) {
  std::string filter = "--gtest_filter=AllChannelsChild.DISABLED_" + name;
  std::string also = "--gtest_also_run_disabled_tests";
  char* argv[] = {const_cast<char*>("test_parser_all"), filter.data(), also.data(), nullptr};
  std::vector<std::string> texts(env);
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TRAZEL_NUM_THREADS=", 19) != 0) texts.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& t : texts) envp.push_back(t.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

[[noreturn]] void finish(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

TEST(AllChannelsChild, DISABLED_OneWorker) {
  alarm(300);
  if (pool::worker_count() != 1) finish(2);
  const std::string problem = nested_reads_problem();
  if (!problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());
  finish(problem.empty() ? 0 : 1);
}

TEST(AllChannels, NestedParallelReadsWithOneWorker) {
  const int status = in_new_process("OneWorker", {"TRAZEL_NUM_THREADS=1"});
  EXPECT_EQ(status, 0) << "2: the pool did not take one worker; 1: a read went wrong; 142: hung";
}

int thread_count() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(AllChannelsChild, DISABLED_SingleSlot) {
  tektronix::Wfm t;
  t.samples = {1, 2, 3};
  const WfmFile single[] = {files::tektronix(t), files::isf(isf::capture(isf::Preamble{}, {0, 1, 0, 2})),
                            files::lecroy(LecroySpec{})};
  const int before = thread_count();
  for (const WfmFile& f : single) {
    const auto slots = Parser::get_all_channels(f, std::nullopt, std::nullopt);
    if (slots.size() != 1 || !slots[0]) finish(3);
  }
  if (thread_count() != before) finish(1);
  rigol::Ds1000z z;
  z.flags = 0x03;
  z.area = ramp(8);
  (void)Parser::get_all_channels(files::ds1000z(z), std::nullopt, std::nullopt);
  finish(thread_count() > before ? 0 : 2);
}

TEST(AllChannels, SingleSlotFormatsReadOnTheCallingThread) {
  // Small single-slot reads must not start the pool: in a fresh process no
  // thread appears. A several-slot read afterwards shows that one would.
  const int status = in_new_process("SingleSlot", {});
  if (status == 2) GTEST_SKIP() << "the pool started no thread of its own here; nothing to observe";
  EXPECT_EQ(status, 0) << "1: a single-slot read started threads; 3: a slot was missing";
}

}  // namespace
}  // namespace trazel
