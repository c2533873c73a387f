#include "priority.hpp"
