// Placeholder: being written.
#include "mmap.hpp"
