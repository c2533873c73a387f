// The settings object: every command-line setting, and the loops it drives itself
// (exploration, optimised, single-step and legacy real-time execution).
#ifndef QUN_SCHEDULER_HPP
#define QUN_SCHEDULER_HPP

#include <csignal>
#include <climits>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "qun-time.hpp"
#include "structure.hpp"

class Compound;
class Connector;
class Port;
class Interaction;
class Node;
class PlatformClock;
class LogicalClock;
struct option;

// Writes the start-up banner line.
void printLogo();

class Scheduler;

// What a program entry does once the command line is read: runs the selected mode. It owns
// the root compound and deletes it before it returns.
using ProgramRoad = void (*)(Scheduler& scheduler, Compound* system);

// The start-up and ending shared by the program entries: the logo, the model's root compound,
// the command line, then `road`; returns the exit status.
int runProgram(int argc, char** argv, ProgramRoad road);

// The SIGINT or SIGTERM that asked a running exploration to stop, 0 while none came. The
// drivers stop before their next item once it is set.
extern volatile std::sig_atomic_t exploration_stop_signal;

class Scheduler {
 public:
  // Values of mRunMode.
  enum RunMode { RUN_EXPLORE = 0, RUN_EXECUTE = 1, RUN_REALTIME = 3 };
  // Values of mMode: the choice among the candidates of a step.
  enum ChoiceMode { CHOICE_STANDARD = 0, CHOICE_INTERACTIVE = 1, CHOICE_RANDOM = 2 };
  // Values of mOptimizationMode.
  enum OptimizationMode { OPT_NONE = 0, OPT_FIRST = 1, OPT_SECOND = 2 };
  // Values of mTraverse.
  enum Traversal { TRAVERSE_NONE = -1, TRAVERSE_DFS = 0, TRAVERSE_BFS = 1 };
  // Values of mEnding: a run that could not go on, with the exit status it gives.
  enum Ending { ENDED_NORMALLY = 0, ENDED_OUT_OF_MEMORY = 3, ENDED_OUT_OF_NUMBERS = 4,
                ENDED_BOUND_GREW = 5 };

  Scheduler(Compound* system, int mode, bool quiet, int runMode, int traverse,
            int optimizationMode);
  virtual ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Reads the command line (readOptions), then acts on it (applyOptions).
  void parseCmdFile(int argc, char** argv);
  // Stores every option into the settings; ends the process after --help or a bad option.
  void readOptions(int argc, char** argv);
  // Ties the options together, opens the output files and creates the clocks.
  void applyOptions();
  void help(option* l);
  // Opens the trace file mSimoutName; ends the process when it cannot.
  void openSimout();
  // True when main runs the timed engine rather than the settings object's own loops.
  bool timedRoad() const;

  void run();
  void run_execution();
  // Flushes the trace and standard output and reports on standard error any output file that
  // could not be written whole. The process exit status: 1 after lost output, 3 when memory
  // ran out, 4 when an exploration ran out of state or transition numbers, 128 + the signal
  // after an interrupted exploration, else 0.
  int exitStatus();

  int mode() const { return mMode; }
  bool quiet() const { return mQuiet; }
  int runMode() const { return mRunMode; }
  int traverse() const { return mTraverse; }
  int optimizationMode() const { return mOptimizationMode; }
  bool simLimit() const { return mSimLimit; }
  int maxSimLimit() const { return mMaxSimLimit; }
  // Counts one executed step when a limit is set; true when the limit is reached. The counter
  // stops at the largest int, so a limit that is never met (0, negative) cannot overflow it.
  bool countStep() {
    if (!mSimLimit) return false;
    if (mSimStep < INT_MAX) ++mSimStep;
    return mSimStep == mMaxSimLimit;
  }
  int randSeed() const { return mRandSeed; }
  QunHeap<Connector>& prioHeap() { return mPrioHeap; }
  bool disableOutput() const { return disable_output; }
  int trace() const { return mTrace; }
  Compound* system() const { return mSystem; }

  // Optimised loops.
  void runOptimizedExecution();
  bool execMaxSynchronize(Connector* list);
  void runOptimizedExec2();

  // Single-step execution and browsing.
  void runSinglestepExecution();
  Connector* userChoose() const;
  Connector* choose() const;
  void initDebugFct() const;
  void displayList(char*) const;
  void displayElement(char* path) const;
  void setCurrent(char* path) const;

  // Legacy real-time random execution.
  void runRandomExecution();
  void setDeadline(QUN::Time time);
  bool deadlock(QUN::Time time);
  void rt_choose(QUN::Time time);
  void setChoice(Interaction* it, QUN::Time next, QUN::Time deadline);
  void setChoice(Port* p, QUN::Time next, QUN::Time deadline);
  bool legacyStep(std::ostream& out);
  void randomWait(std::ostream& out);
  void traceState(std::ostream& out);

  // State-space exploration.
  void run_dfs_exploration();
  void run_bfs_exploration();
  int ObserverState(Node* node);

  // Reading a transition file back.
  char* getFirstChar(char* s, char* delims);
  char* getLastChar(char* s, char* delims);
  char* fromState(char* line);
  char* toState(char* line);
  bool matchToState(char* line, char* state);
  void getInteraction(char* interaction, FILE* f, char* toState, int line);
  void getPath(FILE* f);

 protected:
  PlatformClock* platformClock() const { return mPlatformClock; }
  LogicalClock* logicalClock() const { return mLogicalClock; }
  Interaction* choice() const { return mChoice; }
  Port* choicePort() const { return mChoicePort; }
  QUN::Time choiceDeadline() const { return mChoiceDeadline; }
  QUN::Time choiceNext() const { return mChoiceNext; }
  QUN::Time deadline() const { return mDeadline; }
  QUN::Time drift() const { return mDrift; }
  void setDrift(QUN::Time d) { mDrift = d; }
  int zeroWaiting() const { return mZeroWaiting; }
  QUN::Time maxWait() const { return mMaxWait; }

 public:
  Compound* mSystem;
  Connector* mLegal;
  Port* mInternals;
  PlatformClock* mPlatformClock;
  LogicalClock* mLogicalClock;
  Connector* mConnectorChoice;
  Interaction* mChoice;
  Port* mChoicePort;
  QUN::Time mChoiceNext;
  QUN::Time mChoiceDeadline;
  QUN::Time mDeadline;
  QunHeap<Connector> mPrioHeap;
  int mMode;
  int mIntQuiet;
  bool mQuiet;
  int mRunMode;
  int mTraverse;
  int mOptimizationMode;
  bool mSimLimit;
  int mMaxSimLimit;
  int mSimStep;
  int mDisable_output;
  bool disable_output;
  int mTrace;
  int mRandSeed;
  FILE* aut_file;
  FILE* state_file;
  std::ofstream simout_file;
  FILE* pruned_paths;
  FILE* deadlock_states;
  int mZeroWaiting;
  QUN::Time mMaxWait;
  QUN::Time mDrift;
  QUN::Time mMaxDrift;
  QUN::Time mDelta;
  QUN::Time mTolerance;
  std::ostream* simout;
  // File names, for the reports of output that could not be written.
  std::string mAutName;
  std::string mStateName;
  std::string mPrunedName;
  std::string mDeadlockName;
  std::string mSimoutName;
  // Set when some output was lost; the signal that stopped the exploration (0 when none came).
  bool mOutputLost;
  int mStopSignal;
  // Why the run could not go on, or ENDED_NORMALLY.
  int mEnding;
  // Standard output came closed (and was put on /dev/null): reported as lost output.
  bool mStdoutClosed;
  // A --simout came; mSimoutName is the last one.
  bool mSimoutNamed;
  // The --output argument, when one came.
  bool mOutputNamed;
  std::string mOutputBase;
  // --time-step: the grid of a timed exploration in microseconds; 0 explores untimed.
  long long mTimeStep = 0;
};

#endif
