#include "structure.hpp"
