// Builder of small Keysight/Agilent captures: the 12-byte file header, then
// each waveform header followed by its buffers (header, then data).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "builders/bytes.hpp"

namespace trazel::test {

struct KeysightBufferSpec {
  std::int32_t header_size = 12;
  std::uint16_t buffer_type = 1;
  std::int16_t bytes_per_point = 4;
  std::optional<std::int32_t> data_size;  // default: data size
  std::vector<std::uint8_t> data;
};

struct KeysightWaveformSpec {
  std::int32_t header_size = 140;
  std::optional<std::int32_t> n_buffers;  // default: number of buffers
  std::optional<std::int32_t> n_points;   // default: points of the first buffer
  double x_increment = 1e-9;
  double x_origin = -2.5e-6;
  std::string model = "DSO-X 3034A";  // up to 24 bytes
  std::vector<KeysightBufferSpec> buffers;
};

struct KeysightSpec {
  std::string cookie = "AG10";
  std::optional<std::int32_t> n_waveforms;  // default: number of waveforms
  std::vector<KeysightWaveformSpec> waveforms;
};

// A buffer of any kind holding the given data bytes.
inline KeysightBufferSpec keysight_buffer(std::uint16_t buffer_type, std::int16_t bytes_per_point,
                                          std::vector<std::uint8_t> data) {
  KeysightBufferSpec b;
  b.buffer_type = buffer_type;
  b.bytes_per_point = bytes_per_point;
  b.data = std::move(data);
  return b;
}

// A type-1 buffer of float32 volts.
inline KeysightBufferSpec keysight_float_buffer(const std::vector<float>& volts) {
  Bytes b;
  for (std::size_t i = 0; i < volts.size(); ++i) b.f32le(4 * i, volts[i]);
  return keysight_buffer(1, 4, b.data());
}

// A type-6 buffer of unsigned bytes.
inline KeysightBufferSpec keysight_byte_buffer(const std::vector<std::uint8_t>& bytes) {
  return keysight_buffer(6, 1, bytes);
}

// A waveform holding the given buffers.
inline KeysightWaveformSpec keysight_waveform(std::vector<KeysightBufferSpec> buffers) {
  KeysightWaveformSpec w;
  w.buffers = std::move(buffers);
  return w;
}

// A waveform holding one float buffer of the given volts.
inline KeysightWaveformSpec keysight_waveform(const std::vector<float>& volts) {
  return keysight_waveform(std::vector<KeysightBufferSpec>{keysight_float_buffer(volts)});
}

// A capture of the given waveforms.
inline KeysightSpec keysight_spec(std::vector<KeysightWaveformSpec> waveforms) {
  KeysightSpec s;
  s.waveforms = std::move(waveforms);
  return s;
}

inline Bytes keysight_capture(const KeysightSpec& s) {
  Bytes b;
  b.text(0, s.cookie);
  b.resize(12);
  b.u32le(8, static_cast<std::uint32_t>(s.n_waveforms.value_or(static_cast<std::int32_t>(s.waveforms.size()))));
  for (const KeysightWaveformSpec& w : s.waveforms) {
    const std::size_t z = b.size();
    b.resize(z + static_cast<std::size_t>(w.header_size > 0 ? w.header_size : 4));
    b.u32le(z, static_cast<std::uint32_t>(w.header_size));
    b.u32le(z + 8, static_cast<std::uint32_t>(w.n_buffers.value_or(static_cast<std::int32_t>(w.buffers.size()))));
    std::int32_t points = 0;
    if (!w.buffers.empty() && w.buffers[0].bytes_per_point > 0) {
      points = static_cast<std::int32_t>(w.buffers[0].data.size()) / w.buffers[0].bytes_per_point;
    }
    b.u32le(z + 12, static_cast<std::uint32_t>(w.n_points.value_or(points)));
    b.f64le(z + 32, w.x_increment);
    b.f64le(z + 40, w.x_origin);
    b.text(z + 88, w.model.substr(0, 24));
    for (const KeysightBufferSpec& buf : w.buffers) {
      const std::size_t o = b.size();
      b.resize(o + static_cast<std::size_t>(buf.header_size > 0 ? buf.header_size : 4));
      b.u32le(o, static_cast<std::uint32_t>(buf.header_size));
      b.u16le(o + 4, buf.buffer_type);
      b.u16le(o + 6, static_cast<std::uint16_t>(buf.bytes_per_point));
      b.u32le(o + 8, static_cast<std::uint32_t>(buf.data_size.value_or(static_cast<std::int32_t>(buf.data.size()))));
      if (!buf.data.empty()) b.raw(b.size(), buf.data.data(), buf.data.size());
    }
  }
  return b;
}

}  // namespace trazel::test
