// Placeholder: being written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "error.hpp"

namespace trazel {
struct KeysightHeader {};
}  // namespace trazel
