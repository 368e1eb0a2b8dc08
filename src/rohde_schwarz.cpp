#include "rohde_schwarz.hpp"
