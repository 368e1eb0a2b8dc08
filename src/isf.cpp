// Tektronix ISF preamble parsing (being completed).
#include "isf.hpp"

namespace trazel {

Result<IsfHeader> IsfHeader::parse(std::span<const std::uint8_t>) {
  return Error::message("Invalid ISF file: '#' not found");
}

}  // namespace trazel
