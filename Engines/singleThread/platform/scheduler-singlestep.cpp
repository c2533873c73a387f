// Single-step execution driven from the console, with model browsing.
#include "scheduler.hpp"

void Scheduler::runSinglestepExecution() {}
Connector* Scheduler::userChoose() const { return nullptr; }
Connector* Scheduler::choose() const { return nullptr; }
void Scheduler::initDebugFct() const {}
void Scheduler::displayList(char*) const {}
void Scheduler::displayElement(char*) const {}
void Scheduler::setCurrent(char*) const {}
