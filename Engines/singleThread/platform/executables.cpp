#include "executables.hpp"
