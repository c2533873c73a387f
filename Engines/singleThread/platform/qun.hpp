// Everything a model needs: include this one header.
#ifndef QUN_QUN_HPP
#define QUN_QUN_HPP

#include "qun-time.hpp"
#include "clock.hpp"
#include "linux-clock.hpp"
#include "constraint.hpp"
#include "structure.hpp"
#include "executable.hpp"
#include "component.hpp"
#include "port.hpp"
#include "connector.hpp"
#include "priority.hpp"
#include "executables.hpp"
#include "engine.hpp"
#include "states.hpp"
#include "debug.hpp"
#include "scheduler.hpp"

#endif
