#include "constraint.hpp"
