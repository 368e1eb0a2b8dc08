// Placeholder: being written.
#include "pool.hpp"
