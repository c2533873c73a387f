#include "scheduler.hpp"
