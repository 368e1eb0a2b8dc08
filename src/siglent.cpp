#include "siglent.hpp"
