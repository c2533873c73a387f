#include "port.hpp"
