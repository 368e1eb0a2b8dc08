// Texts of I/O failures and of the framed record-read listing.
#include "error.hpp"

#include <cstring>

#include "text.hpp"

namespace trazel {

// A fixed message is returned as it is. An OS error gets the system description, decoded lossily
// so that bytes that are not valid UTF-8 cannot reach the string, followed by the number: error 2
// reads "<description> (os error 2)".
std::string IoFailure::text() const {
  if (!is_os()) return message_;
  char buffer[256];
  // GNU strerror_r returns the description, possibly not in buffer.
  const char* description = strerror_r(os_error_, buffer, sizeof buffer);
  std::string_view raw(description);
  std::string out = text::decode_utf8_lossy(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
  out += " (os error ";
  out += std::to_string(os_error_);
  out += ')';
  return out;
}

// Only the message and line are set here; the file keeps its default "src/structs".
FieldFrame FieldFrame::of(const char* field, const char* record, std::uint32_t line) {
  FieldFrame frame;
  frame.message = std::string("While parsing field '") + field + "' in " + record;
  frame.line = line;
  return frame;
}

namespace {

// ANSI SGR codes: 1 turns bold on, and 22 returns to normal intensity without resetting other
// attributes.
constexpr const char* kBoldOn = "\x1b[1m";
constexpr const char* kBoldOff = "\x1b[22m";

std::string repeat(std::string_view unit, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += unit;
  return out;
}

}  // namespace

// Frame 0 is the innermost and carries the "Error: " line with the cause. Every frame ends with
// "at file:line". The closing rule is 53 wide, matching the opening rule: 20 + 13 (the "┅
// Backtrace ┅" title) + 20.
std::string RecordReadError::text() const {
  if (frames.empty()) return cause.text();
  const std::string heavy = "\u2501";
  std::string out = "\n \u257a" + repeat(heavy, 20) + "\u2505 Backtrace \u2505" + repeat(heavy, 20) + "\u2578\n\n";
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const FieldFrame& frame = frames[k];
    out += ' ';
    out += std::to_string(k);
    out += ": ";
    out += kBoldOn;
    if (k == 0) {
      out += kBoldOn;
      out += "Error: ";
      out += cause.text();
      out += kBoldOff;
      out += '\n';
      // Eleven spaces are the width of " 0: " plus "Error: ". This puts the first frame's message
      // under the cause's text.
      out += std::string(11, ' ');
      out += kBoldOn;
      out += frame.message;
      out += kBoldOff;
    } else {
      out += frame.message;
    }
    out += kBoldOff;
    out += "\n     at ";
    out += frame.file;
    out += ':';
    out += std::to_string(frame.line);
    out += '\n';
  }
  out += "\n \u257a" + repeat(heavy, 53) + "\u2578\n\n";
  return out;
}

}  // namespace trazel
