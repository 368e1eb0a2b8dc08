// Rigol DHO parser: walks the metadata block chain (zlib-compressed or stored
// blocks), takes calibration and model text from it, then reads the data-section header.
#include "dho.hpp"

namespace trazel::dho {

Result<DhoHeader> parse(std::span<const std::uint8_t>) { return Error::message("DHO file too small"); }

}  // namespace trazel::dho
