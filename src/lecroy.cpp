// lecroy parser: being filled in.
#include "lecroy.hpp"
