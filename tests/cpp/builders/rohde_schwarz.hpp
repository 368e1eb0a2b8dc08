// Builder of Rohde & Schwarz captures: the XML metadata text ("<base>.bin")
// and the payload ("<base>.Wfm.bin"), and a temporary directory to write the
// pair into, since the format is opened by path.
#pragma once

#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "builders/bytes.hpp"

namespace trazel::test::rohde_schwarz {

// One property element as the instrument writes it.
inline std::string prop(std::string_view name, std::string_view attributes) {
  return "  <Prop Name=\"" + std::string(name) + "\" " + std::string(attributes) + "/>\n";
}

// A metadata document around some property elements.
inline std::string document(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<Database ProductDomain=\"RTO/RTE/RTP\" Version=\"4\" Kind=\"eRS_WFM_EXPORT\">\n" +
         std::string(body) + "</Database>\n";
}

// The settings a test usually varies, as the texts written into the file.
struct Metadata {
  std::string x_start = "-5E-06";
  std::string x_stop = "5E-06";
  std::string record_length = "4";
  std::string leading_settling_samples = "0";
  std::string levels = "253";
  // Single-channel export.
  std::string source = "eRS_SIGNAL_SOURCE_CH1";
  std::string scale = "0.4";
  std::string step_factor = "10";  // written as StepFactor, as instruments do
  std::string offset = "0";
  std::string position = "0";
  // Multi-channel export: slot k is "I_k".
  bool multi_channel = false;
  std::array<std::string, 4> slot_state = {"eRS_ONOFF_ON", "eRS_ONOFF_OFF", "eRS_ONOFF_OFF", "eRS_ONOFF_OFF"};
  std::array<std::string, 4> slot_source = {"eRS_SIGNAL_SOURCE_CH1", "eRS_SIGNAL_SOURCE_CH2",
                                            "eRS_SIGNAL_SOURCE_CH3", "eRS_SIGNAL_SOURCE_CH4"};
  std::array<std::string, 4> slot_scale = {"0.1", "0.2", "0.3", "0.4"};
  std::array<std::string, 4> slot_offset = {"0", "0", "0", "0"};
  std::array<std::string, 4> slot_position = {"0", "0", "0", "0"};
  std::string multi_step_factor = "10";
};

inline std::string slots(const std::array<std::string, 4>& v) {
  return "I_0=\"" + v[0] + "\" I_1=\"" + v[1] + "\" I_2=\"" + v[2] + "\" I_3=\"" + v[3] + "\"";
}

inline std::string metadata_text(const Metadata& m) {
  std::string body;
  body += prop("XStart", "Value=\"" + m.x_start + "\" UserValue=\"\"");
  body += prop("XStop", "Value=\"" + m.x_stop + "\"");
  body += prop("RecordLength", "Value=\"" + m.record_length + "\"");
  body += prop("LeadingSettlingSamples", "Value=\"" + m.leading_settling_samples + "\"");
  body += prop("NofQuantisationLevels", "Value=\"" + m.levels + "\"");
  body += prop("Source", "Value=\"" + m.source + "\"");
  body += prop("VerticalScale", "Value=\"" + m.scale + "\" MinValue=\"0.001\" StepFactor=\"" + m.step_factor + "\"");
  body += prop("VerticalOffset", "Value=\"" + m.offset + "\"");
  body += prop("VerticalPosition", "Value=\"" + m.position + "\"");
  body += prop("MultiChannelExport", std::string("Value=\"") + (m.multi_channel ? "eRS_ONOFF_ON" : "eRS_ONOFF_OFF") + "\"");
  body += prop("MultiChannelExportState", slots(m.slot_state));
  body += prop("MultiChannelSource", slots(m.slot_source));
  body += prop("MultiChannelVerticalScale", slots(m.slot_scale) + " StepFactor=\"" + m.multi_step_factor + "\"");
  body += prop("MultiChannelVerticalOffset", slots(m.slot_offset));
  body += prop("MultiChannelVerticalPosition", slots(m.slot_position));
  return document(body);
}

// Payload: format code, row count, then `body` (the rows as they stand).
inline Bytes payload(std::uint32_t format_code, std::uint32_t rows, const std::vector<std::uint8_t>& body) {
  Bytes b(8);
  b.u32le(0, format_code).u32le(4, rows);
  if (!body.empty()) b.raw(8, body.data(), body.size());
  return b;
}

// Payload whose rows are all zero bytes.
inline Bytes payload(std::uint32_t format_code, std::uint32_t rows, std::size_t row_bytes) {
  return payload(format_code, rows, std::vector<std::uint8_t>(rows * row_bytes, 0));
}

// A fresh directory, removed with everything in it when dropped.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "trazel-rs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline void write_file(const std::string& path, const Bytes& content) {
  write_file(path, std::string_view(reinterpret_cast<const char*>(content.data().data()), content.size()));
}

// Writes "<stem>.bin" and "<stem>.Wfm.bin" and returns the metadata path.
inline std::string write_capture(const TempDir& dir, std::string_view stem, std::string_view metadata,
                                 const Bytes& payload_bytes) {
  const std::string base = dir.file(stem);
  write_file(base + ".bin", metadata);
  write_file(base + ".Wfm.bin", payload_bytes);
  return base + ".bin";
}

}  // namespace trazel::test::rohde_schwarz
