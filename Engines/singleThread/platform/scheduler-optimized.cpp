// The two untimed optimised loops of the settings object.
#include "scheduler.hpp"

void Scheduler::runOptimizedExecution() {}
bool Scheduler::execMaxSynchronize(Connector*) { return false; }
void Scheduler::runOptimizedExec2() {}
