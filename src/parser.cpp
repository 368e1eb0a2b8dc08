// Placeholder: being written.
#include "parser.hpp"
