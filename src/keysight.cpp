// keysight parser: being filled in.
#include "keysight.hpp"
