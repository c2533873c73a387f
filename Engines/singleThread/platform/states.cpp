#include "states.hpp"
