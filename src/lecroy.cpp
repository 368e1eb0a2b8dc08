#include "lecroy.hpp"
