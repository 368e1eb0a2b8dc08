// Placeholder: being written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "error.hpp"

namespace trazel {
enum class ByteOrder { Little, Big };
struct WfmHeader1000Z {};
struct WfmHeader1000E {};
struct WfmHeader2000 {};
struct WfmHeader4000 {};
struct TektronixStaticFileInfo {};
}  // namespace trazel
