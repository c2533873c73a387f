#include "linux-clock.hpp"
