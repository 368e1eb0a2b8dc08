// siglent parser: being filled in.
#include "siglent.hpp"
