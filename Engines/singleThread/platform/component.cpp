#include "component.hpp"
