#include "executable.hpp"
