// Placeholder: being written.
#include "sample.hpp"
