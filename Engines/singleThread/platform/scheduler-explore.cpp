// State-space exploration drivers and their output files.
#include "scheduler.hpp"

void Scheduler::run_dfs_exploration() {}
void Scheduler::run_bfs_exploration() {}
int Scheduler::ObserverState(Node*) { return 0; }
char* Scheduler::getFirstChar(char*, char*) { return nullptr; }
char* Scheduler::getLastChar(char*, char*) { return nullptr; }
char* Scheduler::fromState(char*) { return nullptr; }
char* Scheduler::toState(char*) { return nullptr; }
bool Scheduler::matchToState(char*, char*) { return false; }
void Scheduler::getInteraction(char*, FILE*, char*, int) {}
void Scheduler::getPath(FILE*) {}
