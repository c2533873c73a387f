// Incremental activation: what a root compound keeps from one activation to the next, and
// the switch that chooses between it, the whole walk, and both side by side.
#ifndef QUN_INTERNAL_ACTIVATION_HPP
#define QUN_INTERNAL_ACTIVATION_HPP

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

class Compound;
class Connector;
class Interaction;
class Priority;

namespace activation {

// QUN_EXECUTE: incremental (the default), full (every connector, priority and component
// visited at every activation, as the reference), check (both, compared at every activation).
enum class Mode { Incremental, Full, Check };
Mode mode();
// For tests; the environment is read at the first activation otherwise.
void setMode(Mode m);

// Something rewrote the links of the legal list or of the internal chain outside activation:
// the next one threads them again from what it keeps.
extern bool touched;
inline void chainsTouched() { touched = true; }
bool takeChainsTouched();

// While the reference activation of the checking mode runs, nothing is queued and no warning
// is written: the incremental activation that follows starts from the same marks.
extern bool hooksOff;
extern bool warningsOff;

// What the activation left: the legal list, the internal chain, and every connector's
// evaluation, feasible list, domination marks and constraints, exported port and
// priority flags, in tree order.
std::string describe(Compound* root, Connector* legal);
// A connector's feasible interactions (port sets, domination marks, constraints) and its
// exported port, as the checking modes print them.
void describeFeasible(std::ostream& out, const Connector* c);

// One priority as activation applies it, `legal` being the list built so far in its compound.
// Returns false when it stays unevaluated (a sub-connector warning was written); `cut` is its
// low connector when it dominated something, else null.
bool applyPriority(Priority* p, Connector* legal, bool opt, Connector*& cut);
// The intervals that priorities marked dominated removed from c's feasible interactions, and
// its exported port recomputed if a priority cut them (the connectors above then reset).
void cleanUp(Connector* c);

}  // namespace activation

// Kept by a root compound between activations.
struct ActivationTree {
  bool valid = false;
  // A component, connector or priority found twice in the tree: every activation is whole.
  bool irregular = false;
  unsigned stamp = 0;
  int connectors = -1;
  int priorities = -1;
  // Compounds with priorities whose guard() is the model's.
  std::vector<Compound*> alwaysCompounds;
  // Walk items gathered at every activation: atoms held by another compound or changed by
  // other code.
  std::vector<std::pair<Compound*, int>> alwaysItems;

  // What the checking mode saves of a connector besides its public fields.
  static unsigned& passOf(Connector* c);
  static std::vector<Interaction*>& interactionsOf(Connector* c);
};

#endif
