// Rohde & Schwarz metadata scan and payload checks (being completed).
#include "rohde_schwarz.hpp"

namespace trazel::rohde_schwarz {

bool is_rs_xml(std::string_view) { return false; }
std::optional<std::string_view> extract_attr(std::string_view, std::string_view) { return std::nullopt; }
std::optional<std::uint64_t> source_to_channel(std::string_view) { return std::nullopt; }
Result<std::pair<RsHeader, MappedFile>> open(std::string_view) { return Error::message("R&S: not implemented yet"); }

}  // namespace trazel::rohde_schwarz
