#include "keysight.hpp"
