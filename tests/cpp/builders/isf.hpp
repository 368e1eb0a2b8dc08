// Builder of Tektronix ISF captures: a preamble in the instrument's long
// header form, the "#<k><count>" block header and the curve bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "builders/bytes.hpp"

namespace trazel::test::isf {

struct Preamble {
  unsigned byt_nr = 2;
  std::string byte_order = "MSB";
  std::uint64_t nr_pt = 4;
  std::string ymult = "4.0E-3";
  std::string yoff = "0.0E+0";
  std::string yzero = "0.0E+0";
  std::string xincr = "1.0E-6";
  std::string xzero = "-2.0E-6";
};

// The preamble text as an oscilloscope writes it, ending with ":CURVE ".
inline std::string preamble_text(const Preamble& p) {
  return ":WFMPRE:BYT_NR " + std::to_string(p.byt_nr) + ";BIT_NR " + std::to_string(8 * p.byt_nr) +
         ";ENCDG BIN;BN_FMT RI;BYT_OR " + p.byte_order +
         ";WFID \"Ch1, DC coupling, 1.000V/div, 1.000us/div, 4 points, Sample mode\";NR_PT " +
         std::to_string(p.nr_pt) + ";PT_FMT Y;XUNIT \"s\";XINCR " + p.xincr + ";XZERO " + p.xzero +
         ";PT_OFF 0;YUNIT \"V\";YMULT " + p.ymult + ";YOFF " + p.yoff + ";YZERO " + p.yzero + ";:CURVE ";
}

// A whole file: preamble, "#", the digit count, the byte count, the curve
// and a closing line feed.
inline Bytes capture(std::string_view preamble, const std::vector<std::uint8_t>& curve) {
  const std::string count = std::to_string(curve.size());
  Bytes b;
  b.append(preamble);
  b.append("#");
  b.append(std::to_string(count.size()));
  b.append(count);
  if (!curve.empty()) b.raw(b.size(), curve.data(), curve.size());
  b.append("\n");
  return b;
}

inline Bytes capture(const Preamble& p, const std::vector<std::uint8_t>& curve) {
  return capture(preamble_text(p), curve);
}

}  // namespace trazel::test::isf
