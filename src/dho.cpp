#include "dho.hpp"
