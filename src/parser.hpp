// The per-format channel readers and the read of all channel slots at once.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "buffer.hpp"
#include "error.hpp"
#include "mmap.hpp"

namespace trazel::Parser {

using Window = std::optional<std::uint64_t>;

Result<ChannelData> get_channel_data_1000z(const WfmFile&, const WfmHeader1000Z&, std::uint64_t ch0, Window start, Window length);
Result<ChannelData> get_channel_data_1000e(const WfmFile&, const WfmHeader1000E&, std::uint64_t ch0, Window start, Window length);
Result<ChannelData> get_channel_data_2000(const WfmFile&, const WfmHeader2000&, std::uint64_t ch0, Window start, Window length);
Result<ChannelData> get_channel_data_4000(const WfmFile&, const WfmHeader4000&, std::uint64_t ch0, Window start, Window length);
Result<ChannelData> get_channel_data_tektronix(const WfmFile&, const TektronixWfm&, std::uint64_t ch0, Window start, Window length);
Result<ChannelData> get_channel_data_isf(const WfmFile&, const IsfHeader&, std::uint64_t ch0, Window start, Window length);
Result<ChannelData> get_channel_data_dho(const WfmFile&, const DhoHeader&, std::uint64_t ch0, Window start, Window length);
Result<ChannelData> get_channel_data_keysight(const WfmFile&, const KeysightHeader&, std::uint64_t ch0, Window start, Window length);
Result<ChannelData> get_channel_data_siglent(const WfmFile&, const SiglentHeader&, std::uint64_t ch0, Window start, Window length);
Result<ChannelData> get_channel_data_lecroy(const WfmFile&, const LecroyHeader&, std::uint64_t ch0, Window start, Window length);
Result<ChannelData> get_channel_data_rs(const WfmFile&, const RsHeader&, std::uint64_t ch0, Window start, Window length);

// Every channel slot of the capture's format, slot i at position i; a slot
// whose read returns an Error is absent. Never fails.
std::vector<std::optional<ChannelData>> get_all_channels(const WfmFile& file, Window start, Window length);

}  // namespace trazel::Parser
