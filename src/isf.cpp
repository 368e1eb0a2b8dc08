#include "isf.hpp"
