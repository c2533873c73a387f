// The settings object's own timed random loop.
#include "scheduler.hpp"

void Scheduler::runRandomExecution() {}
void Scheduler::setDeadline(QUN::Time) {}
bool Scheduler::deadlock(QUN::Time) { return true; }
void Scheduler::rt_choose(QUN::Time) {}
void Scheduler::setChoice(Interaction*, QUN::Time, QUN::Time) {}
void Scheduler::setChoice(Port*, QUN::Time, QUN::Time) {}
